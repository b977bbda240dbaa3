// Pieces every libcurl transfer of the program shares: the download engine's
// and the telemetry client's.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <memory>
#include <string>

#include "platform/transfer_proxy.h"

namespace curl_common {

// Runs libcurl's global set-up once per process (thread-safe).
void EnsureCurlReady();

struct CurlEasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;

struct CurlSlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistDeleter>;

// TLS peer and host verification on (they are libcurl's defaults; set
// anyway), the system's CA certificates (platform/system_ca.h), the extra CA
// file when one is configured, and only http and https for the request and
// its redirects. The first code that failed, else CURLE_OK.
CURLcode ApplyTransferSafety(CURL* handle, const std::string& ca_bundle);

// Sets the proxy of a transfer to `url` (platform/transfer_proxy.h) on
// `handle`, in place of libcurl's own reading of the environment: an empty
// address makes the connection direct. Credentials kept apart from the
// address go in as libcurl's proxy user and password (Basic). Returns the
// choice, for the log.
platform::TransferProxy ApplyProxy(CURL* handle, const std::string& url);

// The status with which the proxy of `handle`'s last transfer refused it, 0
// when it did not: 407 ("Proxy Authentication Required") to the request or
// to the tunnel of an https address, any refusal of a tunnel (only the proxy
// answers there), and, when proxy credentials were given, a 401 to a plain
// request (some proxies, tinyproxy among them, answer wrong credentials so).
long ProxyRefusal(CURL* handle, const platform::TransferProxy& proxy);

// The one write callback of every transfer into memory: appends to the
// BoundedText given as user data. An answer that would grow the text past its
// limit keeps what fits, sets `overflowed` and ends the transfer at once
// (CURLE_WRITE_ERROR): nothing beyond the limit is ever received. Callers that
// want only a prefix treat that end as success; the others as a failure.
struct BoundedText {
  std::string* text;
  size_t limit;
  bool overflowed = false;
};
size_t AppendToString(char* data, size_t size, size_t count, void* user);

// The largest answer the telemetry code accepts.
inline constexpr size_t kMaxAnswerBytes = 16 * 1024 * 1024;

// Percent-encodes the bytes that cannot stand in a request line (controls,
// blank, bytes from 0x7F, and "#", which would cut the address); all other
// characters are kept as they are.
std::string EscapeForRequestLine(const std::string& url);

}  // namespace curl_common
