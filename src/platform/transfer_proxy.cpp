#include "platform/transfer_proxy.h"

#include <cstdlib>

#include "platform/text.h"

namespace platform {

namespace {

std::optional<std::string> First(const EnvironmentLookup& env, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (auto value = env(name)) return value;
  }
  return std::nullopt;
}

bool IsHttps(std::string_view url) {
  return url.size() >= 8 && EqualsNoCase(url.substr(0, 8), "https://");
}

}  // namespace

TransferProxy ChooseTransferProxy(std::string_view url, const Settings& settings, const EnvironmentLookup& env,
                                  const std::optional<DesktopProxy>& desktop) {
  const bool https = IsHttps(url);
  const std::optional<std::string> env_no_proxy = First(env, {"no_proxy", "NO_PROXY"});
  TransferProxy chosen;
  if (!settings.proxy.empty()) {
    chosen.source = ProxySource::kSettingsFile;
    chosen.address = settings.proxy;
    chosen.user = settings.proxy_user;
    chosen.password = settings.proxy_password;
    chosen.no_proxy = !settings.no_proxy.empty() ? settings.no_proxy : env_no_proxy.value_or("");
    return chosen;
  }
  const std::optional<std::string> from_env =
      https ? First(env, {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            : First(env, {"http_proxy", "all_proxy", "ALL_PROXY"});
  if (from_env) {
    chosen.source = ProxySource::kEnvironment;
    chosen.address = *from_env;
    chosen.no_proxy = env_no_proxy.value_or("");
    return chosen;
  }
  if (desktop) {
    const std::string& own = https ? desktop->https : desktop->http;
    chosen.address = !own.empty() ? own : desktop->socks;
    if (!chosen.address.empty()) {
      chosen.source = ProxySource::kDesktop;
      // The desktop keeps one user and password, the http proxy's: they go
      // to that proxy only, wherever else it serves.
      if (!desktop->http.empty() && chosen.address == desktop->http) {
        chosen.user = desktop->user;
        chosen.password = desktop->password;
      }
      chosen.no_proxy = desktop->ignore_hosts;
      return chosen;
    }
  }
  // A direct connection; the environment's list still says which hosts must
  // never see a proxy, should libcurl be handed one elsewhere.
  chosen.address.clear();
  chosen.no_proxy = env_no_proxy.value_or("");
  return chosen;
}

TransferProxy TransferProxyFor(std::string_view url) {
  const EnvironmentLookup env = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
  };
  return ChooseTransferProxy(url, GetSettings(), env, DesktopManualProxy());
}

const char* ProxySourceName(ProxySource source) {
  switch (source) {
    case ProxySource::kSettingsFile: return "settings file";
    case ProxySource::kEnvironment: return "environment";
    case ProxySource::kDesktop: return "desktop settings";
    case ProxySource::kNone: break;
  }
  return "none";
}

std::string DescribeProxy(const TransferProxy& proxy) {
  // Neither the password nor the user name: both are masked alike.
  const std::string text = MaskAddressCredentials(proxy.address);
  const bool credentials = !proxy.user.empty() || text.find("***@") != std::string::npos;
  return text + " (" + ProxySourceName(proxy.source) + (credentials ? ", credentials given)" : ", no credentials)");
}

}  // namespace platform
