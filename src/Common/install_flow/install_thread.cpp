// The run on its own thread: download folder, source selection, stamp
// check, download, verification, the installer and the ending. Every change
// the watcher sees goes through the observer, in order.

#include <cstdio>
#include <filesystem>
#include <sstream>

#include "Common/install_flow/install_flow.h"
#include "Common/install_flow/package_location.h"
#include "DownLoadImpl/package_stamp.h"
#include "logging/log.h"
#include "platform/folders.h"
#include "platform/private_file.h"
#include "platform/open_address.h"
#include "platform/text.h"
#include "telemetry/exception_report.h"

namespace {

using Clock = std::chrono::steady_clock;

// The error code overload does not throw; a path that cannot be examined counts as missing.
bool Exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

// The result of the removal is dropped, so a caller cannot tell from this call whether the file is
// gone.
void RemoveIfExists(const std::string& path) {
  if (Exists(path)) std::remove(path.c_str());
}

// A downloaded file is never executable before it was verified in this run.
void ClearExecutePermission(const std::string& path) { platform::SetPrivateFileMode(path, 0600); }

// Gives the owner alone read, write and execute (0700). The caller has to look at the result, as
// the mode may not have been set.
bool MakeExecutable(const std::string& path) { return platform::SetPrivateFileMode(path, 0700); }

// Uses the steady clock, so a change of the system time during a run does not distort the figure.
int64_t MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

}  // namespace

const char* InstallStageName(InstallStage stage) {
  switch (stage) {
    case InstallStage::kFolderChecked: return "folder checked";
    case InstallStage::kPreparing: return "preparing";
    case InstallStage::kDownloading: return "downloading";
    case InstallStage::kVerifying: return "verifying";
    case InstallStage::kInstalling: return "installing";
    case InstallStage::kFailed: return "failed";
    case InstallStage::kFinished: return "finished";
  }
  return "?";
}

const char* InstallEndingName(InstallEnding ending) {
  switch (ending) {
    case InstallEnding::kInstalled: return "installed";
    case InstallEnding::kDownloaded: return "downloaded";
    case InstallEnding::kChecksRefused: return "checks refused";
    case InstallEnding::kFolderFailed: return "download folder failed";
    case InstallEnding::kDownloadFailed: return "download failed";
    case InstallEnding::kVerificationFailed: return "verification failed";
    case InstallEnding::kInstallerFailed: return "installer failed";
    case InstallEnding::kInstallerTimedOut: return "installer timed out";
  }
  return "?";
}

// The address list is copied from request_, since the parameter has been moved from by then;
// request_ must therefore be declared before urls_ in the class. The observer and the reporter are
// only referred to and must outlive the flow.
InstallFlow::InstallFlow(InstallRequest request, InstallObserver& observer, InstallReporter& reporter)
    : request_(std::move(request)), observer_(observer), reporter_(reporter), urls_(request_.product.download_urls) {}

// Waits for the run to end by itself; it does not cancel it. The worker is joined first because it
// is the one that starts the progress thread. The flow must not be destroyed from an observer call
// on the worker, as a thread cannot join itself.
InstallFlow::~InstallFlow() {
  if (worker_thread_.joinable()) worker_thread_.join();
  StopVerifyProgress();
}

// OnRunEnded follows whichever way InstallThreadFunc returns, and its return value is dropped
// here: the watcher learns the outcome from OnEnding.
void InstallFlow::Start() {
  worker_thread_ = std::jthread([this] {
    InstallThreadFunc();
    observer_.OnRunEnded();
  });
}

