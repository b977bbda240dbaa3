// Child processes: starting a program with a Windows-style command line,
// waiting for it with a time limit, detached starts, and handing an address
// or a file to the desktop. No shell is ever involved: every start takes an
// argument vector, so no text from outside can become a command.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Splits a command line into arguments the way Windows programs receive them
// (CommandLineToArgvW): the first argument ends at the closing quote when it
// starts with one, else at the first blank, and takes backslashes literally;
// in the others, 2n backslashes before a quote give n backslashes and open or
// close quoting, 2n+1 give n backslashes and a literal quote, and a quote
// right after a closing quote is literal. An empty or blank line gives no
// arguments.
std::vector<std::string> SplitWindowsCommandLine(std::string_view command_line);

// The Windows error code of the same meaning as an errno value (ENOENT 2,
// ENOTDIR 3, EACCES/EPERM 5, ENOMEM 8, ETXTBSY 32, ENOEXEC 193, E2BIG 206);
// any other value is returned unchanged.
uint32_t WindowsErrorFromErrno(int error);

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

// Starts a program with the downloader's environment. Only the standard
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

// The desktop user the downloader works for: the invoking user when it runs
// as root through sudo or pkexec (SUDO_UID / PKEXEC_UID), else nothing.
std::optional<uint32_t> DesktopUserId();

// Opens an address with the desktop's handler ("xdg-open ADDRESS"),
// detached. 0 when the handler was started, else its Windows error code.
uint32_t OpenAddress(const std::string& address);

// Shows a file selected in the file manager (the desktop's FileManager1
// service), falling back to opening its folder. True when either was
// started.
bool ShowFileInFileManager(const std::string& path);

}  // namespace platform
