// The pool of a package download: it owns the output file all its threads
// write into.
#pragma once

#include <memory>
#include <string>

#include "CDownloadTaskManager/DownloadAddress.h"
#include "CDownloader/CThreadManager.h"
#include "CDownloader/SerialQueue.h"
#include "CLibcurlTool/CurlShare.h"
#include "platform/random_access_file.h"

class CLibcurlTool;

class CDownloadThreadManager : public CThreadManager {
 public:
  // `address`: where the threads' requests go (they connect to its server
  // ahead); it must outlive the manager.
  CDownloadThreadManager(std::string local_path, const DownloadAddress* address);
  ~CDownloadThreadManager() override;

  // Opens the output file (for update when it exists, else created empty),
  // then creates and starts the threads. 0 when the file cannot be opened.
  int createThreads(int count) override;
  // Makes the bytes written into the output file so far durable; false when
  // there is no file or the system reports a failure.
  bool syncFile();
  // Throws away what the output file holds; false when there is no file or
  // it cannot be emptied.
  bool discardFile();
  // The transfer handle of the thread that is handed the first task (null
  // before createThreads): the length probe runs on it, so that its
  // connection carries the first segment and its TLS session is in the
  // download's share for all the others.
  CLibcurlTool* firstTaskTool() const { return first_task_tool_; }
  // The package file (null before createThreads or when it cannot be opened).
  platform::RandomAccessFile* file() const { return file_.get(); }
  // The thread that waits for the disk on behalf of the download: the data
  // syncs and task-file saves, in the order they were taken.
  SerialQueue& diskQueue() { return disk_queue_; }

 private:
  std::string local_path_;
  const DownloadAddress* address_;
  CLibcurlTool* first_task_tool_ = nullptr;
  // TLS sessions and DNS answers of all the threads' connections.
  CurlShare share_;
  std::unique_ptr<platform::RandomAccessFile> file_;
  // Declared after the file: their last jobs run before the file closes.
  SerialQueue disk_queue_;
  // Starts the writeback of each finished piece of a segment. Apart from the
  // disk queue: a start queued behind a data sync would wait for it, and
  // the next sync would find those bytes still to be written.
  SerialQueue writeback_queue_;
};
