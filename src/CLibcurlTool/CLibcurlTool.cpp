#include "CLibcurlTool/CLibcurlTool.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "CLibcurlTool/ContentRange.h"
#include "CLibcurlTool/CurlShare.h"
#include "CLibcurlTool/PreparedConnection.h"
#include "CLibcurlTool/SegmentRequest.h"
#include "CLibcurlTool/SegmentSink.h"
#include "CLibcurlTool/SharedTrustStore.h"
#include "logging/log.h"
#include "platform/settings.h"
#include "platform/text.h"
#include "CLibcurlTool/curl_common.h"

const char* const kSegmentUserAgent =
    "User-Agent:Mozilla/5.0 (Windows NT 6.1; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/62.0.3202.75 Safari/537.36";

namespace {

constexpr long kSegmentTimeoutMs = 10000;
constexpr long kSegmentConnectTimeoutMs = 3000;
// Header and body fetches get these limits: a server that stops answering
// must not hang the caller forever.
constexpr long kFetchTimeoutS = 30;
constexpr long kFetchConnectTimeoutS = 8;
constexpr long kPostTimeoutS = 10;
constexpr long kPostConnectTimeoutS = 8;
constexpr long kMaxRedirects = 5;
// libcurl's receive buffer of a segment request, and the blocks in which its
// bytes are written into the package file. Both stay in the core's cache
// between the receive and the write: larger ones made each byte dearer to
// copy, smaller ones cost more system calls per MiB.
constexpr long kSegmentReceiveBuffer = 64 * 1024;
constexpr size_t kSegmentWriteBlock = 128 * 1024;

std::atomic<long> g_segment_timeout_ms{kSegmentTimeoutMs};
std::atomic<long> g_segment_connect_timeout_ms{kSegmentConnectTimeoutMs};

// Settings every transfer shares: the shared transfer safety (only HTTP(S),
// TLS always verified, the deployment's extra CA file added to the system
// store, which stays in use through libcurl's CA path), the proxy of `url`
// (kept in `proxy` for the log), and HTTP/1.1.
CURLcode ApplyCommonOptions(CURL* handle, const std::string& ca_path, const std::string& url,
                            platform::TransferProxy* proxy = nullptr) {
  const std::string ca = ca_path.empty() ? platform::GetSettings().ca_bundle : ca_path;
  const CURLcode code = curl_common::ApplyTransferSafety(handle, ca);
  if (code != CURLE_OK) return code;
  platform::TransferProxy chosen = curl_common::ApplyProxy(handle, url);
  if (proxy != nullptr) *proxy = std::move(chosen);
  // The same trusted certificates, loaded once for all connections.
  shared_trust::Apply(handle, ca);
  // Ten connections of HTTP/1.1 each: the segments' design (HTTP/2 would
  // carry them all over one connection).
  curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  return CURLE_OK;
}

// A transfer its proxy refused (407, or 401 to wrong credentials) is a
// failure whatever libcurl made of it: the proxy's own answer is no answer
// of the server's, and asking again with the same credentials gets the same
// refusal. Logs which proxy refused, never its credentials.
CURLcode ProxyVerdict(CURL* handle, CURLcode code, const platform::TransferProxy& proxy, bool quiet = false) {
  const long refusal = curl_common::ProxyRefusal(handle, proxy);
  if (refusal == 0) return code;
  if (!quiet) {
    LOGI << " [Error]: The proxy " << platform::DescribeProxy(proxy) << " refused the request: " << refusal
         << (refusal == 407 ? " Proxy Authentication Required" : refusal == 401 ? " Unauthorized" : "")
         << " (its user or password is missing or wrong)";
  }
  return CURLE_LOGIN_DENIED;
}

}  // namespace

CLibcurlTool::CLibcurlTool() {
  curl_common::EnsureCurlReady();
  handle_.reset(curl_easy_init());
}

CLibcurlTool::~CLibcurlTool() = default;

void CLibcurlTool::SetSegmentTimeoutsForTesting(long total_ms, long connect_ms) {
  g_segment_timeout_ms = total_ms > 0 ? total_ms : kSegmentTimeoutMs;
  g_segment_connect_timeout_ms = connect_ms > 0 ? connect_ms : kSegmentConnectTimeoutMs;
}

