// The package stamp file's line.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "DownLoadImpl/package_stamp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const PackageStamp stamp = ParseStampLine(std::string_view(reinterpret_cast<const char*>(data), size));
  if (stamp.version.size() + stamp.md5.size() > 259) __builtin_trap();  // at most one read line
  return 0;
}
