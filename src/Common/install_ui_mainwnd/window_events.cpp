// The main window once it is shown: clicks, links, the lower panel, closing,
// window messages and the carousel timer.
#include <cstdio>

#include "Common/install_ui_mainwnd/InstallUIMainWnd.h"
#include "Common/install_ui_mainwnd/window_messages.h"
#include "CConfigure/display_languages.h"
#include "Common/startup_session/start_reports.h"
#include "FuntionImpl/system_probes/net_framework.h"
#include "FuntionImpl/installed_product/product_launch.h"
#include "logging/log.h"
#include "platform/file_manager.h"
#include "platform/folders.h"
#include "platform/open_address.h"
#include "platform/text.h"
#include "telemetry/UserLogReporter.h"
#include "ui/CAlientWnd.h"
#include "ui/language_table.h"
#include "toolkit/control.h"
#include "toolkit/gtk_host.h"
#include "toolkit/process_end.h"
#include "toolkit/system_message_box.h"
#include "toolkit/ui_loop.h"
#include "toolkit/window.h"

namespace {

// Takes the category before the action, whereas LogUserOperation wants the action second and the
// category last.
void UserOperation(int32_t id, const std::string& category, const std::string& action) {
  GetReporter()->LogUserOperation(id, action, false, 0, "", "", category);
}

// Callers pass at_once as true where the program is about to end.
void Event(const std::string& category, const std::string& action, const std::string& label,
           bool at_once = false) {
  GetReporter()->TrackEvent(category, action, label, at_once);
}

// The quit message: the loop ends after what was posted before it.
void PostQuit() { toolkit::PostToUiThread([] { toolkit::QuitMessageLoop(); }); }

bool Visible(const toolkit::Control* c) { return c && c->IsVisible(); }

// The configuration label of the product's page for people (see
// ManualDownloadUrl).
constexpr const char* kProductPageLabel = "Product_page";

}  // namespace

// Needs window_ and host_ to exist already. The handlers capture this, so none of them may be
// called once this object is gone.
void InstallUIMainWnd::AttachHandlers() {
  window_->SetNotifyHandler([this](const toolkit::Notification& n) { Notify(n); });
  host_->SetMessageHandler([this](uint32_t msg, int64_t w, int64_t l) { return HandleMessage(msg, w, l); });
  host_->SetTimerHandler([this](int id) { OnTimer(id); });
}

void InstallUIMainWnd::Notify(const toolkit::Notification& n) {
  if (!n.sender) return;
  if (n.type == "link") OnLink(*n.sender);
  if (n.type == "click") {
    OnClick(*n.sender);
  } else if (n.type == "selectchanged") {
    OnCarouselOptionSelected(n.sender);
  } else if (n.type == "itemselect") {
    // Selections in other lists are ignored.
    if (n.sender == controls_.language_combox) OnLanguageItemSelect();
  }
}

// Changes the height and keeps the width. Select the tab before unfolding, because the state told
// to screen readers is read from the current tab.
void InstallUIMainWnd::SetPanelCollapsed(bool collapsed) {
  host_->Resize(host_->size().width, collapsed ? kCollapsedHeight : kExpandedHeight);
  // Custom Install tells screen readers whether its settings are unfolded.
  if (controls_.install_setting) {
    // Tab 1 holds the settings: with the licence unfolded on tab 0, Custom Install still counts as
    // folded.
    controls_.install_setting->SetExpanded(!collapsed && controls_.set_layout &&
                                           controls_.set_layout->CurrentSelection() == 1);
  }
  host_->Invalidate();
}

namespace {

void SelectTab(toolkit::Control* tabs, int index) {
  if (tabs) tabs->SelectItem(index);
}

// Without a tab control the result is -1, which equals no tab index, so the toggles below then
// unfold and never fold.
int ShownTab(const toolkit::Control* tabs) { return tabs ? tabs->CurrentSelection() : -1; }

}  // namespace

