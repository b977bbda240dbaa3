// The silent run of the setup package (the real demo package as a child
// process) and the language recorded for the installed product.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <regex>

#include "Common/install_ui_mainwnd/InstallUIMainWnd.h"
#include "install_fixture.h"
#include "platform/process_list.h"
#include "platform/registry.h"
#include "platform/windows_command_line.h"
#include "toolkit/control.h"
#include "toolkit/ui_loop.h"

namespace {

using install_test::InstallWindowTest;
using platform::RegistryHive;
using platform::RegistryKey;

// The language test creates one of these parents before a row runs, and the product's key is then
// expected below it. The second is spelled WOW6432Node here and Wow6432Node in the expected keys,
// so that test also relies on key names matching without regard to case.
constexpr const char* kUninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr const char* kUninstallWow = "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// The two codes differ for Japanese. The switch's code depends on the downloader as well: index 1
// gives "jp" for 117, 118 and 125 but "ja" for 121 and 192. The registry's code takes the index
// alone and is "ja" in all five rows. The indexes 20 and -1 show the fallback to English for both.
TEST(InstallerLanguage, CodesForTheSwitchAndForTheRegistry) {
  const struct {
    int index;
    int downloader_id;
    const char* switch_code;
    const char* registry_code;
  } cases[] = {
      {0, 192, "en", "en"},     {1, 118, "jp", "ja"},   {1, 117, "jp", "ja"},   {1, 125, "jp", "ja"},
      {1, 121, "ja", "ja"},     {1, 192, "ja", "ja"},   {2, 192, "zhcn", "zhcn"}, {10, 192, "zhtw", "zhtw"},
      {17, 192, "my", "my"},    {18, 192, "se", "se"},  {19, 192, "cz", "cz"},  {20, 118, "en", "en"},
      {-1, 118, "en", "en"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(InstallFlow::InstallerLanguageCode(c.index, c.downloader_id), c.switch_code)
        << c.index << " " << c.downloader_id;
    EXPECT_EQ(InstallFlow::RegistryLanguageCode(c.index), c.registry_code) << c.index;
  }
}

TEST(InstallerLogFileName, NameAndLocalTime) {
  // tm counts years from 1900 and months from 0, so January 2026 is 126 and 0. The single digits
  // are chosen to show the padding: 5 January, 07:03:09 becomes 20260105070309, always 14 digits,
  // which the quick installer's test below looks for.
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 0;
  t.tm_mday = 5;
  t.tm_hour = 7;
  t.tm_min = 3;
  t.tm_sec = 9;
  EXPECT_EQ(InstallFlow::InstallerLogFileName("MorvenneClipforge", t), "MorvenneClipforge_Setup_20260105070309.log");
}

// The argument and the reports go together. Site 118 reports that it looked for an id, and reports
// a write only when the name gave one; with "downloader" the argument is the word "null". Site 127
// gives "null" without a report of either kind.
TEST(TrackingArgument, SiteAndOwnFileName) {
  const struct {
    int site;
    const char* own_name;
    const char* argument;
    size_t get_events;
    size_t write_events;
  } cases[] = {
      {118, "MorvenneClipforge_Setup.exe", "MorvenneClipforge_Setup.exe", 1, 1},
      {118, "downloader", "null", 1, 0},
      {127, "MorvenneClipforge_Setup.exe", "null", 0, 0},
  };
  for (const auto& c : cases) {
    // A recorder for each row keeps the counts from adding up across rows.
    ReportRecorder reports;
    EXPECT_EQ(InstallFlow::TrackingArgument(c.site, c.own_name, ProcessInstallReporter()), c.argument);
    EXPECT_EQ(reports.WithAction("SPTrackingGetID").size(), c.get_events) << c.site << c.own_name;
    EXPECT_EQ(reports.WithAction("SPTrackingWriteID").size(), c.write_events) << c.site << c.own_name;
    for (const auto& e : reports.Events()) EXPECT_EQ(e.category, "Other");
  }
}

class InstallerRunTest : public InstallWindowTest {
 protected:
  // gtest calls this after the fixture's constructor, so the window and its seams exist already.
  // The short waits keep a run of many cycles quick; tests that need other times change them
  // again. The package's folder and the target folder both have a blank in their names, so each
  // run also exercises the quoting. The target is not created here: that is the setup's work.
  void SetUp() override {
    ChangeInstallSeams([](InstallSeams& seams) {
      seams.installer_wait = std::chrono::milliseconds(100);
      seams.installer_sleep = std::chrono::milliseconds(20);
    });
    package_ = dir_.File("setup folder/MorvenneClipforge_Setup1.0.0.0.exe");
    install_test::MakeFolder(dir_.File("setup folder"));
    testing_support::WriteFile(package_, testing_support::ReadFile(DEMO_PACKAGE_EXE));
    ::chmod(package_.c_str(), 0755);
    folder_ = dir_.File("opt/Veltra 2/MorvenneClipforge");
  }
  int ShownProgress() {
    // Updates of the bar may still be queued for the UI thread. Without running them first, the
    // value read could be an older one.
    toolkit::RunPending();
    return wnd_.controls().install_progress->Value();
  }

  std::string package_;
  std::string folder_;
};

// Language 4 gives "de", and site 127 gives "null" without regard to the test program's name. The
// calls after the first change one thing at a time and compare the whole line, so a switch that
// moved, vanished or lost its leading blank is noticed.
TEST_F(InstallerRunTest, CommandLineHoldsItsArgumentsInOrder) {
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 11;
  t.tm_mday = 15;
  t.tm_hour = 23;
  t.tm_min = 59;
  t.tm_sec = 58;
  wnd_.SelectLanguage(4);
  wnd_.session().config()->Site_id = 127;
  ASSERT_FALSE(wnd_.retry()) << "a first run";
  EXPECT_EQ(NewFlow().BuildInstallerCommandLine("/opt/Veltra/MorvenneClipforge", std::string("/tmp/"), t),
            " /VERYSILENT /SP- /NORESTART /DIR=\"/opt/Veltra/MorvenneClipforge\" /LANG=de"
            " /LOG=\"/tmp/MorvenneClipforge_Setup_20261215235958.log\" /sptrack null");
  // Without a temporary folder there is nowhere to put the log, so the /LOG switch is dropped as a
  // whole and the others keep their places.
  EXPECT_EQ(NewFlow().BuildInstallerCommandLine("/opt/x", std::nullopt, t),
            " /VERYSILENT /SP- /NORESTART /DIR=\"/opt/x\" /LANG=de /sptrack null");
  // The software's name becomes the start of the log's file name, so this one would climb out of
  // /tmp/.
  wnd_.session().config()->Software_name = "../elsewhere";
  EXPECT_EQ(NewFlow().BuildInstallerCommandLine("/opt/x", std::string("/tmp/"), t),
            " /VERYSILENT /SP- /NORESTART /DIR=\"/opt/x\" /LANG=de /sptrack null")
      << "a log name that would leave the temporary folder is left out";
  wnd_.session().config()->Site_id = 118;
  // Site 118 passes the running program's own file name, here that of the test binary, and it is
  // quoted, unlike the bare word null.
  EXPECT_EQ(NewFlow().BuildInstallerCommandLine("/opt/x", std::nullopt, t),
            " /VERYSILENT /SP- /NORESTART /DIR=\"/opt/x\" /LANG=de /sptrack \"install_tests\"");
}

// Whatever a folder or the downloader's own file name holds, the setup reads
// each value back as one argument: the switches it gets are exactly the
// ones written.
TEST_F(InstallerRunTest, EveryValueReachesTheSetupAsOneArgument) {
  const struct {
    const char* folder;
  } folders[] = {
      {"/opt/Veltra 2/MorvenneClipforge"},
      {"/opt/x\\"},                  // a trailing backslash would make the closing quote literal
      {"/opt/a\\b c\\\\"},
      {"/opt/P /LOG=/tmp/injected.log"},
  };
  // The time is used for the log's name only. These calls pass no log folder, so an empty time
  // will do.
  std::tm t{};
  wnd_.session().config()->Site_id = 127;
  for (const auto& c : folders) {
    const auto args = platform::SplitWindowsCommandLine("\"setup\"" + NewFlow().BuildInstallerCommandLine(c.folder, std::nullopt, t));
    // The eight are the program, /VERYSILENT, /SP-, /NORESTART, /DIR, /LANG, /sptrack and its
    // value, which puts the folder at index 4. If the blank in the last folder ended the argument,
    // its /LOG would arrive as a ninth one, a switch of its own.
    ASSERT_EQ(args.size(), 8u) << c.folder;
    EXPECT_EQ(args[4], std::string("/DIR=") + c.folder);
    EXPECT_EQ(args[5], "/LANG=en") << c.folder;
    EXPECT_EQ(args[7], "null") << c.folder;
  }
  const struct {
    const char* name;
  } names[] = {
      {"Clip_Setup (1) \"\\\" extra\" more"},
      {"Clip_Setup\\"},
      {"Clip_Setup \\\\\"x"},
      {"Clip_Setup.exe"},
  };
  for (const auto& c : names) {
    // The switch after the name is there to be lost: a quote or backslash that escaped its quoting
    // would swallow "/next" or split the name, and the count of four would be off.
    const std::string line = " /sptrack " + platform::QuoteWindowsArgument(c.name) + " /next";
    const auto args = platform::SplitWindowsCommandLine("setup" + line);
    ASSERT_EQ(args.size(), 4u) << c.name;
    EXPECT_EQ(args[2], c.name);
    EXPECT_EQ(args[3], "/next") << c.name;
  }
}

// The wait is raised to five seconds so that the demo package ends within the first one. `cycles`
// counts the waits that ran out, hence 0. No installing stage is announced and no cycle passes, so
// nothing moves the bar from 87, a value within the verification's band.
TEST_F(InstallerRunTest, QuickInstallerFinishesInTheFirstCycle) {
  LogCapture log;
  ReportRecorder reports;
  wnd_.controls().install_progress->SetValue(87);
  ChangeInstallSeams([](InstallSeams& seams) { seams.installer_wait = std::chrono::milliseconds(5000); });
  const auto outcome = NewFlow().RunPackageInstaller(package_, folder_);
  EXPECT_TRUE(outcome.started);
  EXPECT_TRUE(outcome.finished);
  EXPECT_EQ(outcome.cycles, 0);
  EXPECT_EQ(ShownProgress(), 87) << "the progress stays where the verification left it";
  EXPECT_TRUE(install_test::IsExecutable(folder_ + "/VeltraVideoConverter.exe"));
  EXPECT_TRUE(log.Contains(" [Download File Path]: " + package_));
  EXPECT_TRUE(log.Contains(" [Start Install CmdLine]:  /VERYSILENT /SP- /NORESTART /DIR=\"" + folder_ + "\" /LANG=en /LOG=\""));
  ASSERT_EQ(reports.WithAction("5.ProgramInstall").size(), 1u);
  EXPECT_EQ(reports.WithAction("5.ProgramInstall")[0].label, "First");

  // The installer's own log shows each switch as one argument, the folder
  // with its blank in one piece.
  const std::string command = log.Text();
  // The match keeps iterators into the searched string, so the log's text is held in `command` for
  // as long as `m` is used. The path has to be read from the log because its name contains the
  // time of the run.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(command, m, std::regex("/LOG=\"([^\"]+)\"")));
  const std::string installer_log = m[1];
  EXPECT_TRUE(std::regex_match(installer_log, std::regex(".*/downloader/temp/MorvenneClipforge_Setup_\\d{14}\\.log")))
      << installer_log;
  const std::string text = testing_support::ReadFile(installer_log);
  // The demo package writes each argument it received in its own brackets. A folder split at its
  // blank would show as two pairs.
  EXPECT_NE(text.find("Command line: [/VERYSILENT] [/SP-] [/NORESTART] [/DIR=" + folder_ + "] [/LANG=en] [/LOG="),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("[/sptrack] [null]"), std::string::npos) << text;
  EXPECT_NE(text.find("Installation process succeeded."), std::string::npos) << text;
}

// A cycle is a wait of 50 ms and a sleep of 50 ms, so a setup of two seconds takes about 20. That
// is well above the 10 asked for, which leaves room for a slow machine, and enough for the bar to
// climb from 90 and stop at 99. The last step to 100 is not the installer run's to show.
TEST_F(InstallerRunTest, SlowInstallerMovesTheProgressFrom90To99) {
  testing_support::ScopedEnv slow("DEMO_PACKAGE_SECONDS", "2");
  ChangeInstallSeams([](InstallSeams& seams) {
    seams.installer_wait = std::chrono::milliseconds(50);
    seams.installer_sleep = std::chrono::milliseconds(50);
  });
  // As a run does before it starts the installer: the window hears the stage.
  wnd_.OnStage(InstallStage::kInstalling);
  const auto outcome = NewFlow().RunPackageInstaller(package_, folder_);
  EXPECT_TRUE(outcome.finished);
  EXPECT_GT(outcome.cycles, 10);
  EXPECT_EQ(ShownProgress(), 99);
  EXPECT_EQ(wnd_.controls().install_label->Text(), "Installing, please wait... 99% completed");
  EXPECT_TRUE(install_test::IsFile(folder_ + "/VeltraVideoConverter.exe"));
}

// The demo package never ends by itself here, so the cycle limit is what stops the waiting. The
// run still counts as started, and the bar stands at 93, three steps above the 90 where the
// installing band begins.
TEST_F(InstallerRunTest, HangingInstallerTimesOutAfterTheCycleLimitAndKeepsRunning) {
  testing_support::ScopedEnv hang("DEMO_PACKAGE_HANG", "1");
  ChangeInstallSeams([](InstallSeams& seams) {
    seams.installer_cycle_limit = 3;
    seams.installer_wait = std::chrono::milliseconds(20);
    seams.installer_sleep = std::chrono::milliseconds(10);
  });
  LogCapture log;
  const auto outcome = NewFlow().RunPackageInstaller(package_, folder_);
  EXPECT_TRUE(outcome.started);
  EXPECT_FALSE(outcome.finished);
  EXPECT_EQ(outcome.cycles, 4) << "one cycle beyond the limit, as 241 beyond 240";
  EXPECT_EQ(ShownProgress(), 93);
  // This checks that the setup is alive and ends it as well; otherwise the process would outlive
  // the test. It finds the process through the /LOG path in the captured log, so the capture has
  // to begin before the run.
  EXPECT_TRUE(install_test::EndInstallerNamedInLog(log.Text())) << "a timed-out installer is left running";
}

// The codes are the Windows ones: 193 for a file that is not a valid program, 2 for a file not
// found. One capture spans both rows, but as the codes differ, the first row's line cannot satisfy
// the second.
TEST_F(InstallerRunTest, PackageThatCannotBeStartedNeitherWaitsNorFinishes) {
  LogCapture log;
  const struct {
    std::string path;
    const char* code;
  } cases[] = {
      {dir_.File("text.exe"), "(193)"},
      {dir_.File("missing.exe"), "(2)"},
  };
  // The text file is made executable below, so that starting it fails because of its content and
  // not its permissions.
  testing_support::WriteFile(dir_.File("text.exe"), "not a program\n");
  ::chmod(dir_.File("text.exe").c_str(), 0755);
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    const auto outcome = NewFlow().RunPackageInstaller(c.path, folder_);
    EXPECT_FALSE(outcome.started) << c.path;
    EXPECT_FALSE(outcome.finished) << c.path;
    EXPECT_EQ(outcome.cycles, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_TRUE(log.Contains(std::string(" [Error]: CreateProcess failed ") + c.code)) << log.Text();
  }
  EXPECT_FALSE(install_test::IsFolder(folder_));
}

TEST_F(InstallWindowTest, InstallerLanguageGoesWhereTheProductReadsIt) {
  struct Case {
    int downloader_id;
    int language;
    const char* parent;  // uninstall parent key made beforehand, or null
    RegistryHive hive;
    const char* key;
    const char* value;
    const char* data;  // null: nothing written
    int result;
  };
  const std::string product_key = std::string("\\{MorvenneClipforge}_is1");
  // For the uninstall keys the parent must exist already: the first row has none, and the result
  // is 0 with no key made. 192 writes below the plain parent and 118 below the Wow6432Node one.
  // The rows under CurrentUser need no parent and use their own values, such as "pt_BR" for
  // language 7; 115 with language 8 falls back to "en_US".
  const Case cases[] = {
      {192, 1, nullptr, RegistryHive::LocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{MorvenneClipforge}_is1", "Inno Setup: Language", nullptr, 0},
      {192, 1, kUninstall, RegistryHive::LocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{MorvenneClipforge}_is1", "Inno Setup: Language", "ja", 1},
      {118, 1, kUninstallWow, RegistryHive::LocalMachine, "SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{MorvenneClipforge}_is1", "Inno Setup: Language", "ja", 1},
      {118, 25, kUninstallWow, RegistryHive::LocalMachine, "SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{MorvenneClipforge}_is1", "Inno Setup: Language", "en", 1},
      {104, 1, nullptr, RegistryHive::CurrentUser, "Software\\Quillmere\\Reelcraft Studio", "kCurrentLanguage", "English", 1},
      {104, 2, nullptr, RegistryHive::CurrentUser, "Software\\Quillmere\\Reelcraft Studio", "kCurrentLanguage", "Chinese", 1},
      {113, 7, nullptr, RegistryHive::CurrentUser, "Software\\Glimmerbay\\Tripwander", "Lang", "pt_BR", 1},
      {115, 8, nullptr, RegistryHive::CurrentUser, "Software\\Glimmerbay\\Tripwander", "Lang", "en_US", 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each row gets an empty store of its own, registry0, registry1 and so on. In a shared one,
    // the parent made for the second row would still be there for later rows. ApplySettings must
    // come before the parent is created, or it would land in the previous row's store.
    settings_.registry_dir = dir_.File("registry" + std::to_string(n++));
    ApplySettings();
    if (c.parent) {
      ASSERT_TRUE(RegistryKey::Create(RegistryHive::LocalMachine, c.parent));
    }
    wnd_.session().config()->Downloader_id = c.downloader_id;
    wnd_.SelectLanguage(c.language);
    EXPECT_EQ(NewFlow().WriteInstallerLanguage(), c.result) << c.downloader_id << " " << c.language;
    const auto key = RegistryKey::Open(c.hive, c.key);
    if (!c.data) {
      // It is not enough that the value is absent: the product's key itself must not have been
      // created.
      EXPECT_FALSE(key);
      continue;
    }
    ASSERT_TRUE(key) << c.key;
    // A missing value reads as "(none)", so it fails as a plain mismatch instead of an access to
    // an empty result.
    EXPECT_EQ(key->ReadString(c.value).value_or("(none)"), c.data) << c.downloader_id << " " << c.language;
  }
}

}  // namespace