CURLcode CLibcurlTool::httpDownloadContent(const std::string& url, int64_t start, int64_t end, int64_t total,
                                           SegmentSink* sink) {
  const std::string range = std::to_string(start) + "-" + std::to_string(end);
  if (!quiet_) LOGI << " Request Range: (" << (sink != nullptr ? sink->segmentId() : 0) << ", " << end - start << ") " << range;
  CURL* handle = handle_.get();
  if (handle == nullptr || sink == nullptr) {
    figureError(CURLE_FAILED_INIT);
    return CURLE_FAILED_INIT;
  }

  SegmentRequest request;
  request.sink = sink;
  request.expected_total = total;
  request.start = start;
  request.end = end;
  // The last segment ends at the file length, one past the last byte; the
  // others include their end byte.
  request.limit = end == total ? end : end + 1;
  request.next = start;
  request.quiet = quiet_;
  request.refusal_logged = quiet_;
  if (!staging_) staging_ = std::make_unique<char[]>(kSegmentWriteBlock);
  request.staging = staging_.get();
  request.staging_capacity = kSegmentWriteBlock;

  curl_common::CurlSlist headers(curl_slist_append(nullptr, kSegmentUserAgent));
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);  // the handle may have probed before
  curl_easy_setopt(handle, CURLOPT_RANGE, range.c_str());
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &CLibcurlTool::downloadFunc);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &request);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &request);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &CLibcurlTool::HeaderCallback);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, g_segment_timeout_ms.load());
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, g_segment_connect_timeout_ms.load());
  curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, kSegmentReceiveBuffer);
  if (sink->share() != nullptr) curl_easy_setopt(handle, CURLOPT_SHARE, sink->share());
  platform::TransferProxy proxy;
  const CURLcode verify = ApplyCommonOptions(handle, "", url, &proxy);
  if (verify != CURLE_OK) {
    figureError(verify);
    return verify;
  }
  // Only the thread's first request finds its connection made ahead; taken
  // or not, it is gone after that request.
  PreparedConnection* prepared = sink->preparedConnection();
  const bool offered = prepared != nullptr && prepared->ready();
  if (offered) prepared->Offer(handle);
  CURLcode code = curl_easy_perform(handle);
  // Whatever arrived stays written, however the transfer ended.
  if (!flushSegment(request) && code == CURLE_OK) code = CURLE_WRITE_ERROR;
  code = ProxyVerdict(handle, code, proxy, quiet_);
  if (code != CURLE_OK && !quiet_) figureError(code);
  // The handle must not keep pointers to this call's header list and state.
  if (offered) prepared->Withdraw(handle);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(handle, CURLOPT_RANGE, nullptr);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, nullptr);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, nullptr);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, nullptr);
  curl_easy_setopt(handle, CURLOPT_SHARE, nullptr);
  return code;
}

size_t CLibcurlTool::HeaderCallback(char* line, size_t size, size_t count, void* userdata) {
  const size_t bytes = size * count;
  auto* request = static_cast<SegmentRequest*>(userdata);
  if (line == nullptr || request == nullptr) return bytes;
  const std::string_view text(line, bytes);

  // Each response (a redirect, then the answer) starts with its status line.
  if (text.substr(0, 5) == "HTTP/") {
    const auto blank = text.find(' ');
    request->status = blank == std::string_view::npos ? 0 : platform::AtoI(text.substr(blank + 1));
    request->range_matches = false;
    return bytes;
  }
  const auto header = http_answer::SplitHeaderLine(text);
  if (!header || !platform::EqualsNoCase(header->name, "Content-Range")) return bytes;
  // "bytes S-E/T": the answer must start where the request did, and its
  // total must be the length the tasks were made for.
  const auto range = http_answer::ParseContentRange(header->value);
  request->range_matches = range && range->first == request->start;
  if (request->expected_total == 0) return bytes;
  if (!range) {
    if (!request->quiet) LOGI << " HeaderCallback error2: " << platform::TrimEnd(text, "\r\n");
    return 0;
  }
  if (range->total == request->expected_total) return bytes;
  if (!request->quiet) {
    LOGI << " HeaderCallback error1: " << request->expected_total << " != " << platform::TrimEnd(text, "\r\n");
  }
  return 0;
}

