// State of one segment request, shared by its header and write callbacks
// (CLibcurlTool::HeaderCallback and downloadFunc take it as their user data).
#pragma once

#include <cstddef>
#include <cstdint>

class SegmentSink;

struct SegmentRequest {
  SegmentSink* sink = nullptr;
  int64_t expected_total = 0;
  int64_t start = 0;           // first byte asked for
  int64_t end = 0;             // last byte, or the file length for the last segment
  int64_t limit = 0;           // one past the last byte the segment may write
  int64_t next = 0;            // file position of the next byte received
  // Received bytes not yet handed to the sink: libcurl delivers a body in
  // pieces of at most 16 KiB, and one positional write per piece would cost
  // a system call each. They are collected here and written in blocks; the
  // bytes from `next - staged` to `next` are waiting.
  char* staging = nullptr;
  size_t staging_capacity = 0;
  size_t staged = 0;
  long status = 0;             // status code of the current response
  bool range_matches = false;  // its Content-Range starts at `start`
  bool refusal_logged = false;
  bool quiet = false;          // no log lines of this request
};
