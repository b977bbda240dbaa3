/*
 * Runs the waiting window with substitute launchers and checks its animation, its wait, a failed
 * start and an early close; the last test starts a real script from a child process. MakeWindow
 * injects the launcher and replaces the end of the process with a count in Ended, so that Run()
 * returns to the test. The frame counter is static and carries on from one test to the next, so
 * the checks use differences or the remainder by 21.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <regex>

#include "telemetry/UserLogReporter.h"
#include "test_support.h"
#include "toolkit/skin_package.h"
#include "toolkit/system_message_box.h"
#include "toolkit/ui_loop.h"
#include "ui/CAlientWnd.h"
#include "ui/language_table.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Records the end handler's calls. A code of -1 means it was not called yet, which keeps a missing
// end apart from status 0.
struct Ended {
  std::atomic<int> calls{0};
  std::atomic<int> code{-1};
};

std::unique_ptr<CAlientWnd> MakeWindow(int duration, CAlientWnd::Launcher launcher, Ended& ended) {
  auto wnd = std::make_unique<CAlientWnd>(1, "\"/opt/product/product\"", "MorvenneClipforge", duration, 0,
                                          std::move(launcher));
  std::string error;
  EXPECT_TRUE(wnd->Create(*toolkit::SkinPackage(), &error)) << error;
  // The handler keeps a reference to `ended`, so the caller declares that before the window and it
  // outlives it. Without a handler Run() ends the process, as the last test shows.
  wnd->SetEndHandler([&ended](int code) {
    ended.code = code;
    ++ended.calls;
  });
  return wnd;
}

TEST(WaitingWindow, AnimatesTwentyOneFramesEveryFiftyMillisecondsWhileWaiting) {
  Ended ended;
  std::atomic<int> launches{0};
  auto wnd = MakeWindow(1, [&](const std::string& command, int direct) {
    EXPECT_EQ(command, "\"/opt/product/product\"");
    EXPECT_EQ(direct, 1);
    ++launches;
    return 0;
  }, ended);
  EXPECT_EQ(wnd->host()->title(), "MorvenneClipforge");
  const int frames_before = CAlientWnd::frame_counter();
  const auto start = std::chrono::steady_clock::now();
  wnd->Run();
  const double took = Seconds(start);
  const int frames = CAlientWnd::frame_counter() - frames_before;
  EXPECT_EQ(launches, 1);
  EXPECT_EQ(ended.calls, 1);
  EXPECT_EQ(ended.code, 0);
  EXPECT_GE(took, 0.95);
  EXPECT_LT(took, 2.5);
  EXPECT_GE(frames, 14);  // about 20 in a second
  // The upper bound follows the measured time: a run of 1.2 s allows 1200 / 50 + 2 = 26 frames, so
  // a slow machine does not fail for ticking longer.
  EXPECT_LE(frames, static_cast<int>(took * 1000 / 50) + 2);
  char expected[40];
  // The counter has already moved past the frame on show, hence the - 1: a counter of 21 means
  // bg20.png, and 22 means bg00.png.
  std::snprintf(expected, sizeof expected, "skin/gif/bg%.2d.png", (CAlientWnd::frame_counter() - 1) % 21);
  EXPECT_EQ(wnd->host()->FindControl("foreImage")->BkImage(), expected);
  EXPECT_FALSE(wnd->host()->HasTimer(CAlientWnd::kFrameTimerId));
}

TEST(WaitingWindow, FrameNamesWrapAfterTwenty) {
  Ended ended;
  auto wnd = MakeWindow(0, [](const std::string&, int) { return 0; }, ended);
  std::vector<std::string> seen;
  toolkit::Control* fore = wnd->host()->FindControl("foreImage");
  const std::regex name(R"(skin/gif/bg(\d\d)\.png)");
  // Timer ticks, as the window's timer delivers them.
  for (int i = 0; i < 23; ++i) {
    // The tick shows the frame numbered by the counter's value before it. Taking that value in
    // each pass works from any starting point, and 23 passes are enough to cross the wrap from 20
    // to 0.
    const int counter = CAlientWnd::frame_counter();
    wnd->host()->SetTimer(CAlientWnd::kFrameTimerId, 1);
    ASSERT_TRUE(toolkit::RunUntil([&] { return CAlientWnd::frame_counter() != counter; }, 1000));
    wnd->host()->KillTimer(CAlientWnd::kFrameTimerId);
    std::smatch m;
    const std::string bk = fore->BkImage();
    ASSERT_TRUE(std::regex_match(bk, m, name)) << bk;
    EXPECT_EQ(std::stoi(m[1]), counter % 21);
    EXPECT_LT(std::stoi(m[1]), 21);
  }
}

TEST(WaitingWindow, FailedStartShowsTheLaunchHintAndEndsWithoutWaiting) {
  std::vector<std::string> notices;
  toolkit::SetSystemMessageHook([&](const std::string& text, const std::string& caption) {
    EXPECT_EQ(caption, "");
    notices.push_back(text);
  });
  std::vector<std::string> reports;
  GetReporter()->SetObserver([&](const UserLogEvent& e, bool at_once) {
    // Only reports flagged at once are kept, so queued ones cannot disturb the comparison below.
    if (at_once) reports.push_back(e.category + "/" + e.action + "/" + e.label);
  });
  Ended ended;
  auto wnd = MakeWindow(30, [](const std::string&, int) { return -1; }, ended);
  const auto start = std::chrono::steady_clock::now();
  wnd->Run();
  EXPECT_LT(Seconds(start), 2.0);
  toolkit::SetSystemMessageHook({});
  GetReporter()->SetObserver(nullptr);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], ui::GetLanguageText("message_page", "ClickShortcutToLaunchText", 0));
  EXPECT_FALSE(notices[0].empty());
  EXPECT_EQ(reports, std::vector<std::string>{"CrashRate/Close/"});
  EXPECT_EQ(ended.code, 0);
}

TEST(WaitingWindow, ClosedEarlyStillEndsTheProcessWithoutTheWait) {
  Ended ended;
  std::atomic<bool> started{false};
  auto wnd = MakeWindow(30, [&](const std::string&, int) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    started = true;
    return 0;
  }, ended);
  toolkit::WindowHost* host = wnd->host();
  // Posted before Run(), so the close is already waiting when the loop starts, while the launcher
  // needs 200 ms. The limit of 3 s against a duration of 30 shows that the wait was skipped.
  toolkit::PostToUiThread([host] { host->Close(2); });
  const auto start = std::chrono::steady_clock::now();
  wnd->Run();
  EXPECT_LT(Seconds(start), 3.0);
  EXPECT_TRUE(started) << "the product's start is let finish";
  EXPECT_EQ(ended.calls, 1);
  EXPECT_EQ(ended.code, 0);
}

// The real end: the product (a real executable started by
// StartTargetMainExe) starts, about 3 seconds later the downloader is gone
// with status 0.
TEST(WaitingWindow, EndsTheProcessWithStatusZeroAboutThreeSecondsAfterTheProductStarted) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child runs this test again from the start: it takes the parent's
  // folder from the environment.
  const char* inherited = std::getenv("UI_TEST_PRODUCT_DIR");
  std::optional<testing_support::TempDir> dir;  // the child, which ends without destructors, makes none
  if (!inherited) dir.emplace();
  const std::string folder = inherited ? inherited : dir->path();
  testing_support::ScopedEnv pass_on("UI_TEST_PRODUCT_DIR", folder);
  const std::string product = folder + "/product";
  const std::string stamp = folder + "/product-started";
  if (!inherited) {
    testing_support::WriteFile(product, "#!/bin/sh\ndate +%s%N > '" + stamp + "'\n");
    ASSERT_EQ(chmod(product.c_str(), 0755), 0);
  }
  // No end handler is set here, so Run() itself has to end the child. Status 5 means the window
  // could not be built and 4 that Run() returned; neither passes for the expected 0.
  EXPECT_EXIT(
      {
        CAlientWnd wnd(1, "\"" + product + "\"", "MorvenneClipforge", 3, 0);
        std::string error;
        if (!wnd.Create(*toolkit::SkinPackage(), &error)) std::exit(5);
        wnd.Run();
        std::exit(4);  // never reached
      },
      ::testing::ExitedWithCode(0), "");
  const auto now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const std::string started = testing_support::ReadFile(stamp);
  ASSERT_FALSE(started.empty()) << "the product did not run";
  // Both times are nanoseconds of the system clock, the script's from `date`, so their difference
  // divided by 1e9 is in seconds.
  const double after = static_cast<double>(now_ns - std::stoll(started)) / 1e9;
  EXPECT_GE(after, 2.9);
  EXPECT_LT(after, 5.0);
}

}  // namespace
