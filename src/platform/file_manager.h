// Showing a file in the desktop's file manager.
#pragma once

#include <string>

namespace platform {

// Shows a file selected in the file manager (the desktop's FileManager1
// service), falling back to opening its folder. True when either was
// started.
bool ShowFileInFileManager(const std::string& path);

}  // namespace platform
