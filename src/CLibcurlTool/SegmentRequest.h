// State of one segment request, shared by its header and write callbacks
// (CLibcurlTool::HeaderCallback and downloadFunc take it as their user data).
#pragma once

#include <cstdint>

class CDownloadThread;

struct SegmentRequest {
  CDownloadThread* thread = nullptr;
  int64_t expected_total = 0;
  int64_t start = 0;           // first byte asked for
  int64_t next = 0;            // file position of the next byte received
  long status = 0;             // status code of the current response
  bool range_matches = false;  // its Content-Range starts at `start`
  bool refusal_logged = false;
  bool quiet = false;          // no log lines of this request
};
