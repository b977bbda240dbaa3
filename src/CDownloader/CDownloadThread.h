// A worker thread of a package download: each assignment requests the rest
// of its segment once.
#pragma once

#include "CDownloader/CThread.h"
#include "CLibcurlTool/CurlShare.h"
#include "platform/random_access_file.h"

class CDownloadThread : public CThread {
 public:
  CDownloadThread(std::mutex* write_mutex, platform::RandomAccessFile* file);
  ~CDownloadThread() override;

  int run() override;

  platform::RandomAccessFile* file() const { return file_; }
  // This thread's connection cache; its requests run one after another.
  CURLSH* share() const { return share_.get(); }

 private:
  platform::RandomAccessFile* file_;
  CurlShare share_;
};
