/*
 * Starts programs from the current process and hands back a process handle, or an error number in
 * Windows terms. Spawn picks the route: posix_spawn for an ordinary start, SpawnByFork for a
 * desktop user, for a C library that cannot close descriptors, or when g_spawn_fallback asks for
 * it. Both routes give the child an empty signal mask, default signal actions and no inherited
 * descriptor from 3 up, and both end by opening a pidfd for ProcessAccess. As root, the child's
 * environment is rebuilt from the parent's by RootChildEnvironment, or from the desktop user's
 * record.
 */
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/desktop_user.h"
#include "platform/process.h"
#include "platform/process_handle_linux.h"
#include "platform/settings.h"
#include "platform/trusted_path.h"
#include "platform/windows_command_line.h"
#include "platform/windows_error.h"

extern char** environ;

namespace platform {

namespace {

// Finds a program the way execvp does, in the parent, so the child of a
// fork only calls execve.
std::string ResolveInPath(const std::string& program) {
  // A name with a slash is a path already and skips the search. The PATH read below is this
  // process's own, not the one placed in the child's environment.
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const size_t colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    std::string candidate;
    candidate.reserve(dir.size() + 2 + program.size());
    // An empty PATH entry means the current folder: with "/usr/bin::/bin" and "ls" the candidates
    // are /usr/bin/ls, ./ls and /bin/ls, in that order.
    candidate.append(dir.empty() ? std::string_view(".") : dir).append(1, '/').append(program);
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return program;  // execve fails with ENOENT
}

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Compares without regard to case, so both "https_proxy" and "HTTP_PROXY" match. The cast to
// unsigned char is needed because tolower is undefined for negative values.
bool IsProxyName(std::string name) {
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name.size() >= 5 && name.compare(name.size() - 5, 5, "proxy") == 0;
}

// Builds the null-terminated array that exec expects. The pointers lead into the strings of
// `texts`, which must therefore outlive the result and stay unchanged; an empty list gives just
// the terminator.
std::vector<char*> PointersOf(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (auto& t : texts) pointers.push_back(t.data());
  pointers.push_back(nullptr);
  return pointers;
}

// With kNone, Spawn may use posix_spawn; another value forces the fork route and also picks where
// CloseOthersOnExec begins.
std::atomic<SpawnFallback> g_spawn_fallback{SpawnFallback::kNone};

// The highest descriptor number the process may hold, read in the parent.
int DescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur > static_cast<rlim_t>(INT_MAX)) {
    // Without a usable limit the marking loop still needs an end, so a fixed bound stands in.
    return 65536;
  }
  return static_cast<int>(limit.rlim_cur);
}

// Marks every descriptor from 3 up close-on-exec in the child of a fork
// (they are meant to be so already; this keeps a stray one from leaking
// anyway). The kernel does it in one call where it can (Linux 5.11);
// otherwise the open descriptors are listed from /proc/self/fd, and without
// /proc every number up to the limit is marked. Only async-signal-safe calls.
void CloseOthersOnExec(SpawnFallback method, int descriptor_limit) {
#ifdef SYS_close_range
  // kNone gets here as well, since a start as a desktop user forks without a fallback being set.
  if (method == SpawnFallback::kNone || method == SpawnFallback::kCloseRange) {
    if (::syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */) == 0) return;
  }
