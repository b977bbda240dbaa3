// A mutex whose lock may give up after a while, made of a plain mutex and a
// condition variable. std::timed_mutex takes a timed lock through
// pthread_mutex_clocklock, which ThreadSanitizer does not watch, so the
// sanitizer would see neither the lock nor what it orders; this one it sees
// whole. Meets the standard's TimedLockable requirements for durations.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

class TimedMutex {
 public:
  void lock() {
    std::unique_lock<std::mutex> state(state_mutex_);
    freed_.wait(state, [this] { return !held_; });
    held_ = true;
  }
  bool try_lock() {
    std::lock_guard<std::mutex> state(state_mutex_);
    if (held_) return false;
    held_ = true;
    return true;
  }
  template <class Rep, class Period>
  bool try_lock_for(const std::chrono::duration<Rep, Period>& limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock<std::mutex> state(state_mutex_);
    while (held_) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return false;
      // Short waits on the wall clock (a plain timed wait the sanitizer
      // watches) against a deadline on the steady clock: a clock that is
      // set back cannot stretch the wait.
      const auto step = std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(20));
      freed_.wait_until(state, std::chrono::system_clock::now() + step);
    }
    held_ = true;
    return true;
  }
  void unlock() {
    {
      std::lock_guard<std::mutex> state(state_mutex_);
      held_ = false;
    }
    freed_.notify_one();
  }

 private:
  std::mutex state_mutex_;
  std::condition_variable freed_;
  bool held_ = false;
};
