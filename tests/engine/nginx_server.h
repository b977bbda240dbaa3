// A real nginx on the loopback for the engine's tests: started with its own
// prefix, configuration and error log, on a free port, over HTTP or HTTPS.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>

namespace engine_test {

class ListeningProcess;

// The nginx binary, or empty when it is not installed.
std::string NginxBinary();

class NginxServer {
 public:
  // Serves the files of `root`. With a certificate and key it speaks HTTPS.
  // It listens on `host`, a loopback address.
  NginxServer(const std::string& prefix, const std::string& root, const std::string& cert = "",
              const std::string& key = "", const std::string& host = "127.0.0.1");
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  bool ok() const;
  int port() const { return port_; }
  std::string Url(const std::string& path) const;
  // The error log, for failure messages.
  std::string ErrorLog() const;
  // Each connection that carried a request (nginx's connection number), and
  // whether its TLS session was resumed rather than made by a full
  // handshake. The log is written when a request ends.
  std::map<std::string, bool> ConnectionsResumed() const;

 private:
  std::string prefix_;
  std::string host_;
  bool tls_ = false;
  int port_ = 0;
  std::unique_ptr<ListeningProcess> process_;
};

// A test CA and a server certificate for 127.0.0.1 signed by it, made with
// the openssl tool in `folder`: ca.crt, server.crt, server.key. False when
// the tool failed.
bool MakeTestCertificates(const std::string& folder);

}  // namespace engine_test
