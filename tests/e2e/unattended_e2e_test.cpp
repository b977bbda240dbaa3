// The unattended mode: `downloader --unattended` with no display at all
// installs the signed demo package served by nginx over verified HTTPS on
// this machine's loopback, watched on standard error, and refuses a
// tampered package with its own exit status.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>

#include "e2e_support.h"
#include "https_package_site.h"
#include "engine_test_support.h"
#include "nginx_server.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using namespace e2e::unattended_status;

class UnattendedE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (engine_test::NginxBinary().empty()) GTEST_SKIP() << "nginx is not installed";
    // No display of any kind.
    run_.extra_env["DISPLAY"] = "";
    run_.extra_env["WAYLAND_DISPLAY"] = "";
    site_ = std::make_unique<e2e::HttpsPackageSite>(run_);
    ASSERT_TRUE(site_->ok());
  }

  // Serves `content` as the package over HTTPS and points the update
  // service's answer at it, with `md5`.
  void ServePackage(const std::string& content, const std::string& md5) {
    std::string error;
    ASSERT_TRUE(site_->Serve(content, md5, &error)) << error;
  }

  // Runs the unattended downloader to its end; its exit status.
  std::optional<int> RunUnattended(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"--unattended"};
    all.insert(all.end(), args.begin(), args.end());
    auto app = run_.Start(all);
    return app->WaitForExit(150s);
  }

  std::string Output() const { return testing_support::ReadFile(run_.output_file()); }
  std::vector<std::string> OutputLines() const {
    std::vector<std::string> lines;
    std::istringstream in(Output());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::string Log() const { return run_.LogFile().empty() ? "" : testing_support::ReadFile(run_.LogFile()); }
  bool WaitForEvent(const std::string& event) const {
    return e2e::WaitFor(
        [&] {
          const auto events = run_.AnalyticsEvents();
          return std::find(events.begin(), events.end(), event) != events.end();
        },
        15s);
  }

  e2e::Installation run_;
  std::unique_ptr<e2e::HttpsPackageSite> site_;
};

TEST_F(UnattendedE2eTest, InstallsTheDemoPackageWithoutADisplay) {
  const e2e::DemoPackage& demo = e2e::SignedDemoPackage();
  ServePackage(demo.content, demo.md5);
  // Slow enough that the progress has something to say while it runs.
  run_.extra_env["DEMO_PACKAGE_SECONDS"] = "2";
  const std::string folder = run_.root() + "/chosen";
  const auto started = std::chrono::steady_clock::now();
  const std::optional<int> status = RunUnattended({"--dir=" + folder, "--lang=2"});
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
  ASSERT_TRUE(status) << Output();
  EXPECT_EQ(*status, kInstalled) << Output() << Log();

  // Installed where asked, in the language asked.
  EXPECT_TRUE(fs::exists(folder + "/MorvenneClipforge/VeltraVideoConverter.exe")) << Log();
  EXPECT_NE(Log().find(" /LANG=zhcn"), std::string::npos) << Log();

  // One line per stage, in order, then the ending.
  const std::vector<std::string> lines = OutputLines();
  std::string missing;
  EXPECT_TRUE(e2e::InOrder(lines,
                           {"downloader: stage: folder checked", "downloader: stage: preparing",
                            "downloader: stage: downloading", "downloader: stage: verifying",
                            "downloader: stage: installing", "downloader: ended: installed (exit status 0)"},
                           &missing))
      << "missing: " << missing << "\n" << Output();
  // The download's bytes and rate at most once a second, its last figure
  // always; the whole package's length in every line.
  const std::string mib = [] {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(e2e::SignedDemoPackage().content.size()) / 1048576.0);
    return std::string(text);
  }();
  const std::regex download_line("downloader: downloaded [0-9]+\\.[0-9] of " + std::regex_replace(mib, std::regex("\\."), "\\.") +
                                 " \\([0-9]+%\\)(, [0-9]+\\.[0-9] MB/s)?");
  const auto downloads =
      std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return std::regex_match(l, download_line); });
  EXPECT_GE(downloads, 1) << Output();
  EXPECT_LE(downloads, seconds.count() + 2) << Output();
  const auto last_download = std::find_if(lines.rbegin(), lines.rend(), [&](const std::string& l) {
    return std::regex_match(l, download_line);
  });
  ASSERT_NE(last_download, lines.rend()) << Output();
  EXPECT_NE(last_download->find(" (100%)"), std::string::npos) << "the download's last figure is always shown\n"
                                                                << Output();
  // The finished run's "100%" comes before its ending, always.
  EXPECT_TRUE(e2e::InOrder(lines, {"downloader: stage: installing", "downloader: 100%",
                                   "downloader: ended: installed (exit status 0)"},
                           &missing))
      << "missing: " << missing << "\n" << Output();

  // The log of a person's run.
  EXPECT_TRUE(e2e::InOrder(run_.LogMessages(),
                           {" Downloader version: ", " Request For Product Config -- ", " Unattended install into: ",
                            " Download Totally Takes about ", " VerifyEmbeddedSignature result is 0,",
                            " [Start Install CmdLine]: ", " Install Totally Take "},
                           &missing))
      << "missing: " << missing << "\n" << Log();
  // The reports of a person's run, the close last.
  ASSERT_TRUE(WaitForEvent("CrashRate/Close/")) << ::testing::PrintToString(run_.AnalyticsEvents());
  EXPECT_TRUE(e2e::InOrder(run_.AnalyticsEvents(),
                           {"CrashRate/Start/", "Download/1.Launch/", "DownloaderInfo00/ClickInstall001/",
                            "Download/2.DownStart/", "Other/ImprovementPlan/Enable", "Other/SetLanguage/Chinese",
                            "Other/SetPath/", "Download/4.DownFinsh/First", "Download/6.ProgramFinsh/First",
                            "CrashRate/Close/"},
                           &missing))
      << "missing: " << missing << "\n" << ::testing::PrintToString(run_.AnalyticsEvents());
}

