/*
 * Gives a test a main window that runs in private folders, and plays the user in front of its
 * message boxes. The constructor points the environment at the test's own folder, writes the
 * settings both to a file for child processes and into this process, and only then creates the
 * window. A hook in the window's seams records each box and answers it with a posted click. Tests
 * adjust settings or seams first and then call NewFlow, which takes the window's request as it
 * stands at that moment. The free functions look at files and end a setup that is still running.
 */
#include "install_fixture.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include <algorithm>
#include <chrono>
#include <fstream>

#include "platform/folders.h"
#include "toolkit/control.h"
#include "toolkit/skin_package.h"
#include "toolkit/ui_loop.h"
#include "ui/MessageBoxWnd.h"

namespace install_test {

bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsExecutable(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & 0111) != 0;
}

void MakeFolder(const std::string& path) { platform::CreateFolderTree(path); }

bool EndInstallerNamedInLog(const std::string& downloader_log) {
  const std::string mark = "/LOG=\"";
  // The last /LOG in the text is taken, so after several runs the newest setup is the one that is
  // ended.
  const size_t at = downloader_log.rfind(mark);
  if (at == std::string::npos) return false;
  const size_t end = downloader_log.find('"', at + mark.size());
  const std::string log_path = downloader_log.substr(at + mark.size(), end - at - mark.size());
  const std::string id = "Process id: ";
  // On a loaded machine the installer may still be starting when its waiter
  // gives up: give it time to write the line.
  std::string log;
  size_t p = std::string::npos;
  const bool written = testing_support::WaitFor(
      [&] {
        log = testing_support::ReadFile(log_path);
        p = log.rfind(id);
        return p != std::string::npos;
      },
      std::chrono::seconds(30));
  if (!written) return false;
  const pid_t pid = static_cast<pid_t>(std::atoi(log.c_str() + p + id.size()));
  // Zero and negative ids must be turned away, because kill would take them as whole groups of
  // processes. Signal 0 delivers nothing and only asks whether the process exists.
  if (pid <= 0 || ::kill(pid, 0) != 0) return false;
  ::kill(pid, SIGKILL);
  return true;
}

std::string Backslashed(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

InstallWindowTest::InstallWindowTest()
    : tmp_("TMPDIR", dir_.File("tmp")),
      cache_("XDG_CACHE_HOME", dir_.File("cache")),
      home_("HOME", dir_.File("home")),
      state_("XDG_STATE_HOME", dir_.File("state")),
      xdg_config_("XDG_CONFIG_HOME", std::nullopt),
      conf_("DOWNLOADER_CONF", dir_.File("downloader.conf")) {
  MakeFolder(dir_.File("tmp"));
  MakeFolder(dir_.File("cache"));
  MakeFolder(dir_.File("home"));
  settings_.registry_dir = dir_.File("registry");
  settings_.assume_network_alive = true;
  ApplySettings();
  WindowSeams seams;
  // The click is posted, so the observer returns before the box is answered. `answer_yes_` is read
  // when the box appears, not when the click runs. The layout has to be settled first, as the
  // click aims at the middle of the button's rectangle.
  seams.message_box_observer = [this](MessageBoxWnd& box) {
    boxes_.push_back(box.kind());
    toolkit::Control* button = answer_yes_ ? box.controls().btn_yes : box.controls().btn_no;
    toolkit::WindowHost* host = box.host();
    toolkit::PostToUiThread([host, button] {
      host->EnsureLayout();
      const toolkit::Rect r = button->rect();
      host->Click({r.left + (r.right - r.left) / 2, r.top + (r.bottom - r.top) / 2});
    });
  };
  std::string error;
  // gtest's ASSERT macros return from the function and cannot be used in a constructor, so a
  // failed creation is recorded and the constructor goes on.
  EXPECT_TRUE(wnd_.Create(*toolkit::SkinPackage(), &error, {}, std::move(seams))) << error;
  wnd_.SelectLanguage(0);  // the language's progress and space formats
}

InstallWindowTest::~InstallWindowTest() = default;

void InstallWindowTest::ApplySettings() {
  // The setup package reads the registry folder from the same settings file.
  std::ofstream conf(dir_.File("downloader.conf"), std::ios::trunc);
  conf << "registry_dir = " << settings_.registry_dir << "\n";
  conf << "assume_network_alive = " << (settings_.assume_network_alive ? "true" : "false") << "\n";
  if (!settings_.trusted_publishers.empty()) conf << "trusted_publishers = " << settings_.trusted_publishers << "\n";
  if (!settings_.alert_service.empty()) conf << "alert_service = " << settings_.alert_service << "\n";
  conf.close();
  // The old scope has to end before the new one begins. Assignment alone would build the new
  // object first and destroy the old one after it.
  scoped_settings_.reset();
  scoped_settings_ = std::make_unique<testing_support::ScopedSettings>(settings_);
}

std::string InstallWindowTest::PrivateTemp() const {
  return *platform::LongPathName(dir_.File("cache")) + "/downloader/temp";
}

void InstallWindowTest::SetEditText(const std::string& text) {
  wnd_.controls().install_file_path_edit->SetText(text);
}

void InstallWindowTest::ChangeInstallSeams(const std::function<void(InstallSeams&)>& change) {
  // Working on a copy of all the seams keeps the message box observer from the constructor in
  // place.
  WindowSeams seams = wnd_.seams();
  change(seams.install);
  wnd_.SetSeams(std::move(seams));
}

InstallFlow& InstallWindowTest::NewFlow() {
  // The previous flow is destroyed here, so a reference from an earlier call must not be used any
  // more.
  flow_ = std::make_unique<InstallFlow>(wnd_.MakeInstallRequest(), wnd_);
  return *flow_;
}

}  // namespace install_test
