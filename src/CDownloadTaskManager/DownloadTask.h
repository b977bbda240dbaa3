// One segment of a package download.
#pragma once

#include <atomic>
#include <cstdint>

enum TaskStatus : int32_t {
  TASK_NEW = 0,
  TASK_DONE = 1,
  TASK_RETURNED = 2,
  TASK_RUNNING = 3,
};

// Segments are 1 MiB long; the last one carries the remainder.
constexpr int64_t kSegmentSize = 1048576;

// The longest package the engine accepts, from a server or from a
// task-information file (64 GiB): far beyond any setup package, and it keeps
// the task list (one task per MiB) and its file to a few megabytes and every
// offset and count far from overflow.
constexpr int64_t kMaxContentLength = int64_t{64} << 30;

// Results of the engine's set-up operations.
enum errorcode : int32_t {
  EC_SUCCESS = 1,
  EC_TASKINFO_INVALID = 3,
  EC_CONTENT_LENGTH_FAIL = 6,
  EC_OPEN_FILE_FAIL = 7,
  EC_NO_ROOM = 8,  // the volume of the package folder cannot hold the length
};

// The fields a worker thread changes (status, DownloadedPos, RequestTimes) are
// atomic so that the driver reads them without tearing; DownloadedPos is in
// addition only written under the pool's write mutex.
struct DownloadTask {
  std::atomic<int32_t> status{TASK_NEW};
  int32_t TaskId = 0;
  int64_t StartPos = 0;
  // Last byte, inclusive; for the last segment the file length itself.
  int64_t EndPos = 0;
  // Next byte to write; equal to EndPos once the segment is complete.
  std::atomic<int64_t> DownloadedPos{0};
  int64_t TotalLength = 0;  // expected file length, not stored in the file
  std::atomic<int32_t> RequestTimes{0};

  // Not stored in the file either: the pause after requests that brought no
  // byte (a refused answer, a failed connection). The worker sets them after
  // its request, before the status; the driver reads them after the status.
  std::atomic<int32_t> FailedInRow{0};     // requests in a row without a byte
  std::atomic<int64_t> NotBefore{0};       // SteadyMilliseconds() before which it is not handed out
  std::atomic<int32_t> UnloggedFailures{0};  // failed requests counted instead of logged
};

// The clock of NotBefore: milliseconds of the monotonic clock.
int64_t SteadyMilliseconds();
