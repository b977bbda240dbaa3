/*
 * Runs an HTTP server on a free loopback port and answers from tables that the test fills, mixing
 * the faults chosen for a file into its answers. The constructor registers the handlers, binds and
 * then starts the listening thread, so handlers run on worker threads while the test calls the
 * public methods; one mutex guards the tables and records they share. A GET or HEAD is recorded,
 * matched against redirects and then files, and served from a copy of the file's entry after the
 * lock is released. The body is made piece by piece by the file's content function.
 */
#include "package_server.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace package_server {

namespace {

constexpr size_t kChunk = 64 * 1024;

// "bytes=a-b" or "bytes=a-"; false for anything else.
bool ParseRange(const std::string& header, int64_t length, int64_t& first, int64_t& last) {
  if (header.rfind("bytes=", 0) != 0) return false;
  const std::string spec = header.substr(6);
  const auto dash = spec.find('-');
  // Suffix ranges such as "bytes=-500" and lists such as "bytes=0-1,5-6" are refused; the handler
  // then answers 416.
  if (dash == std::string::npos || dash == 0 || spec.find(',') != std::string::npos) return false;
  // stoll throws on text without a number and on overflow; both make the range unusable.
  try {
    first = std::stoll(spec.substr(0, dash));
    last = dash + 1 < spec.size() ? std::stoll(spec.substr(dash + 1)) : length - 1;
  } catch (const std::exception&) {
    return false;
  }
  // With length 100, "bytes=90-200" becomes 90 to 99, while "bytes=100-" yields 100 to 99 and is
  // refused. In an empty file last becomes -1, so no range is valid.
  if (last > length - 1) last = length - 1;
  return first >= 0 && first <= last;
}

// Ports of the clients connected to `port` on this machine's IPv4 loopback,
// from the kernel's connection table.
std::set<int> ConnectedPeers(int port) {
  std::set<int> peers;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // column names
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    if (!(fields >> slot >> local >> remote >> state) || state != "01") continue;  // 01: established
    const auto local_colon = local.find(':');
    const auto remote_colon = remote.find(':');
    if (local_colon == std::string::npos || remote_colon == std::string::npos) continue;
    // Ports in the table are hexadecimal. A loopback connection has one row for each end; matching
    // the local port picks the server's end, whose remote port is the client's.
    if (std::stoi(local.substr(local_colon + 1), nullptr, 16) != port) continue;
    peers.insert(std::stoi(remote.substr(remote_colon + 1), nullptr, 16));
  }
  return peers;
}

}  // namespace

// Neighbouring offsets step by 131 modulo 256 and each further MiB adds 7, so data written to the
// wrong place shows up: offset 0 gives 1, offset 1 gives 132, offset 1048576 gives 8.
char PatternByte(int64_t offset) {
  const uint64_t x = static_cast<uint64_t>(offset);
  return static_cast<char>((x * 131 + (x >> 20) * 7 + 1) & 0xff);
}

void FillPattern(int64_t offset, char* out, size_t size) {
  for (size_t i = 0; i < size; ++i) out[i] = PatternByte(offset + static_cast<int64_t>(i));
}

std::string PatternContent(int64_t size) {
  std::string content(static_cast<size_t>(size), '\0');
  FillPattern(0, content.data(), content.size());
  return content;
}

struct PackageServer::Impl {
  httplib::Server server;
  std::thread thread;
  std::atomic<bool> stopping{false};

