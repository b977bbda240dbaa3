#include "CDownloader/CThread.h"

void WakeEvent::Set() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    signalled_ = true;
  }
  signal_.notify_one();
}

void WakeEvent::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  signal_.wait(lock, [this] { return signalled_; });
  signalled_ = false;
}

bool WakeEvent::WaitFor(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  const bool set = signal_.wait_for(lock, timeout, [this] { return signalled_; });
  signalled_ = false;
  return set;
}

CThread::CThread(std::mutex* write_mutex, WakeEvent* done) : write_mutex_(write_mutex), done_(done) {}

CThread::~CThread() {
  // Owners join before destroying (a derived run() must not outlive its
  // object); this only covers a thread that was never stopped.
  if (thread_.joinable()) exitAndJoin();
}

void CThread::start() {
  if (!thread_.joinable()) thread_ = std::thread([this] { threadProc(); });
}

void CThread::assignTask(DownloadTask* task) {
  task_ = task;
  state_ = THREAD_WORK;
  wake_.Set();
}

int CThread::run() { return 1; }

void CThread::requestExit() {
  state_ = THREAD_EXIT;
  wake_.Set();
}

void CThread::exitAndJoin() {
  requestExit();
  if (thread_.joinable()) thread_.join();
}

void CThread::threadProc() {
  prepare();
  while (true) {
    const int32_t state = state_.load();
    if (state == THREAD_IDLE) {
      wake_.Wait();
    } else if (state == THREAD_EXIT) {
      return;
    } else if (state == THREAD_WORK) {
      run();
      // Back to idle unless an exit was asked for meanwhile.
      int32_t expected = THREAD_WORK;
      state_.compare_exchange_strong(expected, THREAD_IDLE);
      if (done_ != nullptr) done_->Set();
    }
  }
}
