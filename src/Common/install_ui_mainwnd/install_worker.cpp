// One installation attempt: the checks that start it, then on its own thread
// the download folder, source selection, stamp check, download with bounded
// retries, verification, the silent installer run and the hand-back to the
// window. The worker never touches a control: its changes are posted to the
// UI thread in order, followed by MSG_WORKER_DONE.

#include <cstdio>
#include <filesystem>
#include <sstream>

#include "Common/install_ui_mainwnd/InstallUIMainWnd.h"
#include "Common/install_ui_mainwnd/window_messages.h"
#include "DownLoadImpl/package_stamp.h"
#include "DownLoadImpl/progress_target.h"
#include "FuntionImpl/signature_check.h"
#include "logging/log.h"
#include "platform/folders.h"
#include "platform/private_file.h"
#include "platform/open_address.h"
#include "platform/safe_format.h"
#include "platform/text.h"
#include "telemetry/UserLogReporter.h"
#include "telemetry/engine_reports.h"
#include "telemetry/exception_report.h"
#include "toolkit/control.h"
#include "toolkit/ui_loop.h"
#include "ui/language_table.h"

namespace {

using Clock = std::chrono::steady_clock;

// Counts the first try too, so at most three retries follow it in the loop of InstallThreadFunc.
constexpr int kDownloadAttempts = 4;
constexpr int kBoxVerifyFailed = 7;
constexpr int kBoxInstallTimeOut = 6;
// The engine reports progress far more often than a person can see it.
constexpr auto kProgressInterval = std::chrono::milliseconds(33);

// Indexed directly by language_index in OpenProductPage, so the order here must stay that of the
// languages. A new language needs an entry here and a higher bound in that method's range check.
constexpr const char* kProductUrlControls[20] = {
    "product_url_english",    "product_url_japanese",   "product_url_chinesesimp", "product_url_spanish",
    "product_url_german",     "product_url_french",     "product_url_russian",     "product_url_portuguese",
    "product_url_arabic",     "product_url_italiano",   "product_url_chinesetrad", "product_url_korean",
    "product_url_nederlands", "product_url_indonesian", "product_url_turkish",     "product_url_hindi",
    "product_url_thai",       "product_url_malay",      "product_url_swedish",     "product_url_czech"};

// Takes a failed download's result and gives the number for ShowMessageBox: -2 gives 9, -3 and -4
// share 10, and the rest, such as -1, fall to 8.
int BoxOfResult(int result) {
  switch (result) {
    case -2: return 9;
    case -3:
    case -4: return 10;
    default: return 8;
  }
}

// The error_code overload keeps a failing file system query from throwing on the worker thread;
// such a failure counts as "not there".
bool Exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

void RemoveIfExists(const std::string& path) {
  if (Exists(path)) std::remove(path.c_str());
}

// A downloaded file is never executable before it was verified in this run.
void ClearExecutePermission(const std::string& path) { platform::SetPrivateFileMode(path, 0600); }

// Owner only: 0700 adds the execute bit to the 0600 the package had while it was downloaded and
// checked.
bool MakeExecutable(const std::string& path) { return platform::SetPrivateFileMode(path, 0700); }

int64_t MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

}  // namespace

// Hands the engine's progress to the window, at most about 30 times a second
// and only when the shown value changes.
class InstallUIMainWnd::ProgressRelay : public IDownloadProgressTarget {
 public:
  explicit ProgressRelay(InstallUIMainWnd& window) : window_(window) {}
  ~ProgressRelay() override {
    // Unregisters only itself: if another target has been set since, that one stays in place.
    if (GetDownloadProgressTarget() == this) SetDownloadProgressTarget(nullptr);
  }
  // Decides under the lock whether a value is due, then posts it after the lock is released. With
  // 42 shown at 0 ms, a 43 at 10 ms is dropped and a 43 or 44 at 40 ms goes through. A dropped
  // value is not stored in shown_, so a later report of the same value can still be posted.
  void SetDownloadProgress(int64_t downloaded, int64_t total) override {
    const int value = static_cast<int>(DownloadProgressShare(downloaded, total));
    const Clock::time_point now = Clock::now();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (value == shown_) return;
      // The completing report skips the interval, since no later one may come to replace it. The
      // first report after Reset skips it as well, because shown_ is then -1. An unknown total (0
      // or less) never counts as complete.
      const bool complete = total > 0 && downloaded >= total;
      if (!complete && shown_ >= 0 && now - last_post_ < kProgressInterval) return;
      shown_ = value;
      last_post_ = now;
    }
    window_.SetInstallProgress(value);
  }
  // Without this a new run whose first value equals the last one shown would be taken as unchanged
  // and not posted.
  void Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    shown_ = -1;
  }

 private:
  InstallUIMainWnd& window_;
  std::mutex mutex_;
  int shown_ = -1;
  Clock::time_point last_post_{};
};

