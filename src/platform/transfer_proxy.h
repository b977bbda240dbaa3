// The proxy a transfer goes through, and where that choice came from: the
// settings file first, then the environment (as libcurl reads it), then the
// desktop's manual proxy settings. One choice for every transfer of the
// program, so the log can name the proxy that answered.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/proxy_settings.h"
#include "platform/settings.h"

namespace platform {

enum class ProxySource { kNone, kSettingsFile, kEnvironment, kDesktop };

struct TransferProxy {
  ProxySource source = ProxySource::kNone;
  // Empty for a direct connection; may hold "user:password@".
  std::string address;
  // Credentials kept apart from the address (settings file, desktop).
  std::string user;
  std::string password;
  // Hosts reached directly, libcurl's no_proxy list.
  std::string no_proxy;
};

// How the environment is read: the value of a variable, nothing when unset
// or empty.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// The proxy of a transfer to `url`, whose scheme picks the environment's and
// the desktop's entry. The environment is read as libcurl reads it: http
// addresses take only the lower-case http_proxy (the upper-case name can be
// set by a web server's client through a "Proxy:" header), https addresses
// https_proxy or HTTPS_PROXY, both fall back to all_proxy or ALL_PROXY, and
// no_proxy or NO_PROXY lists the hosts reached directly.
TransferProxy ChooseTransferProxy(std::string_view url, const Settings& settings, const EnvironmentLookup& env,
                                  const std::optional<DesktopProxy>& desktop);

// The same with the process's settings, environment and desktop.
TransferProxy TransferProxyFor(std::string_view url);

// "settings file", "environment", "desktop settings", "none".
const char* ProxySourceName(ProxySource source);

// The proxy for a log line: its address with any credentials masked, where
// it came from and whether credentials were given, e.g.
// "http://***@proxy:3128 (environment, credentials given)". Neither the user
// nor the password is ever part of it.
std::string DescribeProxy(const TransferProxy& proxy);

}  // namespace platform
