// How far an installation run is, in the run's own terms: the stage and
// how much of it is done. Each watcher shows it its own way (the window as
// bands of one bar, the unattended mode as bytes and a rate).
#pragma once

#include <cstdint>

#include "Common/install_flow/install_stage.h"

struct InstallProgress {
  // kDownloading: bytes written of the package's length.
  // kVerifying: steps of the check's progress, of ten.
  // kFinished: 1 of 1, the run's work is done.
  InstallStage stage = InstallStage::kDownloading;
  int64_t done = 0;
  int64_t total = 0;  // 0 when not known

  // The stage's work is all done: a watcher always shows this figure.
  bool complete() const { return total > 0 && done >= total; }
  bool operator==(const InstallProgress&) const = default;

  static InstallProgress Finished() { return {InstallStage::kFinished, 1, 1}; }
};
