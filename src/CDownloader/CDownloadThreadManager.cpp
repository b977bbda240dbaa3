/*
 * Opens one output file and starts workers that all write into it, sharing the pool's write mutex
 * and done signal. Syncing and discarding act on that file, so both return false until
 * createThreads has opened it.
 */
#include "CDownloader/CDownloadThreadManager.h"

#include "CDownloader/CDownloadThread.h"

CDownloadThreadManager::CDownloadThreadManager(std::string local_path, const DownloadAddress* address)
    : local_path_(std::move(local_path)), address_(address) {}

CDownloadThreadManager::~CDownloadThreadManager() {
  joinAll();  // the threads use the file: end them before it closes
}

int CDownloadThreadManager::createThreads(int count) {
  // A later call keeps the open file and adds threads; a count of 0 returns 0, just as a failed
  // open does.
  if (!file_) file_ = platform::RandomAccessFile::OpenOrCreate(local_path_);
  if (!file_) return 0;
  for (int i = 0; i < count; ++i) {
    auto thread = std::make_unique<CDownloadThread>(writeMutex(), doneSignal(), file_.get(), address_, &writeback_queue_,
                                                    share_.get());
    thread->start();
    first_task_tool_ = &thread->tool();  // the last idle thread is dispatched first
    addIdleThread(std::move(thread));
  }
  return count;
}

bool CDownloadThreadManager::syncFile() { return file_ && file_->SyncData(); }

bool CDownloadThreadManager::discardFile() { return file_ && file_->Discard(); }
