/*
 * Accepts loopback connections one at a time on its own thread, reads one request header from each
 * and replies with the next prepared answer. The constructor starts the thread only once the
 * socket listens, and the destructor wakes it through an eventfd that both poll calls watch. The
 * request lines are shared with the test thread under a mutex.
 */
#include "scripted_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace scripted_server {

namespace {

// A request header larger than this is not read further (the probe sends a
// few hundred bytes).
constexpr size_t kMaxRequestBytes = 64 * 1024;
// Applies to each wait for more data, not to the whole request.
constexpr int kReadTimeoutMs = 5000;

bool WriteAll(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client's early
    // close into an error instead of a SIGPIPE that would end the test program.
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

ScriptedServer::ScriptedServer(std::vector<std::string> answers) : answers_(std::move(answers)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
  if (listen_fd_ < 0 || stop_fd_ < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // The port in `address` is still 0, so the kernel picks a free one and getsockname reads it
  // back.
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 16) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return;
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { Serve(); });
}

ScriptedServer::~ScriptedServer() {
  if (thread_.joinable()) {
    const uint64_t one = 1;
    // The eventfd is never read, so it stays readable: a stop that interrupts ReadRequest is seen
    // again by the poll in Serve, which then returns.
    [[maybe_unused]] const ssize_t written = ::write(stop_fd_, &one, sizeof one);
    thread_.join();
  }
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (stop_fd_ >= 0) ::close(stop_fd_);
}

std::string ScriptedServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> ScriptedServer::RequestLines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::string ScriptedServer::ReadRequest(int fd) {
  std::string text;
  char buffer[4096];
  while (text.find("\r\n\r\n") == std::string::npos && text.size() < kMaxRequestBytes) {
    pollfd watch[2] = {{fd, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    if (::poll(watch, 2, kReadTimeoutMs) <= 0 || (watch[1].revents & POLLIN) != 0) return {};
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return {};
    text.append(buffer, static_cast<size_t>(n));
  }
  const auto line_end = text.find("\r\n");
  return text.substr(0, line_end);
}

void ScriptedServer::Serve() {
  size_t next = 0;
  while (true) {
    pollfd watch[2] = {{listen_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    // No timeout is needed here, since the stop event ends the wait.
    if (::poll(watch, 2, -1) < 0 || (watch[1].revents & POLLIN) != 0) return;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // A connection may carry several requests; the server answers each and
    // closes once it has sent an answer, so libcurl opens a fresh one.
    const std::string request = ReadRequest(fd);
    if (!request.empty()) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(request);
      }
      // A connection that ends without a complete header uses up no answer.
      if (next < answers_.size()) WriteAll(fd, answers_[next++]);
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }
}

}  // namespace scripted_server
