// Files the downloader creates for itself (packages, task files, stamps,
// logs, cookie jars, the registry store, traces): opened without following a
// symbolic link, close-on-exec, created with mode 0600, only in a folder only
// the running user (or root) can change along its whole path, and only when
// what is found there is a regular file of the running user. A link or another
// user's file planted where one of them belongs is refused, never written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

enum class PrivateFileAccess {
  kAppend,     // write-only, appending; created when missing
  kReadWrite,  // read and write; created when missing, kept otherwise
  kTruncate,   // write-only; created when missing, emptied otherwise
};

// An open file descriptor, closed when the object goes.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  FileHandle(FileHandle&& other) noexcept : fd_(other.Release()) {}
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle();

  int get() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  int Release();

 private:
  int fd_ = -1;
};

// The folder of `path` (made absolute from the working folder) and its last
// piece.
std::string AbsoluteFolderOf(const std::string& path);
std::string BaseNameOf(const std::string& path);

// Opens or creates `path` as described above, relative to a handle of its
// folder, which must be trusted along its whole path
// (platform/trusted_path.h: owned by root or the running user, not writable
// by others unless sticky), checked at every call. Group and others' mode bits of
// a file found there are cleared. On failure the handle is closed and `why`
// (when given) says what was refused.
FileHandle OpenPrivateFile(const std::string& path, PrivateFileAccess access, std::string* why = nullptr);

// Creates the file when it is missing (as OpenPrivateFile does) and closes it
// again, so that a library that opens files by name finds a safe one there.
// False, with the reason in `why`, when it was refused.
bool EnsurePrivateFile(const std::string& path, std::string* why = nullptr);

// What tells one file from another: a file replaced or rewritten under the
// same name (a new inode, another size or modification time) differs.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t modified_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the running user's own regular file at `path` (a link is
// not followed); empty when there is none.
std::optional<FileIdentity> IdentifyPrivateFile(const std::string& path);

// Sets the mode of the running user's own regular file at `path` (a link is
// not followed); false when there is none or the change fails.
bool SetPrivateFileMode(const std::string& path, unsigned mode);

// Writes all of `text` to an open descriptor; false on an error.
bool WriteAll(int fd, std::string_view text);

}  // namespace platform