// Some controls are recognised by their bound pointer, others by name, which also reaches buttons
// that have no field in controls_. The first match wins.
void InstallUIMainWnd::OnClick(toolkit::Control& sender) {
  const std::string& name = sender.name();
  if (&sender == controls_.closebtn) {
    CloseMainWindow();
  } else if (&sender == controls_.minbtn) {
    host_->Minimise();
    UserOperation(11520, "DownloaderInfo", "ClickHide");
  } else if (name == "install_minbtn") {
    host_->Minimise();
  } else if (name == "install_closebtn") {
    CloseMainWindow();
  } else if (name == "step_last") {
    // Without this the timer would go on calling OnCarouselTimer after the return to tab 0.
    host_->KillTimer(kCarouselTimerId);
    SelectTab(controls_.main_tablayout, 0);
  } else if (name == "install_btn") {
    InstallSequence();
  } else if (name == "finish_btn") {
    QuitAfterClose();
  } else if (name == "browser_btn") {
    UserOperation(11518, "DownloaderInfo", "ClickBrowse");
    BrowseInstallFolder();
  } else if (name == "cancel_btn") {
    CloseMainWindow();
  } else if (&sender == controls_.license_checkbox) {
    // The checkbox changes its own state after this notification: ticked
    // here means the user is taking the tick away.
    if (sender.IsSelected()) {
      if (controls_.install_btn) controls_.install_btn->SetEnabled(false);
      GetReporter()->LogUserOperation(11510, "DisagreeTermsService", false, 0, "", "", "DownloaderInfo00");
    } else {
      if (controls_.install_btn) controls_.install_btn->SetEnabled(true);
      GetReporter()->LogUserOperation(11510, "AgreeProxy", false, 0, "", "", "DownloaderInfo");
    }
  } else if (name == "start_app") {
    // One button serves two purposes: it retries while all three failure controls are visible, and
    // otherwise starts the product. A missing control counts as hidden.
    if (Visible(controls_.text_fail_retry) && Visible(controls_.text_fail_advice) && Visible(controls_.img_warning)) {
      TryAgain();
    } else {
      StartProduct();
    }
  } else if (name == "install_setting") {
    // Folds only when the settings are the tab on show. If the licence link has switched to tab 0
    // meanwhile, the click brings the settings back instead.
    if (settings_toggle_flag_ && ShownTab(controls_.set_layout) == 1) {
      SetPanelCollapsed(true);
      settings_toggle_flag_ = false;
    } else {
      SelectTab(controls_.set_layout, 1);
      SetPanelCollapsed(false);
      settings_toggle_flag_ = true;
      UserOperation(11511, "DownloaderInfo00", "DownloadSetting");
    }
  }
}

// Both links share licence_toggle_flag_. With the panel open on tab 1 through a link, license_link
// switches to tab 0 and leaves it unfolded; a second press on license_link folds it.
void InstallUIMainWnd::OnLink(toolkit::Control& sender) {
  auto toggle = [this](int tab) {
    if (licence_toggle_flag_ && ShownTab(controls_.set_layout) == tab) {
      SetPanelCollapsed(true);
      licence_toggle_flag_ = false;
    } else {
      if (tab == 0) FitLicencePanel();
      SelectTab(controls_.set_layout, tab);
      SetPanelCollapsed(false);
      licence_toggle_flag_ = true;
    }
  };
  if (&sender == controls_.install_setting) {
    toggle(1);
  } else if (&sender == controls_.license_link) {
    toggle(0);
  } else if (&sender == controls_.text_fail_advice) {
    Event("Download", "8-2.ClickInstallLink", RetryLabel(retry_));
    const std::string url = ManualDownloadUrl();
    // The click is reported even when there is no page to open.
    if (!url.empty()) {
      LOGI << " Open Advice Url: " << url;
      platform::OpenAddress(url);
    }
  }
}

