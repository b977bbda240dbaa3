// The callbacks of a ranged transfer: the input is the header text of the
// answer(s), line by line, then its body; a segment of a small file receives
// them as libcurl would hand them over.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "CDownloader/CDownloadThread.h"
#include "CDownloader/CThreadManager.h"
#include "CLibcurlTool/CLibcurlTool.h"
#include "CLibcurlTool/SegmentRequest.h"
#include "platform/random_access_file.h"

namespace {

platform::RandomAccessFile* OutputFile() {
  static std::unique_ptr<platform::RandomAccessFile> file = [] {
    char path[] = "/tmp/fuzz-range-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd >= 0) ::close(fd);
    auto opened = platform::RandomAccessFile::OpenOrCreate(path);
    ::unlink(path);
    return opened;
  }();
  return file.get();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto blank_line = input.find("\r\n\r\n");
  const std::string_view headers = input.substr(0, blank_line == std::string_view::npos ? input.size() : blank_line + 4);
  const std::string_view body = input.substr(headers.size());

  DownloadTask task;
  task.TaskId = 2;
  task.StartPos = 4096;
  task.EndPos = 8191;
  task.DownloadedPos = task.StartPos;
  task.TotalLength = 12288;
  CDownloadThread thread(&DownloadThreadMutex(), nullptr, OutputFile(), nullptr);
  thread.assignTask(&task);  // never started: the callbacks run right here

  SegmentRequest request;
  request.sink = &thread;
  request.expected_total = task.TotalLength;
  request.start = task.StartPos;
  request.end = task.EndPos;
  request.limit = task.EndPos + 1;
  request.next = task.StartPos;
  // A small block, so that received bytes reach the thread's file while the
  // body is fed (the engine's block is 128 KiB).
  char staging[700];
  request.staging = staging;
  request.staging_capacity = sizeof staging;
  request.quiet = true;  // the log is not what is tested here
  request.refusal_logged = true;

  size_t at = 0;
  while (at < headers.size()) {
    size_t end = headers.find('\n', at);
    end = end == std::string_view::npos ? headers.size() : end + 1;
    std::string line(headers.substr(at, end - at));  // libcurl's buffer is writable
    if (CLibcurlTool::HeaderCallback(line.data(), 1, line.size(), &request) != line.size()) return 0;
    at = end;
  }
  for (size_t chunk = 0; chunk < body.size(); chunk += 1000) {
    std::string piece(body.substr(chunk, 1000));
    if (CLibcurlTool::downloadFunc(piece.data(), 1, piece.size(), &request) != piece.size()) break;
  }
  const int64_t progress = task.DownloadedPos.load();
  if (progress < task.StartPos || progress > task.EndPos) __builtin_trap();  // never outside the segment
  return 0;
}
