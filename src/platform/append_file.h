// A small text file that lines are appended to (the trace files). It is
// opened as every file of the downloader is (platform/private_file.h): never
// through a symbolic link, and only when it is a regular file of the running
// user, so a planted link cannot make the program write into another file.
#pragma once

#include <string>
#include <string_view>

namespace platform {

class AppendFile {
 public:
  // Opens or creates (mode 0600) the file; is_open() tells whether it worked.
  explicit AppendFile(const std::string& path);
  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  bool is_open() const { return fd_ >= 0; }
  // Appends the text in one write; false when the file is not open or the
  // write failed.
  bool Append(std::string_view text);

 private:
  int fd_ = -1;
};

}  // namespace platform
