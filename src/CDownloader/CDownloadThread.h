// A worker thread of a package download: each assignment requests the rest
// of its segment once. A new thread first opens a connection to the
// package's server, so that its first request finds one ready.
#pragma once

#include <string>

#include "CDownloader/CThread.h"
#include "CLibcurlTool/CurlShare.h"
#include "CLibcurlTool/PreparedConnection.h"
#include "platform/random_access_file.h"

class CDownloadThread : public CThread {
 public:
  // `server_url` (may be empty) names the server to connect to ahead.
  CDownloadThread(std::mutex* write_mutex, WakeEvent* done, platform::RandomAccessFile* file,
                  std::string server_url);
  ~CDownloadThread() override;

  int run() override;
  void prepare() override;
  // The connection opened ahead; the first request takes or closes it.
  PreparedConnection* preparedConnection() { return &prepared_; }

  platform::RandomAccessFile* file() const { return file_; }
  // This thread's connection cache; its requests run one after another.
  CURLSH* share() const { return share_.get(); }

 private:
  platform::RandomAccessFile* file_;
  std::string server_url_;
  PreparedConnection prepared_;
  CurlShare share_;
};
