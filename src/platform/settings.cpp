/*
 * Builds the process's settings from layers of key = value text: those carried by the program,
 * then downloader.conf beside the executable, then the file named by DOWNLOADER_CONF, a later
 * layer overriding the keys it sets. GetSettings loads them on first use and caches them under
 * g_settings_mutex; SetCarriedSettings drops that cache and SetSettingsForProcess replaces it.
 * When the process runs as root, a file must first pass the ownership check in RootMayTrust. The
 * process-wide load ends by writing inline certificates to private files and keeping their paths
 * instead.
 */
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
#include <string_view>
#include <vector>

#include <openssl/evp.h>

#include "platform/folders.h"
#include "platform/text.h"
#include "platform/private_file.h"
#include "platform/trusted_path.h"

namespace platform {
namespace {

// nullopt keeps an unknown word apart from false, so that ApplySettings can report it and leave
// the current value alone.
std::optional<bool> ParseBool(const std::string& v) {
  const std::string l = ToLowerAscii(v);
  if (l == "true" || l == "1" || l == "yes" || l == "on") return true;
  if (l == "false" || l == "0" || l == "no" || l == "off") return false;
  return std::nullopt;
}

// The settings held as text, by key, in the order FormatSettings writes them.
struct TextKey {
  // The pointer to member lets one table drive both TextField and FormatSettings, so a text
  // setting added to it is read and written alike.
  const char* key;
  std::string Settings::*field;
};
constexpr TextKey kTextKeys[] = {
    {"update_service", &Settings::update_service},
    {"weblog_service", &Settings::weblog_service},
    {"weblog_address_file", &Settings::weblog_address_file},
    {"alert_service", &Settings::alert_service},
    {"geolocation_service", &Settings::geolocation_service},
    {"analytics_endpoint", &Settings::analytics_endpoint},
    {"analytics_property_id", &Settings::analytics_property_id},
    {"ca_bundle", &Settings::ca_bundle},
    {"trusted_publishers", &Settings::trusted_publishers},
    {"registry_dir", &Settings::registry_dir},
    {"proxy", &Settings::proxy},
    {"proxy_user", &Settings::proxy_user},
    {"proxy_password", &Settings::proxy_password},
    {"no_proxy", &Settings::no_proxy},
};
constexpr std::string_view kAssumeNetworkAlive = "assume_network_alive";
constexpr std::string_view kTrustedPublishers = "trusted_publishers";
constexpr std::string_view kPemBegin = "-----BEGIN ";
constexpr std::string_view kPemEnd = "-----END ";

// The pointer leads into `s`. It is null for an unknown key and also for assume_network_alive,
// which is not held as text.
std::string* TextField(Settings& s, const std::string& key) {
  for (const TextKey& k : kTextKeys) {
    if (key == k.key) return &(s.*k.field);
  }
  return nullptr;
}

// The keys whose value may be certificates in PEM form.
bool MayHoldPem(const std::string& key) { return key == "ca_bundle" || key == kTrustedPublishers; }

// substr stops at the end of a shorter text, which then simply compares unequal.
bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// A PEM value that starts on line `first` (its "-----BEGIN" line, `value`):
// its lines up to the "-----END" line of its last directly following block,
// each ended by "\n". `next` becomes the line after it. Empty when a block
// has no end (`next` then is the end of the text).
std::string ReadPemValue(const std::vector<std::string>& lines, size_t first, const std::string& value,
                         size_t* next) {
  std::string pem = value + "\n";
  size_t i = first + 1;
  // The first line has already opened a block. Given BEGIN, data, END, BEGIN, data, END and then
  // "proxy = x", both blocks are joined and *next becomes first + 6.
  bool in_block = true;
  for (; i < lines.size(); ++i) {
    const std::string_view line = Trim(lines[i]);
    if (!in_block) {
      // After an END line only another BEGIN continues the value; even a blank line ends it.
      // Inside a block every line is taken, including one with '=' in it.
      if (!StartsWith(line, kPemBegin)) break;
      in_block = true;
    } else if (StartsWith(line, kPemEnd)) {
      in_block = false;
    }
    pem.append(line).append("\n");
  }
  *next = i;
  // Still being in a block means the text ran out, which voids the whole value, complete earlier
  // blocks included.
  return in_block ? std::string() : pem;
}

// LoadProcessSettings runs with this mutex held and takes g_ignored_mutex inside it, so code
// holding g_ignored_mutex must not call GetSettings.
std::mutex g_settings_mutex;
// Empty until the first load, and again after SetCarriedSettings.
std::optional<Settings> g_settings;

}  // namespace

Settings ParseSettings(const std::string& text, const std::string& source_name,
                       std::ostream& errors) {
  Settings s;
  ApplySettings(s, text, source_name, errors);
  return s;
}

// Overwrites only the fields the text names, which is what lets sources be layered; of duplicate
// keys the last one wins. An empty value, as in "proxy =", clears its field. A rejected line is
// reported and changes nothing.
void ApplySettings(Settings& s, const std::string& text, const std::string& source_name,
                   std::ostream& errors, bool publishers_fixed) {
  // Lines are gathered first because a certificate spans several of them and ReadPemValue has to
  // look ahead.
  std::vector<std::string> lines;
  {
    std::istringstream in(text);
    for (std::string raw; std::getline(in, raw);) lines.push_back(std::move(raw));
  }
  for (size_t i = 0; i < lines.size();) {
    // Taken before a certificate is read, so that messages name the line where the setting starts.
    const size_t line_number = i + 1;
    const std::string line(Trim(lines[i]));
    size_t next = i + 1;
    if (line.empty() || line[0] == '#' || line[0] == ';') {
      i = next;
      continue;
    }
    // Splits at the first '=', so "no_proxy = a=b" has the value "a=b". Without an '=' the key
    // stays empty and the line is dropped before eq + 1 is used.
    const size_t eq = line.find('=');
    const std::string key = eq == std::string::npos ? std::string() : std::string(Trim(line.substr(0, eq)));
    if (key.empty()) {
      errors << source_name << ":" << line_number << ": malformed line (expected key = value), ignored\n";
      i = next;
      continue;
    }
    std::string value(Trim(line.substr(eq + 1)));
    if (StartsWith(value, kPemBegin)) {
      // The block is read before the key is judged, so the lines of a misplaced certificate are
      // skipped and not parsed as settings of their own.
      value = ReadPemValue(lines, i, value, &next);
      if (value.empty()) {
        errors << source_name << ":" << line_number << ": the certificate of '" << key
               << "' has no -----END line, ignored\n";
        i = next;
        continue;
      }
      if (!MayHoldPem(key)) {
        errors << source_name << ":" << line_number << ": '" << key
               << "' cannot hold certificates (only ca_bundle and trusted_publishers can), ignored\n";
        i = next;
        continue;
      }
    }
    // Moves on before the branches below, so their `continue` cannot repeat the same line.
    i = next;
    if (std::string* field = TextField(s, key)) {
      if (publishers_fixed && key == kTrustedPublishers) {
        errors << source_name << ":" << line_number
               << ": trusted_publishers ignored: the program carries its own trusted publishers, which no "
                  "settings file can widen\n";
        continue;
      }
      *field = value;
    } else if (key == kAssumeNetworkAlive) {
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
}

bool IsInlinePem(const std::string& value) { return StartsWith(value, kPemBegin); }

// Empty texts and a false assume_network_alive are left out, so applying the result over other
// settings does not clear those fields.
std::string FormatSettings(const Settings& settings) {
  std::string text;
  for (const TextKey& k : kTextKeys) {
    const std::string& value = settings.*k.field;
    if (value.empty()) continue;
    text.append(k.key).append(" = ").append(value);
    // A certificate value as ReadPemValue builds it already ends in a newline.
    if (!IsInlinePem(value)) text += '\n';
  }
  if (settings.assume_network_alive) text.append(kAssumeNetworkAlive).append(" = true\n");
  return text;
}

// Names a single file, with DOWNLOADER_CONF winning, where SettingsFilePaths lists both. An empty
// variable counts as unset.
std::string SettingsFilePath() {
  const char* env = std::getenv("DOWNLOADER_CONF");
  if (env && *env) return env;
  return JoinPath(ExecutableFolder(), "downloader.conf");
}

namespace {

// Kept apart from g_settings_mutex because LoadSettingsOnto stores the reason while GetSettings
// may already hold that one; locking the same std::mutex again would deadlock.
std::mutex g_ignored_mutex;
std::string g_ignored_reason;

// Root takes a settings file only when it and every folder of its path are
// root's and closed to others: the file names the trusted publishers and the
// services, and root is often started with a user's environment.
bool RootMayTrust(const std::string& path, std::string& why, int depth = 0) {
  // A relative path depends on the current folder, so it names no fixed chain of folders to check.
  if (path.empty() || path.front() != '/') {
    why = path + ": not an absolute path";
    return false;
  }
  const FileHandle folder = OpenTrustedFolder(FolderOf(path), false, &why);
  if (!folder.is_open()) return false;
  const std::string name = BaseNameOf(path);
  struct stat st {};
  // Looks the name up in the folder handle just opened, and does not follow a link, so that the
  // link's own owner is what gets checked next.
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
    // realpath resolves the whole chain of links, and the recursion then checks the final file and
    // its folders by the same rules. `depth` bounds the recursion in case the target is itself
    // found to be a link.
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
  // Only write access counts: mode 0644 passes, 0664 does not.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    why = path + ": writable by group or others";
    return false;
  }
  return true;
}

}  // namespace

// RootMayTrust needs somewhere to put its reason, so a local takes it and `why` may be null.
bool RootMayUseSettingsFile(const std::string& path, std::string* why) {
  std::string reason;
  const bool ok = RootMayTrust(path, reason);
  if (why) *why = reason;
  return ok;
}

namespace {

// Reads the settings file at `path` over `s` (see LoadSettings); false when
// the file is missing, unreadable or refused.
bool LoadSettingsOnto(Settings& s, const std::string& path, std::ostream& errors, bool publishers_fixed) {
  if (::geteuid() == 0) {
    struct stat st {};
    // lstat also finds a dangling link, which therefore goes on to be refused with a message and
    // does not pass for a missing file.
    if (::lstat(path.c_str(), &st) != 0) return false;  // missing: nothing to add
    std::string why;
    if (!RootMayTrust(path, why)) {
      errors << path << ": settings file ignored, root uses only a file that it and every folder of its path are"
             << " root's and closed to others (" << why << ")\n";
      std::lock_guard<std::mutex> lock(g_ignored_mutex);
      // When two files are refused in one load, the later reason replaces the earlier.
      g_ignored_reason = why;
      return false;
    }
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  ApplySettings(s, text.str(), path, errors, publishers_fixed);
  return true;
}

constexpr const char* kCarriedSource = "the program's own settings";

std::string g_carried_settings;  // guarded by g_settings_mutex
std::string g_sources_in_use;    // guarded by g_settings_mutex

// Writes inline certificates to a private file named by their digest and
// returns its path. When the file cannot be written the path is returned
// all the same: a file that is missing trusts nothing, where an empty value
// would fall back to the system's store.
std::string CertificatesFile(const std::string& pem, const std::string& key, std::ostream& errors) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  EVP_Digest(pem.data(), pem.size(), digest, &digest_size, EVP_sha256(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string name = key + "-";
  // Eight digest bytes make 16 hex digits, a byte of 0x3f adding "3f". The same certificates give
  // the same name, so a file written earlier can be found again.
  for (unsigned int i = 0; i < 8 && i < digest_size; ++i) {
    name += kHex[digest[i] >> 4];
    name += kHex[digest[i] & 0xf];
  }
  name += ".pem";
  const std::optional<std::string> folder = TempFolder();
  if (!folder) {
    errors << key << ": the certificates held in the settings cannot be written (no private temporary folder)\n";
    return "/nonexistent/" + name;
  }
  const std::string path = *folder + name;
  {
    std::ifstream existing(path, std::ios::binary);
    std::ostringstream text;
    text << existing.rdbuf();
    // The name carries only part of the digest, so the content is compared in full before the file
    // is reused.
    if (existing && text.str() == pem && IdentifyPrivateFile(path)) return path;
  }
  // Written beside and renamed over it, so a copy reading it meanwhile sees
  // the whole file or none.
  const std::string fresh = path + "." + std::to_string(::getpid());
  std::string why;
  FileHandle file = OpenPrivateFile(fresh, PrivateFileAccess::kTruncate, &why);
  // The tests run in order: the rename is reached only once the whole text is written, so a failed
  // write leaves whatever was at `path` untouched.
  if (!file.is_open() || !WriteAll(file.get(), pem) || ::rename(fresh.c_str(), path.c_str()) != 0) {
    errors << path << ": the certificates held in the settings cannot be written"
           << (why.empty() ? "" : " (" + why + ")") << "\n";
    ::unlink(fresh.c_str());
  }
  return path;
}

// Both callers hold g_settings_mutex, which also guards the string behind `sources`.
Settings LoadProcessSettings(const std::string& carried, std::ostream& errors, std::string* sources) {
  {
    // Clears the reason left by an earlier load, so that it describes this one.
    std::lock_guard<std::mutex> lock(g_ignored_mutex);
    g_ignored_reason.clear();
  }
  Settings s;
  std::vector<std::string> used;
  if (!carried.empty()) {
    ApplySettings(s, carried, kCarriedSource, errors);
    used.push_back(kCarriedSource);
  }
  // Decided after the carried settings and before the files, so only carried publishers fix the
  // list. Without them, the first file's publishers can still be replaced by the second's.
  const bool publishers_fixed = !s.trusted_publishers.empty();
  for (const std::string& path : SettingsFilePaths()) {
    if (LoadSettingsOnto(s, path, errors, publishers_fixed)) used.push_back(path);
  }
  // Done after all layers, so certificates that a later source overrode are not written out.
  for (std::string* value : {&s.trusted_publishers, &s.ca_bundle}) {
    if (IsInlinePem(*value)) {
      *value = CertificatesFile(*value, value == &s.ca_bundle ? "ca_bundle" : "trusted_publishers", errors);
    }
  }
  std::string words;
  for (const std::string& source : used) words += (words.empty() ? "" : ", then ") + source;
  *sources = words.empty() ? kNoSettingsSources : words;
  return s;
}

}  // namespace

std::vector<std::string> SettingsFilePaths() {
  std::vector<std::string> paths{JoinPath(ExecutableFolder(), "downloader.conf")};
  const char* env = std::getenv("DOWNLOADER_CONF");
  // The variable's file comes last and so overrides the one beside the executable. It is left out
  // when spelled the same, as reading it twice would add nothing.
  if (env && *env && paths.front() != env) paths.emplace_back(env);
  return paths;
}

// Reads one file on its own: the cache and the carried settings are not involved, and inline
// certificates stay as text. It does reset the ignored reason, which it shares with the
// process-wide load.
Settings LoadSettings(const std::string& path, std::ostream& errors) {
  {
    std::lock_guard<std::mutex> lock(g_ignored_mutex);
    g_ignored_reason.clear();
  }
  Settings s;
  LoadSettingsOnto(s, path, errors, false);
  return s;
}

// Does not start a load itself, so it is empty until one has refused a file.
std::string SettingsIgnoredReason() {
  std::lock_guard<std::mutex> lock(g_ignored_mutex);
  return g_ignored_reason;
}

// Returns a copy made under the lock, so a caller's settings stay consistent if another thread
// replaces the cache. Messages from loading appear once per load, not once per call.
Settings GetSettings() {
  std::lock_guard<std::mutex> lock(g_settings_mutex);
  if (!g_settings) g_settings = LoadProcessSettings(g_carried_settings, std::cerr, &g_sources_in_use);
  return *g_settings;
}

// Loading is left to the next GetSettings or SettingsSourcesInUse; copies already handed out do
// not change.
void SetCarriedSettings(const std::string& text) {
  std::lock_guard<std::mutex> lock(g_settings_mutex);
  g_carried_settings = text;
  g_settings.reset();
}

std::string SettingsSourcesInUse() {
  std::lock_guard<std::mutex> lock(g_settings_mutex);
  // The description is produced by loading, so it loads here when nothing has yet.
  if (!g_settings) g_settings = LoadProcessSettings(g_carried_settings, std::cerr, &g_sources_in_use);
  return g_sources_in_use;
}

// While these settings stand no file is read; a later SetCarriedSettings discards them.
void SetSettingsForProcess(const Settings& settings) {
  std::lock_guard<std::mutex> lock(g_settings_mutex);
  g_settings = settings;
  g_sources_in_use = "given by the program itself";
}

}  // namespace platform
