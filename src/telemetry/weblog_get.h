// The GET transport of the web-log client: every web-log request and the two
// auxiliary fetches (service-address file, geolocation) go through it.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

#include "CLibcurlTool/curl_common.h"

namespace telemetry {

struct GetOptions {
  long connect_timeout_ms = 6000;
  // Longest wait for the next bytes of the answer.
  long receive_timeout_ms = 6000;
  // Longest time the whole request may take: a server that keeps sending a
  // byte now and then never trips the wait above.
  long total_timeout_ms = 20000;
  std::string ca_bundle;
  // A longer answer fails the request instead of filling the memory.
  size_t max_body_bytes = curl_common::kMaxAnswerBytes;
  // When set and true, the request is not made or is abandoned.
  const std::atomic<bool>* cancel = nullptr;
};

// Fetches `url` and, on status 200, appends exactly the bytes of the body to
// `out`: 0. Any failure (no transfer, no answer, another status, a broken
// body) returns -1 and leaves `out` unchanged. Traces go to standard output.
int HttpGetAppend(const std::string& url, std::string& out, const GetOptions& options);

// The request headers, in order.
inline constexpr const char* kGetHeaders[] = {
    "Accept: */*", "Accept-Language: zh-cn",
    "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0; MyIE2; .NET CLR 1.1.4322)"};

}  // namespace telemetry
