// A file written and read at explicit offsets, safe to share between threads
// (each call is one positional system call; no shared file position).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

class RandomAccessFile {
 public:
  // Opens an existing file for update, or creates it empty (mode 0600). Null
  // when neither works, and when the name holds a symbolic link or a file
  // that is not the running user's own regular file.
  static std::unique_ptr<RandomAccessFile> OpenOrCreate(const std::string& path);

  ~RandomAccessFile();
  RandomAccessFile(const RandomAccessFile&) = delete;
  RandomAccessFile& operator=(const RandomAccessFile&) = delete;

  // Writes `size` bytes at `offset`; returns the number of bytes written
  // (less than `size` only on an error such as a full disk).
  size_t WriteAt(int64_t offset, const void* data, size_t size);
  // Reads up to `size` bytes at `offset`; returns the number read.
  size_t ReadAt(int64_t offset, void* data, size_t size);
  // Makes the bytes written so far durable, so that a record saying they are
  // there never outlives them in a power loss: the data, and on the first call
  // the folder entry of the file as well. False when the system reports that
  // the data may not have reached the disk.
  bool SyncData();
  // Starts writing the given bytes to the disk without waiting for it, so
  // that a later SyncData has little left to wait for. Only a hint: any
  // failure is for SyncData to report.
  void StartWriteback(int64_t offset, int64_t size);
  // Throws the content away (the file becomes empty); false on an error.
  bool Discard();

 private:
  RandomAccessFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;
  bool folder_synced_ = false;
};

// Replaces a file's whole content so that a crash or power loss leaves either
// the old or the new content, never a mixture, a truncated or an empty file:
// the text is written to a file beside it, flushed to disk, then renamed over
// it. The file beside it is created as a private file (never through a link).
// False when any step fails (the old file is then left as it was).
bool ReplaceFileContent(const std::string& path, const std::string& content);
// The same for a text made piece by piece: `next_piece` is called until it
// gives an empty piece, and each piece is written before the next is made,
// so a large text never lies in memory as a whole.
bool ReplaceFileContent(const std::string& path, const std::function<std::string_view()>& next_piece);

}  // namespace platform