TEST_F(UnattendedE2eTest, RefusesATamperedPackageWithItsExitStatus) {
  std::string tampered = e2e::SignedDemoPackage().content;
  tampered[tampered.size() / 3] ^= 0x20;
  // The MD5 the service gives matches the tampered bytes: only the
  // signature can tell.
  ServePackage(tampered, engine_test::Md5Of(tampered));
  const std::optional<int> status = RunUnattended({});
  ASSERT_TRUE(status) << Output();
  EXPECT_EQ(*status, kVerificationFailed) << Output() << Log();
  EXPECT_FALSE(fs::exists(run_.install_dir() + "/VeltraVideoConverter.exe"));
  const std::string log = Log();
  EXPECT_NE(log.find(" VerifyEmbeddedSignature result is "), std::string::npos) << log;
  EXPECT_EQ(log.find(" VerifyEmbeddedSignature result is 0,"), std::string::npos) << log;
  EXPECT_EQ(log.find(" [Start Install CmdLine]: "), std::string::npos) << log;
  std::string missing;
  EXPECT_TRUE(e2e::InOrder(OutputLines(),
                           {"downloader: stage: verifying",
                            "downloader: question: verification failed: the downloaded package failed its "
                            "verification (the log names the reason) and was deleted without being run; no one to "
                            "answer, closed",
                            "downloader: stage: failed", "downloader: ended: verification failed (exit status 12)"},
                           &missing))
      << "missing: " << missing << "\n" << Output();
  // The box's answer deleted the package, as the window's does.
  EXPECT_FALSE(fs::exists(run_.package_folder() + "/MorvenneClipforge_Setup1.0.0.0.exe"));
  // The reports of the window's run that failed the same way, the close last.
  ASSERT_TRUE(WaitForEvent("CrashRate/Close/")) << ::testing::PrintToString(run_.AnalyticsEvents());
  EXPECT_TRUE(e2e::InOrder(run_.AnalyticsEvents(),
                           {"DownloaderInfo00/ClickInstall001/", "Download/3.Downloading.../First",
                            "DownloaderInfo00/DownloaderFailed/-5", "Download/8.DownFail/First", "CrashRate/Close/"},
                           &missing))
      << "missing: " << missing << "\n" << ::testing::PrintToString(run_.AnalyticsEvents());
}

