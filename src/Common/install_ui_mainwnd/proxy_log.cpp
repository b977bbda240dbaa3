// The user's proxy settings, written to the diagnostic log before a
// download source is chosen. Only a record: transfers take the proxy from
// the environment themselves.
#include "Common/install_ui_mainwnd/InstallUIMainWnd.h"
#include "logging/log.h"
#include "platform/proxy_settings.h"

namespace {

// A proxy address may carry a user name and password ("user:secret@host");
// the log shows "***@host" instead.
std::string WithoutCredentials(std::string text) {
  size_t from = 0;
  for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', from)) {
    // The address begins after the list's separators, and after its scheme.
    size_t start = text.find_last_of(";,= ", at);
    start = start == std::string::npos ? 0 : start + 1;
    const size_t scheme = text.find("://", start);
    if (scheme != std::string::npos && scheme < at) start = scheme + 3;
    if (start < at) {
      text.replace(start, at - start, "***");
      at = start + 3;
    }
    from = at + 1;
  }
  return text;
}

}  // namespace

int InstallUIMainWnd::GetIEProxyConfig() {
  const platform::ProxySettings proxy = platform::CurrentUserProxySettings();
  int result = 0;
  LOGI << " Get proxy: " << (proxy.queried ? 1 : 0) << ", " << proxy.last_error;
  if (proxy.auto_config_url) {
    result = 1;
    LOGI << " Proxy info1: " << WithoutCredentials(*proxy.auto_config_url);
  }
  if (proxy.proxy) {
    result = 2;
    LOGI << " Proxy info2: " << WithoutCredentials(*proxy.proxy);
  }
  if (proxy.bypass) {
    result = 3;
    LOGI << " Proxy info3: " << WithoutCredentials(*proxy.bypass);
  }
  return result;
}
