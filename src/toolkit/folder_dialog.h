// The system's folder chooser, for the Browse button of the settings panel.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace toolkit {

class WindowHost;

// Asks the user for a folder, starting in `start_folder` when it exists; the
// owner takes no input while the dialog is open. The chosen folder, or
// nullopt when the user cancelled or there is no display. UI thread.
std::optional<std::string> ChooseFolder(WindowHost* owner, const std::string& title,
                                        const std::string& start_folder);

// Replaces the dialog (tests answer for the user); an empty function brings
// the dialog back.
using FolderDialogHook = std::function<std::optional<std::string>(const std::string& title,
                                                                   const std::string& start_folder)>;
void SetFolderDialogHook(FolderDialogHook hook);

}  // namespace toolkit
