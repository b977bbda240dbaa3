// What the fault matrix did, for its one-line summary at the end of the run.
#pragma once

#include <atomic>

namespace reliability {

struct MatrixRecord {
  std::atomic<int> cases_run{0};
  std::atomic<int> faults_injected{0};
  std::atomic<int> packages_checked{0};
  std::atomic<int> corruptions{0};  // bytes counted as done that are not the source's
};

MatrixRecord& Record();

}  // namespace reliability
