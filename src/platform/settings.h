// Deployment settings: service origins and identifiers, as key = value lines.
// The process takes them in layers: the settings a branded program carries in
// its skin package, then "downloader.conf" beside the executable, then the
// file named by $DOWNLOADER_CONF; a later layer replaces the keys it names.
// The trusted publishers a program carries are the exception: no file can
// widen them. Every origin defaults to empty, which makes its requests fail
// at once: the defaults contact nobody.
//
// trusted_publishers and ca_bundle name PEM files (trusted_publishers a ':'
// list), or hold the certificates themselves: a value that starts with a
// "-----BEGIN " line runs on over the following lines to its "-----END "
// line, and over every PEM block that follows directly.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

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
// skipped; a malformed line, an unknown key or a PEM block without its end is
// reported on `errors` with its line number and ignored.
Settings ParseSettings(const std::string& text, const std::string& source_name,
                       std::ostream& errors);

// Parses settings text over `base`: only the keys the text names change.
// With `publishers_fixed`, a trusted_publishers line is reported and ignored
// (the publishers were fixed by an earlier layer).
void ApplySettings(Settings& base, const std::string& text, const std::string& source_name,
                   std::ostream& errors, bool publishers_fixed = false);

// The settings as settings text: every key that is not its default, the
// certificates of an inline PEM value as they are. ParseSettings gives the
// same settings back.
std::string FormatSettings(const Settings& settings);

// Whether a value holds PEM text rather than file names.
bool IsInlinePem(const std::string& value);

// The settings file a person names: $DOWNLOADER_CONF when set, else
// downloader.conf beside the executable.
std::string SettingsFilePath();

// The settings files the process reads after the carried settings, in order:
// downloader.conf beside the executable, then $DOWNLOADER_CONF when it is set
// and names another file.
std::vector<std::string> SettingsFilePaths();

// The settings the branded program carries (the text of the skin package's
// settings entry); empty when it carries none. Set before the process first
// asks for its settings; setting it again makes the next GetSettings reload.
void SetCarriedSettings(const std::string& text);

// Which layers the process's settings came from, in words for the log and
// the tools: "the program's own settings, then /opt/x/downloader.conf", or
// "none (the defaults)". Known once GetSettings ran.
std::string SettingsSourcesInUse();
inline constexpr const char* kNoSettingsSources = "none (the defaults)";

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

// The process-wide settings, loaded once on first use from the layers above
// (problems go to stderr). Certificates held inline are written to a private
// file of the running user (named by their digest in the private temporary
// folder) whose path then stands in the setting, so what reads the setting
// always finds file names. A copy: another thread may replace the settings
// meanwhile.
Settings GetSettings();

// Replaces the process-wide settings (tests and tools); safe while other
// threads read them.
void SetSettingsForProcess(const Settings& settings);

}  // namespace platform
