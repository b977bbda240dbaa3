// Helpers of the system utility tests: the report of the child probe, a
// stand-in for the desktop's address opener, and a private session bus with
// a file manager service on it.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "test_support.h"

namespace system_test {

// What the child probe wrote (see child_probe.cpp).
struct ProbeReport {
  std::vector<std::string> args;
  std::map<std::string, std::string> values;
  std::string value(const std::string& key) const {
    auto it = values.find(key);
    return it == values.end() ? "<missing>" : it->second;
  }
};

// Waits up to 10 s for the probe's report file and reads it.
ProbeReport ReadProbe(const std::string& path);

// Puts the child probe on PATH as "xdg-open" for one scope; what it was
// started with lands in report().
class FakeOpener {
 public:
  explicit FakeOpener(const testing_support::TempDir& dir);
  const std::string& report() const { return report_; }

 private:
  std::string report_;
  std::optional<testing_support::ScopedEnv> path_;
  std::optional<testing_support::ScopedEnv> out_;
};

// A dbus-daemon of its own, listening in `dir`.
class PrivateSessionBus {
 public:
  explicit PrivateSessionBus(const testing_support::TempDir& dir);
  ~PrivateSessionBus();
  bool ok() const { return ok_; }
  const std::string& address() const { return address_; }

 private:
  std::optional<platform::Process> daemon_;
  std::string address_;
  bool ok_ = false;
};

// Owns org.freedesktop.FileManager1 on a bus and records ShowItems calls.
class FakeFileManager {
 public:
  explicit FakeFileManager(const std::string& bus_address);
  ~FakeFileManager();
  bool ok() const { return ok_; }
  std::vector<std::string> shown();

  struct State;

 private:
  std::shared_ptr<State> state_;
  bool ok_ = false;
};

}  // namespace system_test

namespace system_test {

// A plain HTTP forward proxy on 127.0.0.1 (one connection at a time): takes
// "GET http://host:port/path" requests, records their request lines and
// relays them to the origin.
class ForwardProxy {
 public:
  ForwardProxy();
  ~ForwardProxy();
  int port() const { return port_; }
  std::vector<std::string> RequestLines();

 private:
  void Serve();
  void Relay(int client);
  int listener_ = -1;
  int stop_ = -1;
  int port_ = 0;
  std::mutex mutex_;
  std::vector<std::string> lines_;
  std::thread thread_;
};

}  // namespace system_test
