#include "platform/folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <cstring>

#include "platform/private_file.h"
#include "platform/trusted_path.h"

namespace platform {
namespace {

bool IsFolder(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_directory(path, ec);
}

std::string WithTrailingSlash(std::string path) {
  if (path.empty() || path.back() != '/') path.push_back('/');
  return path;
}

bool IsRoot() { return ::geteuid() == 0; }

// A folder named by the environment. Root takes one only when every folder of
// it is root's and closed to others (platform/trusted_path.h): root is often
// started with a user's HOME, XDG_*_HOME or TMPDIR, and a folder of theirs
// would let them steer root's files. Empty when unset, relative or refused.
std::string EnvironmentFolder(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value != '/') return {};
  if (IsRoot() && !IsTrustedPrefix(value)) return {};
  return value;
}

// The user's home: root's from the password database unless $HOME is one
// root may trust; another user's $HOME, else the password database's.
std::string HomeFolder() {
  std::string home = EnvironmentFolder("HOME");
  if (home.empty()) home = PasswordDatabaseHome();
  return home;
}

// Reads XDG_DESKTOP_DIR="$HOME/..." from a user-dirs.dirs file.
std::optional<std::string> DesktopFromUserDirs(const std::string& home) {
  const std::string config_home = EnvironmentFolder("XDG_CONFIG_HOME");
  std::string file = !config_home.empty() ? config_home : JoinPath(home, ".config");
  std::ifstream in(JoinPath(file, "user-dirs.dirs"));
  std::string line;
  const std::string key = "XDG_DESKTOP_DIR=";
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) != 0) continue;
    std::string value = line.substr(key.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
    if (!value.empty() && value.front() == '/') return value;
  }
  return std::nullopt;
}

}  // namespace

bool MakePrivateFolder(const std::string& path, std::string* why) {
  auto refuse = [&](const std::string& reason) {
    if (why) *why = path + ": " + reason;
    return false;
  };
  if (path.empty()) return refuse("no folder");
  std::string folder = path;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder.front() != '/') return refuse("not an absolute path, refused");
  const std::string name = folder.substr(folder.rfind('/') + 1);
  if (name.empty() || name == "." || name == "..") return refuse("not a folder name, refused");
  // The parent is reached through checked handles (made when missing): every
  // folder above must be root's or the user's and closed to others.
  std::string parent_why;
  const FileHandle parent = OpenTrustedFolder(FolderOf(folder), true, &parent_why);
  if (!parent.is_open()) return refuse("its parent is refused: " + parent_why);
  if (::mkdirat(parent.get(), name.c_str(), 0700) != 0 && errno != EEXIST) return refuse(std::strerror(errno));
  struct stat st {};
  if (::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return refuse(std::strerror(errno));
  if (S_ISLNK(st.st_mode)) return refuse("a symbolic link, refused");
  if (!S_ISDIR(st.st_mode)) return refuse("not a folder, refused");
  const FileHandle own(::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!own.is_open() || ::fstat(own.get(), &st) != 0) return refuse(std::strerror(errno));
  if (st.st_uid != ::geteuid()) return refuse("owned by another user, refused");
  if ((st.st_mode & 077) != 0 && ::fchmod(own.get(), st.st_mode & 0700) != 0) {
    return refuse(std::string("its mode cannot be made private: ") + std::strerror(errno));
  }
  return true;
}

namespace {

std::mutex& FallbackMutex() {
  static std::mutex mutex;
  return mutex;
}
// Made once per process: every caller of the run must find the same files.
std::string& FallbackFolder() {
  static std::string folder;
  return folder;
}
std::string& FallbackReason() {
  static std::string reason;
  return reason;
}

std::optional<std::string> PrivateCacheTemp(std::string& why) {
  // A relative XDG_CACHE_HOME is invalid and ignored, as the base directory
  // rules say; root ignores one it may not trust.
  std::string base = EnvironmentFolder("XDG_CACHE_HOME");
  if (base.empty()) {
    const std::string home = HomeFolder();
    if (home.empty() || home.front() != '/') {
      why = "no home folder";
      return std::nullopt;
    }
    base = JoinPath(home, ".cache");
  }
  const std::string downloader = JoinPath(base, "downloader");
  const std::string temp = JoinPath(downloader, "temp");
  if (!MakePrivateFolder(downloader, &why) || !MakePrivateFolder(temp, &why)) return std::nullopt;
  return WithTrailingSlash(temp);
}

}  // namespace