namespace {

// After `written` of `received` bytes went into the file at `position`:
// moves the request on, records the segment's progress and logs a short write.
void AdvanceSegment(SegmentRequest& request, int64_t position, size_t received, size_t written) {
  request.next = position + static_cast<int64_t>(written);
  // Complete only once the segment's last byte is in the file; until then
  // progress stops short of the end so the missing byte is asked for again.
  const int64_t downloaded = request.next >= request.limit ? request.end : std::min(request.next, request.end - 1);
  request.sink->recordProgress(downloaded);
  if (written != received && !request.quiet) {
    LOGI << " Thread: " << request.sink->segmentId() << " Write Error. Task id：" << request.sink->segmentId()
         << " Download to:" << downloaded << " Receive:" << received << " Write:" << written
         << " Task EndPos:" << request.end;
  }
}

}  // namespace

bool CLibcurlTool::flushSegment(SegmentRequest& request) {
  if (request.staged == 0) return true;
  const size_t staged = request.staged;
  const int64_t position = request.next - static_cast<int64_t>(staged);
  const size_t written = request.sink->writeSegment(position, request.staging, staged);
  request.staged = 0;
  AdvanceSegment(request, position, staged, written);
  return written == staged;
}

size_t CLibcurlTool::downloadFunc(char* data, size_t size, size_t count, void* userdata) {
  auto* request = static_cast<SegmentRequest*>(userdata);
  const size_t received = size * count;
  if (data == nullptr || request == nullptr || request->sink == nullptr) return 0;
  SegmentSink* sink = request->sink;

  // Bytes of an answer that is not the asked-for range (a server ignoring
  // Range sends the file from its first byte) never reach the file.
  if (request->status != 206 || !request->range_matches) {
    if (!request->refusal_logged) {
      request->refusal_logged = true;
      LOGI << " [Error]: " << "Range not honoured (status " << request->status << "), nothing written. Task id: "
           << sink->segmentId();
    }
    return 0;
  }

  const int64_t position = request->next;
  const int64_t limit = request->limit;
  const size_t wanted =
      position < limit ? static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(received), limit - position)) : 0;
  if (wanted == received && wanted <= request->staging_capacity) {
    if (request->staged + wanted > request->staging_capacity && !flushSegment(*request)) return 0;
    std::memcpy(request->staging + request->staged, data, wanted);
    request->staged += wanted;
    request->next = position + static_cast<int64_t>(wanted);
    if (request->staged == request->staging_capacity && !flushSegment(*request)) return 0;
    return received;
  }

  // A piece that runs past the segment's end (or no block to collect in):
  // what waits goes first, then this piece straight from libcurl's buffer.
  if (!flushSegment(*request)) return 0;
  const size_t written = wanted > 0 ? sink->writeSegment(position, data, wanted) : 0;
  AdvanceSegment(*request, position, received, written);
  return written;
}

CURLcode CLibcurlTool::fetchToBuffer(const std::string& url, char* buffer, size_t capacity) {
  CURL* handle = handle_.get();
  if (handle == nullptr) {
    figureError(CURLE_FAILED_INIT);
    return CURLE_FAILED_INIT;
  }
  std::string collected;
  // Receiving stops once the buffer is full: the rest of the answer is never
  // read, however long the server claims it to be.
  curl_common::BoundedText sink{&collected, capacity > 0 ? capacity - 1 : 0};
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &curl_common::AppendToString);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT, kFetchTimeoutS);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, kFetchConnectTimeoutS);
  curl_easy_setopt(handle, CURLOPT_SHARE, share_);
  platform::TransferProxy proxy;
  const CURLcode verify = ApplyCommonOptions(handle, "", url, &proxy);
  if (verify != CURLE_OK) {
    figureError(verify);
    return verify;
  }
  CURLcode code = curl_easy_perform(handle);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, nullptr);
  curl_easy_setopt(handle, CURLOPT_SHARE, nullptr);
  if (code == CURLE_WRITE_ERROR && sink.overflowed) code = CURLE_OK;  // the caller has all it asked for
  code = ProxyVerdict(handle, code, proxy);
  // The refusing proxy's page is not the server's answer.
  if (code == CURLE_LOGIN_DENIED) collected.clear();
  if (buffer != nullptr && capacity > 0) {
    const size_t copied = std::min(collected.size(), capacity - 1);
    std::memcpy(buffer, collected.data(), copied);
    buffer[copied] = '\0';
  }
  if (code != CURLE_OK) figureError(code);
  return code;
}

