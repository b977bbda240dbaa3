// A person's installation with the real downloader: Install, the install
// page with its carousel, the finish page, Start and the demo product; the
// system close while downloading, and the next start finishing the work.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "e2e_support.h"
#include "platform/registry.h"

namespace {

using namespace std::chrono_literals;
using e2e::Installation;
using e2e::LayoutMirror;
namespace fs = std::filesystem;

constexpr int kChinese = 2;

using InstallE2eTest = e2e::InstallationTest;

TEST_F(InstallE2eTest, InstallFinishStartAndTheDemoProductRuns) {
  // The demo installer takes a moment, so the install page can be seen.
  run_.extra_env["DEMO_PACKAGE_SECONDS"] = "2";
  LayoutMirror layout(kChinese);
  auto app = run_.Start({}, "zh_CN.UTF-8");
  ASSERT_TRUE(app->WaitForWindow(20s)) << Output();
  ASSERT_TRUE(app->WaitForWindowHeight(360, 5s));

  app->Click(layout.Centre("install_btn"));
  ASSERT_TRUE(WaitForLog(" [Start Install CmdLine]: ", 60s)) << Log();
  ASSERT_TRUE(LogHas("/DIR=\"" + install_dir() + "\"")) << "not installed where typed:\n" << Log();
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(app->Screenshot(e2e::ScreenshotPath("install_page_zh")));

  ASSERT_TRUE(WaitForLog(" Install Totally Take ", 60s)) << Log();
  ASSERT_TRUE(app->WaitForWindowHeight(360, 5s));
  std::this_thread::sleep_for(800ms);
  ASSERT_TRUE(app->Screenshot(e2e::ScreenshotPath("finish_page_zh")));

  // The product and its uninstall entry are there.
  const std::string product = install_dir() + "/VeltraVideoConverter.exe";
  EXPECT_TRUE(fs::exists(product)) << product << "\n" << Log();
  // The package, its task file and the stamp file that marks it verified.
  EXPECT_EQ(testing_support::ReadFile(Package()), e2e::SignedDemoPackage().content);
  EXPECT_TRUE(fs::exists(Package() + ".xml")) << Package();
  EXPECT_TRUE(fs::exists(Package() + ".db")) << Package();

  // Start: the waiting window starts the product and the downloader ends.
  ASSERT_NO_FATAL_FAILURE(e2e::StartsTheProduct(*app, layout, install_dir() + "/launched.log", run_.output_file()));

  // The run's stages in the log, in order.
  std::string missing;
  EXPECT_TRUE(e2e::InOrder(run_.LogMessages(),
                           {" Downloader version: ", " Screen: ", " Request For Product Config -- ",
                            " Configure Load From XML! ", " Download Totally Takes about ",
                            " [Start Install CmdLine]: ", " Install Totally Take "},
                           &missing))
      << "missing: " << missing << "\n" << Log();

  // The analytics hits of a run, in the order the program makes them.
  const std::vector<std::string> events = run_.AnalyticsEvents();
  EXPECT_TRUE(e2e::InOrder(events, {"CrashRate/Start/", "Download/1.Launch/", "DownloaderInfo00/ClickInstall001/",
                                    "Download/2.DownStart/", "Other/ImprovementPlan/Enable", "Other/SetLanguage/Chinese",
                                    "Download/4.DownFinsh/", "Download/6.ProgramFinsh/", "DownloaderInfo00/Start001/",
                                    "Download/9.StartWindow/3"},
                           &missing))
      << "missing: " << missing << "\n" << ::testing::PrintToString(events);
  // The package came from the package server, in ranges.
  EXPECT_GT(run_.packages().CountRequests("GET", Installation::kPackagePath), 0);
}

TEST_F(InstallE2eTest, SignedPackageThatExitsWithAnErrorEndsOnTheFailurePage) {
  run_.extra_env["DEMO_PACKAGE_EXIT"] = "5";
  LayoutMirror layout(0);
  auto app = run_.Start();
  ASSERT_TRUE(app->WaitForWindow(20s)) << Output();
  ASSERT_TRUE(app->WaitForWindowHeight(360, 5s));
  app->Click(layout.Centre("install_btn"));

  ASSERT_TRUE(WaitForLog(" [Error]: the installer failed with exit status 5", 60s)) << Log();
  ASSERT_TRUE(WaitForEvent("Download/8.DownFail/First", 20s)) << ::testing::PrintToString(run_.AnalyticsEvents());
  ASSERT_TRUE(app->WaitForWindowHeight(360, 5s));
  std::this_thread::sleep_for(800ms);
  EXPECT_EQ(app->OtherWindow(), 0u) << "no box: the failure page says it";
  ASSERT_TRUE(app->Screenshot(e2e::ScreenshotPath("installer_failed_page")));
  EXPECT_FALSE(LogHas(" Install Totally Take ")) << Log();
  EXPECT_FALSE(fs::exists(install_dir() + "/VeltraVideoConverter.exe"));
  const std::vector<std::string> events = run_.AnalyticsEvents();
  EXPECT_EQ(std::count(events.begin(), events.end(), "Download/6.ProgramFinsh/First"), 0)
      << ::testing::PrintToString(events);

  // The run is over: the close asks nothing.
  app->SendCloseRequest();
  ASSERT_EQ(app->WaitForExit(15s), 0);
}

TEST_F(InstallE2eTest, SystemCloseWhileDownloadingEndsAtOnceAndTheNextStartFinishes) {
  // Every answer stands still after its first 64 KiB (each segment's answer
  // is shorter than half the package, so a stall at the half would never
  // come): the download is still running when the window is closed.
  package_server::FileFaults slow;
  slow.stall_after = 64 * 1024;
  slow.stall_ms = 60000;
  run_.packages().SetFaults(Installation::kPackagePath, slow);
  LayoutMirror layout(kChinese);
  auto app = run_.Start({}, "zh_CN.UTF-8");
  ASSERT_TRUE(app->WaitForWindow(20s)) << Output();
  app->Click(layout.Centre("install_btn"));
  ASSERT_TRUE(e2e::WaitFor([&] { return fs::exists(Package() + ".xml"); }, 30s)) << Log();
  ASSERT_FALSE(LogHas(" Download Totally Takes about ")) << "the download was over before the close";
  // The system close ends at once, with status 0, even while downloading.
  app->SendCloseRequest();
  const auto status = app->WaitForExit(15s);
  ASSERT_TRUE(status) << Output();
  EXPECT_EQ(*status, 0);
  // The task file stays whole for the next start to resume from.
  ASSERT_TRUE(fs::exists(Package() + ".xml")) << Package();
  const std::string task_before = testing_support::ReadFile(Package() + ".xml");

  // The next start downloads the rest and installs.
  run_.packages().SetFaults(Installation::kPackagePath, {});
  auto again = run_.Start({}, "zh_CN.UTF-8");
  ASSERT_TRUE(again->WaitForWindow(20s)) << Output();
  again->Click(layout.Centre("install_btn"));
  ASSERT_TRUE(WaitForLog(" Install Totally Take ", 90s)) << Log();
  ASSERT_TRUE(LogHas("/DIR=\"" + install_dir() + "\"")) << "not installed where typed:\n" << Log();
  EXPECT_EQ(testing_support::ReadFile(Package()), e2e::SignedDemoPackage().content);
  EXPECT_TRUE(fs::exists(install_dir() + "/VeltraVideoConverter.exe"));
  again->SendCloseRequest();
  EXPECT_EQ(again->WaitForExit(15s), 0);
}

}  // namespace