void InstallUIMainWnd::InstallSequence() {
  if (!session_->settled()) {
    // The run starts from the settled configuration: the install page
    // shows now, and SettleNow reports the press and starts the run.
    if (install_waits_for_settling_) return;
    // Further presses before the configuration settles return at the check above, so they do not
    // queue a second run.
    install_waits_for_settling_ = true;
    ShowInstallPage();
    return;
  }
  ReportInstallStart();
  // A failed check has shown its own box; the window stays as it is.
  StartInstall();
}

// Puts the bar and its label back to zero along with the page, so no earlier figure shows before
// the run reports one.
void InstallUIMainWnd::ShowInstallPage() {
  SelectTab(controls_.main_tablayout, 1);
  SelectTab(controls_.page_layout, 1);
  if (controls_.install_progress) controls_.install_progress->SetValue(0);
  if (controls_.install_label) controls_.install_label->SetText(FormatProgressText(0.0));
}

// A missing control counts as no: improvement not agreed to, or folder not changed. The folder
// counts as changed when the edit's text differs from the session's install root.
void InstallUIMainWnd::ReportInstallStart() {
  ReportInstallPressed(
      controls_.agree_improvement_checkbox && controls_.agree_improvement_checkbox->IsSelected(), language_index_,
      controls_.install_file_path_edit && controls_.install_file_path_edit->Text() != session_->install_root());
}

int InstallUIMainWnd::TryAgain() {
  // Reported before retry_ is set, so the first retry still carries the label for false and later
  // ones the label for true.
  Event("Download", "8-1.ClickTryAgain", RetryLabel(retry_));
  retry_ = true;
  if (controls_.install_progress) controls_.install_progress->SetValue(0);
  return StartInstall();
}

void InstallUIMainWnd::StartProduct() {
  const std::string install_dir = GetInstallDir();
  // The product's address decides: either the installed program is launched, or the package is
  // merely shown.
  if (EndsWithExe(Product().extra_download_url)) {
    int gif_duration = session_->gif_duration();
    // A duration of 0 makes LaunchProduct skip the waiting window and start the product directly.
    if (WillShowNetFrameCheck(install_dir)) gif_duration = 0;
    GetReporter()->LogUserOperation(11521, "Start001", false, 0, "", "", "DownloaderInfo00");
    Event("Download", "7.ProgramLaunch", "", gif_duration == 0);
    LaunchProduct(gif_duration);
    return;
  }
  // Only downloaded: show the package in the file manager; the window stays.
  platform::ShowFileInFileManager(platform::JoinPath(session_->package_folder(), GetPackageFileName()));
}

// The quit is posted rather than carried out here, so the handler that called this can still
// finish.
void InstallUIMainWnd::QuitAfterClose() {
  Event("CrashRate", "Close", "", true);
  PostQuit();
}

// In state 1 the window closes without a question. In other states work_state_ doubles as the kind
// of message box that asks for confirmation.
void InstallUIMainWnd::CloseMainWindow() {
  if (work_state_ == 1) {
    host_->Hide();
    session_->instance().Release();
    Event("CrashRate", "Close", "", true);
    UserOperation(11522, "DownloaderInfo", "CloseInstallCompleteWindow");
    PostQuit();
    return;
  }
  UserOperation(11508, "DownloaderInfo", "CloseDownloadWindow");
  // Yes ends the process at once; No or closing the box leaves everything
  // running.
  if (ShowMessageBox(work_state_) == MessageBoxWnd::Answer::kYes) {
    // This has to go out at once, because the process ends on the next line and no posted quit
    // follows.
    Event("CrashRate", "Close", "", true);
    toolkit::EndProcessNow(0);
  }
}

