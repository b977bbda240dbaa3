// The real downloader under the test's X server: its start, its pages and
// panels driven by real clicks, its ends, and one copy per product.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <regex>

#include "FuntionImpl/installed_product/firewall.h"
#include "e2e_support.h"
#include "platform/named_mutex.h"
#include "platform/registry.h"
// Last: its macros (Status, None, ...) reach no other header.
#include <X11/Xlib.h>

namespace {

using namespace std::chrono_literals;
using e2e::Installation;
using e2e::LayoutMirror;

constexpr int kChinese = 2;

class StartupE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run)";
  }
  std::string Log() const { return testing_support::ReadFile(run_.LogFile()); }
  std::string Output() const { return testing_support::ReadFile(run_.output_file()); }
  Installation run_;
};

// The start-up's log lines, in the order the program writes them.
const std::vector<std::string> kStartLog = {
    " Downloader version: ",
    " Screen: ",
    " Request For Product Config -- [Downloader Id]: 192 [Site Id]: 127 [Language Id]: 1033",
    " Configure Load From XML! ",
    " [Downloader Id]: 192",
};

// The shipped skin offers Simplified Chinese only (every other item of the
// language list is hidden), so every locale shows the Chinese texts.
TEST_F(StartupE2eTest, SettingPagePanelsAndTheSystemClose) {
  for (const auto& [lang, tag] : {std::pair{"zh_CN.UTF-8", "zh"}, std::pair{"en_US.UTF-8", "en_locale"}}) {
    SCOPED_TRACE(tag);
    LayoutMirror layout(kChinese);
    auto app = run_.Start({}, lang);
    ASSERT_TRUE(app->WaitForWindow(20s)) << Output();
    // Shown compact, 650 x 360.
    ASSERT_TRUE(app->WaitForWindowHeight(360, 5s)) << app->WindowSize().height;
    EXPECT_EQ(app->WindowSize().width, 650);
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(app->Screenshot(e2e::ScreenshotPath(std::string("setting_page_") + tag)));

    // Settings button: the settings panel below, 560 high.
    app->Click(layout.Centre("install_setting"));
    ASSERT_TRUE(app->WaitForWindowHeight(560, 5s)) << "the settings panel did not open";
    layout.SetHeight(560);
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(app->Screenshot(e2e::ScreenshotPath(std::string("settings_panel_") + tag)));

    // Licence link: the licence in the same panel; again: compact.
    const uint32_t settings_pixel = app->PixelAt({100, 420});
    app->Click(layout.LinkCentre("license_link"));
    ASSERT_TRUE(e2e::WaitFor([&] { return app->PixelAt({100, 420}) != settings_pixel; }, 5s))
        << "the licence did not replace the settings";
    EXPECT_EQ(app->WindowSize().height, 560);
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(app->Screenshot(e2e::ScreenshotPath(std::string("licence_panel_") + tag)));
    app->Click(layout.LinkCentre("license_link"));
    ASSERT_TRUE(app->WaitForWindowHeight(360, 5s)) << "the licence link did not collapse the panel" << Output();

    // The system's close ends the program at once, with status 0.
    app->SendCloseRequest();
    const auto status = app->WaitForExit(10s);
    ASSERT_TRUE(status) << "still running or killed";
    EXPECT_EQ(*status, 0);
  }

  std::string missing;
  EXPECT_TRUE(e2e::InOrder(run_.LogMessages(), kStartLog, &missing)) << "missing: " << missing << "\n" << Log();
  EXPECT_TRUE(run_.services().WaitForCount(fakes::FakeServices::kCollectPath, 8, 10s));
}

