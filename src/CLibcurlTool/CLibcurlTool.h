// The program's only doorway to HTTP(S): ranged segment downloads, header and
// body fetches and form posts over libcurl. A tool is used by one thread.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "CLibcurlTool/ProbeAnswer.h"
#include "CLibcurlTool/curl_common.h"

class SegmentSink;
struct SegmentRequest;

// The user-agent line every segment request sends.
extern const char* const kSegmentUserAgent;

class CLibcurlTool {
 public:
  CLibcurlTool();
  ~CLibcurlTool();
  CLibcurlTool(const CLibcurlTool&) = delete;
  CLibcurlTool& operator=(const CLibcurlTool&) = delete;

  // Requests bytes start..end of `url` and writes them into `sink` (the
  // worker thread) at their file positions, recording the segment's progress
  // there. `end` is the segment's last byte, or the file length `total` for
  // the last segment. Only a partial-content answer whose range starts at
  // `start` is written; a Content-Range total other than `total` aborts the
  // transfer before any byte.
  CURLcode httpDownloadContent(const std::string& url, int64_t start, int64_t end, int64_t total,
                               SegmentSink* sink);

  // A HEAD request for `url`, redirects followed by libcurl (at most five);
  // what the final answer says lands in `answer`, read from libcurl's own
  // record of it (no header text is scanned and none is cut).
  CURLcode probe(const std::string& url, ProbeAnswer& answer);
  // The first end - start - 1 characters of the body, terminated. No range is
  // requested; the offsets only size the copy, and receiving stops there.
  CURLcode getRangeContent(const std::string& url, int64_t start, int64_t end, char* buffer);
  // The body, cut to capacity - 1 characters and terminated; receiving stops
  // once the buffer is full (a cut answer is a success).
  CURLcode getContent(const std::string& url, char* buffer, size_t capacity);
  // A form POST on a handle of its own. `ca_path` (or else the deployment
  // setting `ca_bundle`) is added to the trusted CAs when not empty.
  CURLcode postContent(const std::string& url, const std::string& body, std::string& response,
                       const std::string& ca_path);

  // Writes the log line for a failed transfer; always 1.
  static int figureError(CURLcode code);
  // The log text figureError writes for `code`.
  static std::string errorText(CURLcode code);
  // What to do when a transfer to `url` failed with `code` (a CURLcode)
  // because the server's certificate was not trusted or the CA file of the
  // setting ca_bundle could not be used: the address, the CA file in use
  // and the setting to change. Empty for every other result.
  static std::string CertificateAdvice(int code, const std::string& url);

  // libcurl callbacks of the segment download.
  static size_t downloadFunc(char* data, size_t size, size_t count, void* request);
  static size_t HeaderCallback(char* line, size_t size, size_t count, void* request);

  // A quiet segment request writes no log line of its own (the request, a
  // refusal, a transfer error): its caller counts it instead.
  void setQuiet(bool quiet) { quiet_ = quiet; }
  // Probes and body fetches share DNS answers and TLS sessions through
  // `share` (may be null).
  void setShare(CURLSH* share) { share_ = share; }

  // Frees what libcurl's TLS library keeps for the calling thread (its
  // random generators, its error queue). A thread that is left to end by
  // itself calls it after its last transfer, before it reports that it is
  // done: once its owner has gone on, the process may be ending, and the
  // library's own clean-up at exit would run while the thread still holds
  // that state.
  static void ReleaseThreadState();

  // Time limits of the segment request (10 s in all, 3 s to connect). Tests
  // shorten them; a value <= 0 restores the default.
  static void SetSegmentTimeoutsForTesting(long total_ms, long connect_ms);

 private:
  // One fetch into memory, copied into `buffer` (at most capacity - 1 bytes,
  // then a terminating zero); no more than that is received.
  CURLcode fetchToBuffer(const std::string& url, char* buffer, size_t capacity);

  // Hands the request's collected bytes to its sink and records the
  // progress they make; false when fewer could be written.
  static bool flushSegment(SegmentRequest& request);

  curl_common::CurlEasy handle_;
  // Where a segment's received bytes are collected (made with the first
  // segment request, kept for the next ones).
  std::unique_ptr<char[]> staging_;
  CURLSH* share_ = nullptr;
  bool quiet_ = false;
};