// Whether the window still exists is checked when the change runs, not when it is posted. That is
// what lets the changes capture a bare this: once ui_alive_ is gone, those still queued do
// nothing.
void InstallUIMainWnd::PostWindowChange(std::function<void()> change) {
  std::weak_ptr<InstallUIMainWnd*> alive = ui_alive_;
  toolkit::PostToUiThread([alive, change = std::move(change)] {
    if (alive.lock()) change();
  });
}

// Called from worker threads. Bar and label change in the same posted step, so they never show
// different values.
void InstallUIMainWnd::SetInstallProgress(int value) {
  PostWindowChange([this, value] {
    if (controls.install_progress) controls.install_progress->SetValue(value);
    if (controls.install_label) {
      controls.install_label->SetText(FormatProgressText(static_cast<double>(value)));
    }
  });
}

// Names the ten-second range that holds the duration, its upper end included: 0 gives "0s", 9 and
// 10 give "[1~10s]", 11 and 25 give "[11~20s]" and "[21~30s]". Multiples of ten need their own
// branch, or 10 would land in "[11~20s]".
std::string InstallUIMainWnd::DurationBucket(int64_t seconds) {
  const int64_t q = seconds / 10;
  const int64_t r = seconds % 10;
  char text[64];
  if (seconds == 0) {
    std::snprintf(text, sizeof text, "%llds", static_cast<long long>(q));
  } else if (r == 0) {
    std::snprintf(text, sizeof text, "[%lld~%llds]", static_cast<long long>((q - 1) * 10 + 1),
                  static_cast<long long>(q * 10));
  } else {
    std::snprintf(text, sizeof text, "[%lld~%llds]", static_cast<long long>(q * 10 + 1),
                  static_cast<long long>((q + 1) * 10));
  }
  return text;
}

// Decides whether a package left on disk may stay for the coming download. It stays only if the
// stamp has the wanted version and one of the two MD5 values; otherwise the package goes together
// with its .xml task file. Without a stamp nothing is deleted and kNoStamp is returned.
InstallUIMainWnd::StampVerdict InstallUIMainWnd::CheckPackageStamp(const std::string& package,
                                                                   const std::string& version,
                                                                   const std::string& md5,
                                                                   const std::string& md5_extra) {
  const std::string stamp_path = package + ".db";
  const std::optional<PackageStamp> stamp = ReadPackageStamp(package);
  if (!stamp) return StampVerdict::kNoStamp;
  const std::string& stamp_version = stamp->version;
  const std::string& stamp_md5 = stamp->md5;
  bool keep = stamp_version == version;
  if (keep) {
    // Only the stamp's side is lowered, so md5 and md5_extra must come in lower case to match.
    const std::string lower = platform::ToLowerAscii(stamp_md5);
    keep = lower == md5 || lower == md5_extra;
  }
  if (!keep) {
    RemoveIfExists(package);
    RemoveIfExists(package + ".xml");
  }
  // The stamp is used up whatever the verdict, so it cannot vouch for the package a second time.
  std::remove(stamp_path.c_str());
  return keep ? StampVerdict::kKept : StampVerdict::kDiscarded;
}