namespace {

// The value of header `name` in answer `request` (-1: the final one) of the
// handle's last transfer; empty when absent. A header the answer repeats
// with different values counts as absent.
std::string AnswerHeader(CURL* handle, const char* name, int request) {
  curl_header* header = nullptr;
  if (curl_easy_header(handle, name, 0, CURLH_HEADER, request, &header) != CURLHE_OK || header == nullptr) return {};
  const std::string value = header->value != nullptr ? header->value : "";
  for (size_t index = 1; index < header->amount; ++index) {
    curl_header* again = nullptr;
    if (curl_easy_header(handle, name, index, CURLH_HEADER, request, &again) != CURLHE_OK || again == nullptr ||
        again->value == nullptr || value != again->value) {
      return {};
    }
  }
  return value;
}

size_t DiscardBody(char*, size_t size, size_t count, void*) { return size * count; }

// What libcurl recorded of the answers of the handle's last transfer.
void ReadProbeAnswer(CURL* handle, ProbeAnswer& answer) {
  const char* effective = nullptr;
  if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective != nullptr) {
    answer.effective_url = effective;
  }
  curl_easy_getinfo(handle, CURLINFO_REDIRECT_COUNT, &answer.redirects);
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &answer.status);
  // The CDN's figures may come with a redirect (an edge sending the client
  // on) as well as with the final answer: the last answer with both wins.
  for (long request = answer.redirects; request >= 0 && answer.cdn_ray.empty(); --request) {
    std::string status = AnswerHeader(handle, "CF-Cache-Status", static_cast<int>(request));
    std::string ray = AnswerHeader(handle, "CF-RAY", static_cast<int>(request));
    if (status.empty() || ray.empty()) continue;
    answer.cdn_cache_status = std::move(status);
    answer.cdn_ray = std::move(ray);
  }
  // Only a successful answer speaks of the file; an error page's length is
  // its own.
  if (answer.status < 200 || answer.status > 299) return;
  const std::string range_text = AnswerHeader(handle, "Content-Range", -1);
  if (!range_text.empty()) {
    const auto range = http_answer::ParseContentRange(range_text);
    if (range && range->total > 0) answer.length = range->total;
    return;
  }
  curl_off_t length = -1;
  if (curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0) {
    answer.length = static_cast<int64_t>(length);
  }
}

}  // namespace

CURLcode CLibcurlTool::probe(const std::string& url, ProbeAnswer& answer) {
  answer = ProbeAnswer{};
  CURL* handle = handle_.get();
  if (handle == nullptr) {
    figureError(CURLE_FAILED_INIT);
    return CURLE_FAILED_INIT;
  }
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &DiscardBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, nullptr);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, nullptr);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT, kFetchTimeoutS);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, kFetchConnectTimeoutS);
  curl_easy_setopt(handle, CURLOPT_SHARE, share_);
  platform::TransferProxy proxy;
  const CURLcode verify = ApplyCommonOptions(handle, "", url, &proxy);
  if (verify != CURLE_OK) {
    figureError(verify);
    return verify;
  }
  const CURLcode code = ProxyVerdict(handle, curl_easy_perform(handle), proxy);
  // The refusing proxy's answer is not the server's: no length, no address.
  if (code != CURLE_LOGIN_DENIED) ReadProbeAnswer(handle, answer);
  curl_easy_setopt(handle, CURLOPT_SHARE, nullptr);
  if (code != CURLE_OK) figureError(code);
  return code;
}

