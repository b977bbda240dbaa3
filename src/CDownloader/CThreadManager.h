// The pool of worker threads: an idle and a busy list (the pool owns the
// threads) and the write mutex shared by all of them.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "CDownloader/CThread.h"

// "mutex_for_downloadthread": serialises every change of a segment's
// progress, across all downloads of the process. The bytes themselves are
// written without it: segments never overlap, and a segment's progress is
// recorded only after its bytes are in the file.
std::mutex& DownloadThreadMutex();

class CThreadManager {
 public:
  CThreadManager();
  virtual ~CThreadManager();
  CThreadManager(const CThreadManager&) = delete;
  CThreadManager& operator=(const CThreadManager&) = delete;

  // Creates and starts n threads; returns the number created.
  virtual int createThreads(int count);
  // Set by every thread created afterwards each time it finishes an assignment.
  void setDoneSignal(WakeEvent* done) { done_ = done; }
  // Hands the task to the last idle thread; 0 when none is idle.
  int dispatchTask(DownloadTask* task);
  void collectIdleThreads();
  void stopIdleThreads();
  bool hasBusyThreads() const { return !busy_.empty(); }
  bool hasIdleThreads() const { return !idle_.empty(); }
  size_t idleCount() const { return idle_.size(); }
  size_t busyCount() const { return busy_.size(); }

 protected:
  std::mutex* writeMutex() const { return write_mutex_; }
  WakeEvent* doneSignal() const { return done_; }
  void addIdleThread(std::unique_ptr<CThread> thread);
  // Ends every thread (a running request is finished first) and frees them.
  void joinAll();

 private:
  std::mutex* write_mutex_;
  WakeEvent* done_ = nullptr;
  std::vector<std::unique_ptr<CThread>> idle_;
  std::vector<std::unique_ptr<CThread>> busy_;
};
