// Child processes: starting a program (also with a Windows-style command
// line), waiting for it with a time limit, and detached starts. No shell is
// ever involved: every start takes an argument vector, so no text from
// outside can become a command.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A started child. Waiting is bounded; a child that is never waited for (the
// handle is dropped or Detach()ed) is reaped in the background when it ends,
// so no zombie remains.
class Process {
 public:
  enum class WaitResult { Finished, TimedOut, Failed };

  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  int pid() const { return pid_; }

  // Waits up to `limit` for the child to end. Finished also when it had
  // ended before; Failed only when the handle is empty.
  WaitResult Wait(std::chrono::milliseconds limit);
  // True while the child has not ended.
  bool IsRunning();
  // The exit status once Finished: the exit code, or 128 + signal number
  // when a signal ended it (as a shell reports it).
  std::optional<int> ExitCode() const { return exit_code_; }
  // Ends the child at once (SIGKILL). False when it had already ended.
  bool Kill();
  // Lets the child run on without this handle; it is reaped when it ends.
  void Detach();

 private:
  friend struct ProcessAccess;
  Process(int pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
  void Release();

  int pid_ = -1;
  int pidfd_ = -1;
  std::optional<int> exit_code_;
};

struct SpawnRequest {
  // The program to run. Without "/" it is looked up in PATH only when
  // `search_path` is set. A relative path is taken from the working folder
  // (the child changes there first); callers pass full paths.
  std::string application;
  // The arguments after argv[0] (argv[0] is always `application`).
  std::vector<std::string> arguments;
  // Empty: the caller's current folder.
  std::string working_folder;
  bool search_path = false;
  // A new session (setsid): the child does not end with the downloader's
  // terminal or process group.
  bool new_session = false;
  // When running as root on behalf of a desktop user (SUDO_UID or
  // PKEXEC_UID set), start the child as that user with its own HOME, USER
  // and LOGNAME. Otherwise ignored.
  bool as_desktop_user = false;
};

struct SpawnResult {
  std::optional<Process> process;
  // 0 on success, else the Windows code of the failure (2 for a missing
  // program or working folder, 5 for one that may not be run...).
  uint32_t error = 0;
};

// The environment a child of root gets (every start as root that is not
// handed to the desktop user): a fixed system PATH, USER and LOGNAME root;
// HOME, TMPDIR and XDG_*_HOME only when they name folders that are root's
// along their whole path (HOME is root's home from the password database
// otherwise), DOWNLOADER_CONF only when root would use that file itself; no
// LD_* variables and no proxy variables that carry credentials
// (user:password@). The rest of `from` passes unchanged.
inline constexpr const char* kRootChildPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
std::vector<std::string> RootChildEnvironment(char* const* from);

// Starts a program with the downloader's environment (as root: the one
// RootChildEnvironment gives). Only the standard
// input, output and error are passed on; no other open file reaches the
// child.
SpawnResult Spawn(const SpawnRequest& request);

// How children are started where the C library cannot close descriptors
// in posix_spawn (before glibc 2.34): fork and exec, with every descriptor
// from 3 up marked close-on-exec by the kernel's close_range, else from the
// list in /proc/self/fd, else number by number. Tests choose one to run the
// fallback on any system; kNone (the default) is the normal choice.
enum class SpawnFallback { kNone, kCloseRange, kProcSelfFd, kEveryNumber };
void SetSpawnFallbackForTesting(SpawnFallback method);

// Starts `application` with a Windows-style command line: the line is split
// by SplitWindowsCommandLine and its first argument replaced by
// `application`.
SpawnResult SpawnCommandLine(const std::string& application, std::string_view command_line,
                             const std::string& working_folder);

}  // namespace platform
