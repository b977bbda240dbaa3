// The main window on the shipped skin in a headless host, in a private
// temporary folder, with the reports it makes recorded.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Common/install_ui_mainwnd/InstallUIMainWnd.h"
#include "telemetry/UserLogReporter.h"
#include "test_support.h"

namespace ui_test {

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Builds the window (after a test changed the environment), asking the
  // world outside through `seams`.
  void CreateWindow(WindowSeams seams = {});
  // Changes what the window asks of the world outside from now on.
  void ChangeSeams(const std::function<void(WindowSeams&)>& change);
  std::vector<UserLogEvent> Reports();
  // Reports of one action, in order.
  std::vector<UserLogEvent> ReportsOf(const std::string& action);
  toolkit::Control* Find(const char* name) { return wnd_->window()->FindControl(name); }

  testing_support::TempDir dir_;
  std::unique_ptr<testing_support::ScopedEnv> tmpdir_;
  std::unique_ptr<testing_support::ScopedEnv> home_;
  std::unique_ptr<testing_support::ScopedEnv> cache_;
  std::unique_ptr<testing_support::ScopedEnv> state_;
  std::unique_ptr<testing_support::ScopedEnv> conf_;
  std::unique_ptr<testing_support::ScopedSettings> settings_;
  std::unique_ptr<InstallUIMainWnd> wnd_;

 private:
  std::mutex mutex_;
  std::vector<UserLogEvent> reports_;
};

}  // namespace ui_test
