// The skin package reader: any bytes, then every entry read.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "toolkit/archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string error;
  auto archive = toolkit::Archive::Open(std::span<const uint8_t>(data, size), &error);
  if (!archive) return 0;
  for (const std::string& name : archive->EntryNames()) {
    (void)archive->Contains(name);
    (void)archive->Read(name);
  }
  return 0;
}
