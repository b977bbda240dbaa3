// A fake package server on 127.0.0.1 for the download engine's tests and
// tools: files served with byte ranges and chosen faults, redirects, and the
// product-alert service "/api/exception/send".
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace package_server {

// Misbehaviours of one file; the defaults serve it correctly.
struct FileFaults {
  int stall_ms = 0;               // every GET waits this long before its first body byte
  int64_t stall_after = -1;       // ... or, when set, after this many body bytes of each answer
  int64_t drop_after = -1;        // each answer's connection is closed after this many body bytes
  int64_t wrong_total = -1;       // Content-Range names this total instead of the length
  bool ignore_range = false;      // Range is ignored: status 200 with the whole file
  int64_t extra_bytes = 0;        // bytes sent beyond the asked-for range
  bool cdn_headers = false;       // "CF-Cache-Status: HIT" and "CF-RAY: 8a1b2c3d4e5f-FRA"
  bool lowercase_content_range = false;  // the header is spelled "content-range"
  int failing_probes = 0;         // the first N HEAD requests get status 500 without a length
  int failing_gets = 0;           // the first N GET requests get `get_error_status` and a short page
  int get_error_status = 503;
  int64_t shift_range = 0;        // ranged answers start this many bytes off the asked-for start
  int request_delay_ms = 0;       // every GET is answered this much later (slows a download)
  std::string extra_header;       // one more header line "X-Pad: <value>" when not empty
  // A HEAD is answered only once this many client connections to the server
  // are open (or after 5 s): PeersWhenProbed tells which were.
  int probe_waits_for_connections = 0;
};

// Content of a file that is generated, not stored: fills `size` bytes from `offset`.
using ContentFn = std::function<void(int64_t offset, char* out, size_t size)>;

// A byte pattern that differs at every offset of a MiB and between MiBs.
char PatternByte(int64_t offset);
void FillPattern(int64_t offset, char* out, size_t size);
std::string PatternContent(int64_t size);

struct AlertRequest {
  std::string body;
  std::string content_type;
};

struct RequestRecord {
  std::string method;
  std::string path;
  std::string range;  // the Range header, empty when absent
  int remote_port = 0;  // tells the client's connections apart
};

class PackageServer {
 public:
  PackageServer();
  ~PackageServer();
  PackageServer(const PackageServer&) = delete;
  PackageServer& operator=(const PackageServer&) = delete;

  int port() const { return port_; }
  std::string Url(const std::string& path) const;

  void AddFile(const std::string& path, std::string content, FileFaults faults = {});
  void AddGeneratedFile(const std::string& path, int64_t length, ContentFn content, FileFaults faults = {});
  void SetFaults(const std::string& path, FileFaults faults);
  // Answers `from` with `status` and "Location: <to>" (sent as given).
  void AddRedirect(const std::string& from, const std::string& to, int status = 302);

  std::vector<RequestRecord> Requests() const;
  int CountRequests(const std::string& method, const std::string& path) const;

  // Ports of the client connections open when the last HEAD that waited
  // for connections was answered.
  std::set<int> PeersWhenProbed() const;

  std::vector<AlertRequest> Alerts() const;
  void SetAlertResponse(std::string body);

 private:
  struct File {
    int64_t length = 0;
    ContentFn content;
    FileFaults faults;
    int probes_seen = 0;
    int gets_seen = 0;
  };
  struct Impl;

  std::unique_ptr<Impl> impl_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, File> files_;
  std::map<std::string, std::pair<int, std::string>> redirects_;
  std::vector<RequestRecord> requests_;
  std::vector<AlertRequest> alerts_;
  std::set<int> peers_when_probed_;
  std::string alert_response_ = "{\"code\":0,\"msg\":\"ok\"}";
};

}  // namespace package_server