TEST_F(StartupE2eTest, FirstRunFactsOnceThenLaunchReportsOnly) {
  for (int start = 0; start < 2; ++start) {
    auto app = run_.Start();
    ASSERT_TRUE(app->WaitForWindow(20s)) << Output();
    // Queued reports still waiting when the program ends are dropped:
    // close only once the launch report arrived.
    ASSERT_TRUE(e2e::WaitFor(
        [&] {
          const auto events = run_.AnalyticsEvents();
          return std::count(events.begin(), events.end(), "Download/1.Launch/") == start + 1;
        },
        20s))
        << ::testing::PrintToString(run_.AnalyticsEvents());
    // "Close" is the last report of a run; it is sent at once.
    app->SendCloseRequest();
    ASSERT_EQ(app->WaitForExit(10s), 0);
  }
  const std::vector<std::string> events = run_.AnalyticsEvents();
  auto count = [&](const std::string& prefix) {
    return std::count_if(events.begin(), events.end(), [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
  };
  EXPECT_EQ(count("PC/SysOS/"), 1);
  EXPECT_EQ(count("PC/SysLanguage/"), 1);
  EXPECT_EQ(count("PC/SysScreenResolution/"), 1);
  EXPECT_EQ(count("CrashRate/Close/"), 2);
  // Both runs appended to the one package log, every line in the log's shape,
  // each with its configuration dump.
  const std::regex line_shape(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3}--\[Thread\]\((\d+)\) (.*)$)");
  int dumps = 0;
  for (const std::string& line : testing_support::ReadLines(run_.LogFile())) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, line_shape)) << line;
    if (m[2] == " Configure Load From XML! ") ++dumps;
  }
  EXPECT_EQ(dumps, 2);
  EXPECT_EQ(run_.LogFile(), run_.package_folder() + "/MorvenneClipforge_Setup1.0.0.0.exe.log");

  // The mark of a computer that reported its facts, in the run's registry store.
  {
    testing_support::ScopedSettings registry(testing_support::RegistryIn(run_.registry()));
    const auto key = platform::RegistryKey::Open(platform::RegistryHive::LocalMachine,
                                                 "SOFTWARE\\Glimmerbay\\Downloader2.5.0");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->ReadString("GA_PC"), "1");
    // The program registered its own file as an authorised application.
    const std::string program = std::filesystem::canonical(run_.program).string();
    const auto firewall = platform::RegistryKey::Open(platform::RegistryHive::LocalMachine, kFirewallListKey);
    ASSERT_TRUE(firewall);
    EXPECT_EQ(firewall->ReadString(program), program + ":*:Enabled:" + kFirewallEntryName);
  }
  // The first run's reports, in the order the program makes them (the sender may still be
  // sending the queued ones when the close comes, so only the order of what
  // arrived is checked, and the close that is sent at once).
  std::vector<std::string> start_order;
  for (const std::string& e : events) {
    for (const char* wanted : {"CrashRate/Start/", "PC/SysOS/", "PC/SysLanguage/", "PC/SysScreenResolution/",
                               "Download/1.Launch/"}) {
      if (e.rfind(wanted, 0) == 0) start_order.push_back(wanted);
    }
  }
  EXPECT_TRUE(e2e::InOrder(start_order, {"CrashRate/Start/", "PC/SysOS/", "PC/SysLanguage/",
                                         "PC/SysScreenResolution/", "Download/1.Launch/"}))
      << ::testing::PrintToString(events);
}

TEST_F(StartupE2eTest, SecondCopyHandsOverAndEndsWithoutAWindow) {
  auto first = run_.Start();
  ASSERT_TRUE(first->WaitForWindow(20s)) << Output();
  // The window comes before the configuration settles: the first copy's own
  // query may still be on its way.
  ASSERT_TRUE(run_.services().WaitForCount(fakes::FakeServices::kUpdateQueryPath, 1, 20s)) << Output();
  const size_t config_queries = run_.services().Count(fakes::FakeServices::kUpdateQueryPath);

  auto second = run_.Start();
  const auto status = second->WaitForExit(10s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
  EXPECT_TRUE(e2e::WindowsOfProcess(second->pid(), false).empty());
  // It left before asking any service: no configuration query of its own.
  EXPECT_EQ(run_.services().Count(fakes::FakeServices::kUpdateQueryPath), config_queries);
  EXPECT_TRUE(first->Running());

  // A crashed first copy leaves no lock behind: the next copy runs.
  first->Kill();
  auto third = run_.Start();
  ASSERT_TRUE(third->WaitForWindow(20s)) << Output();
  third->SendCloseRequest();
  EXPECT_EQ(third->WaitForExit(10s), 0);
}

// Every window mapped on the display from now on, seen through a client of
// the test's own.
class MapWatcher {
 public:
  MapWatcher() : display_(XOpenDisplay(nullptr)) {
    if (!display_) return;
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    XSync(display_, False);
  }
  ~MapWatcher() {
    if (display_) XCloseDisplay(display_);
  }
  MapWatcher(const MapWatcher&) = delete;
  MapWatcher& operator=(const MapWatcher&) = delete;
  bool ok() const { return display_ != nullptr; }
  // How many windows were mapped since the last call.
  int Maps() {
    XSync(display_, False);
    int maps = 0;
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      maps += event.type == MapNotify;
    }
    return maps;
  }

 private:
  Display* display_;
};

