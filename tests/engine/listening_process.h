// A server program a test starts on the loopback: ready once its port takes
// connections, ended (SIGTERM, then waited for) with the object.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace engine_test {

// Whether a TCP connection to `host`:`port` (an IPv4 address) is taken.
bool Accepts(const std::string& host, int port);

class ListeningProcess {
 public:
  // Starts `argv` (argv[0] a path) with the test's environment and waits
  // until `host`:`port` takes connections, the program ends, or `timeout`.
  ListeningProcess(const std::vector<std::string>& argv, const std::string& host, int port,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));
  ~ListeningProcess();
  ListeningProcess(const ListeningProcess&) = delete;
  ListeningProcess& operator=(const ListeningProcess&) = delete;

  bool ok() const { return pid_ > 0 && ready_; }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

}  // namespace engine_test
