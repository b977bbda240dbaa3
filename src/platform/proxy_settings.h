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

struct ProxySettings {
  bool queried = true;      // the query itself worked
  uint32_t last_error = 0;  // its error code when it did not
  std::optional<std::string> auto_config_url;
  // "http=HOST:PORT;https=HOST:PORT", naming the schemes that have one.
  std::optional<std::string> proxy;
  std::optional<std::string> bypass;
};

ProxySettings CurrentUserProxySettings();

// Whether the environment names a proxy libcurl would use for some address
// (http_proxy, https_proxy or all_proxy, in either case); cheap, no desktop
// query.
bool EnvironmentProxyConfigured();

}  // namespace platform
