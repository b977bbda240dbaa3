// The main window once it is shown: clicks, links, the lower panel, closing,
// window messages and the carousel timer.
#include <cstdio>

#include "Common/install_ui_mainwnd/InstallUIMainWnd.h"
#include "logging/log.h"
#include "platform/folders.h"
#include "telemetry/UserLogReporter.h"
#include "toolkit/control.h"
#include "toolkit/ui_loop.h"
#include "toolkit/window.h"

namespace {

constexpr const char* kPlainClassName = "QX_UI_Frame";

std::string& ClassNameSlot() {
  static std::string name;
  return name;
}

void UserOperation(int32_t id, const std::string& category, const std::string& action) {
  GetReporter()->LogUserOperation(id, action, false, 0, "", "", category);
}

void Event(const std::string& category, const std::string& action, const std::string& label,
           bool at_once = false) {
  GetReporter()->TrackEvent(category, action, label, at_once);
}

// The quit message: the loop ends after what was posted before it.
void PostQuit() { toolkit::PostToUiThread([] { toolkit::QuitMessageLoop(); }); }

bool Visible(const toolkit::Control* c) { return c && c->IsVisible(); }

}  // namespace

void InstallUIMainWnd::SetMainWindowClassName(std::string name) { ClassNameSlot() = std::move(name); }

std::string InstallUIMainWnd::GetWindowClassName() {
  return ClassNameSlot().empty() ? kPlainClassName : ClassNameSlot();
}

platform::NamedMutex& InstallUIMainWnd::InstanceMutex() {
  static platform::NamedMutex mutex;
  return mutex;
}

void InstallUIMainWnd::AttachHandlers() {
  window_->SetNotifyHandler([this](const toolkit::Notification& n) { Notify(n); });
  host_->SetMessageHandler([this](uint32_t msg, int64_t w, int64_t l) { return HandleMessage(msg, w, l); });
  host_->SetTimerHandler([this](int id) { OnTimer(id); });
}

void InstallUIMainWnd::Notify(const toolkit::Notification& n) {
  if (!n.sender) return;
  if (n.type == "link") OnLink(*n.sender);
  if (n.type == "click") OnClick(*n.sender);
}

void InstallUIMainWnd::SetPanelCollapsed(bool collapsed) {
  host_->Resize(host_->size().width, collapsed ? kCollapsedHeight : kExpandedHeight);
  host_->Invalidate();
}

namespace {

void SelectTab(toolkit::Control* tabs, int index) {
  if (tabs) tabs->SelectItem(index);
}

int ShownTab(const toolkit::Control* tabs) { return tabs ? tabs->CurrentSelection() : -1; }

}  // namespace

void InstallUIMainWnd::OnClick(toolkit::Control& sender) {
  const std::string& name = sender.name();
  if (&sender == controls.closebtn) {
    CloseMainWindow();
  } else if (&sender == controls.minbtn) {
    host_->Minimise();
    UserOperation(11520, "DownloaderInfo", "ClickHide");
  } else if (name == "install_minbtn") {
    host_->Minimise();
  } else if (name == "install_closebtn") {
    CloseMainWindow();
  } else if (name == "step_last") {
    host_->KillTimer(kCarouselTimerId);
    SelectTab(controls.main_tablayout, 0);
  } else if (name == "finish_btn") {
    QuitAfterClose();
  } else if (name == "cancel_btn") {
    CloseMainWindow();
  } else if (&sender == controls.license_checkbox) {
    // The checkbox changes its own state after this notification: ticked
    // here means the user is taking the tick away.
    if (sender.IsSelected()) {
      if (controls.install_btn) controls.install_btn->SetEnabled(false);
      GetReporter()->LogUserOperation(11510, "DisagreeTermsService", false, 0, "", "", "DownloaderInfo00");
    } else {
      if (controls.install_btn) controls.install_btn->SetEnabled(true);
      GetReporter()->LogUserOperation(11510, "AgreeProxy", false, 0, "", "", "DownloaderInfo");
    }
  } else if (name == "install_setting") {
    if (settings_toggle_flag && ShownTab(controls.set_layout) == 1) {
      SetPanelCollapsed(true);
      settings_toggle_flag = false;
    } else {
      SelectTab(controls.set_layout, 1);
      SetPanelCollapsed(false);
      settings_toggle_flag = true;
      UserOperation(11511, "DownloaderInfo00", "DownloadSetting");
    }
  }
}

void InstallUIMainWnd::OnLink(toolkit::Control& sender) {
  auto toggle = [this](int tab) {
    if (licence_toggle_flag && ShownTab(controls.set_layout) == tab) {
      SetPanelCollapsed(true);
      licence_toggle_flag = false;
    } else {
      SelectTab(controls.set_layout, tab);
      SetPanelCollapsed(false);
      licence_toggle_flag = true;
    }
  };
  if (&sender == controls.install_setting) {
    toggle(1);
  } else if (&sender == controls.license_link) {
    toggle(0);
  } else if (&sender == controls.text_fail_advice) {
    Event("Download", "8-2.ClickInstallLink", retry ? "Retry" : "First");
  }
}

void InstallUIMainWnd::QuitAfterClose() {
  Event("CrashRate", "Close", "", true);
  PostQuit();
}

void InstallUIMainWnd::CloseMainWindow() {
  if (work_state == 1) {
    host_->Hide();
    InstanceMutex().Release();
    Event("CrashRate", "Close", "", true);
    UserOperation(11522, "DownloaderInfo", "CloseInstallCompleteWindow");
    PostQuit();
    return;
  }
  UserOperation(11508, "DownloaderInfo", "CloseDownloadWindow");
}

int64_t InstallUIMainWnd::HandleMessage(uint32_t msg, int64_t, int64_t) {
  if (msg == toolkit::kMsgClose) {
    // The system's close: at once, without confirmation, even while working.
    QuitAfterClose();
    return 1;
  }
  return 0;
}

void InstallUIMainWnd::OnTimer(int) {}

void InstallUIMainWnd::LaunchProduct() {}

std::string InstallUIMainWnd::ManualDownloadUrl() const { return {}; }
