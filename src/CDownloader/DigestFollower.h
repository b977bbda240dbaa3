// The package's digests, computed while it downloads: as the segments at the
// front of the package complete, their bytes are read back (from the page
// cache, moments after they were written) and hashed, so that the finished
// package is checked without reading it again.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "CDownloader/SerialQueue.h"
#include "platform/file_digests.h"
#include "platform/random_access_file.h"

class DigestFollower {
 public:
  // Follows `file` (the package, `length` bytes long), which must outlive the
  // follower.
  DigestFollower(platform::RandomAccessFile* file, int64_t length);
  // Stops the hashing at its next block and waits for it.
  ~DigestFollower();
  DigestFollower(const DigestFollower&) = delete;
  DigestFollower& operator=(const DigestFollower&) = delete;

  // The package's bytes before `end` are complete and stay as they are:
  // hashes them in the background. One caller at a time (the driver).
  void advanceTo(int64_t end);
  // Waits for the hashing; the digests when they cover the whole package,
  // with the identity the file at `path` has now (call it once every write
  // to the package has ended).
  std::optional<platform::FileDigests> finish(const std::string& path);

 private:
  // One pass of a stream up to `end`, on its own thread.
  void follow(platform::DigestStream& stream, int64_t end);

  platform::RandomAccessFile* file_;
  int64_t length_;
  platform::FileDigests digests_;
  int64_t posted_ = 0;
  std::atomic<bool> stopping_{false};
  // MD5 and SHA-256 each take a core of their own, so that together they
  // keep pace with a fast download. Declared last: they end first.
  SerialQueue md5_queue_;
  SerialQueue sha256_queue_;
};
