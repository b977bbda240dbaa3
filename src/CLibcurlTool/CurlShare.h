// A libcurl share object holding a DNS cache and TLS sessions for all the
// connections of one download: the length probe's full handshake leaves a
// session that every segment connection resumes (the certificate was checked
// once, by that handshake, and each resumption is bound to it). The lock
// callbacks make its use by the download's threads at once safe.
//
// Connections are not shared: each worker keeps its own in its transfer
// handle (libcurl's shared connection cache is not safe across threads that
// run transfers at the same time).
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
