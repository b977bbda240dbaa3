/*
 * One condition variable serves both directions: a post or the ending wakes the loop, and a
 * finished job wakes drain.
 */
#include "CDownloader/SerialQueue.h"

#include <utility>

SerialQueue::~SerialQueue() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void SerialQueue::post(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back(std::move(job));
    // Started under the lock, so that two first posts cannot create two threads.
    if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
  }
  changed_.notify_all();
}

void SerialQueue::drain() {
  std::unique_lock<std::mutex> lock(mutex_);
  // An empty list is not enough: the last job leaves it before it runs.
  changed_.wait(lock, [this] { return jobs_.empty() && !running_job_; });
}

void SerialQueue::loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    changed_.wait(lock, [this] { return ending_ || !jobs_.empty(); });
    if (jobs_.empty()) return;  // ending, nothing left
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    running_job_ = true;
    // Unlocked so that others can post meanwhile; a job that drains its own queue would wait for
    // itself forever.
    lock.unlock();
    job();
    lock.lock();
    running_job_ = false;
    changed_.notify_all();
  }
}
