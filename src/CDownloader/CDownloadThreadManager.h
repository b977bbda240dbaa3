// The pool of a package download: it owns the output file all its threads
// write into.
#pragma once

#include <memory>
#include <string>

#include "CDownloader/CThreadManager.h"
#include "platform/random_access_file.h"

class CDownloadThreadManager : public CThreadManager {
 public:
  explicit CDownloadThreadManager(std::string local_path);
  ~CDownloadThreadManager() override;

  // Opens the output file (for update when it exists, else created empty),
  // then creates and starts the threads. 0 when the file cannot be opened.
  int createThreads(int count) override;
  // Makes the bytes written into the output file so far durable; false when
  // there is no file or the system reports a failure.
  bool syncFile();

 private:
  std::string local_path_;
  std::unique_ptr<platform::RandomAccessFile> file_;
};
