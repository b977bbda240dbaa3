// The settings file.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "platform/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Collects the parser's messages in memory, so each run needs no stream of its own outside.
  std::ostringstream errors;
  (void)platform::ParseSettings(std::string(reinterpret_cast<const char*>(data), size), "downloader.conf", errors);
  return 0;
}
