// Where the setup package, its task file, stamp file and log live, derived
// from the product's configuration.
#pragma once

#include <string>
#include <string_view>

#include "Common/install_flow/install_request.h"

// A package that is run: its name ends in ".exe", ".run", ".bin", ".sh" or
// ".AppImage" (letter case as written). RunSuffix names the suffix it was
// recognised by (the package file keeps it), empty for any other name.
bool EndsWithExe(std::string_view text);
std::string_view RunSuffix(std::string_view text);

// What the downloader does with a package, by the name of its address
// (Extra_download_url): a setup it runs with the installer's switches; an
// AppImage, the product itself, made executable and placed in the
// installation folder; a system package (".deb", ".rpm"), which it verifies
// and then refuses, since only the system's package tool may install one;
// anything else is kept for the user as designed.
enum class PackageKind { kSetup, kAppImage, kSystemPackage, kKept };
PackageKind PackageKindOf(std::string_view extra_download_url);
// The suffix of a system package (".deb", ".rpm"), empty for other names.
std::string_view SystemPackageSuffix(std::string_view text);

// Package folder and file names; empty before the configuration is settled
// or when a name would not stay one path piece. A name that carries a
// dotted version ("Journal-2.0.4.run") keeps all of it: the folder is the
// name without its last suffix, and the product's version is added only
// when the name does not carry it already.
std::string GetPackageFolderName(const ProductFacts& product);
std::string GetPackageFileName(const ProductFacts& product);
// The folder a package that is not run is kept in (made when missing), the
// product's folder name and the download address; 0 when unknown.
int GetPackageLocation(const ProductFacts& product, std::string& package_folder, std::string& product_folder_name,
                       std::string& download_url);
// The private download folder (made when missing), with a trailing "/".
bool PrepareDownloadFolder(const ProductFacts& product, std::string& folder);
