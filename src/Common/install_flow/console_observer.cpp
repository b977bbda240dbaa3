#include "Common/install_flow/console_observer.h"

#include <cstdarg>

int ExitStatusOf(InstallEnding ending) {
  switch (ending) {
    case InstallEnding::kInstalled:
    case InstallEnding::kDownloaded: return kExitInstalled;
    case InstallEnding::kChecksRefused: return kExitChecksRefused;
    case InstallEnding::kFolderFailed:
    case InstallEnding::kDownloadFailed: return kExitDownloadFailed;
    case InstallEnding::kVerificationFailed: return kExitVerificationFailed;
    case InstallEnding::kInstallerFailed: return kExitInstallerFailed;
    case InstallEnding::kInstallerTimedOut: return kExitInstallerTimedOut;
  }
  return kExitInstallerFailed;
}

ConsoleInstallObserver::ConsoleInstallObserver(std::FILE* out, std::chrono::milliseconds progress_interval)
    : out_(out), progress_interval_(progress_interval) {}

void ConsoleInstallObserver::Line(const char* format, ...) {
  // Called with mutex_ held: lines of different threads never interleave.
  std::fputs("downloader: ", out_);
  va_list args;
  va_start(args, format);
  std::vfprintf(out_, format, args);
  va_end(args);
  std::fputc('\n', out_);
  std::fflush(out_);
}

void ConsoleInstallObserver::OnStage(InstallStage stage) {
  std::lock_guard<std::mutex> lock(mutex_);
  Line("stage: %s", InstallStageName(stage));
}

void ConsoleInstallObserver::OnProgress(int percent) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> lock(mutex_);
  if (percent == shown_percent_) return;
  if (last_percent_ && now - *last_percent_ < progress_interval_) return;
  shown_percent_ = percent;
  last_percent_ = now;
  Line("%d%%", percent);
}

void ConsoleInstallObserver::OnSourceAdded(const std::string&) {}

void ConsoleInstallObserver::OnSourceChosen(const std::string&) {}

InstallAnswer ConsoleInstallObserver::Ask(int kind) {
  std::lock_guard<std::mutex> lock(mutex_);
  Line("message %d: no one to answer, closed", kind);
  return InstallAnswer::kClosed;
}

void ConsoleInstallObserver::OnQuitAsked() {}

void ConsoleInstallObserver::OnEnding(InstallEnding ending) {
  std::lock_guard<std::mutex> lock(mutex_);
  ending_ = ending;
  Line("ended: %s (exit status %d)", InstallEndingName(ending), ExitStatusOf(ending));
}

void ConsoleInstallObserver::OnRunEnded() {
  std::lock_guard<std::mutex> lock(mutex_);
  run_ended_ = true;
  ended_cv_.notify_all();
}

InstallEnding ConsoleInstallObserver::WaitForEnd() {
  std::unique_lock<std::mutex> lock(mutex_);
  ended_cv_.wait(lock, [this] { return run_ended_; });
  return ending_.value_or(InstallEnding::kInstallerFailed);
}
