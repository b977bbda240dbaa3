// The proxy settings the desktop user has configured. For the diagnostic
// log: the automatic-configuration script of the desktop (GSettings
// org.gnome.system.proxy in "auto" mode), and the proxy and bypass lists of
// the environment (http_proxy, https_proxy, no_proxy, in either case). For
// transfers: the desktop's manual proxies (platform/transfer_proxy.h decides
// which proxy a transfer takes).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// The error code of a query that found no desktop proxy settings to read
// (ERROR_FILE_NOT_FOUND, as the system query answers for a user without any).
inline constexpr uint32_t kNoDesktopProxySettings = 2;

struct ProxySettings {
  // Whether the desktop's proxy settings could be read (their schema is
  // installed), and the error code when not. The environment's lists below
  // are read either way.
  bool queried = false;
  uint32_t last_error = 0;
  std::optional<std::string> auto_config_url;
  // "http=HOST:PORT;https=HOST:PORT", naming the schemes that have one;
  // each address's credentials already replaced by "***".
  std::optional<std::string> proxy;
  std::optional<std::string> bypass;
};

ProxySettings CurrentUserProxySettings();

// The desktop's manual proxy settings (GSettings org.gnome.system.proxy in
// "manual" mode and its http, https and socks children), for transfers.
struct DesktopProxy {
  std::string http;   // "http://HOST:PORT", empty when none
  std::string https;  // "http://HOST:PORT": the proxy of https addresses
  std::string socks;  // "socks5h://HOST:PORT": names are resolved by the proxy
  // The http proxy's credentials, when it asks for authentication.
  std::string user;
  std::string password;
  // ignore-hosts as libcurl's no_proxy list ("*.example" as ".example").
  std::string ignore_hosts;
};

// The desktop's manual proxy, read once per process (the settings of a
// desktop session do not change under a run); nothing when the desktop is
// not in "manual" mode or keeps no proxy settings.
std::optional<DesktopProxy> DesktopManualProxy();

}  // namespace platform
