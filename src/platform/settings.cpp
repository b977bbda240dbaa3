#include "platform/settings.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>

#include "platform/folders.h"
#include "platform/text.h"

namespace platform {
namespace {

std::optional<bool> ParseBool(const std::string& v) {
  const std::string l = ToLowerAscii(v);
  if (l == "true" || l == "1" || l == "yes" || l == "on") return true;
  if (l == "false" || l == "0" || l == "no" || l == "off") return false;
  return std::nullopt;
}

std::string* TextField(Settings& s, const std::string& key) {
  if (key == "update_service") return &s.update_service;
  if (key == "weblog_service") return &s.weblog_service;
  if (key == "weblog_address_file") return &s.weblog_address_file;
  if (key == "alert_service") return &s.alert_service;
  if (key == "geolocation_service") return &s.geolocation_service;
  if (key == "analytics_endpoint") return &s.analytics_endpoint;
  if (key == "analytics_property_id") return &s.analytics_property_id;
  if (key == "ca_bundle") return &s.ca_bundle;
  if (key == "trusted_publishers") return &s.trusted_publishers;
  if (key == "registry_dir") return &s.registry_dir;
  return nullptr;
}

std::mutex g_settings_mutex;
std::optional<Settings> g_settings;

}  // namespace

Settings ParseSettings(const std::string& text, const std::string& source_name,
                       std::ostream& errors) {
  Settings s;
  std::istringstream in(text);
  std::string raw;
  int line_number = 0;
  while (std::getline(in, raw)) {
    ++line_number;
    const std::string line(Trim(raw));
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    const size_t eq = line.find('=');
    const std::string key = eq == std::string::npos ? std::string() : std::string(Trim(line.substr(0, eq)));
    if (key.empty()) {
      errors << source_name << ":" << line_number << ": malformed line (expected key = value), ignored\n";
      continue;
    }
    const std::string value(Trim(line.substr(eq + 1)));
    if (std::string* field = TextField(s, key)) {
      *field = value;
    } else if (key == "assume_network_alive") {
      if (auto b = ParseBool(value)) {
        s.assume_network_alive = *b;
      } else {
        errors << source_name << ":" << line_number << ": '" << value
               << "' is not true or false, ignored\n";
      }
    } else {
      errors << source_name << ":" << line_number << ": unknown setting '" << key << "', ignored\n";
    }
  }
  return s;
}

std::string SettingsFilePath() {
  const char* env = std::getenv("DOWNLOADER_CONF");
  if (env && *env) return env;
  return JoinPath(ExecutableFolder(), "downloader.conf");
}

Settings LoadSettings(const std::string& path, std::ostream& errors) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Settings{};
  std::ostringstream text;
  text << in.rdbuf();
  return ParseSettings(text.str(), path, errors);
}

Settings GetSettings() {
  std::lock_guard<std::mutex> lock(g_settings_mutex);
  if (!g_settings) g_settings = LoadSettings(SettingsFilePath(), std::cerr);
  return *g_settings;
}

void SetSettingsForProcess(const Settings& settings) {
  std::lock_guard<std::mutex> lock(g_settings_mutex);
  g_settings = settings;
}

}  // namespace platform
