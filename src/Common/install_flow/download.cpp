// The download stage: the engine with its bounded retries and the switch to
// another address, and its progress on the way to the watcher.

#include <cstdio>
#include <filesystem>

#include "Common/install_flow/install_flow.h"
#include "DownLoadImpl/CDownLoadImpl.h"
#include "logging/log.h"
#include "telemetry/UserLogReporter.h"
#include "telemetry/engine_reports.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDownloadAttempts = 4;
// The engine reports progress far more often than a person can see it.
constexpr auto kProgressInterval = std::chrono::milliseconds(33);

int BoxOfResult(int result) {
  switch (result) {
    case -2: return 9;
    case -3:
    case -4: return 10;
    default: return 8;
  }
}

void RemoveIfExists(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) std::remove(path.c_str());
}

}  // namespace

void InstallFlow::SetInstallProgress(int value) { observer_.OnProgress(value); }

void InstallFlow::ReportDownloadProgress(int64_t downloaded, int64_t total) {
  const int value = static_cast<int>(DownloadProgressShare(downloaded, total));
  const Clock::time_point now = Clock::now();
  {
    std::lock_guard<std::mutex> lock(progress_mutex_);
    if (value == shown_progress_) return;
    const bool complete = total > 0 && downloaded >= total;
    if (!complete && shown_progress_ >= 0 && now - last_progress_post_ < kProgressInterval) return;
    shown_progress_ = value;
    last_progress_post_ = now;
  }
  SetInstallProgress(value);
}

int InstallFlow::DownloadPackage(std::string& url, const std::string& package, bool& cdn) {
  UserLogReporter* reporter = GetReporter();
  const char* label = RetryLabel(request_.retry);
  const DownloadProgress progress = [this](int64_t downloaded, int64_t total) {
    ReportDownloadProgress(downloaded, total);
  };
  observer_.OnStage(InstallStage::kDownloading);
  CDownLoadImpl downloader(request_.seams.download_limits);
  if (request_.seams.network_probe) downloader.SetNetworkProbe(request_.seams.network_probe);
  downloader.SetReports(ReportsThrough(reporter));
  cdn = IsCdnUrl(url);
  reporter->TrackEvent("Download", "3.Downloading...", label, false);
  int result = -1;
  for (int attempt = 1; attempt <= kDownloadAttempts; ++attempt) {
    result = downloader.SuperDownloadFile(url, package, progress);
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
  if (result == -4) {
    for (const std::string& other : urls_) {
      if (other == url) continue;
      RemoveIfExists(package + ".xml");
      LOGI << " Use New Url: " << other;
      cdn = IsCdnUrl(other);
      reporter->TrackEvent("Download", "3.Downloading...", label, false);
      url = other;
      observer_.OnSourceChosen(url);
      result = downloader.SuperDownloadFile(url, package, progress);
      break;
    }
  }
  return result;
}

int InstallFlow::EndWithDownloadFailure(int result) {
  const std::string code = std::to_string(result);
  GetReporter()->LogUserOperation(11524, "DownloaderFailed", false, 0, code, code, "DownloaderInfo00");
  if (result == -4) AddRequestTooMuchTimes();
  AskUser(BoxOfResult(result));
  ShowInstallFailed();
  CommonHandBack(InstallEnding::kDownloadFailed);
  return -1;
}
