// The settings a branded downloader carries: the skin package's settings
// entry (toolkit::kCarriedSettingsEntry), settings text whose certificates
// are held inline, since no file the publisher names exists on a user's
// computer.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "branding/skin_check.h"

namespace toolkit {
class Archive;
}

namespace branding {

// The carried form of the settings file at `path`: every setting it gives,
// with the certificates of the PEM files its trusted_publishers and
// ca_bundle name (relative to the file's folder) held inline. Empty optional
// and `error` set (one line per finding) when a line of it is wrong or a
// named file holds no certificate.
std::optional<std::string> MakeCarriedSettings(const std::string& path, std::string* error);

// What the package's settings entry holds, when it has one: a line wrong, or
// certificates named by file rather than held (a user's computer has no such
// file), or held but unreadable.
std::vector<SkinProblem> CheckCarriedSettings(const toolkit::Archive& package);

// What the package carries, one line each ("carries update_service = ...",
// "carries trusted_publishers: 1 certificate: CN=..."); a single line "carries
// no settings" when it has no settings entry.
std::vector<std::string> DescribeCarriedSettings(const toolkit::Archive& package);

}  // namespace branding