  // Sleeps up to `ms`, ending early when the server stops.
  void Pause(int ms) {
    // Sleeping in slices of 10 ms lets the destructor end a long pause by setting `stopping`.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!stopping && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
};

PackageServer::PackageServer() : impl_(std::make_unique<Impl>()) {
  httplib::Server& server = impl_->server;
  // Ten download threads keep ten connections open at once.
  server.new_task_queue = [] { return new httplib::ThreadPool(24); };
  // A high limit keeps the server from closing a busy connection after a few requests, which would
  // change the client ports that the tests tell connections apart by.
  server.set_keep_alive_max_count(10000);

  server.Post("/api/exception/send", [this](const httplib::Request& req, httplib::Response& res) {
    // Handlers run on several worker threads, so the shared records are touched under the lock.
    std::lock_guard<std::mutex> lock(mutex_);
    alerts_.push_back({req.body, req.get_header_value("Content-Type")});
    requests_.push_back({req.method, req.path, "", req.remote_port});
    res.set_content(alert_response_, "application/json");
  });

  // httplib sends HEAD requests through the Get handlers too, hence the checks of the method
  // below.
  server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    // Ranges are answered here, faults included; httplib must not apply
    // them a second time. The request object is not const in httplib itself.
    const_cast<httplib::Request&>(req).ranges.clear();
    const std::string range_header = req.get_header_value("Range");
    File file;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back({req.method, req.path, range_header, req.remote_port});
      // Redirects are looked up first, so a redirect hides a file registered under the same path.
      const auto redirect = redirects_.find(req.path);
      if (redirect != redirects_.end()) {
        res.status = redirect->second.first;
        res.set_header("Location", redirect->second.second);
        return;
      }
      const auto found = files_.find(req.path);
      if (found == files_.end()) {
        res.status = 404;
        return;
      }
      // The counter grows with each HEAD, failed or not. With failing_probes 2 the counts 0 and 1
      // fail and the third HEAD, at count 2, passes.
      if (req.method == "HEAD" && found->second.probes_seen++ < found->second.faults.failing_probes) {
        res.status = 500;
        return;
      }
      if (req.method == "GET" && found->second.gets_seen++ < found->second.faults.failing_gets) {
        res.status = found->second.faults.get_error_status;
        res.set_content("<html>busy</html>", "text/html");
        return;
      }
      // Working on a copy lets the pauses below run without the lock, so other requests go on
      // meanwhile. A later SetFaults does not change an answer already begun.
      file = found->second;
    }
    const FileFaults& faults = file.faults;
    if (req.method == "HEAD" && faults.probe_waits_for_connections > 0) {
      // The connection carrying this HEAD is established as well and is among the peers counted.
      std::set<int> peers = ConnectedPeers(port_);
      // Up to 500 rounds of 10 ms make the 5 s limit. When it runs out the HEAD is answered
      // anyway, and the peers seen last are stored.
      for (int waited = 0; waited < 5000 && static_cast<int>(peers.size()) < faults.probe_waits_for_connections;
           waited += 10) {
        impl_->Pause(10);
        peers = ConnectedPeers(port_);
      }
      std::lock_guard<std::mutex> lock(mutex_);
      peers_when_probed_ = std::move(peers);
    }
    if (faults.cdn_headers) {
      res.set_header("CF-Cache-Status", "HIT");
      res.set_header("CF-RAY", "8a1b2c3d4e5f-FRA");
    }
    if (!faults.extra_header.empty()) res.set_header("X-Pad", faults.extra_header);
    res.set_header("Accept-Ranges", "bytes");
    if (req.method == "GET" && faults.request_delay_ms > 0) impl_->Pause(faults.request_delay_ms);

