// One background thread that runs posted jobs one after another, in the
// order they were posted. The package download gives such queues the work
// that waits for the disk (one the data syncs and task-file saves, another
// the starts of the writeback of finished segments), so that neither the
// receiving threads nor the driver that hands out segments wait for it.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class SerialQueue {
 public:
  SerialQueue() = default;
  // Runs the jobs still queued, then ends the thread.
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  // Queues `job` (any thread); the thread starts with the first job.
  void post(std::function<void()> job);
  // Returns once every job posted before the call has run.
  void drain();

 private:
  void loop();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> jobs_;
  bool running_job_ = false;
  bool ending_ = false;
  std::thread thread_;
};
