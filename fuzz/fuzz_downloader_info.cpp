// The downloader information text of the update service.
#include <cstddef>
#include <cstdint>
#include <string>

#include "CConfigure/CConfigure.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // No web-log client: only the parse is tested, and making one per run is slow.
  CConfigure configure(1, 0, 1, WebLogFactory{nullptr, nullptr, nullptr});
  configure.downloader_info = std::string(reinterpret_cast<const char*>(data), size);
  configure.LoadFromDownloaderInfo();
  return 0;
}
