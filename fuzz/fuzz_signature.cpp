// The signature inside a package: the appended trailer and its PKCS#7 block,
// or a PE file's certificate table. The input is the whole file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/signature.h"

namespace {

// One file for every run, removed when the fuzzer ends.
struct InputFile {
  InputFile() {
    char pattern[] = "/tmp/fuzz-signature-XXXXXX";
    const int fd = ::mkstemp(pattern);
    if (fd >= 0) ::close(fd);
    path = pattern;
  }
  ~InputFile() { ::unlink(path.c_str()); }
  std::string path;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static InputFile input;
  std::FILE* out = std::fopen(input.path.c_str(), "wb");
  if (out == nullptr) return 0;
  const bool written = std::fwrite(data, 1, size, out) == size;
  if (std::fclose(out) != 0 || !written) return 0;
  (void)platform::CheckEmbeddedSignature(input.path, {});
  return 0;
}
