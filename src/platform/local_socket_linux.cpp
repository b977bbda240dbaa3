#include "platform/local_socket_linux.h"

#include <unistd.h>

#include <cstring>
#include <string>

namespace platform::local_socket {

std::optional<Address> AbstractAddress(std::string_view kind, std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return std::nullopt;
  // The user id is part of the name, so that users of one machine (each with
  // their own desktop) never exclude each other.
  const std::string text = "downloader/" + std::string(kind) + "/" + std::to_string(getuid()) + "/" +
                           std::string(name);
  Address a;
  a.addr.sun_family = AF_UNIX;
  // sun_path[0] stays 0: the abstract namespace.
  if (text.size() + 1 > sizeof a.addr.sun_path) return std::nullopt;
  std::memcpy(a.addr.sun_path + 1, text.data(), text.size());
  a.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + text.size());
  return a;
}

int NewSocket() { return socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0); }

bool PeerIsSameUser(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == getuid();
}

}  // namespace platform::local_socket
