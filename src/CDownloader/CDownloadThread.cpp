#include "CDownloader/CDownloadThread.h"

#include "CLibcurlTool/CLibcurlTool.h"

CDownloadThread::CDownloadThread(std::mutex* write_mutex, platform::RandomAccessFile* file)
    : CThread(write_mutex), file_(file) {}

CDownloadThread::~CDownloadThread() { exitAndJoin(); }

int CDownloadThread::run() {
  DownloadTask* task = this->task();
  if (task == nullptr) return 0;
  CLibcurlTool tool;
  if (task->DownloadedPos.load() == task->EndPos) {
    task->status = TASK_DONE;
    return 1;
  }
  tool.httpDownloadContent(task->RemotePath, task->DownloadedPos.load(), task->EndPos, task->TotalLength,
                           this);
  task->RequestTimes += 1;
  task->status = TASK_RETURNED;
  return 1;
}
