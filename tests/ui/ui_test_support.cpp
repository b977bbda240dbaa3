/*
 * Gives window tests a private environment, a window and a record of its reports. SetUp redirects
 * folders and settings before CreateWindow builds the window, which the other window helpers need.
 * The observer appends under a mutex, and Reports hands out a copy taken under it.
 */
#include "ui_test_support.h"

#include "logging/log_setup.h"
#include "toolkit/skin_package.h"

namespace ui_test {

void MainWindowTest::SetUp() {
  tmpdir_ = std::make_unique<testing_support::ScopedEnv>("TMPDIR", dir_.path());
  home_ = std::make_unique<testing_support::ScopedEnv>("HOME", dir_.File("home"));
  cache_ = std::make_unique<testing_support::ScopedEnv>("XDG_CACHE_HOME", dir_.File("cache"));
  state_ = std::make_unique<testing_support::ScopedEnv>("XDG_STATE_HOME", dir_.File("state"));
  conf_ = std::make_unique<testing_support::ScopedEnv>("DOWNLOADER_CONF", dir_.File("none.conf"));
  settings_ = std::make_unique<testing_support::ScopedSettings>(testing_support::RegistryIn(dir_.File("registry")));
  GetReporter()->SetObserver([this](const UserLogEvent& event, bool) {
    std::lock_guard lock(mutex_);
    reports_.push_back(event);
  });
}

void MainWindowTest::TearDown() {
  wnd_.reset();
  // The observer holds a pointer to this fixture, so it is detached before the fixture is
  // destroyed.
  GetReporter()->SetObserver(nullptr);
  logging::ResetLogging();
}

void MainWindowTest::CreateWindow(WindowSeams seams) {
  wnd_ = std::make_unique<InstallUIMainWnd>();
  std::string error;
  ASSERT_TRUE(wnd_->Create(*toolkit::SkinPackage(), &error, {}, std::move(seams))) << error;
  std::lock_guard lock(mutex_);
  // Drops what building the window reported, so a test sees only what comes after.
  reports_.clear();
}

void MainWindowTest::ChangeSeams(const std::function<void(WindowSeams&)>& change) {
  WindowSeams seams = wnd_->seams();
  change(seams);
  wnd_->SetSeams(std::move(seams));
}

std::vector<UserLogEvent> MainWindowTest::Reports() {
  std::lock_guard lock(mutex_);
  return reports_;
}

std::vector<UserLogEvent> MainWindowTest::ReportsOf(const std::string& action) {
  std::vector<UserLogEvent> out;
  // Reports() locks and copies, so this loop holds no lock.
  for (const UserLogEvent& e : Reports()) {
    if (e.action == action) out.push_back(e);
  }
  return out;
}

}  // namespace ui_test
