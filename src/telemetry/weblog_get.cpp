/*
 * Performs one blocking GET with libcurl and hands over the body only once the whole transfer has
 * succeeded with status 200. The answer collects in a local, size-limited string, which is how a
 * failure leaves the caller's text untouched. During the transfer a progress callback watches for
 * cancellation and for a stalled connection, while libcurl itself enforces the connect and total
 * limits. Each call makes its own handle and connection.
 */
#include "telemetry/weblog_get.h"

#include <chrono>
#include <cstdio>

#include "CLibcurlTool/curl_common.h"

namespace telemetry {
namespace {

using Clock = std::chrono::steady_clock;

struct Progress {
  const std::atomic<bool>* cancel = nullptr;
  long receive_timeout_ms = 0;
  // No real byte count is -1, so the first callback counts as activity even at 0 bytes and starts
  // the idle time from there.
  curl_off_t last_down = -1;
  curl_off_t last_up = -1;
  Clock::time_point last_activity = Clock::now();
};

// A nonzero return makes libcurl abort the transfer. Movement in either direction renews the idle
// time; with a limit of 6000, an idle time of 6000 ms still passes and 6001 ms aborts.
int OnProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* p = static_cast<Progress*>(user);
  if (p->cancel && p->cancel->load()) return 1;
  const auto now = Clock::now();
  if (dlnow != p->last_down || ulnow != p->last_up) {
    p->last_down = dlnow;
    p->last_up = ulnow;
    p->last_activity = now;
    return 0;
  }
  const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(now - p->last_activity);
  return idle.count() > p->receive_timeout_ms ? 1 : 0;
}

// The agent name: "Agent" and the milliseconds since the system started, as
// a 32-bit tick count.
std::string AgentName() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      Clock::now().time_since_epoch())
                      .count();
  char text[32];
  // The 32-bit cast wraps the count to 0 after 4294967295 ms, about 49.7 days.
  std::snprintf(text, sizeof text, "Agent%ld", static_cast<long>(static_cast<uint32_t>(ms)));
  return text;
}

}  // namespace

int HttpGetAppend(const std::string& url, std::string& out, const GetOptions& options) {
  if (options.cancel && options.cancel->load()) return -1;
  curl_common::EnsureCurlReady();
  curl_common::CurlEasy handle(curl_easy_init());
  if (!handle) {
    std::fputs("Internet Open Fail!\n\r", stdout);
    std::fflush(stdout);
    return -1;
  }
  CURL* h = handle.get();
  curl_common::CurlSlist headers;
  // On failure curl_slist_append returns null and leaves the old list intact, still owned by
  // `headers`. On success the old list is part of the grown one, so it must be released before
  // reset(), which would otherwise free it.
  auto add_header = [&headers](const char* line) {
    curl_slist* grown = curl_slist_append(headers.get(), line);
    if (!grown) return false;
    headers.release();
    headers.reset(grown);
    return true;
  };
  for (const char* line : kGetHeaders) {
    if (!add_header(line)) return -1;
  }
  // No cache anywhere on the way: ask proxies for a fresh answer.
  if (!add_header("Pragma: no-cache") || !add_header("Cache-Control: no-cache")) return -1;
  std::string body;
  curl_common::BoundedText sink{&body, options.max_body_bytes};
  Progress progress;
  progress.cancel = options.cancel;
  progress.receive_timeout_ms = options.receive_timeout_ms;
  const std::string agent = AgentName();
  const std::string target = curl_common::EscapeForRequestLine(url);

  // The first option that fails skips the remaining curl_easy_setopt calls and the request is not
  // sent. libcurl keeps pointers to the header list, `sink` and `progress`, not copies, so these
  // must live until curl_easy_perform returns.
  bool set_ok = curl_common::ApplyTransferSafety(h, options.ca_bundle) == CURLE_OK;
  set_ok = set_ok && curl_easy_setopt(h, CURLOPT_URL, target.c_str()) == CURLE_OK;
  curl_common::ApplyProxy(h, target);
  set_ok = set_ok && curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str()) == CURLE_OK;
  set_ok = set_ok && curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK;
  set_ok = set_ok && curl_easy_setopt(h, CURLOPT_HTTPGET, 1L) == CURLE_OK;
  set_ok = set_ok && curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK;
  set_ok = set_ok && curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L) == CURLE_OK;
  set_ok = set_ok &&
           curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, options.connect_timeout_ms) == CURLE_OK;
  set_ok = set_ok && curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, options.total_timeout_ms) == CURLE_OK;
  set_ok = set_ok && curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L) == CURLE_OK;
  set_ok = set_ok && curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &curl_common::AppendToString) == CURLE_OK;
  set_ok = set_ok && curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink) == CURLE_OK;
  // libcurl leaves the progress callback off by default; without this line neither `cancel` nor
  // the receive timeout would have an effect during the transfer.
  set_ok = set_ok && curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
  set_ok = set_ok && curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &OnProgress) == CURLE_OK;
  set_ok = set_ok && curl_easy_setopt(h, CURLOPT_XFERINFODATA, &progress) == CURLE_OK;
  if (!set_ok) {
    std::fputs("Internet Open Fail!\n\r", stdout);
    std::fflush(stdout);
    return -1;
  }
  const CURLcode code = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (code != CURLE_OK) {
    // Status 0 means that no HTTP response arrived at all. A transfer that breaks after its status
    // line fails without this trace.
    if (status == 0) {
      std::fputs("can not open the URL!", stdout);
      std::fflush(stdout);
    }
    return -1;
  }
  // Redirects are followed, so this is the status of the last response. Other success codes, such
  // as 204, fail too.
  if (status != 200) return -1;
  out.append(body);
  return 0;
}

}  // namespace telemetry
