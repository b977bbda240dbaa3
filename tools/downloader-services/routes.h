// The HTTP side of the services: every path the downloader calls, the
// dashboard and its sign-in, and /api/funnel, on one cpp-httplib server.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "access.h"
#include "products.h"
#include "rate_limit.h"
#include "store.h"
#include "writer.h"

namespace httplib {
class Server;
}

namespace services {

struct Limits {
  double client_per_second = 20;  // requests of one client id (or address)
  double client_burst = 100;
  double sign_in_per_second = 1;  // sign-in attempts of one address
  double sign_in_burst = 10;
  int threads = 256;  // each waits for its commit: more threads, bigger groups
};

class ServicesServer {
 public:
  ServicesServer(Products& products, Store& store, Access& access, Limits limits = {});
  ~ServicesServer();
  ServicesServer(const ServicesServer&) = delete;
  ServicesServer& operator=(const ServicesServer&) = delete;

  // Binds `host`:`port` (0 for any free port); the port, or -1.
  int Bind(const std::string& host, int port);
  // Serves until Stop().
  void Listen();
  void Stop();
  bool running() const;

  // Requests refused so far (malformed, too large, too fast).
  uint64_t refused() const { return refused_.load(); }

 private:
  void Route();
  template <typename Request, typename Response>
  void Refuse(const Request& request, Response& response, int status, const std::string& reason);

  Products& products_;
  Store& store_;
  Access& access_;
  Limits limits_;
  Writer writer_;
  RateLimit clients_;
  RateLimit sign_ins_;
  std::atomic<uint64_t> refused_{0};
  int listen_socket_ = -1;  // the bound socket, seen when the library makes it
  std::unique_ptr<httplib::Server> server_;
};

}  // namespace services
