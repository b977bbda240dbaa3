/*
 * Hashes a growing file on two queues, one for each digest. An advance posts a job to both, and
 * each job reads on from where its stream stands. Until finish has drained the queues, only their
 * jobs touch the streams.
 */
#include "CDownloader/DigestFollower.h"

#include <algorithm>

DigestFollower::DigestFollower(platform::RandomAccessFile* file, int64_t length)
    : file_(file), length_(length), digests_(platform::FileDigests::For(length)) {}

DigestFollower::~DigestFollower() {
  // Set first, or the drains would wait for the whole backlog.
  stopping_ = true;
  md5_queue_.drain();
  sha256_queue_.drain();
}

void DigestFollower::follow(platform::DigestStream& stream, int64_t end) {
  const auto read = [this](int64_t offset, void* data, size_t size) { return file_->ReadAt(offset, data, size); };
  // A block at a time, so that a stopping download does not wait for a
  // long backlog to be hashed for nothing.
  while (!stopping_.load() && stream.position() < end && !stream.failed()) {
    const int64_t next = std::min(end, stream.position() + platform::DigestStream::kBlock);
    stream.Advance(read, next);
  }
}

void DigestFollower::advanceTo(int64_t end) {
  end = std::min(end, length_);
  // After an end of 100, a call with 80 posts nothing; one with 150 posts jobs that continue from
  // each stream's own position.
  if (end <= posted_) return;
  posted_ = end;
  md5_queue_.post([this, end] { follow(*digests_.md5, end); });
  sha256_queue_.post([this, end] { follow(*digests_.sha256, end); });
}

std::optional<platform::FileDigests> DigestFollower::finish(const std::string& path) {
  md5_queue_.drain();
  sha256_queue_.drain();
  digests_.identity = platform::IdentifyPrivateFile(path).value_or(platform::FileIdentity{});
  // The size check withholds the digests when the file at the path is not as long as the one
  // followed.
  if (!digests_.Complete() || digests_.identity.size != length_) return std::nullopt;
  return std::move(digests_);
}
