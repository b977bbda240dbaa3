#include "nginx_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "test_support.h"

extern char** environ;

namespace engine_test {

namespace {

bool Accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

}  // namespace

std::string NginxBinary() {
  for (const char* candidate : {"/usr/sbin/nginx", "/usr/local/sbin/nginx", "/usr/bin/nginx"}) {
    if (::access(candidate, X_OK) == 0) return candidate;
  }
  return {};
}

NginxServer::NginxServer(const std::string& prefix, const std::string& root, const std::string& cert,
                         const std::string& key)
    : prefix_(prefix), tls_(!cert.empty()) {
  const std::string binary = NginxBinary();
  port_ = testing_support::FreeLoopbackPort();
  if (binary.empty() || port_ == 0) return;
  ::mkdir(prefix_.c_str(), 0755);
  std::string conf =
      "daemon off;\nmaster_process off;\nworker_processes 1;\n"
      "pid " + prefix_ + "/nginx.pid;\n"
      "error_log " + prefix_ + "/error.log;\n"
      "events { worker_connections 128; }\n"
      "http {\n"
      // One line per request: its connection and whether that connection's
      // TLS session was resumed ("r") or made with a full handshake (".").
      "  log_format handshakes '$connection $ssl_session_reused';\n"
      "  access_log " + prefix_ + "/access.log handshakes;\n"
      "  client_body_temp_path " + prefix_ + "/body;\n"
      "  proxy_temp_path " + prefix_ + "/proxy;\n"
      "  fastcgi_temp_path " + prefix_ + "/fastcgi;\n"
      "  uwsgi_temp_path " + prefix_ + "/uwsgi;\n"
      "  scgi_temp_path " + prefix_ + "/scgi;\n"
      "  default_type application/octet-stream;\n"
      "  sendfile on;\n"
      "  server {\n"
      "    listen 127.0.0.1:" + std::to_string(port_) + (tls_ ? " ssl http2" : "") + ";\n";
  if (tls_) {
    // Sessions kept for resumption, as servers and CDNs do.
    conf += "    ssl_certificate " + cert + ";\n    ssl_certificate_key " + key + ";\n" +
            "    ssl_session_cache shared:TLS:1m;\n";
  }
  conf += "    root " + root + ";\n    location / { }\n  }\n}\n";
  const std::string conf_path = prefix_ + "/nginx.conf";
  testing_support::WriteFile(conf_path, conf);

  const std::string error_log = prefix_ + "/error.log";
  std::vector<std::string> args = {binary, "-p", prefix_ + "/", "-c", conf_path, "-e", error_log};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  if (::posix_spawn(&pid_, binary.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    pid_ = -1;
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;  // ended: configuration or port problem
      return;
    }
    if (Accepts(port_)) {
      ready_ = true;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

NginxServer::~NginxServer() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

std::string NginxServer::Url(const std::string& path) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

std::string NginxServer::ErrorLog() const { return testing_support::ReadFile(prefix_ + "/error.log"); }

std::map<std::string, bool> NginxServer::ConnectionsResumed() const {
  std::map<std::string, bool> connections;
  for (const std::string& line : testing_support::ReadLines(prefix_ + "/access.log")) {
    const auto blank = line.find(' ');
    if (blank == std::string::npos) continue;
    connections[line.substr(0, blank)] = line.substr(blank + 1) == "r";
  }
  return connections;
}

bool MakeTestCertificates(const std::string& folder) {
  const std::string f = "'" + folder + "'";
  const std::string script =
      "set -e; cd " + f + ";"
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.crt"
      " -days 2 -subj '/CN=Downloader Test CA' -addext 'basicConstraints=critical,CA:TRUE'"
      " -addext 'keyUsage=critical,keyCertSign,cRLSign' 2>/dev/null;"
      "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr"
      " -subj '/CN=127.0.0.1' 2>/dev/null;"
      "printf 'subjectAltName=IP:127.0.0.1\\nextendedKeyUsage=serverAuth\\n' > server.ext;"
      "openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 -extfile server.ext"
      " -out server.crt 2>/dev/null";
  return std::system(("sh -c \"" + script + "\"").c_str()) == 0;
}

}  // namespace engine_test
