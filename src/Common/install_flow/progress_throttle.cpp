/*
 * Remembers the last admitted figure and its time; a refused figure changes neither.
 */
#include "Common/install_flow/progress_throttle.h"

bool ProgressThrottle::Admit(int64_t shown, bool final, Clock::time_point now) {
  if (shown_ == shown) return false;
  if (!final && shown_ && now - shown_at_ < interval_) return false;
  shown_ = shown;
  shown_at_ = now;
  return true;
}

// The old shown_at_ may stay: without shown_ the interval is not checked.
void ProgressThrottle::Reset() { shown_.reset(); }
