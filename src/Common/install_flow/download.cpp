// The download stage: the engine with its bounded retries and the switch to
// another address, and its progress on the way to the watcher.

#include <cstdio>
#include <filesystem>

#include "CLibcurlTool/CLibcurlTool.h"
#include "Common/install_flow/install_flow.h"
#include "DownLoadImpl/CDownLoadImpl.h"
#include "logging/log.h"

namespace {

constexpr int kDownloadAttempts = 4;

// What the user is asked after the engine's failure `result`.
InstallQuestion QuestionOfResult(int result) {
  switch (result) {
    case -2: return InstallQuestion::kNetworkDown;
    case -3:
    case -4: return InstallQuestion::kNetworkTimedOut;
    default: return InstallQuestion::kDownloadFailed;
  }
}

void RemoveIfExists(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) std::remove(path.c_str());
}

}  // namespace

void InstallFlow::SetInstallProgress(const InstallProgress& progress) { observer_.OnProgress(progress); }

void InstallFlow::ReportDownloadProgress(int64_t downloaded, int64_t total) {
  SetInstallProgress({InstallStage::kDownloading, downloaded, total});
}

int InstallFlow::DownloadPackage(std::string& url, const std::string& package, bool& cdn, int& transfer_error) {
  const char* label = RetryLabel(request_.retry);
  // The engine's watch calls back on this thread, inside SuperDownloadFile.
  InstallProgress last{InstallStage::kDownloading, 0, 0};
  const DownloadProgress progress = [this, &last](int64_t downloaded, int64_t total) {
    last = {InstallStage::kDownloading, downloaded, total};
    ReportDownloadProgress(downloaded, total);
  };
  observer_.OnStage(InstallStage::kDownloading);
  CDownLoadImpl downloader(request_.seams.download_limits);
  if (request_.seams.network_probe) downloader.SetNetworkProbe(request_.seams.network_probe);
  downloader.SetReports(reporter_.ForDownload());
  downloader.FollowDigests(true);
  package_digests_.reset();
  cdn = IsCdnUrl(url);
  reporter_.Event("Download", "3.Downloading...", label);
  int result = -1;
  for (int attempt = 1; attempt <= kDownloadAttempts; ++attempt) {
    result = downloader.SuperDownloadFile(url, package, progress);
    if (result == 1) {
      if (attempt > 1) {
        LOGI << "Success，The Retry Frequency is: " << attempt - 1;
        reporter_.Event("Download", "4.DownFinsh", "AutoRetry");
      }
      break;
    }
    if (attempt == kDownloadAttempts) {
      LOGI << " The Retry Frequency is: " << 3;
      break;
    }
    LOGI << " The Retry Frequency is: " << attempt - 1;
    reporter_.Event("Download", "3.Downloading...", "AutoRetry");
  }
  if (result == -4) {
    for (const std::string& other : urls_) {
      if (other == url) continue;
      RemoveIfExists(package + ".xml");
      LOGI << " Use New Url: " << other;
      cdn = IsCdnUrl(other);
      reporter_.Event("Download", "3.Downloading...", label);
      url = other;
      observer_.OnSourceChosen(url);
      result = downloader.SuperDownloadFile(url, package, progress);
      break;
    }
  }
  if (result == 1) package_digests_ = downloader.TakeDigests();
  // The engine may stop between two looks at its figures: a complete
  // download always ends on its complete figure.
  if (result == 1 && last.total > 0 && !last.complete()) ReportDownloadProgress(last.total, last.total);
  transfer_error = result == 1 ? 0 : downloader.last_transfer_error();
  return result;
}

int InstallFlow::EndWithDownloadFailure(int result, int transfer_error, const std::string& url) {
  const std::string code = std::to_string(result);
  reporter_.Operation(install_operations::kDownloaderFailed, code, code);
  // Every attempt logged the transfer's own error; what to do about a
  // certificate is said once, for the whole download.
  const std::string advice = CLibcurlTool::CertificateAdvice(transfer_error, url);
  if (!advice.empty()) Explain(advice);
  if (result == -4) AddRequestTooMuchTimes();
  AskUser(QuestionOfResult(result));
  ShowInstallFailed();
  CommonHandBack(InstallEnding::kDownloadFailed);
  return -1;
}
