#include "platform/trusted_path.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <vector>

namespace platform {
namespace {

// Links followed on one walk before it is given up, as the kernel does.
constexpr int kMaxLinks = 40;

std::deque<std::string> PiecesOf(const std::string& path) {
  std::deque<std::string> pieces;
  size_t at = 0;
  while (at <= path.size()) {
    const size_t slash = path.find('/', at);
    const size_t end = slash == std::string::npos ? path.size() : slash;
    if (end > at) pieces.emplace_back(path.substr(at, end - at));
    if (slash == std::string::npos) break;
    at = slash + 1;
  }
  return pieces;
}

std::string Octal(unsigned mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", mode & 07777);
  return text;
}

// The checks of one folder, on its open handle. `shown` names it.
bool FolderIsTrusted(int fd, const std::string& shown, std::string* why) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    if (why) *why = shown + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    if (why) *why = shown + ": not a folder, refused";
    return false;
  }
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
    if (why) *why = shown + ": owned by " + OwnerName(st.st_uid) + " (neither root nor the running user), refused";
    return false;
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) {
    if (why) {
      *why = shown + ": writable by group or others (mode " + Octal(st.st_mode) + ", owner " + OwnerName(st.st_uid) +
             "), refused";
    }
    return false;
  }
  return true;
}

std::string Joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) out += "/" + name;
  return out.empty() ? "/" : out;
}

enum class Missing { kRefuse, kCreate, kAccept };

// Walks `path` from "/". The handle of the last folder reached; with
// Missing::kAccept, `complete` tells whether the whole path existed.
FileHandle Walk(const std::string& path, Missing missing, std::string* why, bool* complete = nullptr) {
  auto refuse = [&](const std::string& reason) {
    if (why) *why = reason;
    return FileHandle();
  };
  if (path.empty() || path.front() != '/') return refuse(path + ": not an absolute path, refused");
  std::vector<FileHandle> folders;
  std::vector<std::string> names;
  folders.emplace_back(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folders.back().is_open() || !FolderIsTrusted(folders.back().get(), "/", why)) return FileHandle();
  std::deque<std::string> rest = PiecesOf(path);
  int links = 0;
  const uid_t me = ::geteuid();
  if (complete) *complete = true;
  while (!rest.empty()) {
    const std::string name = rest.front();
    rest.pop_front();
    if (name == ".") continue;
    if (name == "..") {
      if (folders.size() > 1) {
        folders.pop_back();
        names.pop_back();
      }
      continue;
    }
    const int dir = folders.back().get();
    names.push_back(name);
    const std::string shown = Joined(names);
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return refuse(shown + ": " + std::strerror(errno));
      if (missing == Missing::kAccept) {
        if (complete) *complete = false;
        names.pop_back();
        break;
      }
      if (missing == Missing::kRefuse) return refuse(shown + ": missing");
      if (::mkdirat(dir, name.c_str(), 0700) != 0 && errno != EEXIST) {
        return refuse(shown + ": cannot be made: " + std::strerror(errno));
      }
      rest.push_front(name);
      names.pop_back();
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      names.pop_back();
      if (st.st_uid != 0 && st.st_uid != me) {
        return refuse(shown + ": a symbolic link owned by " + OwnerName(st.st_uid) + ", refused");
      }
      if (++links > kMaxLinks) return refuse(shown + ": too many symbolic links");
      std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
      const ssize_t n = ::readlinkat(dir, name.c_str(), target.data(), target.size());
      if (n <= 0 || static_cast<size_t>(n) >= target.size()) return refuse(shown + ": the link cannot be read");
      const std::string to(target.data(), static_cast<size_t>(n));
      std::deque<std::string> pieces = PiecesOf(to);
      rest.insert(rest.begin(), pieces.begin(), pieces.end());
      if (to.front() == '/') {
        folders.resize(1);
        names.clear();
      }
      continue;
    }
    // O_NOFOLLOW: a link put there since the look above is refused, not
    // followed; the checks below are on what was opened.
    FileHandle next(::openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.is_open()) return refuse(shown + ": " + std::strerror(errno) + ", refused");
    if (!FolderIsTrusted(next.get(), shown, why)) return FileHandle();
    folders.push_back(std::move(next));
  }
  // A handle that can also be read and synced, where the folder may be read.
  FileHandle last(::openat(folders.back().get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (last.is_open()) return last;
  return std::move(folders.back());
}

}  // namespace

FileHandle OpenTrustedFolder(const std::string& path, bool create, std::string* why) {
  return Walk(path, create ? Missing::kCreate : Missing::kRefuse, why);
}

bool IsTrustedPrefix(const std::string& path, std::string* why) {
  return Walk(path, Missing::kAccept, why).is_open();
}

std::string PasswordDatabaseHome() {
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr) {
    return {};
  }
  return found->pw_dir;
}

std::string OwnerName(unsigned uid) {
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(static_cast<uid_t>(uid), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_name) {
    return std::string(found->pw_name) + " (uid " + std::to_string(uid) + ")";
  }
  return "uid " + std::to_string(uid);
}

}  // namespace platform
