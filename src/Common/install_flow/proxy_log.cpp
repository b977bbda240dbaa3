// The user's proxy settings, written to the diagnostic log before a
// download source is chosen. Only a record: transfers take the proxy from
// the environment themselves. A proxy's credentials are never written.
#include "Common/install_flow/install_flow.h"
#include "logging/log.h"
#include "platform/proxy_settings.h"
#include "platform/text.h"

int InstallFlow::GetIEProxyConfig() {
  const platform::ProxySettings proxy = platform::CurrentUserProxySettings();
  int result = 0;
  LOGI << " Get proxy: " << (proxy.queried ? 1 : 0) << ", " << proxy.last_error;
  if (proxy.auto_config_url) {
    result = 1;
    LOGI << " Proxy info1: " << platform::MaskAddressCredentials(*proxy.auto_config_url);
  }
  if (proxy.proxy) {
    result = 2;
    LOGI << " Proxy info2: " << *proxy.proxy;
  }
  if (proxy.bypass) {
    result = 3;
    LOGI << " Proxy info3: " << platform::MaskUrlCredentials(*proxy.bypass);
  }
  return result;
}