// Names the ten-second span a duration falls in, after cutting it to whole seconds. 900 ms gives
// "0s", 7 s gives "[1~10s]", 20 s gives "[11~20s]" and 21 s gives "[21~30s]". Full tens need their
// own branch because they close a span instead of opening the next.
std::string InstallFlow::DurationBucket(std::chrono::milliseconds elapsed) {
  const int64_t seconds = elapsed.count() / 1000;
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

// Decides whether a package left by an earlier run may stay for the coming download. It stays if
// its stamp has the wanted version and either of the two hashes; otherwise the package and its
// .xml file are deleted. Without a readable stamp nothing is touched.
InstallFlow::StampVerdict InstallFlow::CheckPackageStamp(const std::string& package, const std::string& version,
                                                         const std::string& md5, const std::string& md5_extra) {
  const std::string stamp_path = package + ".db";
  const std::optional<PackageStamp> stamp = ReadPackageStamp(package);
  if (!stamp) return StampVerdict::kNoStamp;
  bool keep = stamp->version == version;
  if (keep) {
    const std::string lower = platform::ToLowerAscii(stamp->md5);
    keep = lower == md5 || lower == md5_extra;
  }
  if (!keep) {
    RemoveIfExists(package);
    RemoveIfExists(package + ".xml");
  }
  // The stamp goes in both cases, so one stamp vouches for a package only once.
  std::remove(stamp_path.c_str());
  return keep ? StampVerdict::kKept : StampVerdict::kDiscarded;
}

// Maps a question and its answer to what must be done, without doing it. A timed-out installer or
// a failed verification costs the package whatever the answer. After a download failure only an
// explicit No quits; closing the question does not.
InstallFlow::FollowUp InstallFlow::FollowUpOf(InstallQuestion question, InstallAnswer answer) {
  FollowUp follow;
  switch (question) {
    case InstallQuestion::kInstallerTimedOut:
    case InstallQuestion::kVerificationFailed: follow.delete_package = true; break;
    case InstallQuestion::kDownloadFailed:
    case InstallQuestion::kNetworkDown:
    case InstallQuestion::kNetworkTimedOut: follow.quit = answer == InstallAnswer::kNo; break;
    case InstallQuestion::kProductRunning:
    case InstallQuestion::kFolderUnusable:
    case InstallQuestion::kNoSpace: break;
  }
  return follow;
}

// Blocks the calling thread until the watcher answers, and deletes files only after that.
InstallAnswer InstallFlow::AskUser(InstallQuestion question) {
  const InstallAnswer answer = observer_.Ask(question);
  const FollowUp follow = FollowUpOf(question, answer);
  if (follow.delete_package) DeleteDownloadFiles();
  if (follow.quit) {
    // Sent at once instead of queued, and before the watcher hears of the wish to quit, since the
    // program may close soon after.
    reporter_.Event("CrashRate", "Close", "", true);
    observer_.OnQuitAsked();
  }
  return answer;
}

void InstallFlow::CommonHandBack(InstallEnding ending) { observer_.OnEnding(ending); }

// Reports the failure and shows the failure page, but does not end the run: the caller still has
// to call CommonHandBack.
void InstallFlow::ShowInstallFailed() {
  reporter_.Event("Download", "8.DownFail", RetryLabel(request_.retry));
  observer_.OnStage(InstallStage::kFailed);
}

void InstallFlow::OpenProductPage() {
  const std::string& url = request_.product_url;
  if (url.empty()) return;
  LOGI << " Open Url: " << url;
  if (request_.seams.open_url) {
    request_.seams.open_url(url);
  } else {
    platform::OpenAddress(url);
  }
}

// Runs the whole installation in sequence and returns early at the first failure. The result is 0
// for an installed product, 1 for a package that was only downloaded, and -1 where the folder or
// the installer failed.
int InstallFlow::InstallThreadFunc() {
  const ProductFacts& product = request_.product;
  const char* label = RetryLabel(request_.retry);
  namespace op = install_operations;

  // 1. Start.
  const Clock::time_point t0 = Clock::now();
  reporter_.Operation(op::kBeginDownload);
  observer_.OnStage(InstallStage::kPreparing);

  // 2. Download folder.
  std::string download_folder;
  const std::string file_name = GetPackageFileName(product);
  // The folder is prepared first so that its path is filled in for the log line below. An empty
  // file name is refused too, because the package path would then name the folder itself.
  if (!PrepareDownloadFolder(product, download_folder) || file_name.empty()) {
    reporter_.Operation(op::kDownloaderFailed, "Unknown", "Unknown");
    LOGI << " [Error]: the download folder cannot be prepared: " << download_folder;
    // The user gets the failure page and Try again instead of an install
    // page that never moves.
    ShowInstallFailed();
    CommonHandBack(InstallEnding::kFolderFailed);
    return -1;
  }

  // 3. Source selection, from the run's own copy of the address list; the
  // watcher keeps its own list and hears of the page's address.
  const std::string page_url = GetDownloadUrlFromPage();
  // The watcher hears of the added address before OnSourceChosen, so a chosen address is already
  // in its list.
  if (!page_url.empty()) {
    urls_.push_back(page_url);
    observer_.OnSourceAdded(page_url);
  }
  std::string url = request_.seams.select_source ? request_.seams.select_source(urls_) : checkRemotePath(urls_);
  observer_.OnSourceChosen(url);
  const Clock::time_point t1 = Clock::now();
  {
    std::ostringstream took;
    took << static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(t1 - t0).count());
    LOGI << " Speed-Test Totally Take " << took.str() << " ms";
  }
  GetIEProxyConfig();

  // 4. Paths.
  const bool executable = EndsWithExe(product.extra_download_url);
  const std::string folder = executable ? download_folder : request_.package_folder + "/";
  const std::string package = folder + file_name;

  // 5. Stamp check.
  CheckPackageStamp(package, product.software_version, product.md5, product.md5_extra);

  // 6. Download.
  ClearExecutePermission(package);
  // DownloadPackage sets this for the time report below, which is sent for failed downloads too.
  bool cdn = false;
  const int result = DownloadPackage(url, package, cdn);

  // 7. Download time.
  const Clock::time_point t2 = Clock::now();
  // The time runs from the end of the source selection. t2 also starts the installation time
  // reported at the end.
  const std::string bucket = DurationBucket(std::chrono::duration_cast<std::chrono::milliseconds>(t2 - t1));
  LOGI << " Download Totally Takes about " << bucket << " And Send To Server";
  reporter_.Event("DownloadTime", cdn ? "CDN" : "Server", bucket);

  // 8. Download failure.
  if (result != 1) {
    reporter_.Event("Other", "DownErrorCode", "error" + std::to_string(result));
    return EndWithDownloadFailure(result);
  }

  // 9. Packages that are not executables.
  if (!executable) {
    // No progress thread has been started on this path, so there is none to stop before the final
    // figure.
    SetInstallProgress(InstallProgress::Finished());
    WriteInstallerLanguage();
    CommonHandBack(InstallEnding::kDownloaded);
    LOGI << "APP DownloaderSucceed";
    return 1;
  }

  // 10. Verification.
  observer_.OnStage(InstallStage::kVerifying);
  // Cleared before the thread starts, so that it cannot see a value left from before.
  verify_stop_.store(0);
  verify_thread_ = std::jthread([this](std::stop_token stop) { VerifyProgressThread(stop); });
  // What runs must be the file that was verified. Its folder is one only the
  // running user can change along its whole path (checked at every opening),
  // and its identity is compared before anything reports it verified: a
  // package changed meanwhile is a verification failure like any other.
  const std::optional<platform::FileIdentity> verified = platform::IdentifyPrivateFile(package);
  if (!VerifyPackage(package)) {
    reporter_.Operation(op::kDownloaderFailed, "-5", "-5");
    return EndWithVerificationFailure();
  }
  if (request_.seams.after_verification) request_.seams.after_verification(package);
  if (!MakeExecutable(package)) LOGI << " [Error]: the package cannot be made executable: " << package;
  // The first test is needed because two missing identities would compare as equal. The permission
  // was set before this second look, so a refusal has to take it back.
  if (!verified || platform::IdentifyPrivateFile(package) != verified) {
    LOGI << " [Error]: the package changed after its verification, not run: " << package;
    ClearExecutePermission(package);
    SendExceptionReport(false, true, request_.downloader_id, product.config_source);
    reporter_.Operation(op::kDownloaderFailed, "-5", "-5");
    return EndWithVerificationFailure();
  }

  // 11. Installation.
  reporter_.Operation(op::kDownloadSuccess);
  reporter_.Operation(op::kBeginInstall);
  reporter_.Event("Download", "4.DownFinsh", label);
  observer_.OnStage(InstallStage::kInstalling);
  const InstallerOutcome outcome = RunPackageInstaller(package, install_folder_);
  // Covers a setup that ran out of time as well as one that never started; outcome.started tells
  // them apart for the ending below.
  if (!outcome.finished) {
    StopVerifyProgress();
    LOGI << " Cmd nWaitSeconds timed out: " << outcome.cycles;
    reporter_.Operation(op::kInstallFailed);
    ShowInstallFailed();
    AskUser(InstallQuestion::kInstallerTimedOut);
    CommonHandBack(outcome.started ? InstallEnding::kInstallerTimedOut : InstallEnding::kInstallerFailed);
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
    observer_.OnInstallerFailed(outcome.exit_status);
    reporter_.Operation(op::kInstallFailed);
    ShowInstallFailed();
    CommonHandBack(InstallEnding::kInstallerFailed);
    return -1;
  }

  // 12. Finish.
  LOGI << " Cmd Finished, nWaitSeconds: " << outcome.cycles;
  // Stopped before the finished figure goes out, so that no verifying step can follow it.
  StopVerifyProgress();
  SetInstallProgress(InstallProgress::Finished());
  reporter_.Operation(op::kInstallFinish);
  reporter_.Event("Download", "6.ProgramFinsh", label);
  OpenProductPage();
  WriteInstallerLanguage();
  CommonHandBack(InstallEnding::kInstalled);
  // One hundredth of a minute is 600 ms: 90000 ms give 150, printed as "1.5". The time covers
  // verification and setup, and is reported after the hand-back so that the watcher need not wait
  // for it.
  const int64_t hundredths = MillisecondsSince(t2) / 600;
  char minutes[32];
  std::snprintf(minutes, sizeof minutes, "%.1f", static_cast<double>(hundredths) / 100.0);
  LOGI << " Install Totally Take " << minutes << " minutes And Send To Server";
  reporter_.Operation(op::kInstallTime, "", minutes);
  return 0;
}
