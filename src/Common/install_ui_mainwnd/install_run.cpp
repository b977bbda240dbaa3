// The window's side of an installation run: the request it starts the flow
// with, and the flow's reports turned into changes of the window. Calls from
// the run's thread are posted to the UI thread in the order they came.

#include "Common/install_flow/package_location.h"
#include "Common/install_ui_mainwnd/InstallUIMainWnd.h"
#include "Common/install_ui_mainwnd/question_boxes.h"
#include "Common/install_ui_mainwnd/window_messages.h"
#include "CConfigure/display_languages.h"
#include "toolkit/accessibility.h"
#include "toolkit/control.h"
#include "toolkit/ui_loop.h"
#include "ui/language_table.h"

namespace {
// The finish page's line saying the product is installed (a label of the
// language files too).
constexpr const char* kFinishLabel = "finish_label";
}  // namespace

std::string InstallUIMainWnd::GetPackageFolderName() const { return ::GetPackageFolderName(Product()); }

std::string InstallUIMainWnd::GetPackageFileName() const { return ::GetPackageFileName(Product()); }

int InstallUIMainWnd::GetPackageLocation(std::string& package_folder_out, std::string& product_folder_name_out,
                                         std::string& download_url) {
  return ::GetPackageLocation(Product(), package_folder_out, product_folder_name_out, download_url);
}

bool InstallUIMainWnd::PrepareDownloadFolder(std::string& folder) const {
  return ::PrepareDownloadFolder(Product(), folder);
}

void InstallUIMainWnd::DeleteDownloadFiles() { InstallFlow(MakeInstallRequest(), *this).DeleteDownloadFiles(); }

InstallRequest InstallUIMainWnd::MakeInstallRequest() const {
  StartupSession::RunChoices choices;
  choices.install_dir_text =
      controls_.install_file_path_edit ? controls_.install_file_path_edit->Text() : session_->install_root();
  choices.language_index = language_index_;
  choices.retry = retry_;
  choices.improvement_agreed =
      controls_.agree_improvement_checkbox && controls_.agree_improvement_checkbox->IsSelected();
  return session_->MakeInstallRequest(choices, seams_.install);
}

int InstallUIMainWnd::StartInstall() {
  // The last run's flow is done (its worker handed back before Try again or
  // Install could be pressed again); it goes before the next one starts.
  flow_.reset();
  flow_ = std::make_unique<InstallFlow>(MakeInstallRequest(), *this);
  if (!flow_->RunChecks()) return -1;
  install_folder_ = flow_->install_folder();
  if (host_) {
    SetPanelCollapsed(true);  // keeps the top-left corner
    host_->CentreOn();
  }
  run_failure_ = {};
  progress_stage_ = InstallStage::kPreparing;
  if (controls_.install_label) controls_.install_label->SetText(FormatProgressText(0.0));
  for (toolkit::Control* c : {controls_.text_fail_retry, controls_.text_fail_advice, controls_.img_warning}) {
    if (c) c->SetVisible(false);
  }
  if (toolkit::Control* finish = window_->FindControl(kFinishLabel)) finish->SetVisible(false);
  if (controls_.start_app) controls_.start_app->SetText(ui::GetLanguageText("install_page", "start_app", language_index_));

  run_active_.store(true);
  flow_->Start();

  if (controls_.backgroudlayout) controls_.backgroudlayout->SetBkImage("skin/backgroud_complete.png");
  StartCarousel();
  return 0;
}

void InstallUIMainWnd::PostWindowChange(std::function<void()> change) {
  std::weak_ptr<InstallUIMainWnd*> alive = ui_alive_;
  toolkit::PostToUiThread([alive, change = std::move(change)] {
    if (alive.lock()) change();
  });
}

void InstallUIMainWnd::SetInstallProgress(int value) {
  PostWindowChange([this, value] {
    if (controls_.install_progress) controls_.install_progress->SetValue(value);
    if (controls_.install_label) {
      controls_.install_label->SetText(FormatProgressText(static_cast<double>(value)));
    }
  });
}

void InstallUIMainWnd::ShowInstallFailed() {
  PostWindowChange([this] {
    if (toolkit::Control* finish = window_->FindControl(kFinishLabel)) finish->SetVisible(false);
    for (toolkit::Control* c : {controls_.text_fail_retry, controls_.text_fail_advice, controls_.img_warning}) {
      if (c) c->SetVisible(true);
    }
    if (controls_.start_app) {
      controls_.start_app->SetEnabled(true);
      controls_.start_app->SetText(ui::GetLanguageText("install_page", "retry_btn", language_index_));
      controls_.start_app->SetVisible(true);
    }
    if (controls_.text_startshortcut) controls_.text_startshortcut->SetVisible(false);
  });
}

