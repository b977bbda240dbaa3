// One installation run, on its own: the checks that admit it, then on its
// own thread the download folder, source selection, stamp check, download
// with bounded retries, verification, the silent installer run and the
// ending. It reads only its request and reports only through its observer.
//
// Threads: the checks run on the thread that made the flow (the window's UI
// thread); Start hands the flow to its worker thread, which owns every field
// below until it ends. Only the verify thread's stop flag is shared, an
// atomic. Progress goes to the observer as each figure comes, on the thread
// that has it (the worker inside the engine's watch, the verify thread):
// the observer decides how often it shows one.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Common/install_flow/install_observer.h"
#include "Common/install_flow/install_reporter.h"
#include "Common/install_flow/install_request.h"
#include "Common/install_flow/made_folders.h"
#include "platform/file_digests.h"

class InstallFlow {
 public:
  // The run's reports go to `reporter` (by default the process-wide one).
  InstallFlow(InstallRequest request, InstallObserver& observer,
              InstallReporter& reporter = ProcessInstallReporter());
  // Waits for the run's threads.
  ~InstallFlow();
  InstallFlow(const InstallFlow&) = delete;
  InstallFlow& operator=(const InstallFlow&) = delete;

  const InstallRequest& request() const { return request_; }

  // --- Pre-install checks (install_checks.cpp) ---
  static constexpr uint64_t kRequiredFreeBytes = 314572800;  // installation needs strictly more

  // AppIsRunning, CheckInstallPath and StopConflictingService in turn; false
  // when a check refused (its question was asked).
  bool RunChecks();
  // True when installation may proceed: no process named Process_name runs
  // (case-sensitive), and the process list could be read.
  bool AppIsRunning();
  bool CheckInstallPath();
  bool CheckDiskSpace();
  static bool IsPathPendingRename(const std::string& folder);
  // 0 nothing to do or stopped, 1 no service manager, 2 not found,
  // 3 status unreadable, 4 stop refused.
  int StopConflictingService();
  // The folder the request names (see InstallDirFromText).
  std::string GetInstallDir() const;
  // The free-space rule on its own: a known figure strictly above the need.
  static bool EnoughFreeSpace(std::optional<uint64_t> available);
  // The folder derived from what the user typed: native separators, and the
  // product's folder name added when the text does not hold it.
  static std::string InstallDirFromText(std::string text, const std::string& product_folder_name);
  // The product goes here: set by CheckInstallPath.
  const std::string& install_folder() const { return install_folder_; }

  // --- The run (install_thread.cpp) ---
  // Starts the worker thread on InstallThreadFunc.
  void Start();
  // The worker of one run; returns -1 at failure endings, 1 for a package
  // that is not an executable, 0 after an installed product.
  int InstallThreadFunc();
  // Moves the verification's progress one step of ten at a time while the
  // package is verified (the tenth again when it takes longer).
  int VerifyProgressThread(std::stop_token stop);
  // The engine's progress (from its watch, on the worker thread): the bytes
  // written and the package's length, passed on to the observer.
  void ReportDownloadProgress(int64_t downloaded, int64_t total);

  // The label of the reports that tell a first run from a Try again.
  static const char* RetryLabel(bool retry) { return retry ? "Retry" : "First"; }
  // "0s", "[1~10s]", "[11~20s]" ... for a download that took `elapsed`,
  // counted in whole seconds (10.9 s is 10 s).
  static std::string DurationBucket(std::chrono::milliseconds elapsed);
  // How a package left by an earlier run is judged by its stamp file.
  enum class StampVerdict { kNoStamp, kKept, kDiscarded };
  // Reads and deletes the stamp file of `package`, deleting the package and
  // its task file when they belong to another version or digest.
  static StampVerdict CheckPackageStamp(const std::string& package, const std::string& version,
                                        const std::string& md5, const std::string& md5_extra);

