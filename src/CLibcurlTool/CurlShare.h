// A libcurl share object holding a connection cache, a DNS cache and TLS
// sessions. Each download worker thread owns one, so that the fresh handle of
// each of its requests reuses the thread's open connection instead of paying
// a new TCP and TLS handshake (libcurl runs the handles of one share one after
// another safely; the lock callbacks make any other use safe too).
#pragma once

#include <curl/curl.h>

#include <array>
#include <memory>
#include <mutex>

class CurlShare {
 public:
  CurlShare();
  ~CurlShare();
  CurlShare(const CurlShare&) = delete;
  CurlShare& operator=(const CurlShare&) = delete;

  // Null when libcurl could not create the share; transfers then simply run
  // without it.
  CURLSH* get() const { return share_; }

 private:
  static void Lock(CURL* handle, curl_lock_data data, curl_lock_access access, void* self);
  static void Unlock(CURL* handle, curl_lock_data data, void* self);

  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
  CURLSH* share_ = nullptr;
};
