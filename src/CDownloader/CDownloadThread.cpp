#include "CDownloader/CDownloadThread.h"

#include <algorithm>
#include <mutex>

#include "CLibcurlTool/CLibcurlTool.h"
#include "logging/log.h"

CDownloadThread::CDownloadThread(std::mutex* write_mutex, WakeEvent* done, platform::RandomAccessFile* file,
                                 const DownloadAddress* address, SerialQueue* writeback_queue, CURLSH* share)
    : CThread(write_mutex, done), file_(file), address_(address), writeback_queue_(writeback_queue), share_(share) {
  tool_.setShare(share);
}

void CDownloadThread::prepare() {
  if (address_ == nullptr) return;
  const std::string url = address_->get();
  if (!url.empty()) prepared_ = PreparedConnection::Open(url);
}

CDownloadThread::~CDownloadThread() { exitAndJoin(); }

int32_t CDownloadThread::segmentId() const { return task() != nullptr ? task()->TaskId : 0; }

size_t CDownloadThread::writeSegment(int64_t position, const char* data, size_t size) {
  // Segments never overlap and each is written by one thread at a time, so
  // the bytes need no lock: positional writes of different threads go on at
  // once. Only the progress record below is taken under the write mutex.
  return file_->WriteAt(position, data, size);
}

void CDownloadThread::recordProgress(int64_t downloaded_pos) {
  std::lock_guard<std::mutex> lock(*writeMutex());
  if (task() != nullptr) task()->DownloadedPos = downloaded_pos;
}

namespace {

// Pause before a segment is asked for again after `failed` requests in a row
// that brought no byte: 50 ms, doubling up to 1 s. Far below the 30 s a
// download may go without progress, far above the time the driver takes to hand a segment out again.
int64_t BackOffMs(int32_t failed) {
  constexpr int64_t kFirst = 50, kLongest = 1000;
  if (failed < 1) return 0;
  if (failed > 6) return kLongest;
  return std::min<int64_t>(kFirst << (failed - 1), kLongest);
}

}  // namespace

int CDownloadThread::run() {
  DownloadTask* task = this->task();
  if (task == nullptr) return 0;
  if (task->DownloadedPos.load() == task->EndPos) {
    task->status = TASK_DONE;
    return 1;
  }
  const int64_t before = task->DownloadedPos.load();
  // After the first failure of a run of them, the segment's requests are
  // counted rather than logged: a refusing server would otherwise fill the log.
  const bool quiet = task->FailedInRow.load() > 0;
  tool_.setQuiet(quiet);
  tool_.httpDownloadContent(address_ != nullptr ? address_->get() : std::string(), before, task->EndPos,
                            task->TotalLength, this);
  task->RequestTimes += 1;
  const int64_t after = task->DownloadedPos.load();
  if (after != before) {
    // The next task-file save makes these bytes durable; its wait is short
    // when the disk has them already. The request is made on the writeback
    // queue: starting the writeback can block, and this thread has bytes to
    // receive.
    if (writeback_queue_ != nullptr) {
      writeback_queue_->post([file = file_, before, after] { file->StartWriteback(before, after - before + 1); });
    } else {
      file_->StartWriteback(before, after - before + 1);
    }
    if (const int32_t unlogged = task->UnloggedFailures.exchange(0); unlogged > 0) {
      LOGI << " Task id: " << task->TaskId << ", " << unlogged << " failed requests before this one not written one by one";
    }
    task->FailedInRow = 0;
    task->NotBefore = 0;
  } else {
    const int32_t failed = task->FailedInRow += 1;
    if (quiet) task->UnloggedFailures += 1;
    task->NotBefore = SteadyMilliseconds() + BackOffMs(failed);
  }
  // A complete segment is done here: handing it back to be dispatched once
  // more only to be found complete would cost the driver a pass.
  task->status = after == task->EndPos ? TASK_DONE : TASK_RETURNED;
  return 1;
}
