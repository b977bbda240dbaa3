// Watching an installation run without a window: one line per stage, the
// download's bytes and rate at most once a second (its last figure always),
// "100%" when the run's work is done, and the ending, on a stream (standard
// error); questions are answered as closed, there being no one to ask.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include "Common/install_flow/install_observer.h"
#include "Common/install_flow/progress_throttle.h"

// The exit status of a run without a window, by its ending.
enum UnattendedExitStatus {
  kExitInstalled = 0,           // installed (or a package that is not run, downloaded)
  kExitUsage = 2,               // the command line was not understood
  kExitCannotStart = 3,         // no skin, or another copy of the product's downloader runs
  kExitChecksRefused = 10,      // the product runs, too little space or an unusable folder
  kExitDownloadFailed = 11,     // including a download folder that cannot be made
  kExitVerificationFailed = 12, // the package's signature (or its identity) did not hold
  kExitInstallerFailed = 13,    // the installer ended with a failure status, or could not start
  kExitInstallerTimedOut = 14,
  kExitPackageRefused = 15,     // a system package (.deb, .rpm): verified, then refused
};
int ExitStatusOf(InstallEnding ending);

// The line of a download figure: "downloaded 12.3 of 29.1 MB (42%)", the
// rate appended (", 4.2 MB/s") when `bytes_per_second` is known.
std::string DownloadProgressLine(const InstallProgress& progress, std::optional<double> bytes_per_second);

// What the unattended mode answers to a question: no one is there, so every
// question is closed, as closing its box in the window.
InstallAnswer UnattendedAnswerOf(InstallQuestion question);
// The line the unattended mode prints for a question: its name, what it
// means and what it would take, and the answer given.
std::string UnattendedQuestionLine(InstallQuestion question);

class ConsoleInstallObserver : public InstallObserver {
 public:
  explicit ConsoleInstallObserver(std::FILE* out,
                                  std::chrono::milliseconds progress_interval = std::chrono::seconds(1));

  void OnStage(InstallStage stage) override;
  void OnProgress(const InstallProgress& progress) override;
  void OnSourceAdded(const std::string& url) override;
  void OnSourceChosen(const std::string& url) override;
  InstallAnswer Ask(InstallQuestion question) override;
  void OnQuitAsked() override;
  void OnEnding(InstallEnding ending) override;
  void OnRunEnded() override;
  void OnExplanation(const std::string& text) override;
  void OnSetupExited(int status) override;

  // Waits until the run's thread ended; its ending.
  InstallEnding WaitForEnd();

 private:
  void Line(const char* format, ...) __attribute__((format(printf, 2, 3)));

  std::FILE* out_;
  std::mutex mutex_;
  std::condition_variable ended_cv_;
  bool run_ended_ = false;
  std::optional<InstallEnding> ending_;
  std::optional<int> setup_status_;  // the setup package's own exit status
  ProgressThrottle download_throttle_;
  // Where the rate of the current download is counted from.
  struct RateStart {
    int64_t bytes;
    std::chrono::steady_clock::time_point at;
  };
  std::optional<RateStart> rate_start_;
};
