// The window on screen at once, whatever the configuration service does,
// and the unattended mode's start-up without any window or display.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <regex>
#include <thread>

#include "e2e_support.h"

namespace {

using namespace std::chrono_literals;
using e2e::Installation;
using e2e::LayoutMirror;
namespace fs = std::filesystem;

constexpr int kChinese = 2;
// The layout's download address (configure.xml), which the remote answer
// replaces; it never resolves in the test's network.
constexpr const char* kLayoutHost = "download.glimmerbay.example";

// The settings file of the run with the configuration's two services (the
// update service and the web-log service with its address file) at
// `origin`; everything else stays with the run's fakes.
std::string SettingsWithConfigurationAt(Installation& run, const std::string& origin) {
  std::string text = testing_support::ReadFile(run.root() + "/downloader.conf");
  for (const char* key : {"update_service", "weblog_service"}) {
    text = std::regex_replace(text, std::regex(std::string("(^|\n)") + key + " = [^\n]*"),
                              std::string("$1") + key + " = " + origin);
  }
  text = std::regex_replace(text, std::regex("(^|\n)weblog_address_file = [^\n]*"),
                            "$1weblog_address_file = " + origin + "/downloads/service/softwarelog.txt");
  const std::string path = run.root() + "/configuration_elsewhere.conf";
  testing_support::WriteFile(path, text);
  return path;
}

// An X display nobody serves: the abstract socket "/tmp/.X11-unix/X<n>"
// (the first a client tries on Linux) of the test's network namespace. It
// counts the connections it is offered and closes them at once.
class CountingDisplay {
 public:
  CountingDisplay() {
    for (int n = 70; n < 100 && fd_ < 0; ++n) {
      const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      const std::string name = "/tmp/.X11-unix/X" + std::to_string(n);
      std::memcpy(address.sun_path + 1, name.data(), name.size());
      const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
      if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 && listen(fd, 8) == 0) {
        fd_ = fd;
        display_ = ":" + std::to_string(n);
      } else {
        close(fd);
      }
    }
    if (fd_ >= 0 && pipe2(stop_, O_CLOEXEC) == 0) {
      thread_ = std::thread([this] {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        while (poll(fds, 2, -1) >= 0 && !(fds[1].revents & POLLIN)) {
          if (fds[0].revents & POLLIN) {
            const int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
              connections_.fetch_add(1);
              close(client);
            }
          }
        }
      });
    }
  }
  ~CountingDisplay() {
    if (thread_.joinable()) {
      (void)!write(stop_[1], "x", 1);
      thread_.join();
    }
    for (int fd : {fd_, stop_[0], stop_[1]}) {
      if (fd >= 0) close(fd);
    }
  }
  CountingDisplay(const CountingDisplay&) = delete;
  CountingDisplay& operator=(const CountingDisplay&) = delete;
  bool ok() const { return thread_.joinable(); }
  const std::string& display() const { return display_; }
  int connections() const { return connections_.load(); }

 private:
  int fd_ = -1;
  int stop_[2] = {-1, -1};
  std::string display_;
  std::atomic<int> connections_{0};
  std::thread thread_;
};

using StartupSessionE2eTest = e2e::InstallationTest;

// The configuration service drops every packet: the window is there at
// once, with the layout's texts; the start's log and reports follow the
// settling, which gives up only when the budget is spent.
TEST_F(StartupSessionE2eTest, BlackHoledServiceWindowVisibleBeforeTheConfigurationSettles) {
  testing_support::BlackHole hole;
  ASSERT_GT(hole.port(), 0);
  run_.extra_env["DOWNLOADER_CONF"] =
      SettingsWithConfigurationAt(run_, "http://127.0.0.1:" + std::to_string(hole.port()));
  LayoutMirror layout(kChinese);
  auto app = run_.Start({}, "zh_CN.UTF-8");
  ASSERT_TRUE(app->WaitForWindow(20s)) << Output();
  // Nothing settled yet: no line of the start in the package log (it has no
  // file before the settling), no start report.
  EXPECT_EQ(Log().find(" Downloader version: "), std::string::npos) << Log();
  EXPECT_TRUE(run_.AnalyticsEvents().empty()) << ::testing::PrintToString(run_.AnalyticsEvents());
  ASSERT_TRUE(app->WaitForWindowHeight(360, 5s));
  EXPECT_EQ(app->Title(), "MorvenneClipforge");
  // Drawn, not just mapped: the install button's colour where it was black.
  ASSERT_TRUE(e2e::WaitFor([&] { return app->PixelAt(layout.Centre("install_btn")) != 0; }, 10s));
  ASSERT_TRUE(app->Screenshot(e2e::ScreenshotPath("startup_before_settling_zh")));

  // The settling: the budget is spent, the layout's configuration serves.
  ASSERT_TRUE(WaitForLog(" Configure Load From File! ", 30s)) << Log();
  std::string missing;
  EXPECT_TRUE(e2e::InOrder(run_.LogMessages(),
                           {" Product config not settled in 10000 ms, the skin's config is used",
                            " Downloader version: ", " Screen: ",
                            " Request For Product Config -- [Downloader Id]: 192 [Site Id]: 127 [Language Id]: 1033",
                            " Configure Load From File! "},
                           &missing))
      << "missing: " << missing << "\n" << Log();
  ASSERT_TRUE(app->Screenshot(e2e::ScreenshotPath("startup_after_settling_zh")));
  app->SendCloseRequest();
  EXPECT_EQ(app->WaitForExit(10s), 0);
}