  // --- Installer run (installer_run.cpp) ---
  struct InstallerOutcome {
    bool finished = false;  // false: timed out, or the package could not be started
    bool started = false;
    int cycles = 0;         // waiting cycles behind the answer
    int exit_status = 0;    // once finished: the installer's exit code (128 + signal when killed)
  };
  // Runs the setup package silently into `folder` and waits for it.
  InstallerOutcome RunPackageInstaller(const std::string& package, const std::string& folder);
  // Places a verified AppImage, executable, in the installation folder under
  // the product's process name (the package's file name when there is
  // none); it is never run with the installer's switches. Finished with
  // status 0 once it is there.
  InstallerOutcome PlaceAppImage(const std::string& package, const std::string& file_name);
  // Where PlaceAppImage puts it.
  std::string AppImageDestination(const std::string& file_name) const;
  // 1 when the installed product's language value was written, else 0.
  int WriteInstallerLanguage();
  static std::string InstallerLanguageCode(int language_index, int downloader_id);
  static std::string RegistryLanguageCode(int language_index);
  static std::string InstallerLogFileName(const std::string& software_name, const std::tm& local_time);
  // The tracking argument for `own_file_name`, and the reports it makes.
  static std::string TrackingArgument(int site_id, const std::string& own_file_name, InstallReporter& reporter);
  std::string BuildInstallerCommandLine(const std::string& folder, const std::optional<std::string>& temp_folder,
                                        const std::tm& local_time) const;

  // --- Download source selection (source_selection.cpp) ---
  // The download page is read into a buffer of this size.
  static constexpr size_t kDownloadPageBufferSize = 200000;
  // The machine's count of CDN failures, in the product's uninstall key.
  static constexpr const char* kRequestTooMuchTimesValue = "RequestTooMuchTimes";
  // The extra download URL the configuration's download page names in
  // "data-dl-url='...'", when the URL answers a header request; else empty.
  std::string GetDownloadUrlFromPage();
  // The first URL of the list that is not a CDN URL, or empty.
  std::string checkRemotePath(std::vector<std::string> urls);
  // True when the stored CDN failure count is 4 or more.
  bool IsForbidCdn();
  // Stores the CDN failure count plus one; true when stored.
  bool AddRequestTooMuchTimes();
  // A REG_SZ value (at most 129 characters) of the product's uninstall key
  // under HKEY_LOCAL_MACHINE.
  bool ReadUninstallValue(const std::string& name, std::string& value);
  bool WriteUninstallValue(const std::string& name, const std::string& value);
  // Removes the package and its task-information file from the download
  // folder; missing files are ignored.
  void DeleteDownloadFiles();

  // --- Proxy log (proxy_log.cpp) ---
  // Logs the user's proxy settings. 0 when none is set, else the number of
  // the last item present: 1 configuration script, 2 proxy list, 3 bypass.
  static int GetIEProxyConfig();

  // --- Questions (install_thread.cpp) ---
  // What an answer to `question` asks for besides the answer itself: the
  // installer's time-out and the failed verification delete the package and
  // its task file whatever the answer; No to a failed download leaves the
  // program, the close reported at once.
  struct FollowUp {
    bool delete_package = false;
    bool quit = false;
    bool operator==(const FollowUp&) const = default;
  };
  static FollowUp FollowUpOf(InstallQuestion question, InstallAnswer answer);
  // Asks `question` and does what its answer asks.
  InstallAnswer AskUser(InstallQuestion question);

 private:
  void ShowInstallFailed();
  void CommonHandBack(InstallEnding ending);
  int EndWithDownloadFailure(int result, int transfer_error, const std::string& url);
  // A verified system package is not installed: the reason goes to the log
  // and the watcher, and the package is removed.
  int RefuseSystemPackage(const std::string& package);
  // Why the run cannot go on, in words: the log's error line and the
  // watcher's explanation.
  void Explain(const std::string& text);
  int EndWithVerificationFailure();
  void StopVerifyProgress();
  void OpenProductPage();
  void SetInstallProgress(const InstallProgress& progress);
  // The download with its retries and the switch to another address; the
  // engine's result (1 downloaded).
  int DownloadPackage(std::string& url, const std::string& package, bool& cdn, int& transfer_error);
  // Checks the downloaded package's digest and signature, reporting a
  // mismatch; true when it may run.
  bool VerifyPackage(const std::string& package);

  const InstallRequest request_;
  InstallObserver& observer_;
  InstallReporter& reporter_;

  // The worker's (the UI thread's before Start).
  std::string install_folder_;
  // Folders the checks and the run made: removed again, when empty, if the
  // run ends without an installed product.
  MadeFolders made_folders_;
  std::vector<std::string> urls_;
  // The digests the last complete download computed for its package; the
  // verification takes them when the package is still that file.
  std::optional<platform::FileDigests> package_digests_;

  // The verify thread's stop flag and wake-up.
  std::atomic<int> verify_stop_{0};
  std::mutex verify_mutex_;
  std::condition_variable_any verify_wake_;
  std::jthread verify_thread_;
  std::jthread worker_thread_;
};
