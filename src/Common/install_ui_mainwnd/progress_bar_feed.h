// The run's progress on the window's one bar: the download fills 0 to 80,
// the verification 80 to 90, the installation 90 to 100, and a finished run
// shows 100. The feed decides which figures reach the window at all.
#pragma once

#include <mutex>
#include <optional>

#include "Common/install_flow/install_progress.h"
#include "Common/install_flow/progress_throttle.h"

// The bar's value (0 to 100) for `progress`: the stage's band, filled by
// its share done (cut to a whole number; nothing of a stage whose total is
// not known or whose figure is negative, all of it once done reaches the
// total).
int ProgressBarValue(const InstallProgress& progress);

class ProgressBarFeed {
 public:
  // The download's figures change far more often than a person can see.
  static constexpr std::chrono::milliseconds kDownloadInterval{33};

  // The value to show for `progress` (any thread), or nothing when the
  // figure is held back: a download figure whose value the bar shows
  // already, or that comes within kDownloadInterval of the last one shown
  // (the complete one always passes). Other stages always pass.
  std::optional<int> Take(const InstallProgress& progress);
  // A new download begins: its first figure passes.
  void StartDownload();

 private:
  std::mutex mutex_;
  ProgressThrottle download_throttle_{kDownloadInterval};
};
