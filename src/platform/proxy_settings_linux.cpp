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

// Reads the desktop's settings into `settings`: whether they could be read
// and, in "auto" mode, the configuration script's address.
void ReadDesktopSettings(ProxySettings& settings) {
  settings.queried = false;
  settings.last_error = kNoDesktopProxySettings;
  // g_settings_new aborts on a missing schema: look it up first.
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (source == nullptr) return;
  std::unique_ptr<GSettingsSchema, SchemaUnref> schema(
      g_settings_schema_source_lookup(source, "org.gnome.system.proxy", TRUE));
  if (!schema || !g_settings_schema_has_key(schema.get(), "mode") ||
      !g_settings_schema_has_key(schema.get(), "autoconfig-url")) {
    return;
  }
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

bool EnvironmentProxyConfigured() {
  return EnvEitherCase("http_proxy", "HTTP_PROXY") || EnvEitherCase("https_proxy", "HTTPS_PROXY") ||
         EnvEitherCase("all_proxy", "ALL_PROXY");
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
