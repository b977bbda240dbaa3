// A file written and read at explicit offsets, safe to share between threads
// (each call is one positional system call; no shared file position).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

class RandomAccessFile {
 public:
  // Opens an existing file for update, or creates it empty when it cannot be
  // opened for reading. Null when neither works.
  static std::unique_ptr<RandomAccessFile> OpenOrCreate(const std::string& path);

  ~RandomAccessFile();
  RandomAccessFile(const RandomAccessFile&) = delete;
  RandomAccessFile& operator=(const RandomAccessFile&) = delete;

  // Writes `size` bytes at `offset`; returns the number of bytes written
  // (less than `size` only on an error such as a full disk).
  size_t WriteAt(int64_t offset, const void* data, size_t size);
  // Reads up to `size` bytes at `offset`; returns the number read.
  size_t ReadAt(int64_t offset, void* data, size_t size);

 private:
  explicit RandomAccessFile(int fd) : fd_(fd) {}
  int fd_;
};

// Replaces a file's whole content so that a crash or power loss leaves either
// the old or the new content, never a mixture, a truncated or an empty file:
// the text is written to a file beside it, flushed to disk, then renamed over
// it. False when any step fails (the old file is then left as it was).
bool ReplaceFileContent(const std::string& path, const std::string& content);

}  // namespace platform
