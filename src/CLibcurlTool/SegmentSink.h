// Where a segment download puts what it receives. The transfer knows only
// this interface; the worker thread that runs the request implements it over
// the package file and the segment's task.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>

class PreparedConnection;

class SegmentSink {
 public:
  // The segment's id, for log lines.
  virtual int32_t segmentId() const = 0;
  // Writes received bytes at `position` of the package file. Segments never
  // overlap, so the bytes of different sinks may be written at once. Returns
  // the number written (fewer only on an error such as a full disk).
  virtual size_t writeSegment(int64_t position, const char* data, size_t size) = 0;
  // Records the segment's progress: the next byte to ask for, or its end once
  // complete. Called after the bytes before it were written.
  virtual void recordProgress(int64_t downloaded_pos) = 0;
  // The connection cache of the requests (may be null).
  virtual CURLSH* share() const = 0;
  // The connection opened ahead of the first request (may be null).
  virtual PreparedConnection* preparedConnection() = 0;

 protected:
  ~SegmentSink() = default;
};