#endif
  if (method != SpawnFallback::kEveryNumber) {
    const int dir = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      alignas(8) char buffer[4096];
      long got;
      while ((got = ::syscall(SYS_getdents64, dir, buffer, sizeof buffer)) > 0) {
        for (long at = 0; at < got;) {
          // struct linux_dirent64: inode (8), offset (8), length (2), type (1), name.
          unsigned short length;
          std::memcpy(&length, buffer + at + 16, sizeof length);
          const char* name = buffer + at + 19;
          int fd = 0;
          bool number = *name != '\0';
          for (const char* c = name; *c != '\0'; ++c) {
            // Stops before the next digit could overflow: the bound is 214748363, and 214748363 *
            // 10 + 9 still fits an int. The entries "." and ".." are rejected here as non-digits.
            if (*c < '0' || *c > '9' || fd > (INT_MAX - 9) / 10) { number = false; break; }
            fd = fd * 10 + (*c - '0');
          }
          if (number && fd > 2 && fd != dir) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
          at += length;
        }
      }
      ::close(dir);
      // Zero means the listing was read to its end. A negative result may have left descriptors
      // unmarked, so control falls through to the loop over the numbers.
      if (got == 0) return;
    }
  }
  for (int fd = 3; fd < descriptor_limit; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// fork + execve, for a start as another user (posix_spawn cannot change the
// user) and where the C library's posix_spawn cannot close descriptors
// (before glibc 2.34). Only async-signal-safe calls run between fork and exec.
SpawnResult SpawnByFork(const SpawnRequest& request, const DesktopUser* user) {
  // The child sees the name as requested in argv[0], even when the search finds the program under
  // a longer path. All strings, arrays and limits are prepared before the fork, because allocating
  // memory or reading the environment is not async-signal-safe.
  std::vector<std::string> argv_texts{request.application};
  argv_texts.insert(argv_texts.end(), request.arguments.begin(), request.arguments.end());
  const bool root = ::geteuid() == 0;
  std::vector<std::string> env_texts;
  if (user != nullptr) {
    env_texts = DesktopUserEnvironment(*user);
  } else if (root) {
    env_texts = RootChildEnvironment(environ);
  }
  const std::string program =
      request.search_path ? ResolveInPath(request.application) : request.application;
  std::vector<char*> argv = PointersOf(argv_texts);
  std::vector<char*> envp = PointersOf(env_texts);
  // env_texts is filled just for a desktop user or for root; otherwise envp holds nothing but its
  // terminator and the child inherits environ.
  char** const child_env = user != nullptr || root ? envp.data() : environ;
  const SpawnFallback close_method = g_spawn_fallback.load();
  const int descriptor_limit = DescriptorLimit();

  int pipe_fds[2];
  // The pipe reports a failed start. Close-on-exec matters: a successful execve closes the child's
  // write end, so the parent reads end of file instead of waiting for as long as the program runs.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {std::nullopt, WindowsErrorFromErrno(errno)};
  const pid_t pid = ::fork();
  if (pid < 0) {
    // Saved first, as the close calls may overwrite errno.
    const int error = errno;
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    return {std::nullopt, WindowsErrorFromErrno(error)};
  }
  if (pid == 0) {
    // Blocked and ignored signals survive execve, so both the mask and the actions are reset for
    // the new program.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
    CloseOthersOnExec(close_method, descriptor_limit);
    // Holds the first failure. Each later step runs just while it is zero, so the parent learns
    // the original cause.
    int error = 0;
    if (request.new_session && ::setsid() < 0) error = errno;
    if (user != nullptr) {
      // The order is essential: once setuid has given up root, the process may no longer change
      // its groups or group id.
      if (error == 0 && ::setgroups(user->groups.size(), user->groups.data()) != 0) error = errno;
      if (error == 0 && ::setgid(user->gid) != 0) error = errno;
      if (error == 0 && ::setuid(user->uid) != 0) error = errno;
    }
    // Comes after the change of user, so that user's own permissions decide whether the folder can
    // be entered.
    if (error == 0 && !request.working_folder.empty() &&
        ::chdir(request.working_folder.c_str()) != 0) {
      error = errno;
    }
    if (error == 0) {
      ::execve(program.c_str(), argv.data(), child_env);
      // Reached when execve fails, since it does not return on success.
      error = errno;
    }
    if (::write(pipe_fds[1], &error, sizeof error) < 0) {
      // The parent then sees a start that worked and a child that ends.
    }
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  int error = 0;
  ssize_t got;
  // A signal may interrupt the read before data arrives; it is then repeated.
  do {
    got = ::read(pipe_fds[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  ::close(pipe_fds[0]);
  // A whole int means the child failed before or at execve and is about to exit, so it is reaped
  // at once. End of file gives 0 and means the program started.
  if (got == static_cast<ssize_t>(sizeof error)) {
    ::waitpid(pid, nullptr, 0);
    return {std::nullopt, WindowsErrorFromErrno(error)};
  }
  const int pidfd = PidFdOpen(pid);
  if (pidfd < 0) {
    // Without a handle the child could never be waited for: leave it to
    // run, but reap it here once it ends rather than leave a zombie.
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
    return {std::nullopt, WindowsErrorFromErrno(errno)};
  }
  return {ProcessAccess::Make(pid, pidfd), 0};
}

// Owners of the posix_spawn set-up objects.
struct SpawnAttributes {
  // Ties init and destroy to scope, so each return from Spawn releases the object.
  SpawnAttributes() { ::posix_spawnattr_init(&value); }
  ~SpawnAttributes() { ::posix_spawnattr_destroy(&value); }
  posix_spawnattr_t value;
};
struct SpawnFileActions {
  SpawnFileActions() { ::posix_spawn_file_actions_init(&value); }
  ~SpawnFileActions() { ::posix_spawn_file_actions_destroy(&value); }
  posix_spawn_file_actions_t value;
};

}  // namespace

// Copies the entries of `from` that pass the checks, then appends fixed values for root. A null
// `from` yields just HOME, PATH, USER and LOGNAME.
std::vector<std::string> RootChildEnvironment(char* const* from) {
  std::vector<std::string> out;
  bool home_kept = false;
  for (char* const* e = from; e != nullptr && *e != nullptr; ++e) {
    const std::string entry = *e;
    const size_t eq = entry.find('=');
    const std::string name = entry.substr(0, eq);
    const std::string value = eq == std::string::npos ? std::string() : entry.substr(eq + 1);
    // LD_ variables steer the dynamic loader and could bring foreign libraries into a root
    // process. The other three are dropped because their replacements are appended at the end,
    // which avoids duplicates.
    if (StartsWith(name, "LD_") || name == "PATH" || name == "USER" || name == "LOGNAME") continue;
    // Folders count only when no other user can change them: root's along
    // their whole path.
    const bool folder = name == "HOME" || name == "TMPDIR" ||
                        (StartsWith(name, "XDG_") && name.size() > 9 && name.compare(name.size() - 5, 5, "_HOME") == 0);
    if (folder && (value.empty() || value.front() != '/' || !IsTrustedPrefix(value))) continue;
    if (name == "HOME") home_kept = true;
    // The settings file passes only when root would use it itself.
    if (name == "DOWNLOADER_CONF" && !RootMayUseSettingsFile(value)) continue;
    // In a proxy URL an '@' separates login details from the host, as in user:password@host; such
    // a value is not passed on.
    if (IsProxyName(name) && value.find('@') != std::string::npos) continue;
    out.push_back(entry);
  }
  // Runs when HOME was absent or rejected above, so the result always has a HOME, at worst "/".
  if (!home_kept) {
    const std::string home = PasswordDatabaseHome();
    out.push_back("HOME=" + (home.empty() ? std::string("/") : home));
  }
  out.push_back(std::string("PATH=") + kRootChildPath);
  out.push_back("USER=root");
  out.push_back("LOGNAME=root");
  return out;
}

SpawnResult Spawn(const SpawnRequest& request) {
  if (request.application.empty()) return {std::nullopt, 2};
  if (request.as_desktop_user) {
    if (const auto uid = DesktopUserId()) {
      const auto user = LookUpDesktopUser(static_cast<uid_t>(*uid));
      if (!user) return {std::nullopt, 1332};  // ERROR_NONE_MAPPED
      return SpawnByFork(request, &*user);
    }
  }

#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // posix_spawn has no way to select one of the closing methods, so a chosen fallback has to go
  // through the fork.
  if (g_spawn_fallback.load() != SpawnFallback::kNone) return SpawnByFork(request, nullptr);
#else
  return SpawnByFork(request, nullptr);
#endif
  std::vector<std::string> argv_texts{request.application};
  argv_texts.insert(argv_texts.end(), request.arguments.begin(), request.arguments.end());
  std::vector<char*> argv = PointersOf(argv_texts);
  std::vector<std::string> env_texts;
  if (::geteuid() == 0) env_texts = RootChildEnvironment(environ);
  std::vector<char*> envp = PointersOf(env_texts);
  char** const child_env = ::geteuid() == 0 ? envp.data() : environ;

  SpawnAttributes attributes;
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  // The mask and default-signal sets below take effect only with their flags set.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (request.new_session) flags |= POSIX_SPAWN_SETSID;
  ::posix_spawnattr_setflags(&attributes.value, flags);
  ::posix_spawnattr_setsigmask(&attributes.value, &none);
  ::posix_spawnattr_setsigdefault(&attributes.value, &all);

  SpawnFileActions actions;
  // The child changes folder before it executes the program, so a relative application path
  // containing a slash is resolved from the working folder.
  if (!request.working_folder.empty()) {
    ::posix_spawn_file_actions_addchdir_np(&actions.value, request.working_folder.c_str());
  }
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  ::posix_spawn_file_actions_addclosefrom_np(&actions.value, 3);
#endif

  pid_t pid = -1;
  // posix_spawn returns its error number rather than setting errno.
  const int error = request.search_path
                        ? ::posix_spawnp(&pid, request.application.c_str(), &actions.value,
                                         &attributes.value, argv.data(), child_env)
                        : ::posix_spawn(&pid, request.application.c_str(), &actions.value,
                                        &attributes.value, argv.data(), child_env);
  if (error != 0) return {std::nullopt, WindowsErrorFromErrno(error)};
  const int pidfd = PidFdOpen(pid);
  if (pidfd < 0) {
    // Kept before the thread is created, which may change errno. The detached thread reaps the
    // child, for which the caller gets no handle.
    const int open_error = errno;
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
    return {std::nullopt, WindowsErrorFromErrno(open_error)};
  }
  return {ProcessAccess::Make(pid, pidfd), 0};
}

// Applies to later calls of Spawn, which load the value afresh each time.
void SetSpawnFallbackForTesting(SpawnFallback method) { g_spawn_fallback = method; }

SpawnResult SpawnCommandLine(const std::string& application, std::string_view command_line,
                             const std::string& working_folder) {
  SpawnRequest request;
  request.application = application;
  std::vector<std::string> args = SplitWindowsCommandLine(command_line);
  // The first word of a Windows command line names the program and is dropped, as `application`
  // takes its place: "tool -a b" leaves "-a" and "b". An empty list has no first word to skip.
  if (!args.empty()) request.arguments.assign(args.begin() + 1, args.end());
  request.working_folder = working_folder;
  return Spawn(request);
}

}  // namespace platform