// Install pressed while the configuration answer is on its way: the install
// page shows, the run waits for the answer and downloads from the address
// the answer gives, never from the layout's that it replaced.
TEST_F(StartupSessionE2eTest, InstallPressedBeforeALateAnswerInstallsFromTheLateAnswersAddress) {
  run_.extra_env["DEMO_PACKAGE_SECONDS"] = "1";
  run_.services().SetSlowDelay(4s);
  run_.services().SetAnswer(fakes::FakeServices::kUpdateQueryPath, fakes::Answer::kSlow);
  LayoutMirror layout(kChinese);
  auto app = run_.Start({}, "zh_CN.UTF-8");
  ASSERT_TRUE(app->WaitForWindow(20s)) << Output();
  ASSERT_TRUE(app->WaitForWindowHeight(360, 5s));
  // The answer is still on its way (the query is asked, nothing is settled).
  ASSERT_TRUE(run_.services().WaitForCount(fakes::FakeServices::kUpdateQueryPath, 1, 10s));
  // The first page is drawn.
  ASSERT_TRUE(e2e::WaitFor([&] { return app->PixelAt(layout.Centre("install_btn")) != 0; }, 10s));
  ASSERT_EQ(Log().find(" Downloader version: "), std::string::npos) << Log();
  // The middle of the install page's picture, where the first page shows
  // its own background.
  const toolkit::Point install_button = layout.Centre("install_btn");
  layout.SelectPage("main_tablayout", 1);
  const toolkit::Point picture = layout.Centre("image_play");
  const uint32_t first_page = app->PixelAt(picture);
  app->Click(install_button);
  // The install page shows before the answer came.
  ASSERT_TRUE(e2e::WaitFor([&] { return app->PixelAt(picture) != first_page; }, 5s))
      << "the install page did not show";
  EXPECT_EQ(Log().find(" Downloader version: "), std::string::npos) << "settled already:\n" << Log();
  ASSERT_TRUE(app->Screenshot(e2e::ScreenshotPath("install_pressed_before_settling_zh")));

  ASSERT_TRUE(WaitForLog(" Install Totally Take ", 90s)) << Log();
  EXPECT_TRUE(fs::exists(install_dir() + "/VeltraVideoConverter.exe")) << Log();
  EXPECT_GT(run_.packages().CountRequests("GET", Installation::kPackagePath), 0);
  const std::string log = Log();
  const size_t settled = log.find(" Configure Load From XML! ");
  ASSERT_NE(settled, std::string::npos) << log;
  EXPECT_EQ(log.find(kLayoutHost, settled), std::string::npos) << "the layout's address was used:\n" << log;
  std::string missing;
  EXPECT_TRUE(e2e::InOrder(run_.LogMessages(),
                           {" Downloader version: ", " Request For Product Config -- ", " Configure Load From XML! ",
                            " Download Totally Takes about ", " [Start Install CmdLine]: ", " Install Totally Take "},
                           &missing))
      << "missing: " << missing << "\n" << Log();
  // The press's reports follow the launch report.
  EXPECT_TRUE(e2e::InOrder(run_.AnalyticsEvents(),
                           {"CrashRate/Start/", "Download/1.Launch/", "DownloaderInfo00/ClickInstall001/",
                            "Download/2.DownStart/", "Other/ImprovementPlan/Enable", "Other/SetLanguage/Chinese"},
                           &missing))
      << "missing: " << missing << "\n" << ::testing::PrintToString(run_.AnalyticsEvents());
  app->SendCloseRequest();
  EXPECT_EQ(app->WaitForExit(10s), 0);
}

// The unattended mode installs the demo without connecting to any display:
// its DISPLAY names one that counts connections. The window mode, given the
// same display, does connect to it (the check can see one).
TEST_F(StartupSessionE2eTest, UnattendedInstallsWithoutEverConnectingToADisplay) {
  CountingDisplay display;
  ASSERT_TRUE(display.ok());
  run_.extra_env["DISPLAY"] = display.display();
  run_.extra_env["WAYLAND_DISPLAY"] = "";
  auto unattended = run_.Start({"--unattended", "--lang=2"});
  const auto status = unattended->WaitForExit(120s);
  ASSERT_TRUE(status) << Output();
  EXPECT_EQ(*status, 0) << Output() << Log();
  EXPECT_TRUE(fs::exists(install_dir() + "/VeltraVideoConverter.exe")) << Log();
  EXPECT_EQ(display.connections(), 0);

  auto windowed = run_.Start();
  EXPECT_EQ(windowed->WaitForExit(20s), 1) << Output();
  EXPECT_GE(display.connections(), 1);
}

}  // namespace
