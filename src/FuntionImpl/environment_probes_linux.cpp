// The probes that ask the running Linux system.
#include <sys/utsname.h>

#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "FuntionImpl/environment_probes.h"
#include "platform/folders.h"
#include "platform/version.h"

std::string GetOsName() {
  std::ifstream in("/etc/os-release");
  std::string line;
  while (std::getline(in, line)) {
    // rfind from position 0 tests only the start of the line, so a longer key that ends in the
    // same text does not match.
    if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
    std::string value = line.substr(12);
    // The size check keeps a lone quote from serving as both ends, where size() - 2 would wrap
    // around.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }
  return {};
}

uint16_t GetUserDefaultUILanguage() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    // A variable that is set but empty counts as unset, and the next one is asked.
    if (value && *value) return LanguageIdOfPosixLocale(value);
  }
  return LanguageIdOfPosixLocale("C");
}

bool IsWow64() {
  // A 64-bit build proves a 64-bit system; a 32-bit build has to ask the kernel, where "x86_64"
  // contains "64".
  if (sizeof(void*) == 8) return true;
  struct utsname name {};
  return uname(&name) == 0 && std::strstr(name.machine, "64") != nullptr;
}

std::string GetFileVersionText(const std::string& path) {
  std::error_code ec;
  // Compares the files themselves, not the spelling of the paths, so a link to the executable
  // matches too; a path that cannot be examined gives the empty text.
  if (path.empty() || !std::filesystem::equivalent(path, platform::ExecutablePath(), ec) || ec) {
    return {};
  }
  const int* v = platform::kProgramVersionParts;
  char text[64];
  std::snprintf(text, sizeof text, "%d.%d.%d.%d", v[0], v[1], v[2], v[3]);
  return text;
}
