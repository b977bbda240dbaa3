/*
 * Lists the missing folders of a path before the caller's function creates them, keeps those that
 * are folders afterwards, and later removes the ones still empty. Successive Make calls add to one
 * list, which RemoveEmpty clears.
 */
#include "Common/install_flow/made_folders.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "logging/log.h"
#include "platform/folders.h"

namespace {

// The link itself is looked at, not its target, so a dangling link counts as existing and ends the
// walk in Make.
bool Exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

bool IsFolder(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(std::filesystem::symlink_status(path, ec));
}

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

bool MadeFolders::Make(const std::string& path, const std::function<bool(const std::string&)>& make) {
  std::vector<std::string> missing;
  // With only /a present, /a/b/c lists /a/b/c, then /a/b.
  for (std::string at = WithoutTrailingSlashes(path); at.size() > 1 && at != "." && !Exists(at);
       at = platform::FolderOf(at)) {
    missing.push_back(at);
  }
  const bool made = make(path);
  // Done even when make failed, so parents it managed to create are still recorded.
  for (const std::string& folder : missing) {
    if (IsFolder(folder)) made_.push_back(folder);
  }
  return made;
}

void MadeFolders::RemoveEmpty() {
  // A deeper folder has the longer path: it goes before its parents.
  std::vector<std::string> order = made_;
  std::stable_sort(order.begin(), order.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& folder : order) {
    // rmdir removes only an empty folder: one that holds anything stays.
    if (::rmdir(folder.c_str()) == 0) LOGI << " Removed the empty folder " << folder << " this run made";
  }
  made_.clear();
}
