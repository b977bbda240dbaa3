#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "platform/local_socket_linux.h"
#include "platform/window_class_lookup.h"

namespace platform {

namespace {

constexpr char kActivate[] = "activate\n";
constexpr char kDone[] = "ok\n";
// How long either side waits for the other's few bytes: a peer that does not
// answer at once is hung, and a start-up must not hang with it.
constexpr int kPeerWaitMs = 2000;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool WaitReadable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  int r;
  do r = poll(&p, 1, timeout_ms);
  while (r < 0 && errno == EINTR);
  return r > 0;
}

// Reads until `expected` came whole, the peer closed, or the wait ran out.
bool ReadExactly(int fd, std::string_view expected) {
  std::string got;
  char buffer[32];
  while (got.size() < expected.size()) {
    if (!WaitReadable(fd, kPeerWaitMs)) return false;
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    got.append(buffer, static_cast<size_t>(n));
  }
  return got.compare(0, expected.size(), expected) == 0;
}

}  // namespace

bool ActivateWindowOfClass(std::string_view class_name) {
  const auto address = local_socket::AbstractAddress("window", class_name);
  if (!address) return false;
  Fd fd(local_socket::NewSocket());
  if (fd.get() < 0) return false;
  if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&address->addr), address->length) != 0) return false;
  if (!local_socket::PeerIsSameUser(fd.get())) return false;
  if (send(fd.get(), kActivate, sizeof kActivate - 1, MSG_NOSIGNAL) != sizeof kActivate - 1) return false;
  // The window exists once it accepted the connection; the answer only tells
  // that the request was taken.
  ReadExactly(fd.get(), kDone);
  return true;
}

struct WindowClassAnnouncement::Impl {
  Fd listener;
  Fd wake_read;
  Fd wake_write;
  std::function<void()> on_activate;
  std::thread thread;

  Impl(int listen_fd, int wake_r, int wake_w, std::function<void()> cb)
      : listener(listen_fd), wake_read(wake_r), wake_write(wake_w), on_activate(std::move(cb)) {}

  void Serve() {
    for (;;) {
      pollfd fds[2] = {{listener.get(), POLLIN, 0}, {wake_read.get(), POLLIN, 0}};
      const int r = poll(fds, 2, -1);
      if (r < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) continue;
      Fd client(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (client.get() < 0) continue;
      if (!local_socket::PeerIsSameUser(client.get())) continue;
      if (!ReadExactly(client.get(), kActivate)) continue;
      if (on_activate) on_activate();
      send(client.get(), kDone, sizeof kDone - 1, MSG_NOSIGNAL);
    }
  }
};

std::unique_ptr<WindowClassAnnouncement> WindowClassAnnouncement::Announce(std::string_view class_name,
                                                                           std::function<void()> on_activate) {
  const auto address = local_socket::AbstractAddress("window", class_name);
  if (!address) return nullptr;
  const int fd = local_socket::NewSocket();
  if (fd < 0) return nullptr;
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address->addr), address->length) != 0 || listen(fd, 8) != 0) {
    close(fd);
    return nullptr;
  }
  int wake[2];
  if (pipe2(wake, O_CLOEXEC) != 0) {
    close(fd);
    return nullptr;
  }
  auto impl = std::make_unique<Impl>(fd, wake[0], wake[1], std::move(on_activate));
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->Serve(); });
  return std::unique_ptr<WindowClassAnnouncement>(new WindowClassAnnouncement(std::move(impl)));
}

WindowClassAnnouncement::WindowClassAnnouncement(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WindowClassAnnouncement::~WindowClassAnnouncement() {
  const char stop = 1;
  (void)!write(impl_->wake_write.get(), &stop, 1);
  if (impl_->thread.joinable()) impl_->thread.join();
}

}  // namespace platform
