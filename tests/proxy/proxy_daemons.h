// Real proxies from the distribution, started by the tests on 127.0.0.1 with
// their configuration, state and logs in a private folder, and stopped with
// their object: tinyproxy with Basic authentication, microsocks (SOCKS5) and
// squid inspecting TLS with a CA of its own. Run as root, each works as the
// unprivileged user "nobody".
#pragma once

#include <map>
#include <memory>
#include <string>

namespace engine_test {
class ListeningProcess;
}

namespace proxy_test {

// Whether the binary is installed; the proxies' tests skip without it.
bool Installed(const char* binary);

inline constexpr const char* kTinyproxy = "/usr/bin/tinyproxy";
inline constexpr const char* kMicrosocks = "/usr/bin/microsocks";
inline constexpr const char* kSquid = "/usr/sbin/squid";
inline constexpr const char* kSquidCertGenerator = "/usr/lib/squid/security_file_certgen";

// Gives `folder` and what it holds to the dropped user, who writes its logs,
// pid and state there (the folders above must let that user through).
void OpenToDaemon(const std::string& folder);

// An HTTP proxy that asks for Basic authentication as `user`:`password`.
class Tinyproxy {
 public:
  Tinyproxy(const std::string& folder, const std::string& user, const std::string& password);
  ~Tinyproxy();
  bool ok() const;
  int port() const { return port_; }
  // "http://127.0.0.1:PORT", without credentials.
  std::string Url() const;
  // Its log: one "Request (file descriptor N): GET http://..." line per
  // request it was asked to carry.
  std::string Log() const;

 private:
  std::string folder_;
  int port_ = 0;
  std::unique_ptr<engine_test::ListeningProcess> process_;
};

// A SOCKS5 proxy that resolves names itself, from a hosts file of its own
// (`names`: name -> address) that the rest of the test cannot see.
class Microsocks {
 public:
  Microsocks(const std::string& folder, const std::map<std::string, std::string>& names);
  ~Microsocks();
  bool ok() const;
  int port() const { return port_; }
  // What it printed: one line per connection it made, naming the target.
  std::string Log() const;

 private:
  std::string folder_;
  int port_ = 0;
  std::unique_ptr<engine_test::ListeningProcess> process_;
};

// squid inspecting TLS (ssl_bump): it ends the client's TLS with
// certificates it makes with its own CA, and opens its own TLS to the origin,
// which it verifies against `origin_ca`. While Tamper(true), a helper
// rewrites every request for a path ending in ".exe" to the same path with
// ".tampered" appended: the origin's other file is delivered in its place.
class SquidBump {
 public:
  SquidBump(const std::string& folder, const std::string& origin_ca);
  ~SquidBump();
  bool ok() const;
  int port() const { return port_; }
  std::string Url() const;
  // The PEM of its CA, which a client must trust.
  std::string CaCertificate() const;
  void Tamper(bool on);
  // The requests the helper rewrote, one address a line.
  std::string Rewritten() const;
  std::string AccessLog() const;
  // Its own log, for failure messages.
  std::string CacheLog() const;

 private:
  std::string folder_;
  int port_ = 0;
  std::unique_ptr<engine_test::ListeningProcess> process_;
};

}  // namespace proxy_test
