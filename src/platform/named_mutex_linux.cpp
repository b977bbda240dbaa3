#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/local_socket_linux.h"
#include "platform/named_mutex.h"

namespace platform {

NamedMutex::NamedMutex(NamedMutex&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

NamedMutex& NamedMutex::operator=(NamedMutex&& other) noexcept {
  if (this != &other) {
    Release();
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

void NamedMutex::Release() {
  if (handle_ >= 0) close(handle_);
  handle_ = -1;
}

NamedMutex::Result NamedMutex::Create(std::string_view name) {
  Release();
  const auto address = local_socket::AbstractAddress("mutex", name);
  if (!address) return Result::kFailed;
  const int fd = local_socket::NewSocket();
  if (fd < 0) return Result::kFailed;
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address->addr), address->length) == 0) {
    // Listening lets a later process ask who holds the name.
    listen(fd, 4);
    handle_ = fd;
    return Result::kCreated;
  }
  const int bind_error = errno;
  close(fd);
  if (bind_error != EADDRINUSE) return Result::kFailed;
  // Abstract names carry no permissions: a name held by another user's
  // process is not this user's program running, and must not keep it from
  // starting.
  const int probe = local_socket::NewSocket();
  if (probe < 0) return Result::kFailed;
  Result result = Result::kFailed;
  if (connect(probe, reinterpret_cast<const sockaddr*>(&address->addr), address->length) == 0 &&
      local_socket::PeerIsSameUser(probe)) {
    result = Result::kAlreadyExists;
  }
  close(probe);
  return result;
}

}  // namespace platform
