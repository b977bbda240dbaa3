// One installation run of the real downloader for the end-to-end tests: a
// private home, temporary folder and registry store, the demo services on
// 127.0.0.1 (update service with the product's downloader information,
// web-log and analytics fakes, a package server with the signed demo
// package) and a settings file pointing at them; the positions of the
// window's controls, laid out from the same skin package.
#pragma once

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "downloader_process.h"
#include "fake_services.h"
#include "package_server.h"
#include "test_support.h"
#include "toolkit/headless_host.h"

namespace e2e {

// The exit statuses the README documents for the unattended mode.
namespace unattended_status {
inline constexpr int kInstalled = 0;
inline constexpr int kUsage = 2;
inline constexpr int kChecksRefused = 10;
inline constexpr int kDownloadFailed = 11;
inline constexpr int kVerificationFailed = 12;
inline constexpr int kInstallerFailed = 13;
}  // namespace unattended_status

// The signed demo package, made once per test program.
struct DemoPackage {
  std::string content;
  std::string md5;
  std::string publisher_cert;  // PEM of the test CA that signed it
};
const DemoPackage& SignedDemoPackage();

// Where the window's controls are: the main layout laid out headless at the
// real window's size, with the texts of a language, mirroring the pages the
// real window shows.
class LayoutMirror {
 public:
  explicit LayoutMirror(int language_index);
  // Another layout of the skin (a message box), laid out at `size`; its
  // controls' places do not depend on the texts.
  LayoutMirror(const char* layout_file, toolkit::Size size);
  void SetHeight(int height);
  void SelectPage(const char* tab_layout, int page);
  toolkit::Point Centre(const char* control);
  // The centre of the first link of a markup text.
  toolkit::Point LinkCentre(const char* control);

 private:
  std::unique_ptr<toolkit::HeadlessHost> host_;
};

// The update service's downloader block of the demo product, naming `url`
// as its package with its `md5` and `size`.
std::string DownloaderBlockFor(const std::string& url, const std::string& md5, size_t size);

class Installation {
 public:
  static constexpr const char* kPackagePath = "/downloads/extra/MorvenneClipforge_Setup.exe";

  Installation();
  ~Installation();

  // The executable started: the built downloader, or a branded copy of it.
  std::string program;

  std::unique_ptr<DownloaderProcess> Start(const std::vector<std::string>& args = {},
                                           const std::string& lang = "en_US.UTF-8");

  const std::string& root() const { return dir_.path(); }
  std::string home() const { return dir_.File("home"); }
  // The downloader's private temporary folder (under XDG_CACHE_HOME), and
  // the shared one (TMPDIR) it must leave alone.
  std::string cache() const { return dir_.File("cache"); }
  std::string temp() const { return cache() + "/downloader/temp"; }
  std::string shared_temp() const { return dir_.File("tmp"); }
  std::string registry() const { return dir_.File("registry"); }
  std::string output_file() const { return dir_.File("downloader.out"); }
  std::string package_folder() const { return temp() + "/MorvenneClipforge_Setup"; }
  // The program's diagnostic log (in the package folder); empty until written.
  std::string LogFile() const;
  std::vector<std::string> LogMessages() const;
  // Where the product lands.
  std::string install_dir() const { return home() + "/.local/opt/Veltra/MorvenneClipforge"; }

  fakes::FakeServices& services() { return services_; }
  package_server::PackageServer& packages() { return packages_; }
  // The analytics hits received, each as "category/action/label".
  std::vector<std::string> AnalyticsEvents() const;
  // The user operations received on the web-log service, as "id/action".
  std::vector<std::string> UserOperations() const;

  // Run as root, the program would install into /opt: the runs are made as
  // an unprivileged user instead, who owns the run's folders.
  std::optional<unsigned> run_as_user;
  // Extra environment for every later start.
  std::map<std::string, std::string> extra_env;

 private:
  testing_support::TempDir dir_;
  fakes::FakeServices services_;
  package_server::PackageServer packages_;
};

// Brands the built downloader with the skin in `skin_folder` into `out`,
// executable by the run's user, carrying the settings file `conf` when one
// is given; false (and the tool's output in `error`) when the brand tool
// refused.
bool BrandDownloader(const std::string& skin_folder, const std::string& out, std::string* error,
                     const std::string& conf = "");

// Clicks a button of the message box the process shows over its main window,
// at the button's place in "MessageBox.xml"; false when no box came up.
bool ClickMessageBoxButton(const DownloaderProcess& app, const char* button, std::chrono::milliseconds timeout);

// Clicks Start on the finish page (`layout` shows it): the downloader ends
// with status 0, and the product it started writes the file `launched`.
// Its output (the file `output_file`) is shown when it does not end.
void StartsTheProduct(DownloaderProcess& app, LayoutMirror& layout, const std::string& launched,
                      const std::string& output_file);

// The messages of log lines (the text after the thread id), in order.
std::vector<std::string> LogMessagesOf(const std::string& log_text);
// True when `wanted` appear in `lines` in this order (other lines between).
bool InOrder(const std::vector<std::string>& lines, const std::vector<std::string>& wanted,
             std::string* missing = nullptr);

// Where the screenshots go (kept after the run, for people to look at).
std::string ScreenshotPath(const std::string& name);

// One installation run on the test's display, with the views of it that the
// end-to-end tests read: the package log, the program's output, the package
// path and the analytics events received so far.
class InstallationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run)";
  }
  std::string Log() const { return run_.LogFile().empty() ? "" : testing_support::ReadFile(run_.LogFile()); }
  std::string Output() const { return testing_support::ReadFile(run_.output_file()); }
  bool LogHas(const std::string& text) const { return Log().find(text) != std::string::npos; }
  bool WaitForLog(const std::string& text, std::chrono::milliseconds timeout) const {
    return WaitFor([&] { return LogHas(text); }, timeout);
  }
  bool WaitForEvent(const std::string& event, std::chrono::milliseconds timeout) const {
    return WaitFor(
        [&] {
          const auto events = run_.AnalyticsEvents();
          return std::find(events.begin(), events.end(), event) != events.end();
        },
        timeout);
  }
  std::string Package() const { return run_.package_folder() + "/MorvenneClipforge_Setup1.0.0.0.exe"; }
  std::string install_dir() const { return run_.install_dir(); }
  Installation run_;
};

}  // namespace e2e
