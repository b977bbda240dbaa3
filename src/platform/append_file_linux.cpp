/*
 * Holds one descriptor for the object's lifetime: Release hands it over from the opener, and the
 * destructor closes it.
 */
#include "platform/append_file.h"

#include <unistd.h>

#include "platform/private_file.h"

namespace platform {

AppendFile::AppendFile(const std::string& path) {
  fd_ = OpenPrivateFile(path, PrivateFileAccess::kAppend).Release();
}

AppendFile::~AppendFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool AppendFile::Append(std::string_view text) { return fd_ >= 0 && WriteAll(fd_, text); }

}  // namespace platform
