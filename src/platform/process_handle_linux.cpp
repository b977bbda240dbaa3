/*
 * Holds a child by its pidfd, a descriptor that becomes readable when the child ends and cannot
 * come to mean another process. Wait polls it, reaps the child, stores the exit status and closes
 * it. A Process dropped or detached before that hands its pidfd to the one Reaper, whose
 * background thread polls all adopted descriptors and reaps them. A pidfd thus has one owner at a
 * time, and pidfd_ at -1 means there is nothing left to wait for.
 */
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "platform/process_handle_linux.h"

namespace platform {

// The child must not have been reaped yet, since its pid could then belong to another process.
int PidFdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

namespace {

#ifndef P_PIDFD
constexpr idtype_t kPidFd = static_cast<idtype_t>(3);
#else
constexpr idtype_t kPidFd = P_PIDFD;
#endif

int PidFdSignal(int pidfd, int sig) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

int StatusOf(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return info.si_status;
  // A child ended by signal 9 gives 137.
  return 128 + info.si_status;
}

// Reaps children that nobody waits for. Its thread runs until the process
// ends, so the object is never destroyed (no static destructor may run while
// it still polls).
class Reaper {
 public:
  static Reaper& Instance() {
    static Reaper& reaper = *new Reaper;
    return reaper;
  }

  void Adopt(int pidfd) {
    {
      // The list is extended before the wake-up is written, so the woken thread finds the new
      // entry when it rebuilds its poll set.
      std::lock_guard<std::mutex> lock(mutex_);
      fds_.push_back(pidfd);
    }
    const uint64_t one = 1;
    if (::write(wake_, &one, sizeof one) < 0) {
      // The eventfd counter cannot overflow with one write per child; the
      // child is still reaped on the next wake-up.
    }
  }

 private:
  Reaper() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    std::thread([this] { Loop(); }).detach();
  }

  void Loop() {
    std::vector<pollfd> polled;
    while (true) {
      polled.clear();
      polled.push_back({wake_, POLLIN, 0});
      {
        // The descriptors are copied so that poll can block without the lock and Adopt never waits
        // for it.
        std::lock_guard<std::mutex> lock(mutex_);
        for (int fd : fds_) polled.push_back({fd, POLLIN, 0});
      }
      if (::poll(polled.data(), polled.size(), -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (polled[0].revents != 0) {
        uint64_t count = 0;
        if (::read(wake_, &count, sizeof count) < 0) {
          // Nothing to drain.
        }
      }
      for (size_t k = 1; k < polled.size(); ++k) {
        if (polled[k].revents == 0) continue;
        siginfo_t info{};
        const int r = ::waitid(kPidFd, static_cast<id_t>(polled[k].fd), &info, WEXITED | WNOHANG);
        // A failing waitid does not stop here: its descriptor is dropped below, as poll would
        // otherwise report it again at once.
        if (r == 0 && info.si_pid == 0) continue;  // not ended after all
        // Erasing and closing share one lock, so a new pidfd that gets the same number cannot be
        // adopted in between and erased by mistake.
        std::lock_guard<std::mutex> lock(mutex_);
        std::erase(fds_, polled[k].fd);
        ::close(polled[k].fd);
      }
    }
  }

  int wake_;
  std::mutex mutex_;
  std::vector<int> fds_;
};

}  // namespace

Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::exchange(other.pidfd_, -1)),
      exit_code_(other.exit_code_) {}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    // The child held so far goes to the reaper before its handle is overwritten.
    Release();
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::exchange(other.pidfd_, -1);
    exit_code_ = other.exit_code_;
  }
  return *this;
}

Process::~Process() { Release(); }

void Process::Release() {
  if (pidfd_ >= 0) Reaper::Instance().Adopt(std::exchange(pidfd_, -1));
}

void Process::Detach() { Release(); }

Process::WaitResult Process::Wait(std::chrono::milliseconds limit) {
  if (exit_code_) return WaitResult::Finished;
  if (pidfd_ < 0) return WaitResult::Failed;
  // A year stands for "no limit" and keeps the deadline from overflowing.
  const auto deadline =
      std::chrono::steady_clock::now() + std::min(limit, std::chrono::milliseconds(std::chrono::hours(24 * 365)));
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{pidfd_, POLLIN, 0};
    // A passed deadline must become 0, because poll takes a negative timeout as endless.
    const int64_t wait_ms = std::clamp<int64_t>(left.count(), 0, INT_MAX);
    const int r = ::poll(&p, 1, static_cast<int>(wait_ms));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return r == 0 ? WaitResult::TimedOut : WaitResult::Failed;
    siginfo_t info{};
    if (::waitid(kPidFd, static_cast<id_t>(pidfd_), &info, WEXITED | WNOHANG) != 0) {
      if (errno == EINTR) continue;
      return WaitResult::Failed;
    }
    if (info.si_pid == 0) continue;
    exit_code_ = StatusOf(info);
    ::close(std::exchange(pidfd_, -1));
    return WaitResult::Finished;
  }
}

// A zero wait also reaps a child that has ended and stores its exit code. An empty handle gives
// false.
bool Process::IsRunning() { return Wait(std::chrono::milliseconds(0)) == WaitResult::TimedOut; }

bool Process::Kill() {
  // Only the signal is sent here; the child still has to be collected by Wait or the reaper.
  if (pidfd_ < 0 || exit_code_) return false;
  return PidFdSignal(pidfd_, SIGKILL) == 0;
}

}  // namespace platform
