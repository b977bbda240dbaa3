// A worker thread that sleeps on its wake event until a task is assigned,
// runs it, and goes idle again.
#pragma once

#include <atomic>
#include <chrono>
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
  // Waits at most `timeout`; true when released by a Set.
  bool WaitFor(std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable signal_;
  bool signalled_ = false;
};

class CThread {
 public:
  // `done` (may be null) is set each time an assignment has been run, so that
  // whoever hands out the work hears of it at once.
  CThread(std::mutex* write_mutex, WakeEvent* done);
  virtual ~CThread();
  CThread(const CThread&) = delete;
  CThread& operator=(const CThread&) = delete;

  void start();
  void assignTask(DownloadTask* task);
  // The work of one assignment; the base version does nothing.
  virtual int run();
  // Runs once on the new thread before it waits for its first assignment
  // (an assignment made meanwhile is kept); the base version does nothing.
  virtual void prepare() {}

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
  WakeEvent* done_;
  WakeEvent wake_;
};
