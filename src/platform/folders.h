// Well-known folders and folder creation.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The downloader's private temporary folder with a trailing "/":
// ${XDG_CACHE_HOME:-$HOME/.cache}/downloader/temp/, made (mode 0700) or
// checked at each call as MakePrivateFolder does. When the effective user is
// root, HOME, XDG_*_HOME and TMPDIR count only when every folder of theirs is
// root's and closed to others; otherwise root's own folders serve, from its
// entry in the password database (/root/.cache/downloader/temp/ and so on).
// The shared /tmp (or
// $TMPDIR) is never taken as it is: another local user could plant names and
// links there. When the private folder cannot be had (no home, a folder of
// another owner, a link), a fresh mkdtemp folder under $TMPDIR or /tmp serves
// instead for the rest of the process (a resume is lost, never safety), and
// TempFolderFallbackReason() says why. Empty optional when neither works.
std::optional<std::string> TempFolder();

// Called once at the start of the program, before any thread: when the
// effective user is root, HOME is set to root's home from the password
// database and XDG_CACHE_HOME, XDG_CONFIG_HOME, XDG_DATA_HOME,
// XDG_STATE_HOME and TMPDIR are removed, each unless it names a folder root
// may trust (every folder of it root's and closed to others). The libraries
// of the process (GLib, GTK's settings cache, fontconfig) then keep their
// files in root's folders too, never in a user's whose environment root was
// started with. The names removed or replaced, for the log.
std::string KeepRootInItsOwnFolders();

// Why TempFolder() last fell back to a fresh folder; empty when it did not.
std::string TempFolderFallbackReason();

// Makes `path` (whose parent exists or is made) a folder of the running user
// alone, or checks the one there: every folder above it must be root's or the
// user's and closed to others (platform/trusted_path.h, walked through
// handles, missing ones made 0700); the folder itself must be a real folder
// (not a link) owned by the effective user; mode bits of group and others are
// cleared. False, with the reason in `why`, when it cannot be had.
bool MakePrivateFolder(const std::string& path, std::string* why = nullptr);

// The long form of a path: its canonical absolute form. A trailing "/" of the
// input is kept. Empty optional when the path cannot be resolved.
std::optional<std::string> LongPathName(const std::string& path);

// Where products are installed: "/opt" for root, else "$HOME/.local/opt".
std::string ProgramFilesFolder();

// The user's desktop: XDG_DESKTOP_DIR from user-dirs.dirs, else $HOME/Desktop.
// Empty optional when no home folder is known.
std::optional<std::string> DesktopFolder();

// The downloader's own state folder: $XDG_STATE_HOME/downloader, default
// $HOME/.local/state/downloader (root: as TempFolder says). It may not exist
// yet.
std::string StateFolder();

// Creates a folder with its missing parents; true when the folder exists
// afterwards (also when it existed before).
bool CreateFolderTree(const std::string& path);

// The folder of a path: "." for a bare name, "/" for a file in the root.
std::string FolderOf(const std::string& path);

// Joins two path pieces with exactly one "/" between them; an empty base
// gives the piece unchanged.
std::string JoinPath(std::string_view base, std::string_view piece);

// True when a name taken from outside input can be used as one path piece
// and inside a quoted installer argument: non-empty, neither "." nor "..",
// and no "/", no double quote, no backslash, no control character (NUL
// included).
bool IsSafePathPiece(std::string_view piece);

// The running program's file and folder.
std::string ExecutablePath();
std::string ExecutableFolder();

}  // namespace platform
