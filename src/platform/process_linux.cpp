/*
 * Splits Windows-style command lines, starts children and tracks them by pidfd, and asks the
 * desktop to open addresses or show files. SpawnCommandLine and OpenAddress fill a SpawnRequest
 * for Spawn, which picks posix_spawn or SpawnByFork. A successful start becomes a Process owning a
 * pidfd: Wait reaps the child and closes it, while dropping or detaching the handle passes it to
 * the single Reaper thread. Failed system calls come back as Windows codes. ShowFileInFileManager
 * tries the session bus first and falls back to opening the folder through OpenAddress.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

extern char** environ;

namespace platform {

// ---- Command line -----------------------------------------------------

std::vector<std::string> SplitWindowsCommandLine(std::string_view line) {
  // The line is read once from left to right with `i` as the only position. The program name has
  // its own simpler rule; the later arguments share the backslash and quote rules in the loop.
  std::vector<std::string> args;
  size_t i = 0;
  const size_t n = line.size();
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (i < n && blank(line[i])) ++i;
  // An empty or all-blank line gives no arguments at all, not one empty name, so callers must
  // check before skipping the first.
  if (i == n) return args;

  // The program name: no escapes, a quote only delimits.
  std::string first;
  if (line[i] == '"') {
    ++i;
    while (i < n && line[i] != '"') first += line[i++];
    // A missing closing quote is tolerated; the name then runs to the end of the line.
    if (i < n) ++i;
  } else {
    while (i < n && !blank(line[i])) first += line[i++];
  }
  args.push_back(std::move(first));

  while (true) {
    while (i < n && blank(line[i])) ++i;
    if (i >= n) break;
    std::string arg;
    // Quoting starts afresh for each argument and may switch on and off inside one, so a" "b is
    // the single argument a b.
    bool quoted = false;
    while (i < n) {
      const char c = line[i];
      if (blank(c) && !quoted) break;
      if (c == '\\') {
        size_t count = 0;
        while (i < n && line[i] == '\\') {
          ++count;
          ++i;
        }
        if (i < n && line[i] == '"') {
          // Before a quote, each pair of backslashes stands for one. Three and a quote give one
          // backslash and a literal quote; two and a quote give one backslash, and the quote then
          // switches quoting.
          arg.append(count / 2, '\\');
          if (count % 2 == 1) {
            arg += '"';
            ++i;
          }
          // An even count leaves the quote to the quote rule below.
        } else {
          // Backslashes with no quote after them are literal, so C:\dir\\x passes unchanged.
          arg.append(count, '\\');
        }
        continue;
      }
      if (c == '"') {
        ++i;
        // In "a""b c" the doubled quote adds a quote and ends quoting, so the blank splits the
        // text into a"b and c.
        if (quoted && i < n && line[i] == '"') {
          // A doubled quote inside quotes is one literal quote, and quoting
          // ends with it.
          arg += '"';
          ++i;
          quoted = false;
        } else {
          quoted = !quoted;
        }
        continue;
      }
      arg += c;
      ++i;
    }
    // Added even when empty, so that "" on the line reaches the program as an empty argument.
    args.push_back(std::move(arg));
  }
  return args;
}

// Turns an errno value into the Windows code callers expect. Values without a case pass through as
// their errno number, and 0 stays 0.
uint32_t WindowsErrorFromErrno(int error) {
  switch (error) {
    case ENOENT:
      return 2;
    case ENOTDIR:
      return 3;
    case EACCES:
    case EPERM:
      return 5;
    case ENOMEM:
      return 8;
    case ETXTBSY:
      return 32;
    case ENOEXEC:
      return 193;
    case E2BIG:
      return 206;
    default:
      return static_cast<uint32_t>(error);
  }
}

// ---- Kernel process handles -------------------------------------------

namespace {

#ifndef P_PIDFD
// Tells waitid that its id is a pidfd; the number is spelled out for headers that do not define
// the name.
constexpr idtype_t kPidFd = static_cast<idtype_t>(3);
#else
constexpr idtype_t kPidFd = P_PIDFD;
#endif

int PidFdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Signalling through the pidfd cannot hit a stranger that was given the same pid later.
int PidFdSignal(int pidfd, int sig) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

// For an exit si_status is the exit code, otherwise the signal number: exit(3) gives 3, SIGKILL
// gives 137.
int StatusOf(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return info.si_status;
  return 128 + info.si_status;
}

// Reaps children that nobody waits for. Its thread runs until the process
// ends, so the object is never destroyed (no static destructor may run while
// it still polls).
class Reaper {
 public:
  static Reaper& Instance() {
    // The first adoption creates the object and its thread; initialisation of a local static is
    // thread-safe.
    static Reaper& reaper = *new Reaper;
    return reaper;
  }

  void Adopt(int pidfd) {
    {
      // Adding first and waking second matters: a thread woken earlier could rebuild its poll set
      // without this descriptor and then sleep on.
      std::lock_guard<std::mutex> lock(mutex_);
      fds_.push_back(pidfd);
    }
    const uint64_t one = 1;
    if (::write(wake_, &one, sizeof one) < 0) {
      // The eventfd counter cannot overflow with one write per child; the
      // child is still reaped on the next wake-up.
    }
  }

 private:
  Reaper() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    // The members are initialised before the constructor body runs, so the thread can use the lock
    // and the list straight away.
    std::thread([this] { Loop(); }).detach();
  }

  void Loop() {
    std::vector<pollfd> polled;
    while (true) {
      polled.clear();
      polled.push_back({wake_, POLLIN, 0});
      {
        // The poll set is a copy with the wake-up descriptor at index 0 and children from 1.
        // Children adopted during the poll join in the next round.
        std::lock_guard<std::mutex> lock(mutex_);
        for (int fd : fds_) polled.push_back({fd, POLLIN, 0});
      }
      if (::poll(polled.data(), polled.size(), -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (polled[0].revents != 0) {
        uint64_t count = 0;
        // Reading resets the counter to zero however many adoptions were signalled; left unread,
        // it would make each poll return at once.
        if (::read(wake_, &count, sizeof count) < 0) {
          // Nothing to drain.
        }
      }
      for (size_t k = 1; k < polled.size(); ++k) {
        if (polled[k].revents == 0) continue;
        siginfo_t info{};
        const int r = ::waitid(kPidFd, static_cast<id_t>(polled[k].fd), &info, WEXITED | WNOHANG);
        // With WNOHANG, waitid succeeds with si_pid 0 when the child still runs. An error falls
        // through and drops the descriptor, which would otherwise wake the loop forever.
        if (r == 0 && info.si_pid == 0) continue;  // not ended after all
        // The lock is held over erase and close together, so the freed number cannot return as a
        // new child's entry before the old one is gone.
        std::lock_guard<std::mutex> lock(mutex_);
        std::erase(fds_, polled[k].fd);
        ::close(polled[k].fd);
      }
    }
  }

  int wake_;
  std::mutex mutex_;
  std::vector<int> fds_;
};

}  // namespace

// The source is left with pidfd_ at -1, so its destructor gives nothing to the reaper. The exit
// code is copied and stays readable in both.
Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::exchange(other.pidfd_, -1)),
      exit_code_(other.exit_code_) {}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    Release();
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::exchange(other.pidfd_, -1);
    exit_code_ = other.exit_code_;
  }
  return *this;
}

Process::~Process() { Release(); }

void Process::Release() {
  // After a finished Wait pidfd_ is already -1 and nothing is adopted. A detached handle keeps its
  // pid but can no longer wait or kill.
  if (pidfd_ >= 0) Reaper::Instance().Adopt(std::exchange(pidfd_, -1));
}

void Process::Detach() { Release(); }

Process::WaitResult Process::Wait(std::chrono::milliseconds limit) {
  // Checked before the descriptor, which is closed once the child has been reaped; later calls
  // repeat the stored result.
  if (exit_code_) return WaitResult::Finished;
  if (pidfd_ < 0) return WaitResult::Failed;
  // A year stands for "no limit" and keeps the deadline from overflowing.
  const auto deadline =
      std::chrono::steady_clock::now() + std::min(limit, std::chrono::milliseconds(std::chrono::hours(24 * 365)));
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{pidfd_, POLLIN, 0};
    // The time left is computed anew after an interruption, so signals do not extend the wait.
    // Below zero it becomes 0, as poll would wait without end on a negative timeout.
    const int64_t wait_ms = std::clamp<int64_t>(left.count(), 0, INT_MAX);
    const int r = ::poll(&p, 1, static_cast<int>(wait_ms));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return r == 0 ? WaitResult::TimedOut : WaitResult::Failed;
    siginfo_t info{};
    if (::waitid(kPidFd, static_cast<id_t>(pidfd_), &info, WEXITED | WNOHANG) != 0) {
      if (errno == EINTR) continue;
      return WaitResult::Failed;
    }
    if (info.si_pid == 0) continue;
    // The status can be collected just once, so it is stored before the pidfd is given up.
    exit_code_ = StatusOf(info);
    ::close(std::exchange(pidfd_, -1));
    return WaitResult::Finished;
  }
}

// Not a pure query: when the child has ended, this reaps it and fills in the exit code. It is also
// false for a detached or moved-from handle.
bool Process::IsRunning() { return Wait(std::chrono::milliseconds(0)) == WaitResult::TimedOut; }

// Sends the signal without waiting. A later Wait collects the child, with exit code 137 when the
// signal ended it.
bool Process::Kill() {
  if (pidfd_ < 0 || exit_code_) return false;
  return PidFdSignal(pidfd_, SIGKILL) == 0;
}

struct ProcessAccess {
  static Process Make(int pid, int pidfd) { return Process(pid, pidfd); }
};

// ---- Starting ---------------------------------------------------------

namespace {

// Everything a child needs to become this user, gathered in the parent because account lookups are
// not allowed between fork and exec.
struct DesktopUser {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string name;
  std::string home;
  std::vector<gid_t> groups;
};

std::optional<DesktopUser> LookUpUser(uid_t uid) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may answer -1 for "no fixed limit"; a fixed size is used then.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // An unknown uid is not an error to getpwuid_r: it returns 0 and leaves `found` null, so both
  // are tested.
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  DesktopUser user;
  user.uid = uid;
  user.gid = entry.pw_gid;
  // The entry's texts point into `buffer`, which goes when the function returns, so they are
  // copied.
  user.name = entry.pw_name;
  user.home = entry.pw_dir;
  int count = 32;
  user.groups.resize(static_cast<size_t>(count));
  // When 32 places are too few, the call fails and sets `count` to the number needed. A user in 40
  // groups gets 40 places and a second call.
  if (::getgrouplist(entry.pw_name, entry.pw_gid, user.groups.data(), &count) < 0) {
    user.groups.resize(static_cast<size_t>(count));
    // If the list still cannot be read it is left empty, and the child then gets no supplementary
    // groups rather than keeping root's.
    if (::getgrouplist(entry.pw_name, entry.pw_gid, user.groups.data(), &count) < 0) count = 0;
  }
  user.groups.resize(static_cast<size_t>(count));
  return user;
}

// Finds a program the way execvp does, in the parent, so the child of a
// fork only calls execve.
std::string ResolveInPath(const std::string& program) {
  // A name with a slash is already a path and is not searched for.
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const size_t colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    // An empty piece of PATH means the current folder: "/usr/bin::/bin" tries /usr/bin, then ".",
    // then /bin.
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return program;  // execve fails with ENOENT
}

// Builds the null-terminated array that exec expects. The pointers lead into `texts`, which must
// outlive the array and not be changed while it is in use.
std::vector<char*> PointersOf(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (auto& t : texts) pointers.push_back(t.data());
  pointers.push_back(nullptr);
  return pointers;
}

std::vector<std::string> EnvironmentFor(const DesktopUser& user) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    // The old values are left out rather than followed by new ones, since with duplicates it
    // depends on the reader which one counts.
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

// Atomic because a test may set it while another thread starts a child.
std::atomic<SpawnFallback> g_spawn_fallback{SpawnFallback::kNone};

// The highest descriptor number the process may hold, read in the parent.
int DescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur > static_cast<rlim_t>(INT_MAX)) {
    // An unlimited or oversized limit would make the number-by-number loop endless in practice, so
    // it is capped.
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
  if (method == SpawnFallback::kNone || method == SpawnFallback::kCloseRange) {
    // Descriptors are marked rather than closed, which keeps the error pipe usable until execve.
    // If the kernel refuses the call, the slower ways below are tried.
    if (::syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */) == 0) return;
  }
