// A TCP connection opened ahead of a download thread's first segment request,
// while the package's length is still being asked for, so that the request
// does not pay a handshake round trip of its own.
//
// libcurl never reuses a connection it opened without a request, so the
// connection is opened here, and libcurl is handed it when the first request
// asks for a socket to the same peer. TLS is still negotiated by that request. Only direct connections are prepared: with a proxy
// for the address (platform/transfer_proxy.h) nothing is opened, and a request to another peer (a redirect)
// gets a socket of its own as always.
#pragma once

#include <curl/curl.h>
#include <sys/socket.h>

#include <string>

class PreparedConnection {
 public:
  PreparedConnection() = default;
  ~PreparedConnection();
  PreparedConnection(PreparedConnection&& other) noexcept;
  PreparedConnection& operator=(PreparedConnection&& other) noexcept;
  PreparedConnection(const PreparedConnection&) = delete;
  PreparedConnection& operator=(const PreparedConnection&) = delete;

  // Begins a connection to the host and port of an http(s) `url` without
  // waiting for it; an empty object when the address is unusable, a proxy is
  // configured or the connection fails at once.
  static PreparedConnection Open(const std::string& url);

  bool ready() const { return fd_ >= 0; }

  // Offers the socket, once established, to the next transfer of `handle`.
  void Offer(CURL* handle);
  // Ends the offer; a socket the transfer did not take is closed.
  void Withdraw(CURL* handle);

 private:
  static curl_socket_t OpenSocket(void* self, curlsocktype purpose, curl_sockaddr* address);
  static int SocketOptions(void* self, curl_socket_t socket, curlsocktype purpose);
  bool SamePeer(const curl_sockaddr& address) const;
  void Close();

  int fd_ = -1;
  curl_socket_t handed_ = CURL_SOCKET_BAD;  // given to libcurl, which closes it
  sockaddr_storage peer_{};
};
