/*
 * Each worker moves between an idle and a busy list: dispatching takes it from the idle one, and
 * it returns only when collectIdleThreads finds its state idle again. The lists have no lock of
 * their own, so one thread at a time may call in.
 */
#include "CDownloader/CThreadManager.h"

std::mutex& DownloadThreadMutex() {
  static std::mutex mutex_for_downloadthread;
  return mutex_for_downloadthread;
}

CThreadManager::CThreadManager() : write_mutex_(&DownloadThreadMutex()) {}

CThreadManager::~CThreadManager() { joinAll(); }

int CThreadManager::createThreads(int count) {
  for (int i = 0; i < count; ++i) {
    auto thread = std::make_unique<CThread>(write_mutex_, done_);
    thread->start();
    addIdleThread(std::move(thread));
  }
  return count;
}

void CThreadManager::addIdleThread(std::unique_ptr<CThread> thread) { idle_.push_back(std::move(thread)); }

int CThreadManager::dispatchTask(DownloadTask* task) {
  if (idle_.empty()) return 0;
  std::unique_ptr<CThread> thread = std::move(idle_.back());
  idle_.pop_back();
  // The state is THREAD_WORK before the thread joins the busy list, so collectIdleThreads cannot
  // take it back before its task has run.
  thread->assignTask(task);
  busy_.push_back(std::move(thread));
  return 1;
}

void CThreadManager::collectIdleThreads() {
  std::vector<std::unique_ptr<CThread>> still_busy;
  for (auto& thread : busy_) {
    if (thread->state() == THREAD_IDLE) {
      idle_.push_back(std::move(thread));
    } else {
      still_busy.push_back(std::move(thread));
    }
  }
  busy_.swap(still_busy);
}

// Only asks: the threads stay listed as idle until joinAll, so dispatch nothing after this.
void CThreadManager::stopIdleThreads() {
  for (auto& thread : idle_) thread->requestExit();
}

void CThreadManager::joinAll() {
  for (auto& thread : busy_) thread->exitAndJoin();
  for (auto& thread : idle_) thread->exitAndJoin();
  busy_.clear();
  idle_.clear();
}