    int64_t first = 0;
    int64_t last = file.length - 1;
    int64_t send = file.length;
    res.status = 200;
    if (!range_header.empty() && !faults.ignore_range) {
      if (!ParseRange(range_header, file.length, first, last)) {
        res.status = 416;
        res.set_header("Content-Range", "bytes */" + std::to_string(file.length));
        return;
      }
      res.status = 206;
      // With length 100 and a shift of 5, a request for 10-19 is answered as 15-24. Near the end
      // both bounds are clamped: 95-99 shifted by 10 becomes 99-99. Content-Range names the
      // shifted bounds.
      if (faults.shift_range != 0) {
        first = std::clamp<int64_t>(first + faults.shift_range, 0, file.length - 1);
        last = std::clamp<int64_t>(last + faults.shift_range, first, file.length - 1);
      }
      const int64_t total = faults.wrong_total >= 0 ? faults.wrong_total : file.length;
      res.set_header(faults.lowercase_content_range ? "content-range" : "Content-Range",
                     "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(total));
      // Extra bytes lengthen the body but not the Content-Range: 10-19 with 5 extra sends 15
      // bytes. The cap at the end of the file keeps the content function from being asked for
      // bytes past its length.
      send = std::min(last - first + 1 + faults.extra_bytes, file.length - first);
    }
    Impl* impl = impl_.get();
    const bool is_get = req.method == "GET";
    // The provider is called repeatedly for one answer, so the flag lives on the heap, shared by
    // those calls and by copies of the lambda.
    auto stalled = std::make_shared<bool>(false);  // this answer has had its pause
    res.set_content_provider(
        static_cast<size_t>(send), "application/octet-stream",
        [impl, file, first, is_get, stalled](size_t offset, size_t length, httplib::DataSink& sink) {
          const FileFaults& f = file.faults;
          size_t amount = std::min(length, kChunk);
          if (is_get && f.stall_ms > 0 && !*stalled) {
            // The default of -1 becomes 0, which puts the pause before the first body byte.
            const int64_t stall_at = std::max<int64_t>(f.stall_after, 0);
            if (static_cast<int64_t>(offset) >= stall_at) {
              *stalled = true;
              impl->Pause(f.stall_ms);
              if (impl->stopping) return false;
            } else {
              // The piece is cut to end exactly at the stall point. With stall_after 100000 the
              // pieces are 65536 and 34464 bytes, and the pause comes at offset 100000.
              amount = std::min<size_t>(amount, static_cast<size_t>(stall_at - static_cast<int64_t>(offset)));
            }
          }
          if (f.drop_after >= 0) {
            // The length announced is still the full `send`, so the client sees a body that ends
            // too early. A value of 0 drops the connection before any body byte.
            if (static_cast<int64_t>(offset) >= f.drop_after) return false;  // closes the connection
            amount = std::min<size_t>(amount, static_cast<size_t>(f.drop_after - static_cast<int64_t>(offset)));
          }
          std::string chunk(amount, '\0');
          // `offset` counts within this answer; adding `first` turns it into a position in the
          // file.
          file.content(first + static_cast<int64_t>(offset), chunk.data(), amount);
          return sink.write(chunk.data(), chunk.size());
        });
  });

  // Binding before the thread starts means port_ is set before any handler can read it.
  port_ = server.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("package server: cannot bind 127.0.0.1");
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  // Waits at most about a second for the server to run, so the test's first request finds it
  // listening.
  for (int i = 0; i < 500 && !impl_->server.is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

PackageServer::~PackageServer() {
  // The flag comes first so that paused handlers wake up; the join then ends their use of the
  // mutex and tables before those members are destroyed.
  impl_->stopping = true;
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string PackageServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void PackageServer::AddFile(const std::string& path, std::string content, FileFaults faults) {
  // An entry is copied for each request served; sharing the content keeps those copies from
  // duplicating the bytes.
  auto shared = std::make_shared<const std::string>(std::move(content));
  const int64_t length = static_cast<int64_t>(shared->size());
  AddGeneratedFile(
      path, length,
      [shared](int64_t offset, char* out, size_t size) {
        std::copy_n(shared->data() + offset, size, out);
      },
      std::move(faults));
}

void PackageServer::AddGeneratedFile(const std::string& path, int64_t length, ContentFn content,
                                     FileFaults faults) {
  std::lock_guard<std::mutex> lock(mutex_);
  File& file = files_[path];
  file.length = length;
  file.content = std::move(content);
  file.faults = std::move(faults);
  file.probes_seen = 0;
}

void PackageServer::SetFaults(const std::string& path, FileFaults faults) {
  // The request counters run on, so failing_probes and failing_gets set here are compared with
  // counts that include earlier requests.
  std::lock_guard<std::mutex> lock(mutex_);
  files_[path].faults = std::move(faults);
}

void PackageServer::AddRedirect(const std::string& from, const std::string& to, int status) {
  std::lock_guard<std::mutex> lock(mutex_);
  redirects_[from] = {status, to};
}

std::vector<RequestRecord> PackageServer::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

int PackageServer::CountRequests(const std::string& method, const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(std::count_if(requests_.begin(), requests_.end(), [&](const RequestRecord& r) {
    return r.method == method && r.path == path;
  }));
}

std::set<int> PackageServer::PeersWhenProbed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return peers_when_probed_;
}

std::vector<AlertRequest> PackageServer::Alerts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return alerts_;
}

void PackageServer::SetAlertResponse(std::string body) {
  std::lock_guard<std::mutex> lock(mutex_);
  alert_response_ = std::move(body);
}

}  // namespace package_server
