/*
 * Prepares libcurl handles for a transfer and later reads from them how it went. EnsureCurlReady
 * belongs before the first handle is made. ApplyProxy returns the proxy it set, and ProxyRefusal
 * needs that same choice after the transfer to tell the proxy's refusal from a server's answer.
 * AppendToString collects an answer in memory up to its limit.
 */
#include "CLibcurlTool/curl_common.h"

#include <mutex>

#include "platform/system_ca.h"

namespace curl_common {

void EnsureCurlReady() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CURLcode ApplyTransferSafety(CURL* handle, const std::string& ca_bundle) {
  CURLcode first = CURLE_OK;
  // Every option is still tried after one has failed; the first failure is kept, so a later
  // success cannot hide it.
  auto keep = [&first](CURLcode code) {
    if (first == CURLE_OK && code != CURLE_OK) first = code;
  };
  keep(curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L));
  keep(curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L));
  // The system's CA certificates wherever this distribution keeps them; the
  // configured CA file, when there is one, in place of the system bundle
  // (the system's hashed folder stays in use beside it).
  const platform::CaLocations system = platform::SystemCaLocations();
  const std::string& ca_file = ca_bundle.empty() ? system.file : ca_bundle;
  if (!ca_file.empty()) keep(curl_easy_setopt(handle, CURLOPT_CAINFO, ca_file.c_str()));
  if (!system.dir.empty()) keep(curl_easy_setopt(handle, CURLOPT_CAPATH, system.dir.c_str()));
  keep(curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https"));
  keep(curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
  keep(curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L));
  return first;
}

platform::TransferProxy ApplyProxy(CURL* handle, const std::string& url) {
  platform::TransferProxy proxy = platform::TransferProxyFor(url);
  // An empty string switches proxies off, while null would let libcurl read the environment's
  // proxy variables.
  curl_easy_setopt(handle, CURLOPT_PROXY, proxy.address.c_str());
  curl_easy_setopt(handle, CURLOPT_NOPROXY, proxy.no_proxy.c_str());
  const bool apart = !proxy.user.empty();
  curl_easy_setopt(handle, CURLOPT_PROXYUSERNAME, apart ? proxy.user.c_str() : nullptr);
  curl_easy_setopt(handle, CURLOPT_PROXYPASSWORD, apart ? proxy.password.c_str() : nullptr);
  return proxy;
}

long ProxyRefusal(CURL* handle, const platform::TransferProxy& proxy) {
  constexpr long kUnauthorized = 401;
  constexpr long kProxyAuthenticationRequired = 407;
  if (proxy.address.empty()) return 0;
  long tunnel = 0;
  long answer = 0;
  curl_easy_getinfo(handle, CURLINFO_HTTP_CONNECTCODE, &tunnel);
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &answer);
  // An opened tunnel gives 200 and falls through to the checks below, a CONNECT answered with 403
  // returns 403.
  if (tunnel >= 300) return tunnel;
  if (answer == kProxyAuthenticationRequired) return answer;
  const bool credentials = !proxy.user.empty() || proxy.address.find('@') != std::string::npos;
  if (answer == kUnauthorized && credentials) return answer;
  return 0;
}

size_t AppendToString(char* data, size_t size, size_t count, void* user) {
  auto* bounded = static_cast<BoundedText*>(user);
  if (bounded == nullptr || bounded->text == nullptr || (data == nullptr && size * count > 0)) return 0;
  const size_t bytes = size * count;
  // With limit 10, 8 characters held and 5 arriving, room is 2: two are kept and 0 is returned,
  // which ends the transfer. Text already past the limit gives 0 instead of a wrapped difference.
  const size_t room = bounded->limit > bounded->text->size() ? bounded->limit - bounded->text->size() : 0;
  if (bytes > room) {
    bounded->text->append(data, room);
    bounded->overflowed = true;
    return 0;
  }
  bounded->text->append(data, bytes);
  return bytes;
}

std::string EscapeForRequestLine(const std::string& url) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(url.size());
  // Unsigned, so that bytes from 0x80 compare and index correctly. "%" is kept, so existing
  // escapes survive: "a b%20c" becomes "a%20b%20c".
  for (unsigned char c : url) {
    if (c <= 0x20 || c >= 0x7F || c == '#') {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace curl_common