void InstallUIMainWnd::OnStage(InstallStage stage) {
  if (stage == InstallStage::kDownloading) progress_feed_.StartDownload();
  if (stage == InstallStage::kFolderChecked || stage == InstallStage::kPreparing ||
      stage == InstallStage::kDownloading || stage == InstallStage::kVerifying || stage == InstallStage::kInstalling) {
    // The progress text speaks of the stage under way from now on (a new
    // run's first stages speak of the download).
    PostWindowChange([this, stage] {
      progress_stage_ = stage;
      if (controls_.install_label && controls_.install_progress) {
        controls_.install_label->SetText(FormatProgressText(static_cast<double>(controls_.install_progress->Value())));
      }
    });
  }
  if (stage == InstallStage::kFolderChecked) {
    // The checks run on the UI thread: the install page shows at once.
    toolkit::RunOnUiThread([this]() -> int64_t {
      if (controls_.main_tablayout) controls_.main_tablayout->SelectItem(1);
      if (controls_.page_layout) controls_.page_layout->SelectItem(1);
      // The progress is what the page is about: it holds the focus, so that
      // a screen reader tells it with the stage it is labelled by, and Tab
      // goes on to the page's buttons. (The page itself stays unnamed: a
      // name would say the stage a second time.)
      if (host_ && controls_.install_progress) host_->SetFocus(controls_.install_progress);
      return 0;
    });
  } else if (stage == InstallStage::kFailed) {
    ShowInstallFailed();
  } else if (stage == InstallStage::kVerifying) {
    PostWindowChange([this] {
      if (controls_.text_startshortcut) {
        controls_.text_startshortcut->SetText(
            "{f 18}" + ui::GetLanguageText("message_page", "ClickShortcutToLaunchText", language_index_) + "{/f}");
      }
    });
  }
}

void InstallUIMainWnd::OnProgress(const InstallProgress& progress) {
  if (const std::optional<int> value = progress_feed_.Take(progress)) SetInstallProgress(*value);
}

void InstallUIMainWnd::OnSourceAdded(const std::string& url) {
  // The window's list is read by the advice link on the UI thread.
  PostWindowChange([this, url] {
    added_sources_.push_back(url);
  });
}

void InstallUIMainWnd::OnSourceChosen(const std::string& url) {
  PostWindowChange([this, url] { chosen_download_url_ = url; });
}

InstallAnswer InstallUIMainWnd::Ask(InstallQuestion question) {
  PostWindowChange([this, question] { run_failure_.question = question; });
  switch (ShowMessageBox(MessageBoxKindOf(question))) {
    case MessageBoxWnd::Answer::kYes: return InstallAnswer::kYes;
    case MessageBoxWnd::Answer::kNo: return InstallAnswer::kNo;
    case MessageBoxWnd::Answer::kClosed: break;
  }
  return InstallAnswer::kClosed;
}

void InstallUIMainWnd::OnSetupExited(int exit_status) {
  PostWindowChange([this, exit_status] { run_failure_.installer_status = exit_status; });
}

void InstallUIMainWnd::OnQuitAsked() {
  // The quit message: the loop ends after what was posted before it.
  PostWindowChange([] { toolkit::PostToUiThread([] { toolkit::QuitMessageLoop(); }); });
}

void InstallUIMainWnd::OnEnding(InstallEnding ending) {
  PostWindowChange([this, ending] {
    const int start_flag = flow_ ? flow_->request().need_start_flag : session_->need_start_flag();
    StopCarousel();
    if (controls_.main_tablayout) controls_.main_tablayout->SelectItem(0);
    work_state_ = 1;
    if (ending == InstallEnding::kInstalled) {
      if (controls_.start_app) controls_.start_app->SetVisible(start_flag == 1);
      if (controls_.text_startshortcut) controls_.text_startshortcut->SetVisible(start_flag == 0);
      // The finish page says the product is installed.
      if (toolkit::Control* finish = window_->FindControl(kFinishLabel)) finish->SetVisible(true);
      NameResultPage(window_->FindControl(kFinishLabel));
    } else if (ending != InstallEnding::kDownloaded && ending != InstallEnding::kChecksRefused) {
      run_failure_.ending = ending;
      if (controls_.text_fail_advice) controls_.text_fail_advice->SetText(FailureAdviceText());
      NameResultPage(controls_.text_fail_retry);
    }
    // Start Now, or Try Again after a failure.
    FocusPageControl(controls_.start_app);
  });
  run_active_.store(false);
  if (host_) host_->PostMessage(MSG_WORKER_DONE);
}

void InstallUIMainWnd::FocusPageControl(toolkit::Control* control) {
  if (!host_) return;
  if (control && host_->TakesFocus(*control)) {
    host_->SetFocus(control);
    return;
  }
  // Nothing of the page's own: the window's main action, or else the first
  // control that takes the focus.
  host_->FocusDefaultControl();
  if (!host_->focus() || !host_->TakesFocus(*host_->focus())) host_->MoveFocus(true);
}

void InstallUIMainWnd::NameResultPage(const toolkit::Control* heading) {
  // The result page (Start Now or Try Again) speaks first of the outcome.
  toolkit::Control* page = controls_.page_layout ? controls_.page_layout->ItemAt(1) : nullptr;
  if (page && heading) page->SetAccessibleName(toolkit::AccessibleName(*heading));
}

void InstallUIMainWnd::OnRunEnded() {
  // Counted on the UI thread, after every change the run posted.
  PostWindowChange([this] { finished_runs_.fetch_add(1); });
}