// The program's single-instance guard held by a process of the user the
// program runs as (the test's own, or "nobody" when the test runs as root),
// until destroyed.
class GuardHolder {
 public:
  GuardHolder(const std::string& name, std::optional<unsigned> user) {
    int result[2];
    int hold[2];
    if (pipe2(result, O_CLOEXEC) != 0) return;
    if (pipe2(hold, O_CLOEXEC) != 0) {
      close(result[0]);
      close(result[1]);
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      close(result[0]);
      close(hold[1]);
      if (user && (setgid(static_cast<gid_t>(*user)) != 0 || setuid(*user) != 0)) _exit(1);
      platform::NamedMutex guard;
      const char created = guard.Create(name) == platform::NamedMutex::Result::kCreated ? 1 : 0;
      if (write(result[1], &created, 1) != 1) _exit(1);
      char byte;
      while (read(hold[0], &byte, 1) > 0) {
      }
      _exit(0);
    }
    close(result[1]);
    close(hold[0]);
    hold_ = hold[1];
    char created = 0;
    held_ = pid_ > 0 && read(result[0], &created, 1) == 1 && created == 1;
    close(result[0]);
  }
  ~GuardHolder() { Release(); }
  GuardHolder(const GuardHolder&) = delete;
  GuardHolder& operator=(const GuardHolder&) = delete;
  bool held() const { return held_; }
  void Release() {
    if (hold_ >= 0) close(hold_);
    hold_ = -1;
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    pid_ = -1;
    held_ = false;
  }

 private:
  pid_t pid_ = -1;
  int hold_ = -1;
  bool held_ = false;
};

// The guard held by a copy whose window cannot be found to hand over to (it
// is still starting): the new copy logs the refusal, never shows its window
// and ends with status 0; the unattended mode ends with status 3.
TEST_F(StartupE2eTest, AnotherCopyHoldingTheGuardRefusesTheStartWithoutAWindow) {
  GuardHolder guard("ZRN_Downloader_192", run_.run_as_user);
  ASSERT_TRUE(guard.held());
  MapWatcher maps;
  ASSERT_TRUE(maps.ok());
  maps.Maps();
  auto refused = run_.Start();
  const auto status = refused->WaitForExit(20s);
  ASSERT_TRUE(status) << Output();
  EXPECT_EQ(*status, 0);
  EXPECT_NE(Log().find(" Already exist instance, id is: 192"), std::string::npos) << Log();
  EXPECT_EQ(maps.Maps(), 0) << "the refused copy showed a window";

  auto unattended = run_.Start({"--unattended"});
  const auto unattended_status = unattended->WaitForExit(20s);
  ASSERT_TRUE(unattended_status) << Output();
  EXPECT_EQ(*unattended_status, 3);
  EXPECT_NE(Output().find("downloader: another copy of this downloader is running"), std::string::npos) << Output();
  EXPECT_EQ(run_.packages().CountRequests("GET", Installation::kPackagePath), 0) << "nothing was downloaded";

  // Once the guard is free the program starts, and the watcher sees its window.
  guard.Release();
  auto app = run_.Start();
  ASSERT_TRUE(app->WaitForWindow(20s)) << Output();
  EXPECT_GE(maps.Maps(), 1);
  app->SendCloseRequest();
  EXPECT_EQ(app->WaitForExit(10s), 0);
}

TEST_F(StartupE2eTest, DebugSwitchKeepsStandardOutputAndAnythingElseSilencesIt) {
  struct Case {
    std::vector<std::string> args;
    bool console;
  };
  for (const Case& c : {Case{{"debug"}, true}, Case{{"Debug"}, false}, Case{{"debug "}, false},
                        Case{{"/debug"}, false}, Case{{"debug", "x"}, false}}) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::filesystem::remove(run_.output_file());
    auto app = run_.Start(c.args);
    ASSERT_TRUE(app->WaitForWindow(20s)) << Output();
    app->SendCloseRequest();
    ASSERT_EQ(app->WaitForExit(10s), 0);
    const std::string out = Output();
    // The program's own log lines reach standard output only with the switch.
    EXPECT_EQ(out.find(" Downloader version: ") != std::string::npos, c.console) << out;
    EXPECT_EQ(out.find(" Screen: ") != std::string::npos, c.console) << out;
  }
}

TEST_F(StartupE2eTest, NoDisplayEndsWithStatusOneBeforeAnyService) {
  run_.extra_env["DISPLAY"] = ":999";
  run_.extra_env["WAYLAND_DISPLAY"] = "";
  auto app = run_.Start();
  EXPECT_EQ(app->WaitForExit(10s), 1);
  EXPECT_NE(Output().find("display"), std::string::npos) << Output();
  EXPECT_EQ(run_.services().Requests().size(), 0u);
}

}  // namespace
