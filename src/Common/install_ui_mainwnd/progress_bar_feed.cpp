/*
 * Turns a run's stage and share done into one bar value, and holds back download values that
 * follow too closely. Take and StartDownload share the throttle under one mutex; StartDownload
 * belongs before a new download's figures.
 */
#include "Common/install_ui_mainwnd/progress_bar_feed.h"

namespace {

struct Band {
  int from;
  int width;
};

Band BandOf(InstallStage stage) {
  switch (stage) {
    case InstallStage::kDownloading: return {0, 80};
    case InstallStage::kVerifying: return {80, 10};
    case InstallStage::kInstalling: return {90, 10};
    case InstallStage::kFinished: return {100, 0};
    case InstallStage::kFolderChecked:
    case InstallStage::kPreparing:
    case InstallStage::kFailed: break;
  }
  // Stages without a band give 0 whatever their figures, so a failed run's value is 0.
  return {0, 0};
}

}  // namespace

int ProgressBarValue(const InstallProgress& progress) {
  const Band band = BandOf(progress.stage);
  if (progress.total <= 0 || progress.done <= 0) return band.from;
  if (progress.done >= progress.total) return band.from + band.width;
  // Multiplying first keeps the share from being cut to 0: verifying, 50 done of 200 gives 80 + 50
  // * 10 / 200 = 82.
  return band.from + static_cast<int>(progress.done * band.width / progress.total);
}

std::optional<int> ProgressBarFeed::Take(const InstallProgress& progress) {
  const int value = ProgressBarValue(progress);
  if (progress.stage != InstallStage::kDownloading) return value;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!download_throttle_.Admit(value, progress.complete(), ProgressThrottle::Clock::now())) return std::nullopt;
  return value;
}

void ProgressBarFeed::StartDownload() {
  std::lock_guard<std::mutex> lock(mutex_);
  download_throttle_.Reset();
}