// Runs on the UI thread, as it changes controls directly. Both checks come before any run state is
// touched: -1 means that no worker was started and run_active_ kept its value.
int InstallUIMainWnd::StartInstall() {
  if (!AppIsRunning()) return -1;
  if (!CheckInstallPath()) return -1;
  StopConflictingService();
  if (host_) {
    host_->Resize(650, 360);  // keeps the top-left corner
    host_->CentreOn();
  }
  if (controls.install_label) controls.install_label->SetText(FormatProgressText(0.0));
  // Undoes what ShowInstallFailed left on the page when this run is a second attempt, including
  // the retry text on the start_app button below.
  for (toolkit::Control* c : {controls.text_fail_retry, controls.text_fail_advice, controls.img_warning}) {
    if (c) c->SetVisible(false);
  }
  if (controls.start_app) controls.start_app->SetText(ui::GetLanguageText("install_page", "start_app", language_index));

  if (!progress_relay_) progress_relay_ = std::make_shared<ProgressRelay>(*this);
  progress_relay_->Reset();
  run_download_urls_ = config ? config->download_urls : std::vector<std::string>{};
  // Set before the thread exists; set afterwards, it could overwrite the false that a quickly
  // failing worker stores in CommonHandBack.
  run_active_.store(true);
  // Assigning over a jthread that is still joinable first joins the earlier worker. The lambda
  // takes no stop token, so that join waits until the earlier run has ended by itself.
  worker_thread_ = std::jthread([this] {
    InstallThreadFunc();
    // Counted on the UI thread, after every change the run posted.
    PostWindowChange([this] { finished_runs_.fetch_add(1); });
  });

  if (controls.backgroudlayout) controls.backgroudlayout->SetBkImage("skin/backgroud_complete.png");
  // Even a run that fails at once cannot stop the carousel before this starts it: its StopCarousel
  // is posted and waits until this method has returned to the message loop.
  StartCarousel();
  return 0;
}

// Each way out of InstallThreadFunc passes through here once. The page change is posted first,
// then run_active_ drops, and MSG_WORKER_DONE goes last, so its handler finds the run marked as
// over.
void InstallUIMainWnd::CommonHandBack() {
  PostWindowChange([this] {
    StopCarousel();
    if (controls.main_tablayout) controls.main_tablayout->SelectItem(0);
    work_state = 1;
  });
  run_active_.store(false);
  if (host_) host_->PostMessage(MSG_WORKER_DONE);
}

void InstallUIMainWnd::ShowInstallFailed() {
  GetReporter()->TrackEvent("Download", "8.DownFail", RetryLabel(retry), false);
  // Copied before posting, so the button text is in the language selected when the run failed.
  const int language = language_index;
  PostWindowChange([this, language] {
    if (toolkit::Control* finish = window_ ? window_->FindControl("finish_label") : nullptr) {
      finish->SetText("Install failed, please install again!");
    }
    for (toolkit::Control* c : {controls.text_fail_retry, controls.text_fail_advice, controls.img_warning}) {
      if (c) c->SetVisible(true);
    }
    if (controls.start_app) {
      controls.start_app->SetEnabled(true);
      controls.start_app->SetText(ui::GetLanguageText("install_page", "retry_btn", language));
      controls.start_app->SetVisible(true);
    }
    if (controls.text_startshortcut) controls.text_startshortcut->SetVisible(false);
  });
}

// Moves the bar from 81 to 90, one step per verify_step, while the package is checked and
// installed, then holds it there. It ends early on verify_stop_ or on the thread's stop request.
int InstallUIMainWnd::VerifyProgressThread(std::stop_token stop) {
  int step = 1;
  for (; step <= 10; ++step) {
    if (verify_stop_.load() == 1 || stop.stop_requested()) return 0;
    SetInstallProgress(80 + step);
    std::unique_lock<std::mutex> lock(verify_mutex_);
    // True means verify_stop_ was set. A stop request also ends the wait but leaves the predicate
    // false, hence the separate check after it.
    if (verify_wake_.wait_for(lock, stop, install_seams.verify_step, [this] { return verify_stop_.load() == 1; })) {
      return 0;
    }
    if (stop.stop_requested()) return 0;
  }
  SetInstallProgress(90);
  return 0;
}

