/*
 * Writes an nginx configuration under the prefix folder and hands the command line to a
 * ListeningProcess, which stands for the running server from then on. Having no binary or no port
 * leaves that process unset, so a test asks ok() before it uses a Url(). The log readers open
 * files in the same prefix folder, so they depend on the paths written into the configuration. The
 * certificates come from a separate helper that has to run before an HTTPS server is built.
 */
#include "nginx_server.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "listening_process.h"
#include "test_support.h"

namespace engine_test {

std::string NginxBinary() {
  for (const char* candidate : {"/usr/sbin/nginx", "/usr/local/sbin/nginx", "/usr/bin/nginx"}) {
    if (::access(candidate, X_OK) == 0) return candidate;
  }
  return {};
}

NginxServer::NginxServer(const std::string& prefix, const std::string& root, const std::string& cert,
                         const std::string& key, const std::string& host)
    : prefix_(prefix), host_(host), tls_(!cert.empty()) {
  const std::string binary = NginxBinary();
  port_ = testing_support::FreeLoopbackPort();
  // Leaves process_ null, which ok() reports as false; nothing has been written to disk yet.
  if (binary.empty() || port_ == 0) return;
  ::mkdir(prefix_.c_str(), 0755);
  // With daemon and master_process off, nginx stays in the foreground as one process, so the
  // process started below is the server itself.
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
      "    listen " + host_ + ":" + std::to_string(port_) + (tls_ ? " ssl http2" : "") + ";\n";
  if (tls_) {
    // Sessions kept for resumption, as servers and CDNs do.
    conf += "    ssl_certificate " + cert + ";\n    ssl_certificate_key " + key + ";\n" +
            "    ssl_session_cache shared:TLS:1m;\n";
  }
  conf += "    root " + root + ";\n    location / { }\n  }\n}\n";
  const std::string conf_path = prefix_ + "/nginx.conf";
  testing_support::WriteFile(conf_path, conf);

  const std::string error_log = prefix_ + "/error.log";
  process_ = std::make_unique<ListeningProcess>(
      std::vector<std::string>{binary, "-p", prefix_ + "/", "-c", conf_path, "-e", error_log}, host_, port_);
}

// Defined here because the header only declares ListeningProcess, and unique_ptr needs the
// complete type to delete it.
NginxServer::~NginxServer() = default;

bool NginxServer::ok() const { return process_ && process_->ok(); }

std::string NginxServer::Url(const std::string& path) const {
  return std::string(tls_ ? "https" : "http") + "://" + host_ + ":" + std::to_string(port_) + path;
}

std::string NginxServer::ErrorLog() const { return testing_support::ReadFile(prefix_ + "/error.log"); }

std::map<std::string, bool> NginxServer::ConnectionsResumed() const {
  std::map<std::string, bool> connections;
  for (const std::string& line : testing_support::ReadLines(prefix_ + "/access.log")) {
    const auto blank = line.find(' ');
    if (blank == std::string::npos) continue;
    // A line "12 r" gives {"12", true} and "13 ." gives {"13", false}. Several requests on one
    // connection share its number, so they fold into one entry.
    connections[line.substr(0, blank)] = line.substr(blank + 1) == "r";
  }
  return connections;
}

bool MakeTestCertificates(const std::string& folder) {
  const std::string f = "'" + folder + "'";
  // set -e ends the script at the first failing command, and its status decides the result. The CA
  // is made first because its key signs the server's request.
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
