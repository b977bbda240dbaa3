// The process list from /proc: the executable's name from the exe link, or
// from argv[0] when the link is not readable (another user's process).
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <fstream>
#include <iterator>

#include "platform/process_list.h"

namespace platform {
namespace {

std::string BaseName(std::string path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ExeName(int pid) {
  const std::string dir = "/proc/" + std::to_string(pid);
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink((dir + "/exe").c_str(), buffer, sizeof buffer - 1);
  if (n > 0) {
    std::string target(buffer, static_cast<size_t>(n));
    // An executable replaced on disk while running still names its old file.
    constexpr std::string_view kDeleted = " (deleted)";
    if (target.size() > kDeleted.size() && target.ends_with(kDeleted)) target.resize(target.size() - kDeleted.size());
    return BaseName(std::move(target));
  }
  std::ifstream cmdline(dir + "/cmdline", std::ios::binary);
  std::string argv0;
  std::getline(cmdline, argv0, '\0');
  return BaseName(std::move(argv0));
}

}  // namespace

std::optional<std::vector<ProcessEntry>> ListProcesses() {
  DIR* proc = ::opendir("/proc");
  if (!proc) return std::nullopt;
  std::vector<int> pids;
  while (const dirent* entry = ::readdir(proc)) {
    const std::string_view name = entry->d_name;
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) continue;
    pids.push_back(std::stoi(std::string(name)));
  }
  ::closedir(proc);
  std::sort(pids.begin(), pids.end());
  std::vector<ProcessEntry> out;
  out.reserve(pids.size());
  for (int pid : pids) {
    std::string name = ExeName(pid);
    if (!name.empty()) out.push_back({pid, std::move(name)});
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace platform
