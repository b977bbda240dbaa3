// Finding a file in a folder tree.
#pragma once

#include <string>

// Depth-first search of the subfolders of `folder` (not the folder itself)
// for `file_name`, subfolders in name order; the full path of the first
// match, empty when none. Symbolic links to folders are not followed.
std::string FindFileInSubfolders(const std::string& folder, const std::string& file_name);
