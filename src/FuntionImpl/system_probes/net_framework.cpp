/*
 * Decides whether a product needs a newer .NET Framework than the registry reports.
 * WillShowNetFrameCheck reads the requirement from the product's settings file, reads the
 * installed version, and compares both as four numbers.
 */
#include "FuntionImpl/system_probes/net_framework.h"

#include <cstdio>
#include <filesystem>

#include "FuntionImpl/system_probes/registry_texts.h"
#include "logging/log.h"
#include "platform/folders.h"
#include "platform/text.h"

namespace fs = std::filesystem;

std::string GetNetFramework4ClientVersion() {
  return ReadRegString(platform::RegistryHive::LocalMachine,
                       "SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v4\\Client", "Version");
}

std::string ReadNetFrameCheckFile(const std::string& folder) {
  const std::string path = platform::JoinPath(folder, "NetFrameCheck.db");
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return {};
  FILE* file = std::fopen(path.c_str(), "r");
  if (!file) return {};
  std::string result;
  bool in_settings = false;
  bool first = true;
  char buffer[1024];
  while (std::fgets(buffer, sizeof buffer, file)) {
    std::string line(buffer);
    // A UTF-8 byte order mark can only stand at the start of the file, so only the first line is
    // stripped of it.
    if (first && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    first = false;
    if (line.size() < 3) continue;
    if (line.find("[Settings]") != std::string::npos) {
      in_settings = true;
      continue;
    }
    // Reading ends at this section, so a [Settings] section after it is not seen.
    if (line.find("[Text]") != std::string::npos) break;
    if (!in_settings) continue;
    const size_t eq = line.find('=', 1);
    if (eq == std::string::npos) continue;
    // The key must fill all 19 characters before the "=", so "NetFrameworkVersion =4.8" does not
    // match. The search for "=" starts at index 1, which skips one in the first column.
    if (line.compare(0, eq, "NetFrameworkVersion") == 0 && eq == 19) {
      result = line.substr(eq + 1);
      break;
    }
  }
  std::fclose(file);
  return result;
}

// "4.7.02053" gives {4, 7, 2053, 0}; parts after the fourth are ignored.
std::array<int32_t, 4> ParseVersion(std::string_view version) {
  std::array<int32_t, 4> parts{0, 0, 0, 0};
  size_t start = 0;
  for (int i = 0; i < 4 && start <= version.size(); ++i) {
    const size_t dot = version.find('.', start);
    parts[i] = platform::AtoI(version.substr(start, dot == std::string_view::npos
                                                        ? std::string_view::npos
                                                        : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

bool WillShowNetFrameCheck(const std::string& folder) {
  const std::string required = ReadNetFrameCheckFile(folder);
  if (required.empty()) return false;
  const std::string installed = GetNetFramework4ClientVersion();
  LOGI << " LocalNetFrame: " << installed << ", NeedNetFrame: " << required;
  const auto have = ParseVersion(installed);
  const auto need = ParseVersion(required);
  for (int i = 0; i < 4; ++i) {
    if (have[i] != need[i]) return have[i] < need[i];
  }
  return false;
}