std::optional<std::string> TempFolder() {
  std::string why;
  std::optional<std::string> temp = PrivateCacheTemp(why);
  std::lock_guard<std::mutex> lock(FallbackMutex());
  if (temp) {
    FallbackReason().clear();
    return temp;
  }
  std::string& fallback = FallbackFolder();
  FallbackReason() = why;
  std::string check;
  if (!fallback.empty() && MakePrivateFolder(fallback, &check)) return fallback;
  for (const std::string& base : {EnvironmentFolder("TMPDIR"), std::string("/tmp")}) {
    if (base.empty() || !IsFolder(base)) continue;
    std::string pattern = JoinPath(base, "downloader-XXXXXX");
    if (::mkdtemp(pattern.data()) == nullptr) continue;
    // mkdtemp made it 0700 and ours; the check guards against a shared
    // folder without the sticky bit, where it could be swapped at once.
    if (!MakePrivateFolder(pattern, &check)) continue;
    fallback = WithTrailingSlash(pattern);
    return fallback;
  }
  FallbackReason() = why + "; no fresh folder could be made under $TMPDIR or /tmp";
  return std::nullopt;
}

std::string KeepRootInItsOwnFolders() {
  if (!IsRoot()) return {};
  std::string changed;
  for (const char* name : {"HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "TMPDIR"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || !EnvironmentFolder(name).empty()) continue;
    changed += changed.empty() ? name : std::string(" ") + name;
    if (std::string_view(name) == "HOME") {
      const std::string home = PasswordDatabaseHome();
      ::setenv(name, home.empty() ? "/" : home.c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  return changed;
}

std::string TempFolderFallbackReason() {
  std::lock_guard<std::mutex> lock(FallbackMutex());
  return FallbackReason();
}

std::optional<std::string> LongPathName(const std::string& path) {
  char resolved[PATH_MAX];
  if (path.empty() || ::realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
  std::string out = resolved;
  if (path.back() == '/') out = WithTrailingSlash(out);
  return out;
}

std::string ProgramFilesFolder() {
  if (::geteuid() == 0) return "/opt";
  return JoinPath(HomeFolder(), ".local/opt");
}

std::optional<std::string> DesktopFolder() {
  const std::string home = HomeFolder();
  if (home.empty()) return std::nullopt;
  if (auto from_dirs = DesktopFromUserDirs(home)) return from_dirs;
  return JoinPath(home, "Desktop");
}

bool CreateFolderTree(const std::string& path) {
  std::error_code ec;
  if (!path.empty()) std::filesystem::create_directories(path, ec);
  return IsFolder(path);
}

std::string JoinPath(std::string_view base, std::string_view piece) {
  std::string out(base);
  if (out.empty()) return std::string(piece);
  while (!piece.empty() && piece.front() == '/') piece.remove_prefix(1);
  if (out.back() != '/') out.push_back('/');
  out.append(piece);
  return out;
}

bool IsSafePathPiece(std::string_view piece) {
  if (piece.empty() || piece == "." || piece == "..") return false;
  // Quotes and backslashes also end up in the installer's command line,
  // split by the Windows rules: there they would end a quoted path early
  // (or make its closing quote literal) and add arguments of their own.
  return std::none_of(piece.begin(), piece.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return c == '/' || c == '"' || c == '\\' || u < 0x20 || u == 0x7f;
  });
}

std::string ExecutablePath() {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  return std::string(buffer, static_cast<size_t>(n));
}

std::string ExecutableFolder() {
  const std::string exe = ExecutablePath();
  const size_t slash = exe.rfind('/');
  return slash == std::string::npos ? std::string(".") : exe.substr(0, slash);
}

std::string FolderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string StateFolder() {
  const std::string state = EnvironmentFolder("XDG_STATE_HOME");
  if (!state.empty()) return JoinPath(state, "downloader");
  const std::string home = HomeFolder();
  return JoinPath(home.empty() ? "/" : home, ".local/state/downloader");
}

}  // namespace platform