// The close message alone returns 1; the other messages return 0 even when they are handled here.
int64_t InstallUIMainWnd::HandleMessage(uint32_t msg, int64_t, int64_t) {
  switch (msg) {
    case toolkit::kMsgClose:
      // The system's close: at once, without confirmation, even while working.
      QuitAfterClose();
      return 1;
    case MSG_REFRESH_LINKS:
      if (controls_.install_setting) controls_.install_setting->SetVisible(true);
      if (controls_.license_link) controls_.license_link->SetVisible(true);
      break;
    case MSG_WORKER_DONE:
      host_->Restore();
      host_->Show(true);
      // Resized before it is centred, since the centred position depends on the size.
      host_->Resize(kWindowWidth, kCollapsedHeight);
      host_->CentreOn(nullptr);
      break;
    case MSG_QUIT_AFTER_FAILURE:
      QuitAfterClose();
      break;
    case MSG_DELETE_PACKAGE:
      DeleteDownloadFiles();
      break;
    default:
      break;
  }
  return 0;
}

void InstallUIMainWnd::OnTimer(int id) {
  if (id == kCarouselTimerId) OnCarouselTimer();
}

void InstallUIMainWnd::LaunchProduct(int gif_duration) {
  // The quotes keep a path with spaces together as one word of the command.
  const std::string command = "\"" + GetInstalledExePath() + "\"";
  Event("Download", "9.StartWindow", std::to_string(gif_duration), gif_duration == 0);
  // A zero duration, or a waiting window that cannot be built, leads to the direct start below.
  if (gif_duration != 0) {
    host_->Hide();
    waiting_window_ = std::make_unique<CAlientWnd>(session_->admin_flag(), command, Product().software_name,
                                                  gif_duration, language_index_, StartTargetMainExe);
    std::string error;
    // If window_ has no archive, Create is not called and the log line below gives no reason.
    const bool shown = window_->archive() &&
                       waiting_window_->Create(*window_->archive(), &error, [this](std::unique_ptr<toolkit::Window> w) {
                         return seams_.make_waiting_host ? seams_.make_waiting_host(std::move(w))
                                                  : toolkit::CreateWindowHost(std::move(w));
                       });
    if (shown) {
      // Starts the product and ends the process itself.
      waiting_window_->Run();
      return;
    }
    LOGI << " Waiting window cannot be built: " << error;
  }
  // A result of -1 means the start failed: the user is told to use the shortcut, and the program
  // quits either way.
  if (StartTargetMainExe(command, session_->admin_flag()) == -1) {
    toolkit::ShowSystemMessage(ui::GetLanguageText("message_page", "ClickShortcutToLaunchText", language_index_));
  }
  QuitAfterClose();
}

// The configuration's addresses come first, then the added ones, with duplicates kept. Without a
// configuration only the added ones remain.
std::vector<std::string> InstallUIMainWnd::KnownSources() const {
  std::vector<std::string> sources = session_->config() ? session_->config()->download_urls : std::vector<std::string>{};
  sources.insert(sources.end(), added_sources_.begin(), added_sources_.end());
  return sources;
}

std::string InstallUIMainWnd::ManualDownloadUrl() const {
  // A page for people: the setup package's own address would only be saved
  // by a browser, and a Linux setup saved that way does not even run.
  std::string page = session_->Label(kProductPageLabel);
  if (page.empty()) {
    // The language's own label is a fallback for an empty product page; an empty label skips the
    // lookup.
    if (const char* label = DisplayLanguageAt(language_index_).product_url_label; *label) page = session_->Label(label);
  }
  // Handed to the desktop: only a web address, never a file or a command.
  const std::string lower = platform::ToLowerAscii(page);
  // The lower-case copy serves the comparison only: a scheme written HTTPS passes, and the page is
  // returned with its own capitals. Anything else, an empty page included, gives an empty string.
  if (!lower.starts_with("https://") && !lower.starts_with("http://")) return {};
  return page;
}

std::string InstallUIMainWnd::FailureAdviceText() const {
  std::string text = FailureReasonText(run_failure_, language_index_);
  // The advice is added only when OnLink would have a page to open.
  if (!ManualDownloadUrl().empty()) {
    const std::string advice = ui::GetLanguageText("install_page", "text_fail_advice", language_index_);
    // The break goes in only between two texts, so neither a missing reason nor missing advice
    // leaves an empty line.
    if (!text.empty() && !advice.empty()) text += "{n}";
    text += advice;
  }
  return text;
}
