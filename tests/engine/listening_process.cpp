/*
 * Starts a server program and keeps hold of it until the object goes. The constructor spawns it,
 * then by turns asks whether it has ended and tries a connection through Accepts, until one of
 * them succeeds or time runs out. A positive pid_ means a child still to be reaped, which is what
 * the destructor goes by.
 */
#include "listening_process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

extern char** environ;

namespace engine_test {

bool Accepts(const std::string& host, int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) return false;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

ListeningProcess::ListeningProcess(const std::vector<std::string>& argv, const std::string& host, int port,
                                   std::chrono::milliseconds timeout) {
  if (argv.empty() || port <= 0) return;
  std::vector<std::string> args = argv;
  std::vector<char*> pointers;
  // posix_spawn wants writable pointers closed by a null one; they point into `args`, which must
  // not change afterwards.
  for (auto& arg : args) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  if (::posix_spawn(&pid_, args[0].c_str(), nullptr, nullptr, pointers.data(), environ) != 0) {
    pid_ = -1;
    return;
  }
  // Nothing tells when a server program starts listening but its port: it
  // is asked until it answers or the program has ended.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // waitpid has reaped the child, so its number may be reused and must not be signalled later.
      pid_ = -1;  // ended: configuration or port problem
      return;
    }
    if (Accepts(host, port)) {
      ready_ = true;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

ListeningProcess::~ListeningProcess() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // Waits without a limit, so the program has to end on SIGTERM.
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

}  // namespace engine_test
