// A download that fails: the failure box, its OK, the failure page with Try
// again, and a second attempt that finishes once the package server answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "e2e_support.h"

namespace {

using namespace std::chrono_literals;
using e2e::Installation;
using e2e::LayoutMirror;
namespace fs = std::filesystem;

constexpr int kChinese = 2;

using RetryE2eTest = e2e::InstallationTest;

TEST_F(RetryE2eTest, ServerDownFailureBoxThenTryAgainFinishes) {
  // The package server cannot tell the package's length: nothing can start.
  package_server::FileFaults down;
  down.failing_probes = 1000000;
  run_.packages().SetFaults(Installation::kPackagePath, down);
  LayoutMirror layout(kChinese);
  auto app = run_.Start({}, "zh_CN.UTF-8");
  ASSERT_TRUE(app->WaitForWindow(20s)) << Output();
  ASSERT_TRUE(app->WaitForWindowHeight(360, 5s));
  app->Click(layout.Centre("install_btn"));

  // The failure box (kind 8) over the window; its only button is OK.
  const unsigned long box = app->WaitForOtherWindow(90s);
  ASSERT_NE(box, 0u) << "no failure box\n" << Log();
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(app->Screenshot(e2e::ScreenshotPath("failure_box_zh")));
  EXPECT_FALSE(LogHas(" [Start Install CmdLine]: ")) << Log();
  ASSERT_TRUE(e2e::ClickMessageBoxButton(*app, "btn_yes", 5s));
  ASSERT_TRUE(e2e::WaitFor([&] { return app->OtherWindow() == 0; }, 10s)) << "OK did not close the box";
  EXPECT_TRUE(app->Running()) << "OK of the failure box only informs";
  ASSERT_TRUE(WaitForEvent("Download/8.DownFail/First", 20s)) << ::testing::PrintToString(run_.AnalyticsEvents());

  // The failure page: Try again in the place of Start.
  ASSERT_TRUE(app->WaitForWindowHeight(360, 10s));
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(app->Screenshot(e2e::ScreenshotPath("failure_page_zh")));

  // The server is back; Try again downloads and installs.
  run_.packages().SetFaults(Installation::kPackagePath, {});
  const size_t gets_before = run_.packages().CountRequests("GET", Installation::kPackagePath);
  layout.SelectPage("page_layout", 1);
  app->Click(layout.Centre("start_app"));
  ASSERT_TRUE(WaitForLog(" Install Totally Take ", 90s)) << Log();
  EXPECT_GT(run_.packages().CountRequests("GET", Installation::kPackagePath), static_cast<int>(gets_before));
  EXPECT_EQ(testing_support::ReadFile(Package()), e2e::SignedDemoPackage().content);
  EXPECT_TRUE(fs::exists(run_.install_dir() + "/VeltraVideoConverter.exe")) << Log();
  ASSERT_TRUE(WaitForEvent("Download/4.DownFinsh/Retry", 20s)) << ::testing::PrintToString(run_.AnalyticsEvents());

  // First attempt, its failure, the click, then the second attempt's reports
  // marked as a retry.
  std::string missing;
  const std::vector<std::string> events = run_.AnalyticsEvents();
  EXPECT_TRUE(e2e::InOrder(events,
                           {"Download/2.DownStart/", "Download/3.Downloading.../First", "Download/8.DownFail/First",
                            "Download/8-1.ClickTryAgain/First", "Download/3.Downloading.../Retry",
                            "Download/4.DownFinsh/Retry"},
                           &missing))
      << "missing: " << missing << "\n" << ::testing::PrintToString(events);
  app->SendCloseRequest();
  EXPECT_EQ(app->WaitForExit(15s), 0);
}

}  // namespace
