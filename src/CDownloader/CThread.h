// A worker thread that sleeps on its wake event until a task is assigned,
// runs it, and goes idle again.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "CDownloadTaskManager/DownloadTask.h"

enum ThreadState : int32_t {
  THREAD_EXIT = 0,
  THREAD_WORK = 1,
  THREAD_IDLE = 2,
};

// An auto-reset event: one Set releases one Wait; a Set with nobody waiting
// stays signalled until the next Wait.
class WakeEvent {
 public:
  void Set();
  void Wait();

 private:
  std::mutex mutex_;
  std::condition_variable signal_;
  bool signalled_ = false;
};

class CThread {
 public:
  explicit CThread(std::mutex* write_mutex);
  virtual ~CThread();
  CThread(const CThread&) = delete;
  CThread& operator=(const CThread&) = delete;

  void start();
  void assignTask(DownloadTask* task);
  // The work of one assignment; the base version does nothing.
  virtual int run();

  int32_t state() const { return state_.load(); }
  // Asks the thread to end and waits until it has (at most one request).
  void exitAndJoin();
  // Marks an idle thread to end and wakes it.
  void requestExit();

  DownloadTask* task() const { return task_; }
  std::mutex* writeMutex() const { return write_mutex_; }

 private:
  void threadProc();

  std::thread thread_;
  std::atomic<int32_t> state_{THREAD_IDLE};
  DownloadTask* task_ = nullptr;
  std::mutex* write_mutex_;
  WakeEvent wake_;
};
