// The downloader's main window. It reads the start-up session (the
// configuration, the maker's identity, the package location) and keeps the
// state of its own pages; it is shown before the configuration settles and
// updates what the settling changes in place.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "CConfigure/CConfigure.h"
#include "Common/install_flow/install_flow.h"
#include "Common/install_flow/install_observer.h"
#include "Common/install_flow/package_location.h"
#include "Common/install_flow/install_request.h"
#include "Common/install_ui_mainwnd/language_formats.h"
#include "Common/install_ui_mainwnd/failure_reason.h"
#include "Common/install_ui_mainwnd/progress_bar_feed.h"
#include "Common/install_ui_mainwnd/window_controls.h"
#include "Common/install_ui_mainwnd/window_seams.h"
#include "Common/startup_session/startup_session.h"
#include "toolkit/window.h"
#include "toolkit/window_host.h"
#include "ui/MessageBoxWnd.h"
#include "ui/skinned_window.h"

namespace toolkit {
class Archive;
class Control;
struct Notification;
}  // namespace toolkit
class ImageCarousel;

// The window watches the install flow: every observer call from the run's
// thread is posted to the UI thread, which alone touches the window.
class InstallUIMainWnd : public InstallObserver {
 public:
  static constexpr const char* kLayoutFile = "InstallMainWnd.xml";

  // Makes the host that shows a window built from a layout: a GTK window in
  // the program, a headless one in tests and tools.
  using HostFactory = ui::HostFactory;

  InstallUIMainWnd();
  ~InstallUIMainWnd() override;

  // Builds the window from the skin package's layout and hosts it through
  // `make_host` (a headless host when none is given), reading `session`,
  // which outlives the window, and asking the world outside through
  // `seams`. The window is ready to be shown at once, with what the layout
  // says; the owner calls SettleNow on the UI thread when the session's
  // settling is ready (see BeginSettling). False (with the reason in
  // `error`) when the layout cannot be built.
  bool Create(const toolkit::Archive& skin, StartupSession& session, std::string* error,
              HostFactory make_host = {}, WindowSeams seams = {});
  // The same with a session of the window's own made from the skin's
  // configuration labels, settled before it returns.
  bool Create(const toolkit::Archive& skin, std::string* error, HostFactory make_host = {},
              WindowSeams seams = {});
  // Start-up again with a fresh session of the window's own, settled (a
  // window made by the second Create).
  void InitWindow();
  // Settles the session (waiting at most what is left of its budget) and
  // updates the window: what the configuration changes, the language's
  // reports, and an Install pressed before. Once; UI thread.
  void SettleNow();

  StartupSession& session() const { return *session_; }
  // What the window asks of the world outside; a run, a box or a launch
  // started after SetSeams uses the new ones (UI thread).
  const WindowSeams& seams() const { return seams_; }
  void SetSeams(WindowSeams seams) { seams_ = std::move(seams); }

  toolkit::Window* window() const { return window_; }
  toolkit::WindowHost* host() const { return host_.get(); }

  // Package folder and file names of the window's configuration (see
  // install_flow/package_location.h).
  std::string GetPackageFolderName() const;
  std::string GetPackageFileName() const;
  static bool EndsWithExe(std::string_view text) { return ::EndsWithExe(text); }
  static std::string_view RunSuffix(std::string_view text) { return ::RunSuffix(text); }
  int GetPackageLocation(std::string& package_folder, std::string& product_folder_name,
                         std::string& download_url);
  bool PrepareDownloadFolder(std::string& folder) const;
  // The configuration's values a run reads, as they are now.
  ProductFacts Product() const { return session_->Product(); }

  // The controls the program drives, bound by name at start-up. The
  // pointers stay the window's; a caller may operate a control as the user
  // does (type into the folder box, tick a box, select an item).
  using Controls = MainWindowControls;
  const Controls& controls() const { return controls_; }

  // The state a run reads and the run's hand-back sets (UI thread).
  int work_state() const { return work_state_; }
  bool retry() const { return retry_; }
  // The free space of the last folder shown, in gigabytes.
  double free_space_gb() const { return free_space_gb_; }

  // Each concern of the window below keeps its operations and state in its
  // own section and file.

