// How often a watcher shows the run's progress: a person cannot follow a
// figure that changes a thousand times a second, and every shown figure
// costs a redraw or a line. Not thread-safe: the watcher holds its own lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

class ProgressThrottle {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ProgressThrottle(std::chrono::milliseconds interval) : interval_(interval) {}

  // Whether `shown` (the watcher's form of a figure) is shown at `now`:
  // never when it equals the last one shown; always when `final` (the last
  // figure of what is measured) or when none was shown yet; else once the
  // interval since the last shown one has passed. Counts it shown when so.
  bool Admit(int64_t shown, bool final, Clock::time_point now);
  // Starts again as if nothing was shown (a new measure begins).
  void Reset();

 private:
  const std::chrono::milliseconds interval_;
  std::optional<int64_t> shown_;
  Clock::time_point shown_at_{};
};
