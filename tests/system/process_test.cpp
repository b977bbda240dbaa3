/*
 * Exercises the process layer against real children: command-line splitting, error codes, starting
 * and waiting, the choice of the desktop user, and opening addresses and folders. A typical start
 * test sets environment variables, spawns the probe, waits through the returned handle and then
 * reads the report the probe wrote. The variables steer both the probe and the user it runs as, so
 * they must be set before the start. The start tests repeat for each way of spawning, which must
 * all behave alike.
 */
#include "platform/desktop_user.h"
#include "platform/file_manager.h"
#include "platform/open_address.h"
#include "platform/process.h"
#include "platform/windows_command_line.h"
#include "platform/windows_error.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "system_test_support.h"
#include "test_support.h"

namespace {

using namespace std::chrono_literals;
using platform::Process;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using system_test::ProbeReport;
using system_test::ReadProbe;

TEST(SplitWindowsCommandLine, FollowsTheWindowsRules) {
  struct Case {
    const char* line;
    std::vector<std::string> args;
  };
  // Backslashes count only in front of a quote: each pair gives one backslash, and an odd one left
  // over makes the quote literal. So a\\"b c" becomes a\b c, with the quote opening a group, while
  // a\\\"b becomes a\"b. Inside quotes a doubled quote gives one quote, an empty pair of quotes
  // still makes an argument, and an unclosed quote runs to the end of the line.
  const Case cases[] = {
      {"", {}},
      {"   \t ", {}},
      {"prog", {"prog"}},
      {"\"C:\\Program Files\\a.exe\" x", {"C:\\Program Files\\a.exe", "x"}},
      // The program name takes backslashes and a quote in its middle as they are.
      {"C:\\dir\\\"odd x", {"C:\\dir\\\"odd", "x"}},
      {"p a  b\tc", {"p", "a", "b", "c"}},
      {"p \"a b\" c", {"p", "a b", "c"}},
      {"p a\\\\b", {"p", "a\\\\b"}},
      {"p a\\\"b", {"p", "a\"b"}},
      {"p a\\\\\"b c\" d", {"p", "a\\b c", "d"}},
      {"p a\\\\\\\"b", {"p", "a\\\"b"}},
      {"p \"a\\\\\"", {"p", "a\\"}},
      {"p \"\"", {"p", ""}},
      {"p \"\" x", {"p", "", "x"}},
      {"p \"a\"\"b\"", {"p", "a\"b"}},
      {"p \"\"\"", {"p", "\""}},
      {"p \"a b", {"p", "a b"}},
      {"p a\"b c\"d", {"p", "ab cd"}},
      {"p trailing\\", {"p", "trailing\\"}},
      {"\"unclosed program", {"unclosed program"}},
      {"  p  x  ", {"p", "x"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::SplitWindowsCommandLine(c.line), c.args) << c.line;
  }
}

TEST(WindowsErrorFromErrno, MapsTheKnownCodesAndKeepsTheRest) {
  // EACCES and EPERM share code 5, so the mapping cannot be turned back. EIO and ELOOP stand for
  // numbers without an entry, which come back unchanged.
  const std::pair<int, uint32_t> cases[] = {
      {ENOENT, 2},  {ENOTDIR, 3},   {EACCES, 5}, {EPERM, 5},   {ENOMEM, 8},
      {ETXTBSY, 32}, {ENOEXEC, 193}, {E2BIG, 206}, {EIO, EIO}, {ELOOP, ELOOP},
  };
  for (const auto& [error, code] : cases) {
    EXPECT_EQ(platform::WindowsErrorFromErrno(error), code) << error;
  }
}

// Every start runs both ways: posix_spawn where the C library closes the
// descriptors itself, and the fork-and-exec fallback with each of its ways
// to close them (the one taken on older C libraries).
class Spawn : public testing::TestWithParam<platform::SpawnFallback> {
 protected:
  // The route is a setting of the whole process. TearDown puts it back even after a failed
  // assertion, since later tests would otherwise run on the wrong route.
  void SetUp() override { platform::SetSpawnFallbackForTesting(GetParam()); }
  void TearDown() override { platform::SetSpawnFallbackForTesting(platform::SpawnFallback::kNone); }
};

// Each TEST_P below runs once per value, and the function at the end supplies the readable part of
// the test name, which must be unique and free of punctuation.
INSTANTIATE_TEST_SUITE_P(Routes, Spawn,
                         testing::Values(platform::SpawnFallback::kNone,
                                         platform::SpawnFallback::kCloseRange,
                                         platform::SpawnFallback::kProcSelfFd,
                                         platform::SpawnFallback::kEveryNumber),
                         [](const testing::TestParamInfo<platform::SpawnFallback>& info) {
                           switch (info.param) {
                             case platform::SpawnFallback::kNone: return "PosixSpawn";
                             case platform::SpawnFallback::kCloseRange: return "ForkCloseRange";
                             case platform::SpawnFallback::kProcSelfFd: return "ForkProcSelfFd";
                             case platform::SpawnFallback::kEveryNumber: return "ForkEveryNumber";
                           }
                           // Reached only by a value outside the cases above; it keeps the
                           // function from ending without a result.
                           return "Unknown";
                         });

TEST_P(Spawn, MissingProgramOrFolderGivesTheFileNotFoundCode) {
  TempDir dir;
  platform::SpawnRequest missing;
  missing.application = dir.File("no-such-program");
  // With the fallback routes it is the forked child that finds the program missing, so its error
  // has to travel back before Spawn can report it. A failed start leaves no process and a code.
  auto result = platform::Spawn(missing);
  EXPECT_FALSE(result.process);
  EXPECT_EQ(result.error, 2u);

  platform::SpawnRequest bad_folder;
  // The program exists this time, so the code can only come from the folder.
  bad_folder.application = CHILD_PROBE;
  bad_folder.working_folder = dir.File("no-such-folder");
  result = platform::Spawn(bad_folder);
  EXPECT_FALSE(result.process);
  EXPECT_EQ(result.error, 2u);
}

TEST_P(Spawn, FileThatMayNotRunGivesAccessDenied) {
  TempDir dir;
  testing_support::WriteFile(dir.File("data"), "not a program");
  ::chmod(dir.File("data").c_str(), 0644);
  platform::SpawnRequest request;
  request.application = dir.File("data");
  // Without an execute bit the system answers EACCES, which maps to 5.
  auto result = platform::Spawn(request);
  EXPECT_FALSE(result.process);
  EXPECT_EQ(result.error, 5u);
}

TEST_P(Spawn, RunsInTheWorkingFolderWithTheSplitArguments) {
  TempDir dir;
  ScopedEnv out("PROBE_OUT", dir.File("probe.txt"));
  auto result = platform::SpawnCommandLine(
      CHILD_PROBE, "\"C:\\ignored\\name.exe\" plain \"with blank\" back\\\\slash q\\\"uote \"end\\\\\"",
      dir.path());
  ASSERT_TRUE(result.process) << result.error;
  EXPECT_EQ(result.process->Wait(10s), Process::WaitResult::Finished);
  EXPECT_EQ(result.process->ExitCode(), 0);
  const ProbeReport report = ReadProbe(dir.File("probe.txt"));
  EXPECT_EQ(report.args,
            (std::vector<std::string>{"plain", "with blank", "back\\\\slash", "q\"uote", "end\\"}));
  // The child reports its folder with symbolic links resolved, so the expected path has to be
  // resolved as well.
  EXPECT_EQ(report.value("cwd"), std::filesystem::canonical(dir.path()).string());
}

TEST_P(Spawn, PassesOnlyTheStandardDescriptors) {
  TempDir dir;
  // A descriptor opened without close-on-exec, as a careless library might.
  const int leaky = ::open(dir.path().c_str(), O_RDONLY);
  // A number below 3 would be one of the standard descriptors, which the child is meant to keep,
  // and the test would prove nothing.
  ASSERT_GE(leaky, 3);
  // And one far up, beyond a short scan of low numbers.
  const int high = ::fcntl(leaky, F_DUPFD, 700);
  // F_DUPFD gives the lowest free number from 700 up and leaves close-on-exec off. It fails when
  // the descriptor limit is lower, so this is checked first.
  ASSERT_GE(high, 700);
  ScopedEnv out("PROBE_OUT", dir.File("probe.txt"));
  platform::SpawnRequest request;
  request.application = CHILD_PROBE;
  // Both descriptors must still be open at this moment; they are closed only once the child has
  // started.
  auto result = platform::Spawn(request);
  ::close(leaky);
  ::close(high);
  ASSERT_TRUE(result.process);
  EXPECT_EQ(result.process->Wait(10s), Process::WaitResult::Finished);
  EXPECT_EQ(ReadProbe(dir.File("probe.txt")).value("fds"), "0 1 2");
}

TEST_P(Spawn, WaitIsBoundedAndReportsTheExitStatus) {
  TempDir dir;
  // The child sleeps for 20 seconds, so the wait of 100 ms has to run out. The 5 second bound
  // leaves room for a slow machine and still catches a wait that lasts as long as the child.
  ScopedEnv sleep_ms("PROBE_SLEEP_MS", "20000");
  platform::SpawnRequest request;
  request.application = CHILD_PROBE;
  auto result = platform::Spawn(request);
  ASSERT_TRUE(result.process);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(result.process->Wait(100ms), Process::WaitResult::TimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // Running out of time changes nothing about the child: it goes on, has no exit code yet and can
  // still be killed.
  EXPECT_TRUE(result.process->IsRunning());
  EXPECT_FALSE(result.process->ExitCode());
  EXPECT_TRUE(result.process->Kill());
  EXPECT_EQ(result.process->Wait(10s), Process::WaitResult::Finished);
  // An end by signal is given the way shells give it, 128 plus the signal number, here 128 + 9 =
  // 137.
  EXPECT_EQ(result.process->ExitCode(), 128 + SIGKILL);
  EXPECT_FALSE(result.process->IsRunning());
  // Once the child has been collected its number may belong to another process, so Kill must
  // refuse and send nothing.
  EXPECT_FALSE(result.process->Kill());
}

TEST_P(Spawn, ExitCodeOfANormalEnd) {
  ScopedEnv code("PROBE_EXIT", "7");
  platform::SpawnRequest request;
  request.application = CHILD_PROBE;
  auto result = platform::Spawn(request);
  ASSERT_TRUE(result.process);
  // Any limit, however long, ends with the child.
  EXPECT_EQ(result.process->Wait(std::chrono::milliseconds::max()), Process::WaitResult::Finished);
  // The limit above is the largest the type can hold, so a deadline made by simply adding it to
  // the current time would overflow.
  EXPECT_EQ(result.process->ExitCode(), 7);
  // The end is remembered in the handle, so waiting again needs no time and gives the same answer.
  EXPECT_EQ(result.process->Wait(0ms), Process::WaitResult::Finished);
}

// True when /proc shows the process no longer (a zombie still shows).
bool Gone(int pid) {
  // A missing entry therefore proves that the child was collected, not merely that it ended.
  return !std::filesystem::exists("/proc/" + std::to_string(pid));
}

TEST_P(Spawn, ChildrenNobodyWaitsForAreReaped) {
  std::vector<int> pids;
  {
    platform::SpawnRequest request;
    request.application = CHILD_PROBE;
    for (int i = 0; i < 3; ++i) {
      auto result = platform::Spawn(request);
      ASSERT_TRUE(result.process);
      pids.push_back(result.process->pid());
      // The first child is let go explicitly and the other two by losing their handles; both ways
      // must lead to the same clean-up.
      if (i == 0) result.process->Detach();
    }  // the others' handles are dropped here
  }
  for (int pid : pids) {
    // The moment of collection is not known, so each child is polled with its own limit of 10
    // seconds, and the check after the loop decides.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!Gone(pid) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(Gone(pid)) << pid;
  }
}

TEST_P(Spawn, NewSessionDetachesTheChild) {
  TempDir dir;
  ScopedEnv out("PROBE_OUT", dir.File("probe.txt"));
  // With neither variable set there is no other user to change to, so the request for the desktop
  // user leaves the user id as it is, even for root.
  ScopedEnv sudo("SUDO_UID", std::nullopt);
  ScopedEnv pkexec("PKEXEC_UID", std::nullopt);
  platform::SpawnRequest request;
  request.application = CHILD_PROBE;
  request.new_session = true;
  request.as_desktop_user = true;
  auto result = platform::Spawn(request);
  ASSERT_TRUE(result.process);
  EXPECT_EQ(result.process->Wait(10s), Process::WaitResult::Finished);
  const ProbeReport report = ReadProbe(dir.File("probe.txt"));
  EXPECT_EQ(report.value("session_leader"), "1");
  EXPECT_EQ(report.value("uid"), std::to_string(::getuid()));
}

TEST(DesktopUserId, ComesFromSudoOrPkexecOnlyForRoot) {
  ScopedEnv sudo("SUDO_UID", "1234");
  ScopedEnv pkexec("PKEXEC_UID", std::nullopt);
  // Anyone can set these variables, so they count only when the process has root's rights to give
  // up.
  if (::geteuid() != 0) {
    EXPECT_FALSE(platform::DesktopUserId());
    return;
  }
  EXPECT_EQ(platform::DesktopUserId(), 1234u);
  {
    // The inner values hide the outer ones for this block only; afterwards SUDO_UID is 1234 again.
    ScopedEnv no_sudo("SUDO_UID", std::nullopt);
    ScopedEnv via_pkexec("PKEXEC_UID", "4321");
    EXPECT_EQ(platform::DesktopUserId(), 4321u);
  }
  // Refused are root itself, an empty value, trailing letters, a sign, and a number above
  // 4294967295, the largest 32-bit id. PKEXEC_UID is unset here, so nothing else can supply an
  // answer.
  for (const char* bad : {"0", "", "12x", "-5", "99999999999"}) {
    ScopedEnv bad_sudo("SUDO_UID", bad);
    EXPECT_FALSE(platform::DesktopUserId()) << bad;
  }
}

TEST_P(Spawn, AsDesktopUserWhenRootForAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to change the user";
  TempDir dir;
  ::chmod(dir.path().c_str(), 0777);
  // The folder is open to everyone because the child writes its report as user 65534.
  ScopedEnv out("PROBE_OUT", dir.File("probe.txt"));
  ScopedEnv sudo("SUDO_UID", "65534");
  platform::SpawnRequest request;
  request.application = CHILD_PROBE;
  request.arguments = {"one arg"};
  request.new_session = true;
  request.as_desktop_user = true;
  request.working_folder = dir.path();
  auto result = platform::Spawn(request);
  ASSERT_TRUE(result.process) << result.error;
  EXPECT_EQ(result.process->Wait(10s), Process::WaitResult::Finished);
  const ProbeReport report = ReadProbe(dir.File("probe.txt"));
  EXPECT_EQ(report.value("uid"), "65534");
  EXPECT_EQ(report.value("session_leader"), "1");
  // The home must be the new user's and not the one inherited from root; this value relies on the
  // account entry for 65534 on the test machine.
  EXPECT_EQ(report.value("home"), "/nonexistent");
  EXPECT_EQ(report.value("fds"), "0 1 2");
  EXPECT_EQ(report.args, std::vector<std::string>{"one arg"});

  // The rest of the request stays the same, so this failure occurs with the change of user in
  // force and must still come back as the plain code 2.
  request.application = dir.File("missing");
  result = platform::Spawn(request);
  EXPECT_FALSE(result.process);
  EXPECT_EQ(result.error, 2u);
}

TEST_P(Spawn, AnUnknownDesktopUserIsNeverReplacedByRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act for another user";
  // This number fits in 32 bits and so passes as an id, but no account is expected to have it.
  // Falling back to the current user would run the program as root, so the start has to fail.
  ScopedEnv sudo("SUDO_UID", "3999999999");
  platform::SpawnRequest request;
  request.application = CHILD_PROBE;
  request.as_desktop_user = true;
  auto result = platform::Spawn(request);
  EXPECT_FALSE(result.process);
  EXPECT_EQ(result.error, 1332u);  // ERROR_NONE_MAPPED
}

TEST(OpenAddress, StartsTheDesktopHandlerWithTheAddressAsOneArgument) {
  TempDir dir;
  const system_test::FakeOpener opener(dir);
  // The blank, the quotes and the $(...) would be split or run by a shell. Arriving unchanged as a
  // single argument shows that none took part.
  const std::string address = "https://example.test/a b;$(touch x)&c=\"d\"";
  EXPECT_EQ(platform::OpenAddress(address), 0u);
  const ProbeReport report = ReadProbe(opener.report());
  EXPECT_EQ(report.args, std::vector<std::string>{address});
}

TEST(OpenAddress, MissingHandlerGivesItsCode) {
  TempDir dir;
  // The search path holds only an empty folder, so no handler can be found.
  ScopedEnv path("PATH", dir.path());
  EXPECT_EQ(platform::OpenAddress("https://example.test/"), 2u);
}

TEST(ShowFileInFileManager, WithoutAFileManagerServiceOpensTheFolder) {
  TempDir dir;
  const system_test::FakeOpener opener(dir);
  // No socket exists at this path, so the connection fails and the opener gets the folder, with a
  // slash at its end, and not the file.
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir.File("no-bus"));
  EXPECT_TRUE(platform::ShowFileInFileManager(dir.File("package.bin")));
  EXPECT_EQ(ReadProbe(opener.report()).args, std::vector<std::string>{dir.path() + "/"});
}

TEST(ShowFileInFileManager, AsksTheFileManagerServiceOnTheSessionBus) {
  TempDir dir;
  const system_test::FakeOpener opener(dir);
  // The bus has to run before the file manager can join it, and the variable is set last so that
  // the call under test reaches this bus and not the user's own.
  system_test::PrivateSessionBus bus(dir);
  ASSERT_TRUE(bus.ok());
  system_test::FakeFileManager manager(bus.address());
  ASSERT_TRUE(manager.ok());
  ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.address());
  ScopedEnv sudo("SUDO_UID", std::nullopt);
  ScopedEnv pkexec("PKEXEC_UID", std::nullopt);
  EXPECT_TRUE(platform::ShowFileInFileManager(dir.File("my package.bin")));
  // The path becomes a file address, in which the blank is written as %20.
  EXPECT_EQ(manager.shown(), std::vector<std::string>{"file://" + dir.path() + "/my%20package.bin"});
  // The service accepted the request, so the folder must not be opened a second time through the
  // opener.
  EXPECT_FALSE(std::filesystem::exists(opener.report()));
}

}  // namespace
