/*
 * Finds the user behind a root process and prepares what a child needs to run as that user.
 * DesktopUserId gives the id, LookUpDesktopUser turns an id into an account, and
 * DesktopUserEnvironment builds the variables from that account.
 */
#include "platform/desktop_user.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>

extern char** environ;

namespace platform {

std::optional<uint32_t> DesktopUserId() {
  if (::geteuid() != 0) return std::nullopt;
  for (const char* name : {"SUDO_UID", "PKEXEC_UID"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    char* end = nullptr;
    // strtoul reports overflow only through errno and never clears it, so an old error must be
    // reset first.
    errno = 0;
    const unsigned long uid = std::strtoul(value, &end, 10);
    // Trailing characters, overflow and id 0 are rejected, and the next variable is tried: "1000"
    // is accepted, "1000x" is not. Root as the invoker means there is no separate desktop user.
    if (errno != 0 || *end != '\0' || uid == 0 || uid > UINT32_MAX) continue;
    return static_cast<uint32_t>(uid);
  }
  return std::nullopt;
}

std::optional<DesktopUser> LookUpDesktopUser(uid_t uid) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // An unknown uid can return 0 with found still null, so both are tested.
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  DesktopUser user;
  user.uid = uid;
  user.gid = entry.pw_gid;
  // The entry's strings point into the local buffer and must be copied before it goes away.
  user.name = entry.pw_name;
  user.home = entry.pw_dir;
  int count = 32;
  user.groups.resize(static_cast<size_t>(count));
  // A negative return means the array was too small, and count then holds the size needed for the
  // second try. If that fails too, the list is left empty.
  if (::getgrouplist(entry.pw_name, entry.pw_gid, user.groups.data(), &count) < 0) {
    user.groups.resize(static_cast<size_t>(count));
    if (::getgrouplist(entry.pw_name, entry.pw_gid, user.groups.data(), &count) < 0) count = 0;
  }
  user.groups.resize(static_cast<size_t>(count));
  return user;
}

std::vector<std::string> DesktopUserEnvironment(const DesktopUser& user) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    // The old entries are left out so that each of these names appears just once, with the user's
    // value.
    if (entry.starts_with("HOME=") || entry.starts_with("USER=") ||
        entry.starts_with("LOGNAME=")) {
      continue;
    }
    env.emplace_back(entry);
  }
  env.push_back("HOME=" + user.home);
  env.push_back("USER=" + user.name);
  env.push_back("LOGNAME=" + user.name);
  return env;
}

}  // namespace platform