// Must come before a progress value set by the worker itself and before a failure box. A second
// call finds nothing to join, and the thread id check keeps the verify thread from waiting for
// itself.
void InstallUIMainWnd::StopVerifyProgress() {
  verify_stop_.store(1);
  verify_wake_.notify_all();
  // Joined so that none of its progress values lands after the next one.
  if (verify_thread_.joinable() && verify_thread_.get_id() != std::this_thread::get_id()) verify_thread_.join();
}

void InstallUIMainWnd::OpenProductPage() {
  const int language = language_index;
  if (language < 0 || language >= 20) return;
  std::string url;
  // The control is read on the UI thread while the worker waits. url is captured by reference and
  // used right after, so the call must not return before the lambda has run.
  toolkit::RunOnUiThread([this, language, &url]() -> int64_t {
    if (const toolkit::Control* c = window_ ? window_->FindControl(kProductUrlControls[language]) : nullptr) url = c->Text();
    return 0;
  });
  if (url.empty()) return;
  LOGI << " Open Url: " << url;
  if (install_seams.open_url) {
    install_seams.open_url(url);
  } else {
    platform::OpenAddress(url);
  }
}

// Common end for a download whose result is not 1. The original result chooses the box and goes
// into the report, but the caller gets -1 in each case. Only -4 is also counted through
// AddRequestTooMuchTimes.
int InstallUIMainWnd::EndWithDownloadFailure(int result) {
  const std::string code = std::to_string(result);
  GetReporter()->LogUserOperation(11524, "DownloaderFailed", false, 0, code, code, "DownloaderInfo00");
  if (result == -4) AddRequestTooMuchTimes();
  ShowMessageBox(BoxOfResult(result));
  ShowInstallFailed();
  CommonHandBack();
  return -1;
}

