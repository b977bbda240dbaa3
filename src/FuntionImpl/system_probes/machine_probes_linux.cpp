/*
 * Answers the bitness and version probes from the running process and the kernel.
 */
#include <sys/utsname.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "FuntionImpl/system_probes/machine_probes.h"
#include "platform/folders.h"
#include "platform/version.h"

bool IsWow64() {
  // A 64-bit process implies a 64-bit system; a 32-bit one must ask the kernel, whose machine
  // name, such as "x86_64", contains "64".
  if (sizeof(void*) == 8) return true;
  struct utsname name {};
  return uname(&name) == 0 && std::strstr(name.machine, "64") != nullptr;
}

std::string GetFileVersionText(const std::string& path) {
  std::error_code ec;
  // Compares file identity, not spelling, so another path to the same executable also matches.
  if (path.empty() || !std::filesystem::equivalent(path, platform::ExecutablePath(), ec) || ec) {
    return {};
  }
  const int* v = platform::kProgramVersionParts;
  char text[64];
  std::snprintf(text, sizeof text, "%d.%d.%d.%d", v[0], v[1], v[2], v[3]);
  return text;
}
