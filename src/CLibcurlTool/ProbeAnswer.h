// What the length probe learns from a server: the final answer of a HEAD
// request, after the redirects libcurl followed.
#pragma once

#include <cstdint>
#include <string>

struct ProbeAnswer {
  // The address the final answer came from (libcurl's effective address).
  std::string effective_url;
  // How many redirects led there.
  long redirects = 0;
  // Status code of the final answer (0 when none arrived).
  long status = 0;
  // The file's length: the total of a Content-Range, else the Content-Length
  // of a successful (2xx) final answer; 0 when the answer names none.
  int64_t length = 0;
  // The CDN's cache status and request id ("CF-Cache-Status", "CF-RAY") of
  // the last answer carrying both; empty when none did.
  std::string cdn_cache_status;
  std::string cdn_ray;
};
