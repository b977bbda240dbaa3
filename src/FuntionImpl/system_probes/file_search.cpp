/*
 * Walks a folder tree recursively, finishing one subfolder's whole tree before turning to its next
 * sibling.
 */
#include "FuntionImpl/system_probes/file_search.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "platform/folders.h"

namespace fs = std::filesystem;

std::string FindFileInSubfolders(const std::string& folder, const std::string& file_name) {
  std::vector<std::string> subfolders;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind_error;
    // This test must come first, since is_directory follows links and a link to a parent folder
    // could make the recursion endless.
    if (it->is_symlink(kind_error)) continue;
    if (it->is_directory(kind_error)) subfolders.push_back(it->path().filename().string());
  }
  // Directory iteration has no defined order; sorting makes the first match repeatable.
  std::sort(subfolders.begin(), subfolders.end());
  for (const std::string& name : subfolders) {
    const std::string sub = platform::JoinPath(folder, name);
    const std::string candidate = platform::JoinPath(sub, file_name);
    std::error_code exists_error;
    if (fs::exists(candidate, exists_error)) return candidate;
    std::string found = FindFileInSubfolders(sub + "/", file_name);
    if (!found.empty()) return found;
  }
  return {};
}
