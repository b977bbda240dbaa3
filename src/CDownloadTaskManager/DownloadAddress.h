// The address a package is downloaded from: the one asked for until the
// length probe follows a redirect, then the redirect's target. A download has
// one holder, owned by its task manager (which follows the redirects); the
// worker threads and the task-information file read it from there. Safe to
// read from any thread while the probe changes it.
#pragma once

#include <mutex>
#include <string>

class DownloadAddress {
 public:
  explicit DownloadAddress(std::string url) : url_(std::move(url)) {}
  DownloadAddress(const DownloadAddress&) = delete;
  DownloadAddress& operator=(const DownloadAddress&) = delete;

  std::string get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return url_;
  }
  void set(std::string url) {
    std::lock_guard<std::mutex> lock(mutex_);
    url_ = std::move(url);
  }

 private:
  mutable std::mutex mutex_;
  std::string url_;
};
