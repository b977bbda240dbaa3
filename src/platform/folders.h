// Well-known folders and folder creation.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The user's temporary folder with a trailing "/": $TMPDIR when set and
// existing, else "/tmp". Empty optional when neither exists.
std::optional<std::string> TempFolder();

// The long form of a path: its canonical absolute form. A trailing "/" of the
// input is kept. Empty optional when the path cannot be resolved.
std::optional<std::string> LongPathName(const std::string& path);

// Where products are installed: "/opt" for root, else "$HOME/.local/opt".
std::string ProgramFilesFolder();

// The user's desktop: XDG_DESKTOP_DIR from user-dirs.dirs, else $HOME/Desktop.
// Empty optional when no home folder is known.
std::optional<std::string> DesktopFolder();

// The downloader's own state folder: $XDG_STATE_HOME/downloader, default
// $HOME/.local/state/downloader. It may not exist yet.
std::string StateFolder();

// Creates a folder with its missing parents; true when the folder exists
// afterwards (also when it existed before).
bool CreateFolderTree(const std::string& path);

// The folder of a path: "." for a bare name, "/" for a file in the root.
std::string FolderOf(const std::string& path);

// Joins two path pieces with exactly one "/" between them; an empty base
// gives the piece unchanged.
std::string JoinPath(std::string_view base, std::string_view piece);

// True when a name taken from outside input can be used as one path piece:
// non-empty, no "/" and no NUL, and neither "." nor "..".
bool IsSafePathPiece(std::string_view piece);

// The running program's file and folder.
std::string ExecutablePath();
std::string ExecutableFolder();

}  // namespace platform
