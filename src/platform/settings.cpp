#include "platform/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>

#include "platform/folders.h"
#include "platform/text.h"
#include "platform/private_file.h"
#include "platform/trusted_path.h"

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
  if (key == "proxy") return &s.proxy;
  if (key == "proxy_user") return &s.proxy_user;
  if (key == "proxy_password") return &s.proxy_password;
  if (key == "no_proxy") return &s.no_proxy;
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

namespace {

std::mutex g_ignored_mutex;
std::string g_ignored_reason;

// Root takes a settings file only when it and every folder of its path are
// root's and closed to others: the file names the trusted publishers and the
// services, and root is often started with a user's environment.
bool RootMayTrust(const std::string& path, std::string& why, int depth = 0) {
  if (path.empty() || path.front() != '/') {
    why = path + ": not an absolute path";
    return false;
  }
  const FileHandle folder = OpenTrustedFolder(FolderOf(path), false, &why);
  if (!folder.is_open()) return false;
  const std::string name = BaseNameOf(path);
  struct stat st {};
  if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    why = path + ": " + std::strerror(errno);
    return false;
  }
  if (st.st_uid != 0) {
    why = path + ": owned by " + OwnerName(st.st_uid) + ", not root";
    return false;
  }
  if (S_ISLNK(st.st_mode)) {
    // Root's own link in a folder of root's: where it leads is checked too.
    char target[PATH_MAX];
    if (depth > 8 || ::realpath(path.c_str(), target) == nullptr) {
      why = path + ": a link that cannot be followed";
      return false;
    }
    return RootMayTrust(target, why, depth + 1);
  }
  if (!S_ISREG(st.st_mode)) {
    why = path + ": not a regular file";
    return false;
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    why = path + ": writable by group or others";
    return false;
  }
  return true;
}

}  // namespace

bool RootMayUseSettingsFile(const std::string& path, std::string* why) {
  std::string reason;
  const bool ok = RootMayTrust(path, reason);
  if (why) *why = reason;
  return ok;
}

Settings LoadSettings(const std::string& path, std::ostream& errors) {
  {
    std::lock_guard<std::mutex> lock(g_ignored_mutex);
    g_ignored_reason.clear();
  }
  if (::geteuid() == 0) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return Settings{};  // missing: the defaults
    std::string why;
    if (!RootMayTrust(path, why)) {
      errors << path << ": settings file ignored, root uses only a file that it and every folder of its path are"
             << " root's and closed to others (" << why << ")\n";
      std::lock_guard<std::mutex> lock(g_ignored_mutex);
      g_ignored_reason = why;
      return Settings{};
    }
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return Settings{};
  std::ostringstream text;
  text << in.rdbuf();
  return ParseSettings(text.str(), path, errors);
}

std::string SettingsIgnoredReason() {
  std::lock_guard<std::mutex> lock(g_ignored_mutex);
  return g_ignored_reason;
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
