/*
 * Reads and writes a private file through one descriptor, which the object takes over on opening
 * and closes in its destructor. Written bytes count as durable only once SyncData returns true;
 * StartWriteback merely gives it a head start. Replacing a whole file works apart from the class:
 * it writes a temporary file, flushes it, checks it and renames it, in that order, so the name
 * keeps its old content until the new is complete.
 */
#include "platform/random_access_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/folders.h"
#include "platform/private_file.h"
#include "platform/trusted_path.h"

namespace platform {

std::unique_ptr<RandomAccessFile> RandomAccessFile::OpenOrCreate(const std::string& path) {
  FileHandle file = OpenPrivateFile(path, PrivateFileAccess::kReadWrite);
  if (!file.is_open()) return nullptr;
  return std::unique_ptr<RandomAccessFile>(new RandomAccessFile(file.Release(), path));
}

bool RandomAccessFile::Discard() { return ::ftruncate(fd_, 0) == 0; }

RandomAccessFile::~RandomAccessFile() { ::close(fd_); }

size_t RandomAccessFile::WriteAt(int64_t offset, const void* data, size_t size) {
  if (offset < 0) return 0;
  size_t done = 0;
  const char* bytes = static_cast<const char*>(data);
  // pwrite may take only part of the bytes, so the rest goes out from where it stopped: of 10
  // bytes at offset 100, after a first write of 4, the next call sends 6 at offset 104.
  while (done < size) {
    const ssize_t n = ::pwrite(fd_, bytes + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

size_t RandomAccessFile::ReadAt(int64_t offset, void* data, size_t size) {
  if (offset < 0) return 0;
  size_t done = 0;
  char* bytes = static_cast<char*>(data);
  while (done < size) {
    const ssize_t n = ::pread(fd_, bytes + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    // Zero is the end of the file, so a short count can mean that or an error.
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

bool RandomAccessFile::SyncData() {
  int rc;
  do {
    rc = ::fdatasync(fd_);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return false;
  if (!folder_synced_) {
    // A file created by this download exists after a power loss only once
    // its folder entry is on the disk too.
    const int dir = ::open(FolderOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return false;
    const bool ok = ::fsync(dir) == 0;
    ::close(dir);
    if (!ok) return false;
    // Set only after the folder sync worked, so a failed one is tried again by the next call.
    folder_synced_ = true;
  }
  return true;
}

void RandomAccessFile::StartWriteback(int64_t offset, int64_t size) {
  // A zero size must stop here: sync_file_range would take it as everything up to the end of the
  // file.
  if (offset < 0 || size <= 0) return;
  ::sync_file_range(fd_, static_cast<off_t>(offset), static_cast<off_t>(size), SYNC_FILE_RANGE_WRITE);
}

bool ReplaceFileContent(const std::string& path, const std::string& content) {
  bool given = false;
  return ReplaceFileContent(path, [&]() -> std::string_view {
    // The second call gives the empty piece that ends the loop; empty content ends it at once and
    // leaves an empty file.
    if (given) return {};
    given = true;
    return content;
  });
}

bool ReplaceFileContent(const std::string& path, const std::function<std::string_view()>& next_piece) {
  // One handle of the folder for the temporary file, the rename and the sync:
  // a folder of the path swapped meanwhile cannot take any of them elsewhere.
  const FileHandle folder = OpenTrustedFolder(AbsoluteFolderOf(path), false);
  if (!folder.is_open()) return false;
  const std::string name = BaseNameOf(path);
  const std::string temp = name + ".tmp";
  FileHandle file = OpenPrivateFile(JoinPath(AbsoluteFolderOf(path), temp), PrivateFileAccess::kTruncate);
  if (!file.is_open()) return false;
  const int fd = file.Release();
  bool ok = true;
  for (std::string_view piece = next_piece(); ok && !piece.empty(); piece = next_piece()) {
    ok = WriteAll(fd, piece);
  }
  // The rename must wait for this flush, or a power loss could leave the name on content that
  // never reached the disk.
  if (ok && ::fsync(fd) != 0) ok = false;
  // The file written must be the one in the folder held here.
  struct stat written {};
  struct stat there {};
  if (ok && (::fstat(fd, &written) != 0 ||
             ::fstatat(folder.get(), temp.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 ||
             written.st_ino != there.st_ino || written.st_dev != there.st_dev)) {
    ok = false;
  }
  if (::close(fd) != 0) ok = false;
  if (!ok || ::renameat(folder.get(), temp.c_str(), folder.get(), name.c_str()) != 0) {
    ::unlinkat(folder.get(), temp.c_str(), 0);
    return false;
  }
  // Make the rename itself durable.
  ::fsync(folder.get());
  return true;
}

}  // namespace platform
