#include "platform/folders.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>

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

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  return home ? home : "";
}

// Reads XDG_DESKTOP_DIR="$HOME/..." from a user-dirs.dirs file.
std::optional<std::string> DesktopFromUserDirs(const std::string& home) {
  const char* config_home = std::getenv("XDG_CONFIG_HOME");
  std::string file = (config_home && *config_home) ? std::string(config_home)
                                                   : JoinPath(home, ".config");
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

std::optional<std::string> TempFolder() {
  const char* tmpdir = std::getenv("TMPDIR");
  if (tmpdir && IsFolder(tmpdir)) return WithTrailingSlash(tmpdir);
  if (IsFolder("/tmp")) return std::string("/tmp/");
  return std::nullopt;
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
  return piece.find('/') == std::string_view::npos &&
         piece.find('\0') == std::string_view::npos;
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
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state && *state) return JoinPath(state, "downloader");
  const std::string home = HomeFolder();
  return JoinPath(home.empty() ? "/" : home, ".local/state/downloader");
}

}  // namespace platform
