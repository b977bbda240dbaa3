// The desktop user the downloader works for when it runs as root.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The desktop user the downloader works for: the invoking user when it runs
// as root through sudo or pkexec (SUDO_UID / PKEXEC_UID), else nothing.
std::optional<uint32_t> DesktopUserId();

// The account a child started "as the desktop user" runs under.
struct DesktopUser {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string name;
  std::string home;
  std::vector<gid_t> groups;
};

// The account of `uid` with its supplementary groups; nothing when unknown.
std::optional<DesktopUser> LookUpDesktopUser(uid_t uid);

// The downloader's environment with HOME, USER and LOGNAME of `user`.
std::vector<std::string> DesktopUserEnvironment(const DesktopUser& user);

}  // namespace platform