CURLcode CLibcurlTool::getRangeContent(const std::string& url, int64_t start, int64_t end, char* buffer) {
  const size_t capacity = end > start ? static_cast<size_t>(end - start) : 0;
  return fetchToBuffer(url, buffer, capacity);
}

CURLcode CLibcurlTool::getContent(const std::string& url, char* buffer, size_t capacity) {
  return fetchToBuffer(url, buffer, capacity);
}

CURLcode CLibcurlTool::postContent(const std::string& url, const std::string& body, std::string& response,
                                   const std::string& ca_path) {
  curl_common::EnsureCurlReady();
  curl_common::CurlEasy handle(curl_easy_init());
  if (!handle) return CURLE_FAILED_INIT;
  curl_easy_setopt(handle.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle.get(), CURLOPT_POST, 1L);
  curl_easy_setopt(handle.get(), CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(handle.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  // An answer past the program's answer limit fails the post.
  curl_common::BoundedText sink{&response, curl_common::kMaxAnswerBytes};
  curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, &curl_common::AppendToString);
  curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(handle.get(), CURLOPT_TIMEOUT, kPostTimeoutS);
  curl_easy_setopt(handle.get(), CURLOPT_CONNECTTIMEOUT, kPostConnectTimeoutS);
  platform::TransferProxy proxy;
  const CURLcode verify = ApplyCommonOptions(handle.get(), ca_path, url, &proxy);
  if (verify != CURLE_OK) return verify;
  return ProxyVerdict(handle.get(), curl_easy_perform(handle.get()), proxy);
}

std::string CLibcurlTool::errorText(CURLcode code) {
  switch (static_cast<int>(code)) {
    case 1: return " ProtoControl Unsupport!";
    case 2: return " Init Failed!";
    case 3: return " Curl RemotePath Error";
    case 4: return " libcurl InitFailed，Please Try again!";
    case 5: return " Cannt resovlve proxy!";
    case 6: return " cannt resovlve server!";
    case 7: return " Curl Connect Server Error";
    case 8: return " FTP服务器非法回复";
    case 9: return " Acess Denied!";
    case 10: return " FTP连接失败";
    case 11: return " FTP服务器未知回复";
    case 12: return " FTP连接超时";
    case 13: return " Curl unknow error!";
    case 14: return " Curl unknow error!";
    case 15: return " 内部故障";
    case 16: return " HTTP2错误";
    case 17: return " FTP获取传输类型失败";
    case 18: return " 服务器返回文件大小非法";
    case 22: return " HTTP请求错误";
    case 23: return " 接收数据错误";
    case 25: return " 上传数据错误";
    case 26: return " 本地文件读取错误";
    case 27: return " 内存不足";
    case 28: return " Curl Time out";
    case 30: return " FTP端口失败";
    case 33: return " 请求的数据范围错误";
    default: return " Curl Else Error: " + std::to_string(static_cast<int>(code));
  }
}

std::string CLibcurlTool::CertificateAdvice(int code, const std::string& url) {
  const std::string& ca_bundle = platform::GetSettings().ca_bundle;
  const std::string address = platform::MaskAddressCredentials(url);
  switch (code) {
    case CURLE_PEER_FAILED_VERIFICATION:
      return "the HTTPS certificate of " + address + " is not trusted (" +
             (ca_bundle.empty() ? std::string("checked against the system's CA store")
                                : "checked against ca_bundle " + ca_bundle) +
             "): it chains to no trusted root CA, or names another host; set ca_bundle in the settings file to the "
             "PEM file of the root CA that issued it (or add that root to the system's CA store), or serve a "
             "certificate for this host name";
    case CURLE_SSL_CACERT_BADFILE:
      return "the CA file of the setting ca_bundle (" + (ca_bundle.empty() ? std::string("the system's") : ca_bundle) +
             ") cannot be read as PEM certificates, so " + address +
             " cannot be checked; set ca_bundle to a readable PEM file";
    default: return {};
  }
}

void CLibcurlTool::ReleaseThreadState() { OPENSSL_thread_stop(); }

int CLibcurlTool::figureError(CURLcode code) {
  LOGI << errorText(code);
  return 1;
}
