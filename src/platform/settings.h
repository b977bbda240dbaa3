// Deployment settings: service origins and identifiers, read from
// "downloader.conf" (key = value lines) beside the executable, or from the
// file named by $DOWNLOADER_CONF. Every origin defaults to empty, which makes
// its requests fail at once: the defaults contact nobody.
#pragma once

#include <iosfwd>
#include <string>

namespace platform {

struct Settings {
  std::string update_service;
  std::string weblog_service;
  std::string weblog_address_file;
  std::string alert_service;
  std::string geolocation_service;
  std::string analytics_endpoint;
  std::string analytics_property_id;
  std::string ca_bundle;
  std::string trusted_publishers;
  std::string registry_dir;
  // The proxy of every transfer, in place of the environment's and the
  // desktop's ("http://host:port", "socks5h://host:port"); its credentials,
  // kept apart from the address; the hosts reached without it (libcurl's
  // no_proxy form: names, domains with a leading dot, addresses, CIDR).
  std::string proxy;
  std::string proxy_user;
  std::string proxy_password;
  std::string no_proxy;
  bool assume_network_alive = false;
};

// Parses settings text. Blank lines and lines starting with '#' or ';' are
// skipped; a malformed line or an unknown key is reported on `errors` with
// its line number and ignored.
Settings ParseSettings(const std::string& text, const std::string& source_name,
                       std::ostream& errors);

// The settings file in use: $DOWNLOADER_CONF when set, else downloader.conf
// beside the executable.
std::string SettingsFilePath();

// Loads the settings file; a missing file means defaults. When the effective
// user is root, the file is used only when it and every folder of its path
// are root's and not writable by group or others (sticky folders excepted):
// otherwise it is ignored (the defaults), and `errors` says why.
Settings LoadSettings(const std::string& path, std::ostream& errors);

// Whether root would use the settings file at `path`: it and every folder of
// its path are root's and not writable by group or others (sticky folders
// excepted). `why` says what was refused.
bool RootMayUseSettingsFile(const std::string& path, std::string* why = nullptr);

// Why the last LoadSettings ignored its file; empty when it did not.
std::string SettingsIgnoredReason();

// The process-wide settings, loaded once on first use (problems go to stderr).
// A copy: another thread may replace the settings meanwhile.
Settings GetSettings();

// Replaces the process-wide settings (tests and tools); safe while other
// threads read them.
void SetSettingsForProcess(const Settings& settings);

}  // namespace platform
