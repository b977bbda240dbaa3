/*
 * Turns the events of an installation run into lines on a stream, and its ending into a process
 * exit status. The run's threads report through the observer's methods while another thread may
 * block in WaitForEnd; one mutex guards the stream and the fields they share. OnEnding stores the
 * ending, but only OnRunEnded releases the waiter. OnSetupExited has to come before OnEnding for
 * the setup's own status to appear in the last line.
 */
#include "Common/install_flow/console_observer.h"

#include <cstdarg>
#include <cstdio>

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
    case InstallEnding::kPackageRefused: return kExitPackageRefused;
  }
  // A value outside the enumeration lands here and gives a failure status, so it cannot pass for
  // success.
  return kExitInstallerFailed;
}

std::string DownloadProgressLine(const InstallProgress& progress, std::optional<double> bytes_per_second) {
  constexpr double kMiB = 1048576.0;
  char text[160];
  const double done = static_cast<double>(progress.done) / kMiB;
  if (progress.total > 0) {
    // Whole-number division rounds down, so 999 of 1000 bytes gives 99 and 100 stands for a
    // complete download. More bytes than the total stay at 100.
    const int64_t percent = progress.done >= progress.total ? 100 : progress.done * 100 / progress.total;
    std::snprintf(text, sizeof text, "downloaded %.1f of %.1f MB (%lld%%)", done,
                  static_cast<double>(progress.total) / kMiB, static_cast<long long>(percent));
  } else {
    std::snprintf(text, sizeof text, "downloaded %.1f MB", done);
  }
  std::string line = text;
  if (bytes_per_second) {
    std::snprintf(text, sizeof text, ", %.1f MB/s", *bytes_per_second / kMiB);
    line += text;
  }
  return line;
}

InstallAnswer UnattendedAnswerOf(InstallQuestion question) {
  switch (question) {
    case InstallQuestion::kProductRunning:
    case InstallQuestion::kFolderUnusable:
    case InstallQuestion::kNoSpace:
    case InstallQuestion::kDownloadFailed:
    case InstallQuestion::kNetworkDown:
    case InstallQuestion::kNetworkTimedOut:
    case InstallQuestion::kVerificationFailed:
    case InstallQuestion::kInstallerTimedOut: return InstallAnswer::kClosed;
  }
  return InstallAnswer::kClosed;
}

std::string UnattendedQuestionLine(InstallQuestion question) {
  // Ask returns the answer of this same function, so the printed line and the run's answer agree.
  const InstallAnswer answer = UnattendedAnswerOf(question);
  const char* given = answer == InstallAnswer::kYes ? "yes" : answer == InstallAnswer::kNo ? "no" : "closed";
  return std::string("question: ") + InstallQuestionName(question) + ": " + InstallQuestionReason(question) +
         "; no one to answer, " + given;
}

ConsoleInstallObserver::ConsoleInstallObserver(std::FILE* out, std::chrono::milliseconds progress_interval)
    : out_(out), download_throttle_(progress_interval) {}

// Does not lock by itself, as the mutex is not recursive. Text from elsewhere goes in through
// "%s", or a percent sign in it would be read as a format.
void ConsoleInstallObserver::Line(const char* format, ...) {
  // Called with mutex_ held: lines of different threads never interleave.
  std::fputs("downloader: ", out_);
  va_list args;
  va_start(args, format);
  std::vfprintf(out_, format, args);
  va_end(args);
  std::fputc('\n', out_);
  // Without the flush, a file or pipe could hold lines back until its buffer fills.
  std::fflush(out_);
}

void ConsoleInstallObserver::OnStage(InstallStage stage) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stage == InstallStage::kDownloading) {
    download_throttle_.Reset();
    rate_start_.reset();
  }
  Line("stage: %s", InstallStageName(stage));
}

void ConsoleInstallObserver::OnProgress(const InstallProgress& progress) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> lock(mutex_);
  if (progress.stage == InstallStage::kFinished) {
    Line("100%%");
    return;
  }
  // The verification's steps measure nothing a person could use here.
  if (progress.stage != InstallStage::kDownloading) return;
  // A download that starts again from less (a new address) counts its rate anew.
  if (!rate_start_ || progress.done < rate_start_->bytes) rate_start_ = RateStart{progress.done, now};
  // The rate's start is set before this check, so a figure that is not printed can still begin the
  // count.
  if (!download_throttle_.Admit(progress.done, progress.complete(), now)) return;
  std::optional<double> rate;
  const auto elapsed = std::chrono::duration<double>(now - rate_start_->at).count();
  // The rate is the average since the start: from 1048576 to 5242880 bytes in two seconds gives
  // 2.0 MB/s. The figure that sets the start has no elapsed time and prints no rate.
  if (elapsed > 0 && progress.done > rate_start_->bytes) {
    rate = static_cast<double>(progress.done - rate_start_->bytes) / elapsed;
  }
  Line("%s", DownloadProgressLine(progress, rate).c_str());
}

void ConsoleInstallObserver::OnSourceAdded(const std::string&) {}

void ConsoleInstallObserver::OnSourceChosen(const std::string&) {}

InstallAnswer ConsoleInstallObserver::Ask(InstallQuestion question) {
  std::lock_guard<std::mutex> lock(mutex_);
  Line("%s", UnattendedQuestionLine(question).c_str());
  return UnattendedAnswerOf(question);
}

void ConsoleInstallObserver::OnQuitAsked() {}

void ConsoleInstallObserver::OnEnding(InstallEnding ending) {
  std::lock_guard<std::mutex> lock(mutex_);
  ending_ = ending;
  // The setup's status is added for this ending alone, and only when one was delivered.
  if (ending == InstallEnding::kInstallerFailed && setup_status_) {
    Line("ended: %s (setup exit status %d; exit status %d)", InstallEndingName(ending), *setup_status_,
         ExitStatusOf(ending));
  } else {
    Line("ended: %s (exit status %d)", InstallEndingName(ending), ExitStatusOf(ending));
  }
}

void ConsoleInstallObserver::OnExplanation(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  Line("why: %s", text.c_str());
}

void ConsoleInstallObserver::OnSetupExited(int status) {
  std::lock_guard<std::mutex> lock(mutex_);
  setup_status_ = status;
}

void ConsoleInstallObserver::OnRunEnded() {
  std::lock_guard<std::mutex> lock(mutex_);
  run_ended_ = true;
  ended_cv_.notify_all();
}

InstallEnding ConsoleInstallObserver::WaitForEnd() {
  std::unique_lock<std::mutex> lock(mutex_);
  // The condition is tested before sleeping, so a run that ended before this call does not block
  // it; spurious wake-ups go back to waiting.
  ended_cv_.wait(lock, [this] { return run_ended_; });
  // A run that ended without reporting an ending counts as a failure.
  return ending_.value_or(InstallEnding::kInstallerFailed);
}
