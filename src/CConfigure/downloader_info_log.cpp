/*
 * Appends time-stamped lines to a trace file that is opened once, on construction, and held until
 * the object is destroyed.
 */
#include "CConfigure/downloader_info_log.h"

#include <cstdio>
#include <ctime>

#include "platform/folders.h"

DownloaderInfoLog::DownloaderInfoLog() {
  if (const auto temp = platform::TempFolder()) {
    file_ = std::make_unique<platform::AppendFile>(*temp + kFileName);
  }
}

void DownloaderInfoLog::Write(const std::string& text) {
  // file_ stays null when no temporary folder was found.
  if (!file_ || !file_->is_open()) return;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%.4d-%.2d-%.2d %.2d:%.2d:%.2d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  // Nothing separates stamp and text, so a caller wanting a gap starts `text` with it.
  file_->Append(stamp + text + "\n");
}