  // --- Localisation (language.cpp) ---
  // Chooses the display language from the system's interface language,
  // reports the country and applies the language.
  void SelectInitialLanguage();
  // Selects the preferred combo item when visible, else item 0 when visible,
  // else the first visible one; stores the choice as the language index.
  void SelectVisibleLanguageItem(int preferred);
  // Makes `index` the display language and applies it, as choosing it in
  // the combo does (any index: one without a language file changes no text).
  void SelectLanguage(int index);
  int language_index() const { return language_index_; }
  // Applies the current language index to the window's texts and licence,
  // and reports the licence's language.
  void ApplyLanguage();
  // The same without the report (before the start's reports are sent).
  void ApplyLanguageTexts();
  // The reports of the language choice: the system language's country, and
  // the licence's language when the current language has a licence.
  void ReportCountry();
  void ReportLicenceLanguage();
  // The "itemselect" notification of language_combox.
  void OnLanguageItemSelect();
  // The texts of the current language that are formats, kept by the window
  // and replaced by each ApplyLanguage. Every language-dependent value of the
  // window besides the language index lives here.
  const LanguageFormats& language_formats() const { return language_formats_; }
  // The stage the progress text speaks of (UI thread): the download's words
  // until the run verifies, then the verification's, then the installation's.
  InstallStage progress_stage() const { return progress_stage_; }
  // The current language's formats applied (see LanguageFormats).
  std::string FormatProgressText(double percent) const;
  // The height of the licence text as the licence panel shows it.
  int LicenceTextHeight() const;
  // Fits the licence panel to the licence's text, once per licence shown
  // (the licence link calls it before the panel opens).
  void FitLicencePanel();
  std::string FormatSpaceFree(double gigabytes) const;
  std::string FormatSpaceNeed(std::string_view product_size) const;

  // --- Message boxes (message_box.cpp) ---
  // Shows the skinned message box of `kind` (0 to 12) in the current language
  // over this window and returns its answer once it is closed (kClosed too
  // when it cannot be shown). Any thread: from a worker the box runs on the
  // UI thread while the worker waits. The asker decides what follows.
  MessageBoxWnd::Answer ShowMessageBox(int kind);

  // --- Carousel and waiting window (carousel.cpp) ---
  static constexpr int kCarouselTimerId = 2000;
  // Renders the carousel strip and shows image 1; timer 2000 then advances it.
  void StartCarousel();
  // Stops timer 2000 (a slide under way ends where it is).
  void StopCarousel();
  // Timer 2000: selects the next option (after the last, the first).
  void OnCarouselTimer();
  // "selectchanged" of an option of the carousel: slides to its image.
  void OnCarouselOptionSelected(toolkit::Control* option);
  // The image shown, from 1; 0 before the carousel first started.
  int carousel_current() const { return carousel_current_; }
  // How many images the carousel shows, and its dots.
  int carousel_image_count() const { return carousel_image_count_; }
  const std::vector<toolkit::Control*>& carousel_options() const { return carousel_options_; }
  // The carousel of the last start (null before the first).
  ImageCarousel* carousel() const { return carousel_.get(); }

  // --- The installation folder (install_checks.cpp) ---
  // The folder the edit box names (see InstallFlow::InstallDirFromText).
  std::string GetInstallDir() const;
  int BrowseInstallFolder();
  bool ShowSpaceInfo(const std::string& folder);
  // The product's executable in the last run's installation folder (the
  // folder the edit box names before any run); empty when not found.
  std::string GetInstalledExePath() const;
  // The product's folder, from the last run's checks.
  const std::string& install_folder() const { return install_folder_; }

  // --- Runs of the install flow (install_run.cpp) ---
  // The run's request: the session's, with the window's folder, language
  // and flags as they are now (UI thread).
  InstallRequest MakeInstallRequest() const;
  // Runs the checks of a new flow and, when they pass, starts its worker:
  // 0 started, -1 when a check failed (UI thread).
  int StartInstall();
  // The flow of the current or last run (UI thread; null before the first).
  InstallFlow* CurrentFlow() const { return flow_.get(); }
  // Sets the progress bar and its text together (any thread; posted in order).
  void SetInstallProgress(int value);
  // Runs `change` on the UI thread after every change posted before it,
  // unless the window is gone by then (any thread).
  void PostWindowChange(std::function<void()> change);
  // True once a run was started and has not handed back yet.
  bool InstallRunning() const { return run_active_.load(); }
  // How many worker threads have ended since the window was made.
  int FinishedRuns() const { return finished_runs_.load(); }
  // The address the current or last run downloads from (UI thread).
  const std::string& ChosenDownloadUrl() const { return chosen_download_url_; }
  // The label of the reports that tell a first run from a Try again.
  static const char* RetryLabel(bool retry) { return InstallFlow::RetryLabel(retry); }
  // Removes the package and its task-information file (see InstallFlow).
  void DeleteDownloadFiles();
  // What the current run told of its failure so far (UI thread): the
  // failure page names the reason.
  const FailureFacts& run_failure() const { return run_failure_; }

  // The observer side (install_run.cpp): any thread, posted to the UI thread.
  void OnStage(InstallStage stage) override;
  void OnProgress(const InstallProgress& progress) override;
  void OnSourceAdded(const std::string& url) override;
  void OnSourceChosen(const std::string& url) override;
  InstallAnswer Ask(InstallQuestion question) override;
  void OnSetupExited(int exit_status) override;
  void OnQuitAsked() override;
  void OnEnding(InstallEnding ending) override;
  void OnRunEnded() override;

