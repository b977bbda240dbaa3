// The trace of the downloader information query: "QX_GetDownloaderInfo.log"
// in the temporary folder, one local-time-stamped line per step.
#pragma once

#include <memory>
#include <string>

#include "platform/append_file.h"

class DownloaderInfoLog {
 public:
  static constexpr const char* kFileName = "QX_GetDownloaderInfo.log";

  // Opens the file for appending; without it the lines are dropped.
  DownloaderInfoLog();
  // Writes "YYYY-MM-DD hh:mm:ss" followed by `text` and a line end.
  void Write(const std::string& text);

 private:
  std::unique_ptr<platform::AppendFile> file_;
};