// Returns 0 after an installation, 1 when a package that is no executable was downloaded, and -1
// on failure. The thread ignores the value; the user learns the outcome from the posted changes
// and boxes.
int InstallUIMainWnd::InstallThreadFunc() {
  const bool retry_run = retry;
  const char* label = RetryLabel(retry_run);
  UserLogReporter* reporter = GetReporter();

  // 1. Start.
  const Clock::time_point t0 = Clock::now();
  reporter->LogUserOperation(11529, "BeginDownload001", false, 0, "", "", "DownloaderInfo");

  // 2. Download folder.
  std::string download_folder;
  const std::string file_name = GetPackageFileName();
  // An empty file name fails here too, since the package path would otherwise be the folder
  // itself.
  if (!PrepareDownloadFolder(download_folder) || file_name.empty()) {
    reporter->LogUserOperation(11524, "DownloaderFailed", false, 0, "Unknown", "Unknown", "DownloaderInfo00");
    LOGI << " [Error]: the download folder cannot be prepared: " << download_folder;
    // The user gets the failure page and Try again instead of an install
    // page that never moves.
    ShowInstallFailed();
    CommonHandBack();
    return -1;
  }

  // 3. Source selection, from the run's own copy of the address list; the
  // window's list (read by the advice link) is changed on the UI thread.
  std::vector<std::string>& urls = run_download_urls_;
  const std::string page_url = GetDownloadUrlFromPage();
  if (!page_url.empty()) {
    urls.push_back(page_url);
    PostWindowChange([this, page_url] { config->download_urls.push_back(page_url); });
  }
  std::string url = install_seams.select_source ? install_seams.select_source(urls) : checkRemotePath(urls);
  PostWindowChange([this, url] { chosen_download_url = url; });
  const Clock::time_point t1 = Clock::now();
  {
    std::ostringstream took;
    took << static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(t1 - t0).count());
    LOGI << " Speed-Test Totally Take " << took.str() << " ms";
  }
  GetIEProxyConfig();

  // 4. Paths.
  const bool executable = EndsWithExe(config->Extra_download_url);
  // download_folder is joined to the file name as it is, so PrepareDownloadFolder has to leave a
  // separator at its end; package_folder gets its slash here.
  const std::string folder = executable ? download_folder : package_folder + "/";
  const std::string package = folder + file_name;
  const std::string task_file = package + ".xml";

  // 5. Stamp check.
  CheckPackageStamp(package, config->Software_version, config->Md5, config->Md5_extra);

  // 6. Download.
  ClearExecutePermission(package);
  SetDownloadProgressTarget(progress_relay_.get());
  CDownLoadImpl downloader(install_seams.download_limits);
  if (install_seams.network_probe) downloader.SetNetworkProbe(install_seams.network_probe);
  downloader.SetReports(ReportsThrough(reporter));
  bool cdn = IsCdnUrl(url);
  reporter->TrackEvent("Download", "3.Downloading...", label, false);
  int result = -1;
  // Each result but 1 is tried again at the same address. Four failures log the frequencies 0, 1,
  // 2 and 3; success on the third attempt logs 0 and 1, then reports 2 retries.
  for (int attempt = 1; attempt <= kDownloadAttempts; ++attempt) {
    result = downloader.SuperDownloadFile(url, package);
    if (result == 1) {
      if (attempt > 1) {
        LOGI << "Success，The Retry Frequency is: " << attempt - 1;
        reporter->TrackEvent("Download", "4.DownFinsh", "AutoRetry", false);
      }
      break;
    }
    if (attempt == kDownloadAttempts) {
      LOGI << " The Retry Frequency is: " << 3;
      break;
    }
    LOGI << " The Retry Frequency is: " << attempt - 1;
    reporter->TrackEvent("Download", "3.Downloading...", "AutoRetry", false);
  }
  // After -4 one other address gets a single try: the first in the list that differs from url.
  // With A, B, C and url A, B is tried and C is not. The task file goes first, so the new address
  // does not start from the old one's. If there is no other address, the result stays -4.
  if (result == -4) {
    for (const std::string& other : urls) {
      if (other == url) continue;
      RemoveIfExists(task_file);
      LOGI << " Use New Url: " << other;
      cdn = IsCdnUrl(other);
      reporter->TrackEvent("Download", "3.Downloading...", label, false);
      url = other;
      PostWindowChange([this, url] { chosen_download_url = url; });
      result = downloader.SuperDownloadFile(url, package);
      break;
    }
  }

  // 7. Download time.
  const Clock::time_point t2 = Clock::now();
  const std::string bucket = DurationBucket(std::chrono::duration_cast<std::chrono::milliseconds>(t2 - t1).count() / 1000);
  LOGI << " Download Totally Takes about " << bucket << " And Send To Server";
  // cdn was updated with the address, so the time is filed under the kind of source tried last.
  reporter->TrackEvent("DownloadTime", cdn ? "CDN" : "Server", bucket, false);

  // 8. Download failure.
  if (result != 1) {
    reporter->TrackEvent("Other", "DownErrorCode", "error" + std::to_string(result), false);
    return EndWithDownloadFailure(result);
  }

  // 9. Packages that are not executables.
  if (!executable) {
    SetInstallProgress(100);
    WriteInstallerLanguage();
    CommonHandBack();
    LOGI << "APP DownloaderSucceed";
    return 1;
  }

  // 10. Verification.
  const std::string shortcut_text =
      "{f 18}" + ui::GetLanguageText("message_page", "ClickShortcutToLaunchText", language_index) + "{/f}";
  PostWindowChange([this, shortcut_text] {
    if (controls.text_startshortcut) controls.text_startshortcut->SetText(shortcut_text);
  });
  // An earlier run leaves this at 1; without the reset the new verify thread would return before
  // its first step.
  verify_stop_.store(0);
  verify_thread_ = std::jthread([this](std::stop_token stop) { VerifyProgressThread(stop); });
  // What runs must be the file that was verified.
  const std::optional<platform::FileIdentity> verified = platform::IdentifyPrivateFile(package);
  // With a configuration from the source layout checkMD5 is not called and md5_ok is true, so no
  // MD5 mismatch is reported for it.
  const bool md5_ok = config->config_source == CConfigure::kSourceLayout ||
                      CDownLoadImpl::checkMD5(package, config->Md5, config->Md5_extra, config->Software_version) != 0;
  const bool signature_ok = VerifyEmbeddedSignature(package);
  if (!md5_ok || !signature_ok) {
    SendExceptionReport(!md5_ok, !signature_ok, downloader_id, config->config_source);
  }
  if (!signature_ok) {
    reporter->LogUserOperation(11524, "DownloaderFailed", false, 0, "-5", "-5", "DownloaderInfo00");
    StopVerifyProgress();
    ShowMessageBox(kBoxVerifyFailed);
    ShowInstallFailed();
    CommonHandBack();
    return -1;
  }

  // 11. Installation.
  reporter->LogUserOperation(11525, "DownloadSuccess001", false, 0, "", "", "DownloaderInfo00");
  reporter->LogUserOperation(11526, "BeginInstall001", false, 0, "", "", "DownloaderInfo");
  reporter->TrackEvent("Download", "4.DownFinsh", label, false);
  if (!MakeExecutable(package)) LOGI << " [Error]: the package cannot be made executable: " << package;
  // A missing identity is tested by itself, because two empty optionals compare equal. The
  // comparison comes after the mode change, so the identity must not depend on permission bits.
  if (!verified || platform::IdentifyPrivateFile(package) != verified) {
    LOGI << " [Error]: the package changed after its verification, not run: " << package;
    ClearExecutePermission(package);
    StopVerifyProgress();
    ShowMessageBox(kBoxVerifyFailed);
    ShowInstallFailed();
    CommonHandBack();
    return -1;
  }
  // The verify thread is still moving the bar during this call, so each path after it has to call
  // StopVerifyProgress.
  const InstallerOutcome outcome = RunPackageInstaller(package, install_folder);
  if (!outcome.finished) {
    StopVerifyProgress();
    LOGI << " Cmd nWaitSeconds timed out: " << outcome.cycles;
    reporter->LogUserOperation(11528, "InstallFailed", false, 0, "", "", "DownloaderInfo");
    ShowInstallFailed();
    ShowMessageBox(kBoxInstallTimeOut);
    CommonHandBack();
    return -1;
  }
  if (outcome.exit_status != 0) {
    // A setup that reports failure installed nothing usable: the run ends on
    // the failure page with Try again, never on the finish page. The box of
    // the time-out would tell the user something untrue, so none is shown;
    // the verified package stays for the next attempt.
    StopVerifyProgress();
    LOGI << " Cmd Finished, nWaitSeconds: " << outcome.cycles;
    LOGI << " [Error]: the installer failed with exit status " << outcome.exit_status;
    reporter->LogUserOperation(11528, "InstallFailed", false, 0, "", "", "DownloaderInfo");
    ShowInstallFailed();
    CommonHandBack();
    return -1;
  }

  // 12. Finish.
  LOGI << " Cmd Finished, nWaitSeconds: " << outcome.cycles;
  StopVerifyProgress();
  SetInstallProgress(100);
  reporter->LogUserOperation(11527, "InstallFinish001", false, 0, "", "", "DownloaderInfo00");
  reporter->TrackEvent("Download", "6.ProgramFinsh", label, false);
  OpenProductPage();
  WriteInstallerLanguage();
  CommonHandBack();
  const int start_flag = need_start_flag;
  // Posted after the hand-back, so it has the last word on both controls: 1 shows the start
  // button, 0 the shortcut hint, and another value hides both.
  PostWindowChange([this, start_flag] {
    if (controls.start_app) controls.start_app->SetVisible(start_flag == 1);
    if (controls.text_startshortcut) controls.text_startshortcut->SetVisible(start_flag == 0);
  });
  // Counted from the end of the download, so verification is included. 600 ms are a hundredth of a
  // minute: 100000 ms gives 166, then 1.66, reported as "1.7".
  const int64_t hundredths = MillisecondsSince(t2) / 600;
  char minutes[32];
  std::snprintf(minutes, sizeof minutes, "%.1f", static_cast<double>(hundredths) / 100.0);
  LOGI << " Install Totally Take " << minutes << " minutes And Send To Server";
  reporter->LogUserOperation(11506, "InstalllProgramTime", false, 0, "", minutes, "DownloaderInfo00");
  return 0;
}
