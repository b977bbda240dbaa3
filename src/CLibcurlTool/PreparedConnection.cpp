/*
 * Starts a TCP connection early and lets libcurl take the socket over through its socket
 * callbacks. Open resolves the host and remembers the peer; Offer installs the callbacks on a
 * handle; during the transfer OpenSocket gives the descriptor away if the peer matches and the
 * connection stands, and SocketOptions reports it as connected. Withdraw belongs after the
 * transfer: until then the handle holds a raw pointer to the object, which must neither move nor
 * be destroyed.
 */
#include "CLibcurlTool/PreparedConnection.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/transfer_proxy.h"

namespace {

// Host and port of an http(s) address; false for anything else.
bool HostAndPortOf(const std::string& url, std::string& host, std::string& port) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
  auto part = [&](CURLUPart which, unsigned flags) {
    char* text = nullptr;
    std::string value;
    if (curl_url_get(parsed.get(), which, &text, flags) == CURLUE_OK && text != nullptr) value = text;
    curl_free(text);
    return value;
  };
  const std::string scheme = part(CURLUPART_SCHEME, 0);
  if (scheme != "http" && scheme != "https") return false;
  host = part(CURLUPART_HOST, 0);
  port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  // libcurl returns an IPv6 literal in brackets, which getaddrinfo does not accept: "[::1]"
  // becomes "::1".
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return !host.empty() && !port.empty();
}

// Whether a connection begun without waiting has been established.
bool Established(int fd) {
  // The zero timeout makes this a look, not a wait: poll returns 0 while the handshake is pending.
  // A failed connection can also count as writable, so the error flags and SO_ERROR are needed to
  // tell it from a working one.
  pollfd watch{fd, POLLOUT, 0};
  int error = 0;
  socklen_t size = sizeof(error);
  return poll(&watch, 1, 0) == 1 && (watch.revents & (POLLERR | POLLHUP)) == 0 &&
         getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

}  // namespace

PreparedConnection::~PreparedConnection() { Close(); }

PreparedConnection::PreparedConnection(PreparedConnection&& other) noexcept { *this = std::move(other); }

PreparedConnection& PreparedConnection::operator=(PreparedConnection&& other) noexcept {
  if (this != &other) {
    // A descriptor already held here is closed first; the exchange then leaves the source with -1,
    // so its destructor closes nothing.
    Close();
    fd_ = std::exchange(other.fd_, -1);
    handed_ = std::exchange(other.handed_, CURL_SOCKET_BAD);
    peer_ = other.peer_;
  }
  return *this;
}

void PreparedConnection::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

PreparedConnection PreparedConnection::Open(const std::string& url) {
  PreparedConnection prepared;
  std::string host, port;
  if (!platform::TransferProxyFor(url).address.empty() || !HostAndPortOf(url, host, port)) return prepared;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return prepared;
  const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> addresses(found, &freeaddrinfo);
  // The first address is the one a request tries first as well.
  if (found->ai_addrlen > sizeof(prepared.peer_)) return prepared;
  const int fd = socket(found->ai_family, found->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, found->ai_protocol);
  if (fd < 0) return prepared;
  prepared.fd_ = fd;
  // EINPROGRESS is the normal result on a non-blocking socket; whether the handshake succeeded is
  // looked at later, in OpenSocket.
  if (connect(fd, found->ai_addr, found->ai_addrlen) != 0 && errno != EINPROGRESS) {
    prepared.Close();
    return prepared;
  }
  std::memcpy(&prepared.peer_, found->ai_addr, found->ai_addrlen);
  return prepared;
}

// Compares the fields that identify the peer rather than the raw bytes of the structures, which
// also hold padding. An IPv6 address must match in scope as well.
bool PreparedConnection::SamePeer(const curl_sockaddr& address) const {
  if (address.socktype != SOCK_STREAM || address.family != peer_.ss_family) return false;
  if (address.family == AF_INET && address.addrlen >= sizeof(sockaddr_in)) {
    const auto& mine = reinterpret_cast<const sockaddr_in&>(peer_);
    const auto& theirs = reinterpret_cast<const sockaddr_in&>(address.addr);
    return mine.sin_port == theirs.sin_port && mine.sin_addr.s_addr == theirs.sin_addr.s_addr;
  }
  if (address.family == AF_INET6 && address.addrlen >= sizeof(sockaddr_in6)) {
    const auto& mine = reinterpret_cast<const sockaddr_in6&>(peer_);
    const auto& theirs = reinterpret_cast<const sockaddr_in6&>(address.addr);
    return mine.sin6_port == theirs.sin6_port && mine.sin6_scope_id == theirs.sin6_scope_id &&
           std::memcmp(&mine.sin6_addr, &theirs.sin6_addr, sizeof(in6_addr)) == 0;
  }
  return false;
}

curl_socket_t PreparedConnection::OpenSocket(void* self, curlsocktype purpose, curl_sockaddr* address) {
  auto* prepared = static_cast<PreparedConnection*>(self);
  // A connection still being set up is left alone: the request makes its
  // own rather than wait for a handshake that may be lost.
  if (purpose == CURLSOCKTYPE_IPCXN && prepared->fd_ >= 0 && prepared->SamePeer(*address) &&
      Established(prepared->fd_)) {
    // Ownership passes here: with fd_ at -1, Close can no longer touch the descriptor and a
    // further call makes a fresh socket, while handed_ keeps the number for SocketOptions.
    prepared->handed_ = std::exchange(prepared->fd_, -1);
    return prepared->handed_;
  }
  const int fd = socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  return fd < 0 ? CURL_SOCKET_BAD : fd;
}

int PreparedConnection::SocketOptions(void* self, curl_socket_t socket, curlsocktype) {
  const auto* prepared = static_cast<PreparedConnection*>(self);
  // Without the already-connected answer libcurl would call connect on the socket again; other
  // sockets get the ordinary answer and are connected by libcurl.
  return socket == prepared->handed_ ? CURL_SOCKOPT_ALREADY_CONNECTED : CURL_SOCKOPT_OK;
}

void PreparedConnection::Offer(CURL* handle) {
  curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, &PreparedConnection::OpenSocket);
  curl_easy_setopt(handle, CURLOPT_OPENSOCKETDATA, this);
  curl_easy_setopt(handle, CURLOPT_SOCKOPTFUNCTION, &PreparedConnection::SocketOptions);
  curl_easy_setopt(handle, CURLOPT_SOCKOPTDATA, this);
}

void PreparedConnection::Withdraw(CURL* handle) {
  curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, nullptr);
  curl_easy_setopt(handle, CURLOPT_OPENSOCKETDATA, nullptr);
  curl_easy_setopt(handle, CURLOPT_SOCKOPTFUNCTION, nullptr);
  curl_easy_setopt(handle, CURLOPT_SOCKOPTDATA, nullptr);
  // The descriptor in handed_ belongs to libcurl, so it is only forgotten; Close acts on fd_,
  // which is still set only if no transfer took it.
  handed_ = CURL_SOCKET_BAD;
  Close();
}
