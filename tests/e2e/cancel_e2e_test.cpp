// The close button while downloading: the cancel box, whose Yes ends the
// downloader at once; the next start takes the download up again.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "branding_test_support.h"
#include "e2e_support.h"

namespace {

using namespace std::chrono_literals;
using e2e::Installation;
using e2e::LayoutMirror;
namespace fs = std::filesystem;

constexpr int kChinese = 2;

using CancelE2eTest = e2e::InstallationTest;

// The shipped install page has only a minimise button; a skin may give it a
// close button instead (same product, same place), which is what is clicked.
TEST_F(CancelE2eTest, CloseButtonWhileDownloadingAsksAndYesEndsTheNextStartResumes) {
  const std::string original = run_.program;
  const std::string skin = run_.root() + "/closable-skin";
  branding_testing::CopyProjectSkin(skin);
  ASSERT_EQ(branding_testing::ReplaceInFile(skin + "/InstallRunning.xml", "name=\"install_minbtn\"",
                                            "name=\"install_closebtn\""),
            1);
  run_.program = run_.root() + "/closable-downloader";
  std::string error;
  ASSERT_TRUE(e2e::BrandDownloader(skin, run_.program, &error)) << error;

  // Each answer stops for a while after its first bytes: the download is
  // under way, and still far from done, when the close button is clicked.
  // Received bytes count once they are written, in blocks of 128 KiB, so each
  // answer gives more than two blocks before it stops.
  package_server::FileFaults slow;
  slow.stall_after = 300000;
  slow.stall_ms = 8000;
  run_.packages().SetFaults(Installation::kPackagePath, slow);
  LayoutMirror layout(kChinese);
  auto app = run_.Start({}, "zh_CN.UTF-8");
  ASSERT_TRUE(app->WaitForWindow(20s)) << Output();
  ASSERT_TRUE(app->WaitForWindowHeight(360, 5s));
  app->Click(layout.Centre("install_btn"));
  ASSERT_TRUE(e2e::WaitFor([&] { return fs::exists(Package() + ".xml"); }, 30s)) << Log();
  ASSERT_FALSE(LogHas(" Download Totally Takes about ")) << "the download was over before the close";

  layout.SelectPage("main_tablayout", 1);
  app->Click(layout.Centre("install_minbtn"));
  const unsigned long box = app->WaitForOtherWindow(10s);
  ASSERT_NE(box, 0u) << "no cancel box";
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(app->Screenshot(e2e::ScreenshotPath("cancel_box_zh")));
  EXPECT_TRUE(app->Running());
  ASSERT_TRUE(e2e::ClickMessageBoxButton(*app, "btn_yes", 5s));
  const auto status = app->WaitForExit(15s);
  ASSERT_TRUE(status) << "Yes did not end the downloader\n" << Output() << Log();
  EXPECT_EQ(*status, 0);
  ASSERT_FALSE(LogHas(" Download Totally Takes about ")) << "the download was over before the Yes";
  // "Close" is sent at once, before the end.
  const auto events = run_.AnalyticsEvents();
  EXPECT_NE(std::find(events.begin(), events.end(), "CrashRate/Close/"), events.end()) << ::testing::PrintToString(events);
  ASSERT_TRUE(fs::exists(Package() + ".xml")) << "the task file is gone";

  // The next start of the product downloads the rest and installs.
  run_.packages().SetFaults(Installation::kPackagePath, {});
  run_.program = original;
  auto again = run_.Start({}, "zh_CN.UTF-8");
  ASSERT_TRUE(again->WaitForWindow(20s)) << Output();
  layout.SelectPage("main_tablayout", 0);
  again->Click(layout.Centre("install_btn"));
  ASSERT_TRUE(e2e::WaitFor([&] { return LogHas(" Install Totally Take "); }, 90s)) << Log();
  EXPECT_EQ(testing_support::ReadFile(Package()), e2e::SignedDemoPackage().content);
  EXPECT_TRUE(fs::exists(run_.install_dir() + "/VeltraVideoConverter.exe"));
  again->SendCloseRequest();
  EXPECT_EQ(again->WaitForExit(15s), 0);
}

}  // namespace