 private:
  void ShowInstallFailed();
  // Gives a page's control the focus as the page appears; without it (not
  // shown), the first control that takes the focus, unless one has it.
  void FocusPageControl(toolkit::Control* control);
  // Names the result page by the text of its heading, so that a screen
  // reader says what the page is about when the focus enters it.
  void NameResultPage(const toolkit::Control* heading);

  std::atomic<bool> run_active_{false};
  std::atomic<int> finished_runs_{0};
  ProgressBarFeed progress_feed_;
  std::unique_ptr<InstallFlow> flow_;
  // Cleared first when the window goes, so changes still queued are dropped.
  std::shared_ptr<InstallUIMainWnd*> ui_alive_ = std::make_shared<InstallUIMainWnd*>(this);

 public:

  // --- Pages and events (window_events.cpp) ---
  // Connects the window's notifications, messages and timers to the
  // handlers below (Create does it after InitWindow).
  void AttachHandlers();
  void Notify(const toolkit::Notification& notification);
  void OnClick(toolkit::Control& sender);
  void OnLink(toolkit::Control& sender);
  int64_t HandleMessage(uint32_t msg, int64_t wparam, int64_t lparam);
  void OnTimer(int id);
  // Keeps left, top and width; 360 high when collapsed, else 560.
  void SetPanelCollapsed(bool collapsed);
  void CloseMainWindow();
  // Starts the product, after the waiting window of `gif_duration` seconds
  // when not 0.
  void LaunchProduct(int gif_duration);
  // The page the failure page's advice link opens: the product's page
  // (the configuration's Product_page, else the language's product page);
  // empty when none is known, and the advice then offers no link.
  std::string ManualDownloadUrl() const;
  // The failure page's advice: the reason of the run's failure, then the
  // advice with its link when there is a page to open.
  std::string FailureAdviceText() const;
  // The package addresses the window knows of: the configuration's, then
  // those the runs added (UI thread).
  std::vector<std::string> KnownSources() const;
  // Reports ("CrashRate", "Close") at once and ends the message loop.
  void QuitAfterClose();

  static constexpr int kCollapsedHeight = 360;
  static constexpr int kExpandedHeight = 560;
  static constexpr int kWindowWidth = 650;
  // Whether the settings panel, or the licence panel, was opened by its own
  // control and not yet collapsed by it.
  bool settings_toggled() const { return settings_toggle_flag_; }
  bool licence_toggled() const { return licence_toggle_flag_; }
  // The rows of the click table behind install_btn and start_app. Before
  // the configuration settles the install page shows and the run waits for
  // the settling.
  void InstallSequence();
  // True while an Install pressed before the settling waits for it.
  bool InstallWaitsForSettling() const { return install_waits_for_settling_; }
  // The reports of pressing Install (the improvement plan's choice, the
  // language and a changed folder), before the run starts.
  void ReportInstallStart();
  // Try again on the failure page: a new run with the retry flag set
  // (StartInstall's answer).
  int TryAgain();
  void StartProduct();

 private:
  // What the layout says: controls, carousel images, the default folder,
  // the icon, the language's texts and the compact panel.
  void InitWindowFromLayout();
  // The install page at 0 %, while an Install pressed waits for the settling.
  void ShowInstallPage();

  WindowSeams seams_;
  Controls controls_;

  // The display language and its formats (language.cpp).
  int language_index_ = 0;
  LanguageFormats language_formats_;
  InstallStage progress_stage_ = InstallStage::kPreparing;
  double free_space_gb_ = 0.0;

  // The run's state: 2 while work may be cancelled, 1 once a run handed
  // back; a Try again's run; the address and folder of the last run.
  int work_state_ = 2;
  bool retry_ = false;
  std::string chosen_download_url_;
  std::string install_folder_;
  FailureFacts run_failure_;

  // The carousel (carousel.cpp).
  int carousel_image_count_ = 0;
  std::vector<toolkit::Control*> carousel_options_;
  int carousel_current_ = 0;
  std::shared_ptr<ImageCarousel> carousel_;

  bool settings_toggle_flag_ = false;
  bool licence_toggle_flag_ = false;
  // The licence panel's height follows the licence shown (FitLicencePanel).
  bool licence_fitted_ = false;

  // A window made without a session of its owner's reads one of its own.
  std::unique_ptr<StartupSession> own_session_ = std::make_unique<StartupSession>();
  StartupSession* session_ = own_session_.get();
  bool install_waits_for_settling_ = false;
  bool settle_applied_ = false;
  // Addresses the runs added to the configuration's list.
  std::vector<std::string> added_sources_;
  std::unique_ptr<class CAlientWnd> waiting_window_;
  std::unique_ptr<toolkit::WindowHost> host_;
  toolkit::Window* window_ = nullptr;  // owned by host_
};
