/*
 * Starts installed programs from command lines and records a program in the firewall list, then
 * checks what really happened. The launch tests copy a probe into a temporary folder and start it
 * directly (second argument 1) or detached (0). The started copy leaves a report in the file
 * PROBE_OUT names, which is compared together with captured log lines and recorded error reports.
 * The firewall tests keep the registry in a temporary folder, so they can read the stored entry
 * back beside the printed output.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "FuntionImpl/installed_product/firewall.h"
#include "FuntionImpl/installed_product/product_launch.h"
#include "engine_test_support.h"
#include "system_test_support.h"
#include "test_support.h"

namespace {

using system_test::ReadProbe;
using testing_support::ScopedEnv;
using testing_support::ScopedSettings;
using testing_support::TempDir;

// The probe installed as a product, in a folder whose name has a blank.
std::string InstallProduct(const TempDir& dir) {
  // The blank makes every start through this helper depend on correct quoting, and the folder is
  // also the working folder the tests expect.
  const std::string folder = dir.File("Veltra Studio");
  std::filesystem::create_directories(folder);
  const std::string exe = folder + "/veltra";
  std::filesystem::copy_file(CHILD_PROBE, exe);
  ::chmod(exe.c_str(), 0755);
  return exe;
}

// Checks the category of each matching report on the way, so callers need only compare labels. An
// empty list means that no failed start was reported.
std::vector<std::string> Labels(const engine_test::ReportRecorder& recorder) {
  std::vector<std::string> labels;
  for (const auto& e : recorder.WithAction("StartWindowError")) {
    EXPECT_EQ(e.category, "Other");
    labels.push_back(e.label);
  }
  return labels;
}

// The order of the members matters: dir_ comes first because the constructor takes the probe's
// path from it, and being destroyed last it outlives the variable that names a file in it.
class LaunchTest : public ::testing::Test {
 protected:
  LaunchTest() : out_("PROBE_OUT", dir_.File("probe.txt")) {}
  TempDir dir_;
  ScopedEnv out_;
  // Both variables are cleared so that a test run under sudo or pkexec does not start the child as
  // the calling user.
  ScopedEnv sudo_{"SUDO_UID", std::nullopt};
  ScopedEnv pkexec_{"PKEXEC_UID", std::nullopt};
  engine_test::LogCapture log_;
  engine_test::ReportRecorder reports_;
};

TEST_F(LaunchTest, DirectStartRunsInTheProductsFolder) {
  const std::string exe = InstallProduct(dir_);
  // The inner quotes hold the path together; without them the program name would end at the blank
  // in the folder's name.
  EXPECT_EQ(StartTargetMainExe("\"" + exe + "\"", 1), 0);
  const auto report = ReadProbe(dir_.File("probe.txt"));
  EXPECT_EQ(report.value("cwd"), dir_.File("Veltra Studio"));
  EXPECT_TRUE(report.args.empty());
  EXPECT_TRUE(Labels(reports_).empty());
  EXPECT_EQ(log_.Count("CreateProcess failed"), 0);
}

TEST_F(LaunchTest, DirectStartPassesArgumentsByTheWindowsRules) {
  const std::string exe = InstallProduct(dir_);
  // Without the C++ escapes the tail reads --open "a b" c\"d. The quotes join a and b into one
  // argument, and the backslash turns the last quote into a plain character, giving c"d.
  EXPECT_EQ(StartTargetMainExe("\"" + exe + "\" --open \"a b\" c\\\"d", 1), 0);
  EXPECT_EQ(ReadProbe(dir_.File("probe.txt")).args,
            (std::vector<std::string>{"--open", "a b", "c\"d"}));
}

TEST_F(LaunchTest, DirectStartOfAMissingProgram) {
  // The folder does not exist either, and the failure shows up in three places: the result, the
  // log line and the label of the report, the last two with code 2.
  EXPECT_EQ(StartTargetMainExe("\"" + dir_.File("gone/veltra") + "\"", 1), -1);
  EXPECT_EQ(log_.Count("CreateProcess failed3 (2)"), 1);
  EXPECT_EQ(Labels(reports_), std::vector<std::string>{"2"});
  // An empty line names no program and ends with the same code, so the count of that log line
  // rises from 1 to 2.
  EXPECT_EQ(StartTargetMainExe("", 1), -1);
  EXPECT_EQ(log_.Count("CreateProcess failed3 (2)"), 2);
}

TEST_F(LaunchTest, DirectStartOfAFileThatMayNotRun) {
  const std::string data = dir_.File("data.exe");
  testing_support::WriteFile(data, "not a program");
  ::chmod(data.c_str(), 0644);
  // The file exists but has no execute bit, which stops even root, so the code is 5 and not the 2
  // of a missing file.
  EXPECT_EQ(StartTargetMainExe("\"" + data + "\"", 1), -1);
  EXPECT_EQ(log_.Count("CreateProcess failed3 (5)"), 1);
  EXPECT_EQ(Labels(reports_), std::vector<std::string>{"5"});
}

TEST_F(LaunchTest, ShellStartIsDetached) {
  const std::string exe = InstallProduct(dir_);
  EXPECT_EQ(StartTargetMainExe("\"" + exe + "\"", 0), 0);
  const auto report = ReadProbe(dir_.File("probe.txt"));
  // Leading its own session means the child no longer shares the session and controlling terminal
  // of the process that started it.
  EXPECT_EQ(report.value("session_leader"), "1");
  EXPECT_EQ(report.value("cwd"), dir_.File("Veltra Studio"));
  EXPECT_EQ(log_.Count("CreateProcess failed"), 0);
}

TEST_F(LaunchTest, ShellStartRunsAsTheDesktopUserWhenElevated) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to change the user";
  ::chmod(dir_.path().c_str(), 0777);
  // The folder was opened to everyone first because the child runs as user 65534 and has to create
  // probe.txt in it.
  const std::string exe = InstallProduct(dir_);
  ScopedEnv sudo("SUDO_UID", "65534");
  EXPECT_EQ(StartTargetMainExe("\"" + exe + "\"", 0), 0);
  EXPECT_EQ(ReadProbe(dir_.File("probe.txt")).value("uid"), "65534");
}

TEST_F(LaunchTest, ShellStartOfAMissingProgramStopsBeforeTheShell) {
  // The opener would leave a report if it were started, so the missing file below shows that this
  // route was not tried.
  const system_test::FakeOpener opener(dir_);
  EXPECT_EQ(StartTargetMainExe("\"" + dir_.File("gone/veltra") + "\"", 0), -1);
  EXPECT_EQ(log_.Count(" CreateProcess failed1 (2)"), 1);
  EXPECT_EQ(Labels(reports_), std::vector<std::string>{"2"});
  EXPECT_FALSE(std::filesystem::exists(opener.report()));
  // A lone quote opens a program name that stays empty, which fails at the same step with the same
  // code.
  EXPECT_EQ(StartTargetMainExe("\"", 0), -1);
  EXPECT_EQ(log_.Count(" CreateProcess failed1 (2)"), 2);
}

TEST_F(LaunchTest, ShellStartFailureAfterTheCheck) {
  const std::string data = dir_.File("data.exe");
  testing_support::WriteFile(data, "not a program");
  ::chmod(data.c_str(), 0644);
  // The file is there, so the first check lets it through and the start itself fails: the log says
  // failed2 with code 5, where a missing program gives failed1 with code 2.
  EXPECT_EQ(StartTargetMainExe("\"" + data + "\"", 0), -1);
  EXPECT_EQ(log_.Count(" CreateProcess failed2 (5)"), 1);
  EXPECT_EQ(Labels(reports_), std::vector<std::string>{"5"});
}

// Here too the folder is declared before the settings that point into it.
class FirewallTest : public ::testing::Test {
 protected:
  FirewallTest() : settings_(testing_support::RegistryIn(registry_.path())) {}
  // The two placeholders tell a missing key from a missing value, so a failed comparison shows how
  // far the lookup came.
  std::string Entry(const std::string& path) {
    auto key = platform::RegistryKey::Open(platform::RegistryHive::LocalMachine, kFirewallListKey);
    return key ? key->ReadString(path).value_or("<none>") : "<no key>";
  }
  // Runs AuthorizeInFirewall and gives its result and standard output.
  std::pair<int, std::string> Authorize(const std::string& path) {
    ::testing::internal::CaptureStdout();
    // The capture must be ended by fetching its text before another can begin, so tests that
    // capture for themselves may not do so around this helper.
    const int result = AuthorizeInFirewall(path);
    return {result, ::testing::internal::GetCapturedStdout()};
  }
  TempDir registry_;
  ScopedSettings settings_;
};

TEST_F(FirewallTest, FirstRunAddsTheEntrySecondRunFindsItEnabled) {
  const std::string exe = "/opt/downloader/downloader";
  auto [first, first_out] = Authorize(exe);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(first_out, "Authorized application /opt/downloader/downloader is now enabled in the firewall.\n");
  EXPECT_EQ(Entry(exe), "/opt/downloader/downloader:*:Enabled:Glimmerbay_steup1.0.0.1");
  // The second run finds the entry and leaves it alone; only the word "now" in the output tells
  // adding from finding.
  auto [second, second_out] = Authorize(exe);
  EXPECT_EQ(second, 0);
  EXPECT_EQ(second_out, "Authorized application /opt/downloader/downloader is enabled in the firewall.\n");
  EXPECT_EQ(Entry(exe), "/opt/downloader/downloader:*:Enabled:Glimmerbay_steup1.0.0.1");
}

TEST_F(FirewallTest, TheEntryCarriesTheMakersName) {
  const std::string exe = "/opt/acme/downloader";
  ::testing::internal::CaptureStdout();
  // The optional second argument becomes the last field of the entry, in place of the default name
  // seen in the other tests.
  EXPECT_EQ(AuthorizeInFirewall(exe, "Acme Notes setup"), 0);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(Entry(exe), "/opt/acme/downloader:*:Enabled:Acme Notes setup");
}

TEST_F(FirewallTest, ADisabledEntryIsAddedAgainEnabled) {
  const std::string exe = "/opt/downloader/downloader";
  auto key = platform::RegistryKey::Create(platform::RegistryHive::LocalMachine, kFirewallListKey);
  // The seeded entry differs in state and in name. Both are new afterwards, because the entry is
  // written whole and not just switched on.
  ASSERT_TRUE(key && key->WriteString(exe, exe + ":*:Disabled:Old name"));
  auto [result, out] = Authorize(exe);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(out,
            "Authorized application /opt/downloader/downloader is disabled in the firewall.\n"
            "Authorized application /opt/downloader/downloader is now enabled in the firewall.\n");
  EXPECT_EQ(Entry(exe), exe + ":*:Enabled:Glimmerbay_steup1.0.0.1");
}

TEST_F(FirewallTest, OddEntriesAndArguments) {
  auto key = platform::RegistryKey::Create(platform::RegistryHive::LocalMachine, kFirewallListKey);
  // This text has no enabled or disabled field to read. The run stops there without adding an
  // entry, so the value survives, and the result is still 0.
  ASSERT_TRUE(key && key->WriteString("/opt/odd", "garbage"));
  auto [odd, odd_out] = Authorize("/opt/odd");
  EXPECT_EQ(odd, 0);
  EXPECT_EQ(odd_out, "get_Enabled failed: 0x8000ffff\nWindowsFirewallAppIsEnabled failed: 0x8000ffff\n");
  EXPECT_EQ(Entry("/opt/odd"), "garbage");

  auto [relative, relative_out] = Authorize("downloader");
  EXPECT_EQ(relative, 0);
  EXPECT_EQ(relative_out, "put_ProcessImageFileName failed: 0x80070057\n");

  std::optional<FirewallProfile> profile;
  // The profile is dereferenced below, so the test cannot go on unless this call has filled it.
  ASSERT_EQ(WindowsFirewallInitialize(profile), kFirewallOk);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(WindowsFirewallAddApp(*profile, "/opt/other", ""), kFirewallOutOfMemory);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "SysAllocString failed: 0x8007000e\n");
  // Starting from true proves that the call itself writes false. A program without an entry counts
  // as not enabled, with no error and no output.
  bool enabled = true;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(WindowsFirewallAppIsEnabled(*profile, "/opt/none", enabled), kFirewallOk);
  EXPECT_FALSE(enabled);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST_F(FirewallTest, WithoutAStoreThereIsNoFirewall) {
  // A plain file stands where the registry needs a folder, so no store can be opened beneath it.
  // Unlike the odd entries above, this failure reaches the caller as -1.
  const std::string blocked = registry_.File("blocked");
  testing_support::WriteFile(blocked, "not a folder");
  ScopedSettings broken(testing_support::RegistryIn(blocked));
  auto [result, out] = Authorize("/opt/downloader/downloader");
  EXPECT_EQ(result, -1);
  EXPECT_EQ(out, "CoCreateInstance failed: 0x80040154\nWindowsFirewallInitialize failed: 0x80040154\n");
}

}  // namespace
