/*
 * Reads the first PRETTY_NAME line of the release file; an unreadable file simply yields no lines.
 */
#include <fstream>

#include "FuntionImpl/system_probes/os_name.h"

std::string GetOsName() {
  std::ifstream in("/etc/os-release");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
    std::string value = line.substr(12);
    // Quotes are removed only as a matching pair, so a lone quote stays in the value.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }
  return {};
}
