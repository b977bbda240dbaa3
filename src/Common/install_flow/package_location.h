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

// Package folder and file names; empty before the configuration is settled
// or when a name would not stay one path piece.
std::string GetPackageFolderName(const ProductFacts& product);
std::string GetPackageFileName(const ProductFacts& product);
// The folder a package that is not run is kept in (made when missing), the
// product's folder name and the download address; 0 when unknown.
int GetPackageLocation(const ProductFacts& product, std::string& package_folder, std::string& product_folder_name,
                       std::string& download_url);
// The private download folder (made when missing), with a trailing "/".
bool PrepareDownloadFolder(const ProductFacts& product, std::string& folder);
