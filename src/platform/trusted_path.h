// Folders only the running user (and root) can change. A folder is trusted
// when every folder on its path from "/" is owned by root or the running user
// and is not writable by group or others, unless it has the sticky bit (as
// /tmp has: there others cannot rename or remove what is not theirs). The path
// is walked one folder at a time through open handles, never by name, so a
// folder swapped or relinked during the walk is caught: what a caller gets is
// a handle to the folder that passed the checks, and files created relative
// to it (openat & co.) cannot be redirected by a later change of the path.
// A symbolic link on the path is followed only when it is root's or the
// running user's own (links cannot be altered, only replaced, and its folder
// was trusted already).
#pragma once

#include <string>

#include "platform/private_file.h"

namespace platform {

// Opens the folder `path` (absolute) after checking every folder on its path
// as described above. With `create`, missing folders are made (mode 0700,
// the running user's). A closed handle, with the reason in `why` naming the
// folder and its owner, when a folder is refused or missing.
FileHandle OpenTrustedFolder(const std::string& path, bool create, std::string* why = nullptr);

// True when `path` is trusted as far as it exists: every existing folder of
// it passes the checks (the missing rest would be made by the running user).
// As OpenTrustedFolder, `why` names what was refused.
bool IsTrustedPrefix(const std::string& path, std::string* why = nullptr);

// The home folder of the effective user in the password database; empty when
// it has none.
std::string PasswordDatabaseHome();

// The owner of a folder as a name ("alice", or the number when it has none).
std::string OwnerName(unsigned uid);

}  // namespace platform
