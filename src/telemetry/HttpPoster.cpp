/*
 * Sends POST requests over one libcurl handle that is set up once and reused. The constructor puts
 * the lasting options on the handle, and Post adds the address, proxy, header list and body of
 * each request. The answer reaches answer_ through sink_, which the handle holds by address.
 * Failures go to RecordError, which appends a dated line to the error file, and the optional
 * cancel flag can abort a running transfer.
 */
#include "telemetry/HttpPoster.h"

#include <cstdio>
#include <ctime>
#include <filesystem>

#include "platform/append_file.h"
#include "platform/folders.h"
#include "platform/private_file.h"
#include "platform/trusted_path.h"

namespace {

// A non-zero result makes libcurl abort the transfer, so curl_easy_perform fails and Post returns
// false. With a null cancel pointer the transfer runs on.
int OnPostProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* cancel = static_cast<const std::atomic<bool>*>(user);
  return cancel && cancel->load() ? 1 : 0;
}

}  // namespace

std::string HttpPoster::DefaultErrorFilePath() {
  return platform::JoinPath(platform::ExecutableFolder(), "Logs/.log");
}

std::string HttpPoster::DefaultCookieFilePath() { return platform::JoinPath(platform::StateFolder(), "cloud"); }

// The format may hold at most one conversion, for an int; messages without one pass 0, which
// snprintf ignores. Nothing is written when the file's folder does not exist.
void HttpPoster::RecordError(const char* format, int code) const {
  if (options_.error_file.empty()) return;
  const std::filesystem::path file(options_.error_file);
  std::error_code ec;
  if (!std::filesystem::is_directory(file.parent_path(), ec)) return;
  platform::AppendFile out(options_.error_file);
  if (!out.is_open()) return;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char line[256];
  const int stamp = std::snprintf(line, sizeof line, "[%u/%u/%u-%u:%u:%u] ", unsigned(local.tm_year + 1900),
                                  unsigned(local.tm_mon + 1), unsigned(local.tm_mday), unsigned(local.tm_hour),
                                  unsigned(local.tm_min), unsigned(local.tm_sec));
  if (stamp < 0 || static_cast<size_t>(stamp) >= sizeof line) return;
  // The message follows the stamp in the same buffer, and snprintf cuts it to the space left.
  std::snprintf(line + stamp, sizeof line - static_cast<size_t>(stamp), format, code);
  out.Append(line);
}

// An option that fails is recorded and the setup goes on; only a missing handle ends it, and Post
// then returns false.
HttpPoster::HttpPoster(Options options) : options_(std::move(options)) {
  curl_common::EnsureCurlReady();
  handle_.reset(curl_easy_init());
  if (!handle_) {
    RecordError("Failed to create CURL connection\n", 0);
    return;
  }
  CURL* h = handle_.get();
  CURLcode code;
  if ((code = curl_common::ApplyTransferSafety(h, options_.ca_bundle)) != CURLE_OK) {
    RecordError("Failed to set error buffer [%d]\n", code);
  }
  // libcurl writes the jar when the handle ends and gives up silently when
  // its folder is missing.
  // It also writes a missing jar through fopen, which follows a link: the
  // jar is made (0600, never through a link) first, and a refused one is not
  // given to libcurl at all.
  const std::string cookie_folder = platform::FolderOf(options_.cookie_file);
  if (!options_.cookie_file.empty() && !platform::OpenTrustedFolder(cookie_folder, true).is_open()) {
    RecordError("Failed to create the cookie folder [%d]\n", 0);
  }
  if (options_.cookie_file.empty() || platform::EnsurePrivateFile(options_.cookie_file)) {
    curl_easy_setopt(h, CURLOPT_COOKIEJAR, options_.cookie_file.c_str());
    curl_easy_setopt(h, CURLOPT_COOKIEFILE, options_.cookie_file.c_str());
  } else {
    RecordError("The cookie file is refused [%d]\n", 0);
    curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");
  }
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  if ((code = curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, options_.connect_timeout_ms)) !=
      CURLE_OK) {
    RecordError("Failed to set connection time out [%d]\n", code);
  }
  if ((code = curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, options_.total_timeout_ms)) != CURLE_OK) {
    RecordError("Failed to set time out [%d]\n", code);
  }
  if ((code = curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &curl_common::AppendToString)) !=
      CURLE_OK) {
    RecordError("Failed to set CURLOPT_WRITEFUNCTION [%d]\n", code);
  }
  // The handle keeps this address across requests, so the object must stay where it is in memory.
  if ((code = curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink_)) != CURLE_OK) {
    RecordError("Failed to set CURLOPT_WRITEDATA [%d]\n", code);
  }
  if ((code = curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L)) != CURLE_OK) {
    RecordError("Failed to CURLOPT_FOLLOWLOCATION [%d]\n", code);
  }
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  // libcurl calls the progress function only while NOPROGRESS is 0, so cancelling a running
  // transfer depends on this line.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &OnPostProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, options_.cancel);
}

bool HttpPoster::Post(const std::string& url, const std::string& body) {
  answer_.clear();
  sink_.overflowed = false;
  // Set before any request is made, so status() tells something about the service only after Post
  // returned true.
  status_ = 200;
  if (!handle_) return false;
  if (options_.cancel && options_.cancel->load()) return false;
  CURL* h = handle_.get();
  const std::string target = curl_common::EscapeForRequestLine(url);
  CURLcode code;
  if ((code = curl_easy_setopt(h, CURLOPT_URL, target.c_str())) != CURLE_OK) {
    RecordError("Failed to set error buffer [%d]\n", code);
    return false;
  }
  curl_common::ApplyProxy(h, target);
  // The header list holds one empty line, which adds no header.
  curl_common::CurlSlist headers(curl_slist_append(nullptr, ""));
  if ((code = curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get())) != CURLE_OK) {
    RecordError("Failed to set CURLOPT_HTTPHEADER [%d]\n", code);
    return false;
  }
  if ((code = curl_easy_setopt(h, CURLOPT_POST, 1L)) != CURLE_OK) {
    RecordError("Failed to set CURLOPT_POST [%d]\n", code);
    return false;
  }
  // The size goes first because COPYPOSTFIELDS copies the body at once; without a size libcurl
  // would stop at the first zero byte.
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  if ((code = curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, body.c_str())) != CURLE_OK) {
    RecordError("Failed to set CURLOPT_POSTFIELDS [%d]\n", code);
    return false;
  }
  code = curl_easy_perform(h);
  // The header list lives only for this call while the handle is kept for the next one, so its
  // pointer is taken back.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  if (code != CURLE_OK) {
    RecordError("Failed to perform request [%d]\n", code);
    return false;
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status_);
  // True speaks of the transfer and not of the HTTP status, which is why
  // WebLog::PostAnalyticsEvent also checks for 200.
  return true;
}
