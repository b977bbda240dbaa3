/*
 * Computes digests of a file piece by piece and keeps copies of the running state at block
 * boundaries, so that hashing can later resume from the middle. Advance pulls bytes through the
 * reader and calls Save after each piece; Final succeeds only once the full length has been
 * hashed. FileDigests pairs an MD5 and a SHA-256 stream over the same length. Any failure in a
 * stream is permanent.
 */
#include "platform/file_digests.h"

#include <algorithm>
#include <limits>

namespace platform {

DigestStream::DigestStream(const EVP_MD* md, int64_t length, int64_t keep_from)
    : md_(md), length_(length), keep_from_(keep_from), ctx_(EVP_MD_CTX_new()) {
  failed_ = !ctx_ || EVP_DigestInit_ex(ctx_.get(), md_, nullptr) != 1;
  // Saves the state at offset 0 when keep_from allows it, as for a file shorter than the kept
  // tail.
  if (!failed_) Save();
}

DigestStream::~DigestStream() = default;

void DigestStream::Save() {
  if (position_ < keep_from_ || position_ % kBlock != 0 || saved_.count(position_) != 0) return;
  CtxPtr copy(EVP_MD_CTX_new());
  if (!copy || EVP_MD_CTX_copy_ex(copy.get(), ctx_.get()) != 1) {
    failed_ = true;
    return;
  }
  saved_.emplace(position_, std::move(copy));
}

bool DigestStream::Advance(const Reader& read, int64_t to) {
  to = std::min(to, length_);
  // Read in blocks that end on the boundaries where states are saved.
  while (!failed_ && position_ < to) {
    // The next multiple of kBlock above the position; stopping there lets Save see the exact
    // boundary. At 2 * kBlock + 5 the boundary is 3 * kBlock, so at most kBlock - 5 bytes are
    // requested.
    const int64_t boundary = (position_ / kBlock + 1) * kBlock;
    const size_t want = static_cast<size_t>(std::min(to, boundary) - position_);
    if (buffer_.size() < want) buffer_.resize(want);
    const size_t got = read(position_, buffer_.data(), want);
    // A short read is fine and the loop continues from there, but zero bytes before the target is
    // a failure.
    if (got == 0 || got > want || EVP_DigestUpdate(ctx_.get(), buffer_.data(), got) != 1) {
      failed_ = true;
      break;
    }
    position_ += static_cast<int64_t>(got);
    Save();
  }
  return !failed_;
}

std::optional<std::string> DigestStream::Final() const {
  if (failed_ || position_ != length_) return std::nullopt;
  // Finishing a digest ends its context, so a copy is finished and the stream can be asked again.
  CtxPtr copy(EVP_MD_CTX_new());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (!copy || EVP_MD_CTX_copy_ex(copy.get(), ctx_.get()) != 1 || EVP_DigestFinal_ex(copy.get(), digest, &size) != 1) {
    return std::nullopt;
  }
  return std::string(reinterpret_cast<const char*>(digest), size);
}

// The state stays owned by this stream. With states at 4 and 5 times kBlock, an offset of 4 *
// kBlock + 10 gives the former; on null, the output offset is not written.
const EVP_MD_CTX* DigestStream::StateAtOrBefore(int64_t offset, int64_t* at) const {
  if (failed_ || offset > position_) return nullptr;
  auto it = saved_.upper_bound(offset);
  if (it == saved_.begin()) return nullptr;
  --it;
  *at = it->first;
  return it->second.get();
}

FileDigests FileDigests::For(int64_t length) {
  FileDigests digests;
  digests.length = length;
  // Clamped so that a file shorter than the tail keeps states from its start.
  const int64_t keep_from = std::max<int64_t>(0, length - kSignedTail);
  // The package's MD5 is only ever wanted whole: no states kept.
  digests.md5 = std::make_unique<DigestStream>(EVP_md5(), length, std::numeric_limits<int64_t>::max());
  digests.sha256 = std::make_unique<DigestStream>(EVP_sha256(), length, keep_from);
  return digests;
}

bool FileDigests::Complete() const {
  return md5 && sha256 && !md5->failed() && !sha256->failed() && md5->Final() && sha256->Final();
}

std::optional<std::string> FileDigests::Md5Hex() const {
  if (!md5) return std::nullopt;
  const auto raw = md5->Final();
  if (!raw) return std::nullopt;
  return HexText(*raw);
}

std::string HexText(const std::string& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  // The unsigned type matters: a negative char would index outside the table. Byte 0x3f becomes
  // "3f".
  for (const unsigned char byte : bytes) {
    text += kHex[byte >> 4];
    text += kHex[byte & 0x0f];
  }
  return text;
}

}  // namespace platform
