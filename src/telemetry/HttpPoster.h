// The POST transport of the web-log client: one libcurl handle kept for the
// client's life, with a cookie file, every content encoding libcurl knows,
// redirects followed and verified TLS. Failures are recorded in the web-log
// error file.
#pragma once

#include <atomic>
#include <string>

#include "CLibcurlTool/curl_common.h"

class HttpPoster {
 public:
  struct Options {
    long connect_timeout_ms = 15000;
    long total_timeout_ms = 20000;
    std::string ca_bundle;
    // The cookie file; see DefaultCookieFilePath().
    std::string cookie_file = DefaultCookieFilePath();
    // The web-log error file; see DefaultErrorFilePath().
    std::string error_file;
    const std::atomic<bool>* cancel = nullptr;
  };

  explicit HttpPoster(Options options);
  HttpPoster(const HttpPoster&) = delete;
  HttpPoster& operator=(const HttpPoster&) = delete;

  // POSTs `body` to `url`. True when the transfer completed; then status()
  // holds the HTTP status and answer() the body of the answer.
  bool Post(const std::string& url, const std::string& body);

  long status() const { return status_; }
  const std::string& answer() const { return answer_; }

  // "<folder of the executable>/Logs/.log".
  static std::string DefaultErrorFilePath();
  // "cloud" in the downloader's state folder, never the working folder: a
  // desktop program is often started from the home or a download folder.
  static std::string DefaultCookieFilePath();

 private:
  void RecordError(const char* format, int code) const;

  Options options_;
  curl_common::CurlEasy handle_;
  std::string answer_;
  curl_common::BoundedText sink_{&answer_, curl_common::kMaxAnswerBytes};
  long status_ = 200;
};
