#include "platform/proxy_settings.h"

#include <gio/gio.h>

#include <cstdlib>
#include <memory>

#include "platform/text.h"

namespace platform {

namespace {

// The value of a variable in lower case, else in upper case; unset or
// empty gives nothing.
std::optional<std::string> EnvEitherCase(const char* lower, const char* upper) {
  for (const char* name : {lower, upper}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return std::string(value);
  }
  return std::nullopt;
}

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct GFree {
  void operator()(gchar* text) const { g_free(text); }
};
struct SchemaUnref {
  void operator()(GSettingsSchema* schema) const { g_settings_schema_unref(schema); }
};

struct StrvFree {
  void operator()(gchar** list) const { g_strfreev(list); }
};

// The desktop's proxy schema, or nothing when it is not installed with the
// keys read here (g_settings_new aborts on a missing schema: look it up
// first).
std::unique_ptr<GSettingsSchema, SchemaUnref> LookupSchema(const char* id,
                                                           std::initializer_list<const char*> keys) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (source == nullptr) return nullptr;
  std::unique_ptr<GSettingsSchema, SchemaUnref> schema(g_settings_schema_source_lookup(source, id, TRUE));
  if (!schema) return nullptr;
  for (const char* key : keys) {
    if (!g_settings_schema_has_key(schema.get(), key)) return nullptr;
  }
  return schema;
}

using SettingsPtr = std::unique_ptr<GSettings, GObjectUnref>;

// The settings of a schema holding `keys`, or nothing when it is missing.
SettingsPtr OpenSchema(const char* id, std::initializer_list<const char*> keys) {
  const auto schema = LookupSchema(id, keys);
  if (!schema) return nullptr;
  return SettingsPtr(g_settings_new_full(schema.get(), nullptr, nullptr));
}

std::string StringKey(GSettings* settings, const char* key) {
  std::unique_ptr<gchar, GFree> value(g_settings_get_string(settings, key));
  return value ? std::string(value.get()) : std::string();
}

// "PREFIX://HOST:PORT" of one of the desktop's proxies, empty when it names
// no host or port. A host holding a ":" is an IPv6 address: bracketed.
std::string ProxyAddressOf(GSettings* settings, const char* prefix) {
  if (settings == nullptr) return {};
  const std::string host = StringKey(settings, "host");
  const int port = g_settings_get_int(settings, "port");
  if (host.empty() || port <= 0) return {};
  const bool bracket = host.find(':') != std::string::npos && host.front() != '[';
  return std::string(prefix) + (bracket ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::optional<DesktopProxy> ReadDesktopManualProxy() {
  const SettingsPtr proxy = OpenSchema("org.gnome.system.proxy", {"mode", "ignore-hosts"});
  if (!proxy || StringKey(proxy.get(), "mode") != "manual") return std::nullopt;
  DesktopProxy desktop;
  const SettingsPtr http = OpenSchema("org.gnome.system.proxy.http", {"host", "port"});
  desktop.http = ProxyAddressOf(http.get(), "http://");
  desktop.https = ProxyAddressOf(OpenSchema("org.gnome.system.proxy.https", {"host", "port"}).get(), "http://");
  desktop.socks = ProxyAddressOf(OpenSchema("org.gnome.system.proxy.socks", {"host", "port"}).get(), "socks5h://");
  const bool keeps_credentials =
      LookupSchema("org.gnome.system.proxy.http",
                   {"use-authentication", "authentication-user", "authentication-password"}) != nullptr;
  if (http && keeps_credentials && g_settings_get_boolean(http.get(), "use-authentication")) {
    desktop.user = StringKey(http.get(), "authentication-user");
    desktop.password = StringKey(http.get(), "authentication-password");
  }
  std::unique_ptr<gchar*, StrvFree> ignore(g_settings_get_strv(proxy.get(), "ignore-hosts"));
  for (gchar** entry = ignore.get(); entry != nullptr && *entry != nullptr; ++entry) {
    std::string host(*entry);
    // libcurl takes a domain with a leading dot for "the domain and its
    // hosts"; the desktop writes "*.domain".
    if (host.rfind("*.", 0) == 0) host.erase(0, 1);
    if (host.empty()) continue;
    desktop.ignore_hosts += (desktop.ignore_hosts.empty() ? "" : ",") + host;
  }
  if (desktop.http.empty() && desktop.https.empty() && desktop.socks.empty()) return std::nullopt;
  return desktop;
}

// Reads the desktop's settings into `settings`: whether they could be read
// and, in "auto" mode, the configuration script's address.
void ReadDesktopSettings(ProxySettings& settings) {
  settings.queried = false;
  settings.last_error = kNoDesktopProxySettings;
  const auto schema = LookupSchema("org.gnome.system.proxy", {"mode", "autoconfig-url"});
  if (!schema) return;
  settings.queried = true;
  settings.last_error = 0;
  std::unique_ptr<GSettings, GObjectUnref> desktop(
      g_settings_new_full(schema.get(), nullptr, nullptr));
  std::unique_ptr<gchar, GFree> mode(g_settings_get_string(desktop.get(), "mode"));
  if (!mode || g_strcmp0(mode.get(), "auto") != 0) return;
  std::unique_ptr<gchar, GFree> url(g_settings_get_string(desktop.get(), "autoconfig-url"));
  if (!url || *url == '\0') return;
  settings.auto_config_url = std::string(url.get());
}

}  // namespace

std::optional<DesktopProxy> DesktopManualProxy() {
  static const std::optional<DesktopProxy> read = ReadDesktopManualProxy();
  return read;
}

ProxySettings CurrentUserProxySettings() {
  ProxySettings settings;
  ReadDesktopSettings(settings);
  const auto http = EnvEitherCase("http_proxy", "HTTP_PROXY");
  const auto https = EnvEitherCase("https_proxy", "HTTPS_PROXY");
  if (http || https) {
    std::string list;
    // Each value is masked on its own: whatever its password holds, no
    // part of it reaches the list.
    if (http) list = "http=" + MaskAddressCredentials(*http);
    if (https) list += (list.empty() ? "https=" : ";https=") + MaskAddressCredentials(*https);
    settings.proxy = list;
  }
  settings.bypass = EnvEitherCase("no_proxy", "NO_PROXY");
  return settings;
}

}  // namespace platform
