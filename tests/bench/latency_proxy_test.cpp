// The WAN benchmark's latency proxy, run as a child process between a client
// socket and a small server on 127.0.0.1. Only lower bounds on time are
// asserted: a loaded machine can make everything slower, never faster.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using Clock = std::chrono::steady_clock;
using testing_support::TempDir;

// Built with AddressSanitizer (as the proxy then is too), freed memory sits in
// quarantine and the resident size says nothing about what the proxy holds.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMemoryMeasurable = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kMemoryMeasurable = false;
#else
constexpr bool kMemoryMeasurable = true;
#endif
#else
constexpr bool kMemoryMeasurable = true;
#endif

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

class Socket {
 public:
  explicit Socket(int fd = -1) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A blocking connection to 127.0.0.1:port; reads give up after 10 s so a
// broken proxy fails the test instead of hanging it.
Socket Connect(int port, int receive_buffer = 0) {
  Socket s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (receive_buffer > 0) setsockopt(s.fd(), SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  const timeval limit{10, 0};
  setsockopt(s.fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  const sockaddr_in address = Loopback(port);
  if (connect(s.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return Socket();
  return s;
}

bool SendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Reads until `size` bytes arrived or the stream ended (or failed).
std::string ReceiveUpTo(int fd, size_t size) {
  std::string got;
  std::vector<char> buffer(64 * 1024);
  while (got.size() < size) {
    const ssize_t n = recv(fd, buffer.data(), std::min(buffer.size(), size - got.size()), 0);
    if (n <= 0) break;
    got.append(buffer.data(), static_cast<size_t>(n));
  }
  return got;
}

std::string ReceiveToEnd(int fd) { return ReceiveUpTo(fd, SIZE_MAX); }

std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// The server behind the proxy: each connection either echoes what it gets
// (ending its side when the client ends) or sends fixed bytes and closes.
class Upstream {
 public:
  static Upstream Echo() { return Upstream(""); }
  static Upstream Sending(std::string bytes) { return Upstream(std::move(bytes)); }

  Upstream(Upstream&&) = delete;
  ~Upstream() {
    shutdown(listener_.fd(), SHUT_RDWR);  // wakes accept()
    acceptor_.join();
    std::lock_guard lock(mutex_);
    for (auto& t : connections_) t.join();
  }
  int port() const { return port_; }

 private:
  explicit Upstream(std::string to_send)
      : to_send_(std::move(to_send)), listener_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address = Loopback(0);
    bind(listener_.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    listen(listener_.fd(), 16);
    socklen_t length = sizeof address;
    getsockname(listener_.fd(), reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] {
      for (;;) {
        const int fd = accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        std::lock_guard lock(mutex_);
        connections_.emplace_back([this, fd] { Serve(Socket(fd)); });
      }
    });
  }

  void Serve(Socket s) {
    if (!to_send_.empty()) {
      SendAll(s.fd(), to_send_.data(), to_send_.size());
      return;
    }
    std::vector<char> buffer(64 * 1024);
    for (;;) {
      const ssize_t n = recv(s.fd(), buffer.data(), buffer.size(), 0);
      if (n <= 0 || !SendAll(s.fd(), buffer.data(), static_cast<size_t>(n))) break;
    }
    shutdown(s.fd(), SHUT_WR);
  }

  std::string to_send_;
  Socket listener_;
  int port_ = 0;
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::thread> connections_;
};

// The proxy binary as a child process, listening on a port it picks itself.
class ProxyProcess {
 public:
  ProxyProcess(int upstream_port, std::vector<std::string> options) {
    const std::string port_file = dir_.File("port");
    std::vector<std::string> argv = {LATENCY_PROXY_PATH, "--listen", "127.0.0.1:0", "--upstream",
                                     "127.0.0.1:" + std::to_string(upstream_port), "--port-file", port_file};
    argv.insert(argv.end(), options.begin(), options.end());
    pid_ = testing_support::StartProgram(argv);
    for (int i = 0; i < 500 && pid_ > 0 && !std::filesystem::exists(port_file); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::ifstream(port_file) >> port_;
  }
  ~ProxyProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      testing_support::WaitProgram(pid_);
    }
  }
  ProxyProcess(const ProxyProcess&) = delete;
  ProxyProcess& operator=(const ProxyProcess&) = delete;

  int port() const { return port_; }

  // The most memory the proxy has held so far, in KiB (VmHWM).
  long PeakKib() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
  }

  // Asks the proxy to stop as the benchmark does; its exit status.
  int Stop() {
    kill(pid_, SIGTERM);
    return testing_support::WaitProgram(std::exchange(pid_, -1));
  }

 private:
  TempDir dir_;
  int pid_ = -1;
  int port_ = 0;
};

TEST(LatencyProxyTest, FirstExchangePaysTheHandshakeAndEveryExchangeOneRoundTrip) {
  constexpr double kDelay = 0.030;
  Upstream upstream = Upstream::Echo();
  ProxyProcess proxy(upstream.port(), {"--delay-ms", "30"});
  ASSERT_GT(proxy.port(), 0);

  const auto start = Clock::now();
  Socket client = Connect(proxy.port());
  ASSERT_GE(client.fd(), 0);
  ASSERT_TRUE(SendAll(client.fd(), "ping", 4));
  EXPECT_EQ(ReceiveUpTo(client.fd(), 4), "ping");
  EXPECT_GE(SecondsSince(start), 4 * kDelay) << "handshake round trip plus the request's round trip";

  const auto again = Clock::now();
  ASSERT_TRUE(SendAll(client.fd(), "pong", 4));
  EXPECT_EQ(ReceiveUpTo(client.fd(), 4), "pong");
  EXPECT_GE(SecondsSince(again), 2 * kDelay);

  // Stopping with a connection still open is a clean exit.
  EXPECT_EQ(proxy.Stop(), 0);
}

struct IntegrityCase {
  const char* name;
  std::vector<std::string> options;
  size_t bytes;
};

TEST(LatencyProxyTest, BytesArriveIntactInOrderAndEndsPropagateBothWays) {
  const IntegrityCase cases[] = {
      {"default window", {"--delay-ms", "20"}, 4u << 20},
      {"small window, backpressure", {"--delay-ms", "20", "--window-kib", "64"}, 2u << 20},
      {"rate cap", {"--delay-ms", "20", "--rate-mbit", "400"}, 4u << 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Upstream upstream = Upstream::Echo();
    ProxyProcess proxy(upstream.port(), c.options);
    ASSERT_GT(proxy.port(), 0);
    Socket client = Connect(proxy.port());
    ASSERT_GE(client.fd(), 0);
    const std::string sent = RandomBytes(c.bytes, 7);
    std::thread writer([&] {
      SendAll(client.fd(), sent.data(), sent.size());
      shutdown(client.fd(), SHUT_WR);  // the echo server ends only after this end came through
    });
    const std::string echoed = ReceiveToEnd(client.fd());
    writer.join();
    ASSERT_EQ(echoed.size(), sent.size());
    EXPECT_TRUE(echoed == sent) << "bytes changed or reordered";
    EXPECT_EQ(proxy.Stop(), 0);
  }
}

TEST(LatencyProxyTest, RateCapIsSharedByAllConnections) {
  constexpr double kBytesPerSecond = 100e6 / 8;
  // The bucket starts full (one chunk plus 2 ms of the rate) and the last
  // write may overdraw it by one more chunk.
  constexpr double kBurst = 2 * 64 * 1024 + kBytesPerSecond * 0.002;
  struct Case {
    int connections;
    size_t bytes_each;
  };
  for (const Case c : {Case{1, 4u << 20}, Case{2, 2u << 20}}) {
    SCOPED_TRACE(std::to_string(c.connections) + " connection(s)");
    const std::string payload = RandomBytes(c.bytes_each, 11);
    Upstream upstream = Upstream::Sending(payload);
    ProxyProcess proxy(upstream.port(), {"--delay-ms", "20", "--rate-mbit", "100"});
    ASSERT_GT(proxy.port(), 0);
    const auto start = Clock::now();
    std::vector<std::string> received(static_cast<size_t>(c.connections));
    std::vector<std::thread> readers;
    for (auto& r : received) {
      readers.emplace_back([&proxy, &r] {
        Socket s = Connect(proxy.port());
        if (s.fd() >= 0) r = ReceiveToEnd(s.fd());
      });
    }
    for (auto& t : readers) t.join();
    const double elapsed = SecondsSince(start);
    for (const auto& r : received) EXPECT_TRUE(r == payload) << "got " << r.size() << " bytes";
    const double total = static_cast<double>(c.bytes_each) * c.connections;
    EXPECT_GE(elapsed, (total - kBurst) / kBytesPerSecond);
    EXPECT_EQ(proxy.Stop(), 0);
  }
}

TEST(LatencyProxyTest, WindowBoundsMemoryAndThroughputOfAConnection) {
  constexpr double kDelay = 0.010;
  constexpr double kWindow = 256 * 1024;
  constexpr size_t kBytes = 16u << 20;
  const std::string payload = RandomBytes(kBytes, 13);
  Upstream upstream = Upstream::Sending(payload);
  ProxyProcess proxy(upstream.port(), {"--delay-ms", "10", "--window-kib", "256"});
  ASSERT_GT(proxy.port(), 0);
  // A small receive buffer and a slow start of reading: without the window the
  // proxy would take in nearly everything the server pushes.
  const auto start = Clock::now();
  Socket client = Connect(proxy.port(), 64 * 1024);
  ASSERT_GE(client.fd(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::string received = ReceiveToEnd(client.fd());
  const double elapsed = SecondsSince(start);
  EXPECT_TRUE(received == payload) << "got " << received.size() << " bytes";
  // Every byte waits in the delay line, which holds at most the window plus
  // the one read that crossed it.
  EXPECT_GE(elapsed, kBytes * kDelay / (kWindow + 64 * 1024));
  if (kMemoryMeasurable) {
    EXPECT_LT(proxy.PeakKib(), 10 * 1024);
  }
  EXPECT_EQ(proxy.Stop(), 0);
}

TEST(LatencyProxyTest, CappedLinkBuffersAboutARoundTripForAllConnectionsTogether) {
  // Eight connections with a large window each: the servers push 16 MiB at
  // once, the link lets out 25 MB/s. The link's buffer (three one-way delays
  // of the rate plus 1 MiB, under 2 MiB here) is what the proxy may hold,
  // not eight windows.
  constexpr int kConnections = 8;
  const std::string payload = RandomBytes(2u << 20, 17);
  Upstream upstream = Upstream::Sending(payload);
  ProxyProcess proxy(upstream.port(), {"--delay-ms", "10", "--rate-mbit", "200", "--window-kib", "8192"});
  ASSERT_GT(proxy.port(), 0);
  std::vector<std::string> received(kConnections);
  std::vector<std::thread> readers;
  for (auto& r : received) {
    readers.emplace_back([&proxy, &r] {
      Socket s = Connect(proxy.port(), 64 * 1024);
      if (s.fd() >= 0) r = ReceiveToEnd(s.fd());
    });
  }
  for (auto& t : readers) t.join();
  for (const auto& r : received) EXPECT_TRUE(r == payload) << "got " << r.size() << " bytes";
  if (kMemoryMeasurable) {
    EXPECT_LT(proxy.PeakKib(), 10 * 1024);
  }
  EXPECT_EQ(proxy.Stop(), 0);
}

TEST(LatencyProxyTest, RefusedUpstreamEndsTheClientConnectionAndTheProxyGoesOn) {
  int closed_port = 0;
  {
    Socket probe(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = Loopback(0);
    bind(probe.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(probe.fd(), reinterpret_cast<sockaddr*>(&address), &length);
    closed_port = ntohs(address.sin_port);
  }
  ProxyProcess proxy(closed_port, {"--delay-ms", "5"});
  ASSERT_GT(proxy.port(), 0);
  for (int i = 0; i < 2; ++i) {
    Socket client = Connect(proxy.port());
    ASSERT_GE(client.fd(), 0);
    SendAll(client.fd(), "GET / HTTP/1.1\r\n\r\n", 18);
    char byte = 0;
    errno = 0;
    const ssize_t n = recv(client.fd(), &byte, 1, 0);
    EXPECT_LE(n, 0);
    EXPECT_NE(errno, EAGAIN) << "the connection was left hanging";
  }
  EXPECT_EQ(proxy.Stop(), 0);
}

TEST(LatencyProxyTest, RejectsBadArguments) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--listen", "127.0.0.1:0", "--upstream", "127.0.0.1:80"},
      {"--listen", "127.0.0.1", "--upstream", "127.0.0.1:80", "--delay-ms", "5"},
      {"--listen", "127.0.0.1:0", "--upstream", "127.0.0.1:99999", "--delay-ms", "5"},
      {"--listen", "localhost:0", "--upstream", "127.0.0.1:80", "--delay-ms", "5"},
      {"--listen", "127.0.0.1:0", "--upstream", "127.0.0.1:80", "--delay-ms", "-5"},
      {"--listen", "127.0.0.1:0", "--upstream", "127.0.0.1:80", "--delay-ms", "5", "--rate-mbit", "0"},
      {"--listen", "127.0.0.1:0", "--upstream", "127.0.0.1:80", "--delay-ms", "5", "--window-kib", "lots"},
      {"--listen", "127.0.0.1:0", "--upstream", "127.0.0.1:80", "--delay-ms", "5", "--loss", "1"},
      {"--listen", "127.0.0.1:0", "--upstream", "127.0.0.1:80", "--delay-ms"},
  };
  for (const auto& options : cases) {
    std::vector<std::string> argv = {LATENCY_PROXY_PATH};
    argv.insert(argv.end(), options.begin(), options.end());
    std::string line;
    for (const auto& a : options) line += a + " ";
    EXPECT_EQ(testing_support::RunProgram(argv), 2) << line;
  }
  // A listening address already taken is a start-up failure, not a usage error.
  Upstream taken = Upstream::Echo();
  EXPECT_EQ(testing_support::RunProgram({LATENCY_PROXY_PATH, "--listen", "127.0.0.1:" + std::to_string(taken.port()),
                                         "--upstream", "127.0.0.1:80", "--delay-ms", "5"}),
            1);
}

}  // namespace