// The endings a run can come to before and after the download, each with
// its status and its line.
TEST_F(UnattendedE2eTest, ARefusedCheckAndAFailingInstallerEndWithTheirStatuses) {
  const e2e::DemoPackage& demo = e2e::SignedDemoPackage();
  ServePackage(demo.content, demo.md5);
  {
    SCOPED_TRACE("a folder that cannot be made: the check refuses");
    const std::string file = run_.root() + "/a-file";
    testing_support::WriteFile(file, "x");
    const std::optional<int> status = RunUnattended({"--dir=" + file + "/inside"});
    ASSERT_TRUE(status) << Output();
    EXPECT_EQ(*status, kChecksRefused) << Output() << Log();
    EXPECT_NE(Output().find("downloader: ended: "), std::string::npos) << Output();
    EXPECT_NE(Output().find("(exit status 10)"), std::string::npos) << Output();
    EXPECT_EQ(Output().find("downloader: stage: downloading"), std::string::npos) << Output();
  }
  {
    SCOPED_TRACE("the installer ends with status 5");
    run_.extra_env["DEMO_PACKAGE_EXIT"] = "5";
    const std::optional<int> status = RunUnattended({});
    run_.extra_env.erase("DEMO_PACKAGE_EXIT");
    ASSERT_TRUE(status) << Output();
    EXPECT_EQ(*status, kInstallerFailed) << Output() << Log();
    EXPECT_NE(Output().find("downloader: stage: installing"), std::string::npos) << Output();
    EXPECT_NE(Output().find("downloader: ended: installer failed (setup exit status 5; exit status 13)"),
              std::string::npos)
        << Output();
    EXPECT_NE(Log().find(" [Error]: the installer failed with exit status 5"), std::string::npos) << Log();
    // The folder the run made for the setup is empty: it goes again.
    EXPECT_FALSE(fs::exists(run_.install_dir())) << run_.install_dir();
  }
}

// A folder holding a quote would give the setup switches of the caller's
// choosing (the folder goes in as one quoted /DIR= argument); one holding a
// control character is no folder a person types. Both end with the refused
// check's status before anything is made or downloaded.
TEST_F(UnattendedE2eTest, AFolderWithAQuoteOrAControlCharacterIsRefused) {
  const e2e::DemoPackage& demo = e2e::SignedDemoPackage();
  ServePackage(demo.content, demo.md5);
  const std::string injected = run_.root() + "/injected.log";
  const struct {
    std::string folder;
  } cases[] = {
      {run_.root() + "/x/P\" /LOG=\"" + injected},
      {run_.root() + "/x/P\tQ"},
      {run_.root() + "/x/P\x01Q"},
  };
  for (const auto& c : cases) {
    const std::optional<int> status = RunUnattended({"--dir=" + c.folder});
    ASSERT_TRUE(status) << Output();
    EXPECT_EQ(*status, kChecksRefused) << c.folder << "\n" << Output() << Log();
    EXPECT_NE(Log().find(" [Error]: refused installation folder holding "), std::string::npos) << Log();
    EXPECT_EQ(Log().find(" [Start Install CmdLine]: "), std::string::npos) << Log();
    EXPECT_FALSE(fs::exists(run_.root() + "/x")) << c.folder;
    EXPECT_FALSE(fs::exists(injected));
  }
}

TEST_F(UnattendedE2eTest, SwitchesItDoesNotKnowEndWithTheUsage) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--lang=20"}, {"--lang=x"}, {"--dir="}, {"--quiet"}}) {
    const std::optional<int> status = RunUnattended(args);
    ASSERT_TRUE(status) << Output();
    EXPECT_EQ(*status, kUsage) << args[0];
    EXPECT_NE(Output().find("usage: downloader --unattended [--dir=PATH] [--lang=INDEX]"), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(run_.install_dir()));
}

}  // namespace
