/*
 * Opens the program's own files through a handle of their checked folder, then judges what was
 * opened by fstat on the descriptor, so the answers hold for the very file in hand.
 * OpenPrivateFile creates, checks, empties and tightens in that order, while identifying a file or
 * changing its mode goes through OpenOwnForInspection, which never creates anything. FileHandle
 * owns the descriptors, so every early return closes what was opened so far.
 */
#include "platform/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/folders.h"
#include "platform/trusted_path.h"

namespace platform {

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    // Release leaves the source at -1, so just one handle ever closes the descriptor.
    fd_ = other.Release();
  }
  return *this;
}

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

int FileHandle::Release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

std::string AbsoluteFolderOf(const std::string& path) {
  std::string absolute = path;
  if (absolute.empty() || absolute.front() != '/') {
    char here[PATH_MAX];
    // When getcwd fails the path stays relative and is passed on as it is.
    if (::getcwd(here, sizeof here) != nullptr) absolute = JoinPath(here, absolute);
  }
  return FolderOf(absolute);
}

std::string BaseNameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  // "/tmp/a.log" gives "a.log", a name without a slash is returned whole, and "/tmp/" gives an
  // empty name.
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

FileHandle OpenPrivateFile(const std::string& path, PrivateFileAccess access, std::string* why) {
  int flags = O_CREAT | O_NOFOLLOW | O_CLOEXEC;
  switch (access) {
    case PrivateFileAccess::kAppend: flags |= O_WRONLY | O_APPEND; break;
    case PrivateFileAccess::kReadWrite: flags |= O_RDWR; break;
    // O_TRUNC is left out here because it would take effect inside openat, ahead of the fstat
    // checks.
    case PrivateFileAccess::kTruncate: flags |= O_WRONLY; break;
  }
  auto refuse = [&](const std::string& reason) {
    if (why) *why = path + ": " + reason;
    return FileHandle();
  };
  // The folder is opened (and every folder on its path checked) first; the
  // file is then made relative to that handle, so no later change of the
  // path can send it elsewhere.
  std::string folder_why;
  const FileHandle folder = OpenTrustedFolder(AbsoluteFolderOf(path), false, &folder_why);
  if (!folder.is_open()) return refuse("its folder is refused: " + folder_why);
  // O_NONBLOCK: a FIFO planted under the name must not hang the open.
  FileHandle file(::openat(folder.get(), BaseNameOf(path).c_str(), flags | O_NONBLOCK, 0600));
  if (!file.is_open()) {
    if (errno == ELOOP) return refuse("a symbolic link, refused");
    return refuse(std::strerror(errno));
  }
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return refuse(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return refuse("not a regular file, refused");
  if (st.st_uid != ::geteuid()) return refuse("owned by another user, refused");
  // Emptied only now that it is known to be our own regular file.
  if (access == PrivateFileAccess::kTruncate && ::ftruncate(file.get(), 0) != 0) return refuse(std::strerror(errno));
  // A file found with mode 0644 becomes 0600, and 0750 becomes 0700; the owner's bits stay as they
  // were.
  if ((st.st_mode & 077) != 0 && ::fchmod(file.get(), st.st_mode & 0700) != 0) return refuse(std::strerror(errno));
  const int status = ::fcntl(file.get(), F_GETFL);
  // The flag was needed for the open alone; callers get a descriptor with ordinary blocking reads
  // and writes.
  if (status >= 0) ::fcntl(file.get(), F_SETFL, status & ~O_NONBLOCK);
  return file;
}

bool EnsurePrivateFile(const std::string& path, std::string* why) {
  // Append mode creates a missing file but leaves existing content alone; the temporary handle
  // closes at the end of the statement.
  return OpenPrivateFile(path, PrivateFileAccess::kAppend, why).is_open();
}

namespace {

// Opens the own regular file at `path` for reading only, never through a link
// and only in a trusted folder.
FileHandle OpenOwnForInspection(const std::string& path, struct stat& st) {
  const FileHandle folder = OpenTrustedFolder(AbsoluteFolderOf(path), false);
  if (!folder.is_open()) return FileHandle();
  FileHandle file(::openat(folder.get(), BaseNameOf(path).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.is_open()) return file;
  // Returning a new empty handle lets `file` close the rejected descriptor. On success `st`
  // describes the opened file.
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return FileHandle();
  return file;
}

}  // namespace

std::optional<FileIdentity> IdentifyPrivateFile(const std::string& path) {
  struct stat st {};
  if (!OpenOwnForInspection(path, st).is_open()) return std::nullopt;
  FileIdentity id;
  id.device = st.st_dev;
  id.inode = st.st_ino;
  id.size = st.st_size;
  // The seconds are widened before multiplying: 5 s and 7 ns give 5000000007.
  id.modified_ns = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  return id;
}

bool SetPrivateFileMode(const std::string& path, unsigned mode) {
  struct stat st {};
  const FileHandle file = OpenOwnForInspection(path, st);
  return file.is_open() && ::fchmod(file.get(), static_cast<mode_t>(mode)) == 0;
}

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    // A write may take only part of the text: if 4 of 10 bytes go out, the loop continues with the
    // remaining 6.
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Without progress the loop would spin forever, so zero counts as an error.
    if (n == 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace platform
