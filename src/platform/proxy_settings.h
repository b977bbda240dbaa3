// The proxy settings the desktop user has configured, for the diagnostic
// log: the automatic-configuration script of the desktop (GSettings
// org.gnome.system.proxy in "auto" mode), and the proxy and bypass lists of
// the environment (http_proxy, https_proxy, no_proxy, in either case), which
// are what libcurl itself honours.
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

// Whether the environment names a proxy libcurl would use for some address
// (http_proxy, https_proxy or all_proxy, in either case); cheap, no desktop
// query.
bool EnvironmentProxyConfigured();

}  // namespace platform
