// Names in the abstract Unix-socket namespace for objects shared between the
// processes of one user. Such names have no file permissions, so whoever
// meets the other side checks that it runs as the same user.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <optional>
#include <string_view>

namespace platform::local_socket {

struct Address {
  sockaddr_un addr{};
  socklen_t length = 0;
};

// The address of `name` for the current user; empty when the name is empty
// or does not fit.
std::optional<Address> AbstractAddress(std::string_view kind, std::string_view name);

// A new close-on-exec stream socket, or -1.
int NewSocket();

// True when the process on the other side of a connected socket runs as the
// current user.
bool PeerIsSameUser(int fd);

}  // namespace platform::local_socket
