// The installation flow's tests: a headless main window built from the
// shipped skin, private folders for everything it writes, a registry store
// of its own, and the message boxes answered as a user would.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "Common/install_ui_mainwnd/InstallUIMainWnd.h"
#include "engine_test_support.h"
#include "test_support.h"

namespace install_test {

using engine_test::LogCapture;
using engine_test::ReportRecorder;

bool IsFolder(const std::string& path);
bool IsFile(const std::string& path);
bool IsExecutable(const std::string& path);
void MakeFolder(const std::string& path);
// Ends the installer whose /LOG the downloader's log names, by the process
// id the installer wrote there (waiting up to 30 s for the line). False when
// it was not running.
bool EndInstallerNamedInLog(const std::string& downloader_log);
// The path written the Windows way ("\\" between names).
std::string Backslashed(std::string path);

// The shipped skin's window with its folders, registry and settings in a
// private folder; message boxes are answered with their Yes button and
// their kinds recorded in `boxes_`.
class InstallWindowTest : public ::testing::Test {
 protected:
  InstallWindowTest();
  ~InstallWindowTest() override;
  void SetEditText(const std::string& text);
  // Changes what the window's next runs ask of the world outside.
  void ChangeInstallSeams(const std::function<void(InstallSeams&)>& change);
  // Settings of this test; tests add to them before calling ApplySettings.
  platform::Settings settings_;
  void ApplySettings();

  testing_support::TempDir dir_;
  // The downloader's private temporary folder (under XDG_CACHE_HOME, which
  // is `dir_`/cache), in its long form.
  std::string PrivateTemp() const;

  testing_support::ScopedEnv tmp_;
  testing_support::ScopedEnv cache_;
  testing_support::ScopedEnv home_;
  testing_support::ScopedEnv state_;
  testing_support::ScopedEnv xdg_config_;
  testing_support::ScopedEnv conf_;
  std::unique_ptr<testing_support::ScopedSettings> scoped_settings_;
  InstallUIMainWnd wnd_;
  // A new install flow started from the window's request as it is now, with
  // the window as its observer (kept in `flow_` until the next one).
  InstallFlow& NewFlow();
  std::unique_ptr<InstallFlow> flow_;
  std::vector<int> boxes_;
  // The answer given to every box: its Yes button when true, else its No.
  bool answer_yes_ = true;
};

using engine_test::LogCapture;
using engine_test::ReportRecorder;

}  // namespace install_test

using install_test::LogCapture;
using install_test::ReportRecorder;
