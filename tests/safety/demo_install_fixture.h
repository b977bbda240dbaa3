// The headless window installing the build's signed demo package from the
// fake package server: the fixture the attack cases that run a whole
// installation start from.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "Common/install_ui_mainwnd/InstallUIMainWnd.h"
#include "install_fixture.h"
#include "package_server.h"
#include "test_support.h"
#include "toolkit/ui_loop.h"

namespace safety_test {

inline constexpr const char* kPackagePath = "/downloads/extra/MorvenneClipforge_Setup.exe";
inline constexpr const char* kFolderName = "MorvenneClipforge_Setup";
inline constexpr const char* kPackageFile = "MorvenneClipforge_Setup1.0.0.0.exe";

inline std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

class DemoInstallTest : public install_test::InstallWindowTest {
 protected:
  void SetUp() override {
    content_ = testing_support::ReadFile(SIGNED_DEMO_DIR "/MorvenneClipforge_Setup.exe");
    md5_ = Trimmed(testing_support::ReadFile(SIGNED_DEMO_DIR "/MorvenneClipforge_Setup.exe.md5"));
    ASSERT_FALSE(content_.empty()) << "the build makes the signed demo package in " SIGNED_DEMO_DIR;
    settings_.trusted_publishers = SIGNED_DEMO_DIR "/ca.crt";
    ApplySettings();
    server_.AddFile(kPackagePath, content_);
    ChangeInstallSeams([](InstallSeams& seams) {
      seams.download_limits.no_speed_ms = 200;
      seams.download_limits.give_up_ms = 700;
      seams.verify_step = std::chrono::milliseconds(5);
      seams.installer_wait = std::chrono::milliseconds(50);
      seams.installer_sleep = std::chrono::milliseconds(5);
      seams.open_url = [](const std::string&) {};
    });
    // The window's messages are only watched here, as in the install tests.
    wnd_.host()->SetMessageHandler([](uint32_t, int64_t, int64_t) -> int64_t { return 0; });
  }

  void Configure() {
    CConfigure& c = *wnd_.session().config();
    c.Download_url = server_.Url(kPackagePath);
    c.Extra_download_url = c.Download_url;
    c.download_urls = {c.Download_url};
    c.Md5 = md5_;
    c.Md5_extra = "";
    c.Software_version = "1.0.0.0";
    c.config_source = CConfigure::kSourceDownloaderInfo;
    std::string download_url;
    ASSERT_EQ(wnd_.session().LocatePackage(), true);
  }

  void Run(bool retry = false) {
    const int runs = wnd_.FinishedRuns();
    // A Try again as the failure page's button makes it.
    ASSERT_EQ(retry ? wnd_.TryAgain() : wnd_.StartInstall(), 0);
    ASSERT_TRUE(toolkit::RunUntil([&] { return wnd_.FinishedRuns() > runs; }, 90000));
    toolkit::RunPending();
  }

  package_server::PackageServer server_;
  std::string content_;
  std::string md5_;
};

}  // namespace safety_test
