// A loopback HTTP server that sends prepared answers byte for byte: the n-th
// request it reads gets the n-th answer (status line, header lines as
// written, blank line), then its connection is closed. Requests beyond the
// script get no answer. For the tests and the fuzz target of the length
// probe, which must meet header names in any case, repeated headers and
// header sets of any size exactly as a server or proxy may send them.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace scripted_server {

class ScriptedServer {
 public:
  explicit ScriptedServer(std::vector<std::string> answers);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  // 0 when the server could not listen.
  int port() const { return port_; }
  std::string Url(const std::string& path) const;
  // The request lines read so far ("HEAD /a HTTP/1.1"), in order.
  std::vector<std::string> RequestLines() const;

 private:
  void Serve();
  // Reads one request's header from `fd`; its first line, empty when none.
  std::string ReadRequest(int fd);

  std::vector<std::string> answers_;
  int listen_fd_ = -1;
  int stop_fd_ = -1;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace scripted_server
