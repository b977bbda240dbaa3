// Digests of a file computed while it is being written: each follows the
// file's complete leading bytes, read back just after they were written
// (from the page cache), so that checking the finished file needs no second
// read. States saved at block boundaries near the end let a signature's
// digest stop where its signed content ends.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/private_file.h"

namespace platform {

// One digest over the leading bytes of a file of `length` bytes.
class DigestStream {
 public:
  // States are saved at every multiple of kBlock from `keep_from` on.
  static constexpr int64_t kBlock = 1048576;

  DigestStream(const EVP_MD* md, int64_t length, int64_t keep_from);
  ~DigestStream();
  DigestStream(const DigestStream&) = delete;
  DigestStream& operator=(const DigestStream&) = delete;

  // Reads up to `size` bytes at `offset` of the file; the number read.
  using Reader = std::function<size_t(int64_t offset, void* data, size_t size)>;

  // Hashes the bytes from the stream's position up to `to` (at most the
  // file's length). A read that fails or ends early stops the stream for
  // good; false then.
  bool Advance(const Reader& read, int64_t to);

  int64_t position() const { return position_; }
  bool failed() const { return failed_; }
  const EVP_MD* md() const { return md_; }
  // The digest of the whole file (raw bytes) once the stream covered it.
  std::optional<std::string> Final() const;
  // The saved state at the last boundary at or before `offset`, and that
  // boundary; null when none is kept there (or the stream did not reach it).
  const EVP_MD_CTX* StateAtOrBefore(int64_t offset, int64_t* at) const;

 private:
  struct CtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
  };
  using CtxPtr = std::unique_ptr<EVP_MD_CTX, CtxFree>;
  void Save();

  const EVP_MD* md_;
  int64_t length_;
  int64_t keep_from_;
  int64_t position_ = 0;
  bool failed_ = false;
  CtxPtr ctx_;
  std::map<int64_t, CtxPtr> saved_;
  std::vector<unsigned char> buffer_;
};

// The digests a download computed for its package: MD5 over the whole file
// and SHA-256 with its states near the end, and what the file was when they
// were finished. They speak for the file only while it is that file.
struct FileDigests {
  // How far before the end the SHA-256 states are kept: the signed content
  // ends before the appended signature block, a few kilobytes long.
  static constexpr int64_t kSignedTail = 8 * DigestStream::kBlock;

  int64_t length = 0;
  std::unique_ptr<DigestStream> md5;
  std::unique_ptr<DigestStream> sha256;
  FileIdentity identity;

  // Streams for a file of `length` bytes.
  static FileDigests For(int64_t length);
  // True when both streams covered the whole file.
  bool Complete() const;
  // True when `current` is the file the digests were finished for, still
  // of the length they cover.
  bool Describes(const std::optional<FileIdentity>& current) const {
    return Complete() && current && *current == identity && identity.size == length;
  }
  // The whole file's MD5 as 32 lower-case hex characters, when complete.
  std::optional<std::string> Md5Hex() const;
};

// Lower-case hex of raw bytes.
std::string HexText(const std::string& bytes);

}  // namespace platform