#endif
  if (method != SpawnFallback::kEveryNumber) {
    const int dir = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      alignas(8) char buffer[4096];
      long got;
      // The raw system call is used because opendir may allocate memory, which could deadlock in
      // the child of a threaded process.
      while ((got = ::syscall(SYS_getdents64, dir, buffer, sizeof buffer)) > 0) {
        for (long at = 0; at < got;) {
          // struct linux_dirent64: inode (8), offset (8), length (2), type (1), name.
          unsigned short length;
          std::memcpy(&length, buffer + at + 16, sizeof length);
          const char* name = buffer + at + 19;
          int fd = 0;
          bool number = *name != '\0';
          for (const char* c = name; *c != '\0'; ++c) {
            // Skips "." and "..", and stops before the next digit could overflow an int: 214748363
            // is the largest value that may still take one.
            if (*c < '0' || *c > '9' || fd > (INT_MAX - 9) / 10) { number = false; break; }
            fd = fd * 10 + (*c - '0');
          }
          // The name "17" is read as 1, then 17. The standard streams are left alone, and `dir` is
          // close-on-exec already.
          if (number && fd > 2 && fd != dir) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
          at += length;
        }
      }
      ::close(dir);
      // Zero means the listing was read to its end. After a read error some descriptors may be
      // unmarked, so the loop over all numbers follows.
      if (got == 0) return;
    }
  }
  for (int fd = 3; fd < descriptor_limit; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// fork + execve, for a start as another user (posix_spawn cannot change the
// user) and where the C library's posix_spawn cannot close descriptors
// (before glibc 2.34). Only async-signal-safe calls run between fork and exec.
SpawnResult SpawnByFork(const SpawnRequest& request, const DesktopUser* user) {
  // All strings and pointer arrays are built before the fork: another thread may hold the
  // allocator's lock at that moment, and in the child it would never be released.
  std::vector<std::string> argv_texts{request.application};
  argv_texts.insert(argv_texts.end(), request.arguments.begin(), request.arguments.end());
  std::vector<std::string> env_texts;
  if (user != nullptr) env_texts = EnvironmentFor(*user);
  // Only the file to execute is resolved; argv[0] stays as the caller gave it.
  const std::string program =
      request.search_path ? ResolveInPath(request.application) : request.application;
  std::vector<char*> argv = PointersOf(argv_texts);
  std::vector<char*> envp = PointersOf(env_texts);
  char** const child_env = user != nullptr ? envp.data() : environ;
  const SpawnFallback close_method = g_spawn_fallback.load();
  const int descriptor_limit = DescriptorLimit();

  int pipe_fds[2];
  // This pipe reports whether the exec worked. Being close-on-exec, it closes by itself on success
  // and the parent reads end of file; on failure the child writes its errno first.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {std::nullopt, WindowsErrorFromErrno(errno)};
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int error = errno;
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    return {std::nullopt, WindowsErrorFromErrno(error)};
  }
  if (pid == 0) {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Ignored signals stay ignored across an exec, so they are reset by hand. The calls for
    // SIGKILL and SIGSTOP fail, which does no harm.
    for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
    CloseOthersOnExec(close_method, descriptor_limit);
    int error = 0;
    if (request.new_session && ::setsid() < 0) error = errno;
    if (user != nullptr) {
      // The order is fixed: groups, then gid, then uid, because after setuid the child no longer
      // has the right to change the others. A failed step skips the rest, so the program never
      // starts with root's rights left over.
      if (error == 0 && ::setgroups(user->groups.size(), user->groups.data()) != 0) error = errno;
      if (error == 0 && ::setgid(user->gid) != 0) error = errno;
      if (error == 0 && ::setuid(user->uid) != 0) error = errno;
    }
    // Done after the change of user, so the folder must be reachable with that user's rights.
    if (error == 0 && !request.working_folder.empty() &&
        ::chdir(request.working_folder.c_str()) != 0) {
      error = errno;
    }
    if (error == 0) {
      ::execve(program.c_str(), argv.data(), child_env);
      error = errno;
    }
    // The _exit that follows skips exit handlers and buffered output, which belong to the parent.
    if (::write(pipe_fds[1], &error, sizeof error) < 0) {
      // The parent then sees a start that worked and a child that ends.
    }
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  // The parent's own write end had to be closed first, or the read below would never see end of
  // file.
  int error = 0;
  ssize_t got;
  do {
    got = ::read(pipe_fds[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  ::close(pipe_fds[0]);
  // A complete number means the program never ran. The child is about to exit and is reaped here,
  // as no Process will exist for it.
  if (got == static_cast<ssize_t>(sizeof error)) {
    ::waitpid(pid, nullptr, 0);
    return {std::nullopt, WindowsErrorFromErrno(error)};
  }
  // The pid is still the child's: even if it has ended, it stays a zombie until someone reaps it.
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
  SpawnAttributes() { ::posix_spawnattr_init(&value); }
  ~SpawnAttributes() { ::posix_spawnattr_destroy(&value); }
  posix_spawnattr_t value;
};
// Like the attributes above, destroyed on every way out of Spawn, including its error returns.
struct SpawnFileActions {
  SpawnFileActions() { ::posix_spawn_file_actions_init(&value); }
  ~SpawnFileActions() { ::posix_spawn_file_actions_destroy(&value); }
  posix_spawn_file_actions_t value;
};

}  // namespace

std::optional<uint32_t> DesktopUserId() {
  if (::geteuid() != 0) return std::nullopt;
  // SUDO_UID comes first; PKEXEC_UID is used when that one is unset, empty or malformed.
  for (const char* name : {"SUDO_UID", "PKEXEC_UID"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    char* end = nullptr;
    errno = 0;
    const unsigned long uid = std::strtoul(value, &end, 10);
    // The whole text must be a number and not root's: "1000" is taken, while "1000x" and "0" are
    // passed over.
    if (errno != 0 || *end != '\0' || uid == 0 || uid > UINT32_MAX) continue;
    return static_cast<uint32_t>(uid);
  }
  return std::nullopt;
}

SpawnResult Spawn(const SpawnRequest& request) {
  if (request.application.empty()) return {std::nullopt, 2};
  if (request.as_desktop_user) {
    // Without a desktop user, the request continues below as an ordinary start.
    if (const auto uid = DesktopUserId()) {
      const auto user = LookUpUser(static_cast<uid_t>(*uid));
      // There is no falling back to a start as root when the account is unknown.
      if (!user) return {std::nullopt, 1332};  // ERROR_NONE_MAPPED
      return SpawnByFork(request, &*user);
    }
  }

#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  if (g_spawn_fallback.load() != SpawnFallback::kNone) return SpawnByFork(request, nullptr);
#else
  return SpawnByFork(request, nullptr);
#endif
  std::vector<std::string> argv_texts{request.application};
  argv_texts.insert(argv_texts.end(), request.arguments.begin(), request.arguments.end());
  std::vector<char*> argv = PointersOf(argv_texts);

  SpawnAttributes attributes;
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  // All signals go back to their default action and none stay blocked, matching what SpawnByFork
  // does in its child.
  sigfillset(&all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (request.new_session) flags |= POSIX_SPAWN_SETSID;
  ::posix_spawnattr_setflags(&attributes.value, flags);
  ::posix_spawnattr_setsigmask(&attributes.value, &none);
  ::posix_spawnattr_setsigdefault(&attributes.value, &all);

  SpawnFileActions actions;
  // File actions run in the child before the exec, so a relative program path is taken from this
  // folder.
  if (!request.working_folder.empty()) {
    ::posix_spawn_file_actions_addchdir_np(&actions.value, request.working_folder.c_str());
  }
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  ::posix_spawn_file_actions_addclosefrom_np(&actions.value, 3);
#endif

  pid_t pid = -1;
  // Both calls return the error number themselves instead of setting errno. `argv` points into
  // `argv_texts`, which has to live until here.
  const int error = request.search_path
                        ? ::posix_spawnp(&pid, request.application.c_str(), &actions.value,
                                         &attributes.value, argv.data(), environ)
                        : ::posix_spawn(&pid, request.application.c_str(), &actions.value,
                                        &attributes.value, argv.data(), environ);
  if (error != 0) return {std::nullopt, WindowsErrorFromErrno(error)};
  const int pidfd = PidFdOpen(pid);
  if (pidfd < 0) {
    // Saved first, because creating the thread may change errno. The child runs on, and the thread
    // reaps it.
    const int open_error = errno;
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
    return {std::nullopt, WindowsErrorFromErrno(open_error)};
  }
  return {ProcessAccess::Make(pid, pidfd), 0};
}

void SetSpawnFallbackForTesting(SpawnFallback method) { g_spawn_fallback = method; }

SpawnResult SpawnCommandLine(const std::string& application, std::string_view command_line,
                             const std::string& working_folder) {
  SpawnRequest request;
  request.application = application;
  std::vector<std::string> args = SplitWindowsCommandLine(command_line);
  // The line's own program name is dropped: setup.exe /S "a b" passes on /S and a b. An empty line
  // passes no arguments.
  if (!args.empty()) request.arguments.assign(args.begin() + 1, args.end());
  request.working_folder = working_folder;
  return Spawn(request);
}

// ---- Desktop ------------------------------------------------------------

uint32_t OpenAddress(const std::string& address) {
  SpawnRequest request;
  request.application = "xdg-open";
  // The address is one argument however many blanks or quotes it holds.
  request.arguments = {address};
  request.search_path = true;
  request.new_session = true;
  request.as_desktop_user = true;
  SpawnResult result = Spawn(request);
  if (result.process) result.process->Detach();
  // 0 tells only that xdg-open was started; whether it managed to open the address is not waited
  // for.
  return result.error;
}

namespace {

// The deleters below let unique_ptr free GLib's objects; it does not call them for null.
struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct GFree {
  void operator()(gchar* text) const { g_free(text); }
};

bool AskFileManager(const std::string& path) {
  // Running as root for another user, the session bus found would be
  // root's; the folder is then opened as that user instead.
  if (DesktopUserId()) return false;
  // A private connection: the shared one of g_bus_get ends the whole
  // process when the bus goes away.
  GError* raw_error = nullptr;
  std::unique_ptr<gchar, GFree> address(
      g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
  std::unique_ptr<GError, GErrorFree> error(raw_error);
  if (!address) return false;
  // GLib requires the error pointer to be null before a call, so it is cleared each time after
  // `error` has taken over the previous one.
  raw_error = nullptr;
  std::unique_ptr<GDBusConnection, GObjectUnref> bus(g_dbus_connection_new_for_address_sync(
      address.get(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &raw_error));
  error.reset(raw_error);
  if (!bus) return false;
  raw_error = nullptr;
  std::unique_ptr<gchar, GFree> uri(g_filename_to_uri(path.c_str(), nullptr, &raw_error));
  error.reset(raw_error);
  if (!uri) return false;
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", uri.get());
  raw_error = nullptr;
  // Waits at most 5000 ms for the answer. The call takes over the new parameter tuple, and
  // building that tuple uses up `uris`, so neither is freed here.
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &raw_error);
  error.reset(raw_error);
  // Any reply counts as success and its content is not looked at; an absent service or a timeout
  // gives null.
  if (reply == nullptr) return false;
  g_variant_unref(reply);
  return true;
}

}  // namespace

bool ShowFileInFileManager(const std::string& path) {
  if (path.empty()) return false;
  if (AskFileManager(path)) return true;
  const size_t slash = path.rfind('/');
  // The slash is kept: "/tmp/a.zip" gives "/tmp/", and "/a.zip" gives "/" instead of an empty
  // name. A bare file name means the current folder.
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  return OpenAddress(folder) == 0;
}

}  // namespace platform
