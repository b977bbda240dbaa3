// A worker thread of a package download: each assignment requests the rest
// of its segment once. A new thread first opens a connection to the
// package's server, so that its first request finds one ready.
#pragma once

#include <string>

#include "CDownloadTaskManager/DownloadAddress.h"
#include "CDownloader/CThread.h"
#include "CDownloader/SerialQueue.h"
#include "CLibcurlTool/CLibcurlTool.h"
#include "CLibcurlTool/PreparedConnection.h"
#include "CLibcurlTool/SegmentSink.h"
#include "platform/random_access_file.h"

// The transfer writes the assigned segment into this thread (its sink): the
// bytes into the shared package file, the progress into the task.
class CDownloadThread : public CThread, public SegmentSink {
 public:
  // `address` (may be null: nothing to request, nothing to connect to
  // ahead) is where the requests go, read afresh for each one; the server
  // it names when the thread starts is connected to ahead. `writeback_queue`
  // (may be null) starts the writeback of each finished piece of a segment;
  // without it the thread starts it itself. `share` (may be null) holds the
  // download's TLS sessions and DNS answers.
  CDownloadThread(std::mutex* write_mutex, WakeEvent* done, platform::RandomAccessFile* file,
                  const DownloadAddress* address, SerialQueue* writeback_queue = nullptr, CURLSH* share = nullptr);
  ~CDownloadThread() override;

  int run() override;
  void prepare() override;
  // The connection opened ahead; the first request takes or closes it.
  PreparedConnection* preparedConnection() override { return &prepared_; }

  platform::RandomAccessFile* file() const { return file_; }
  // The download's TLS sessions and DNS answers.
  CURLSH* share() const override { return share_; }
  // The thread's transfer handle, which keeps its connection between
  // requests. Another thread may use it only while this one has no task.
  CLibcurlTool& tool() { return tool_; }

  // The sink of the assigned segment.
  int32_t segmentId() const override;
  size_t writeSegment(int64_t position, const char* data, size_t size) override;
  void recordProgress(int64_t downloaded_pos) override;

 private:
  platform::RandomAccessFile* file_;
  const DownloadAddress* address_;
  SerialQueue* writeback_queue_;
  PreparedConnection prepared_;
  CURLSH* share_;
  // One transfer handle for all the thread's requests: its receive buffer
  // and state are made once, not once per segment.
  CLibcurlTool tool_;
};
