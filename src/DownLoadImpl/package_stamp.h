// The package stamp file (package path + ".db"), written by checkMD5 and read
// back before a later download to decide whether the package may stay.
#pragma once

#include <optional>
#include <string>
#include <string_view>

struct PackageStamp {
  std::string version;
  std::string md5;
};

// The line as the stamp check reads it: at most the first 259 characters of
// the first line, split at the first "###" (both parts empty without one).
PackageStamp ParseStampLine(std::string_view text);

// The stamp file of a package; none when it cannot be opened.
std::optional<PackageStamp> ReadPackageStamp(const std::string& package_path);
