#include "proxy_daemons.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "listening_process.h"
#include "test_support.h"

namespace proxy_test {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLoopback = "127.0.0.1";
constexpr const char* kDaemonUser = "nobody";

bool RunningAsRoot() { return ::geteuid() == 0; }

// The group the dropped user works in.
std::string DaemonGroup() {
  const passwd* user = ::getpwnam(kDaemonUser);
  const group* own = user != nullptr ? ::getgrgid(user->pw_gid) : nullptr;
  return own != nullptr ? own->gr_name : "nogroup";
}

bool Shell(const std::string& script) { return std::system(("sh -c '" + script + "'").c_str()) == 0; }

}  // namespace

bool Installed(const char* binary) { return ::access(binary, X_OK) == 0; }

void OpenToDaemon(const std::string& folder) {
  if (!RunningAsRoot()) return;
  const passwd* user = ::getpwnam(kDaemonUser);
  if (user == nullptr) return;
  ::chown(folder.c_str(), user->pw_uid, user->pw_gid);
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    ::lchown(entry.path().c_str(), user->pw_uid, user->pw_gid);
  }
}

Tinyproxy::Tinyproxy(const std::string& folder, const std::string& user, const std::string& password)
    : folder_(folder), port_(testing_support::FreeLoopbackPort()) {
  fs::create_directories(folder_);
  std::string conf = "Port " + std::to_string(port_) + "\nListen " + kLoopback +
                     "\nTimeout 30\nMaxClients 64\nLogLevel Connect\n"
                     "LogFile \"" + folder_ + "/tinyproxy.log\"\nPidFile \"" + folder_ + "/tinyproxy.pid\"\n"
                     "BasicAuth " + user + " " + password + "\n";
  if (RunningAsRoot()) conf += std::string("User ") + kDaemonUser + "\nGroup " + DaemonGroup() + "\n";
  testing_support::WriteFile(folder_ + "/tinyproxy.conf", conf);
  OpenToDaemon(folder_);
  process_ = std::make_unique<engine_test::ListeningProcess>(
      std::vector<std::string>{kTinyproxy, "-d", "-c", folder_ + "/tinyproxy.conf"}, kLoopback, port_);
}

Tinyproxy::~Tinyproxy() = default;
bool Tinyproxy::ok() const { return process_ && process_->ok(); }
std::string Tinyproxy::Url() const { return std::string("http://") + kLoopback + ":" + std::to_string(port_); }
std::string Tinyproxy::Log() const { return testing_support::ReadFile(folder_ + "/tinyproxy.log"); }

Microsocks::Microsocks(const std::string& folder, const std::map<std::string, std::string>& names)
    : folder_(folder), port_(testing_support::FreeLoopbackPort()) {
  fs::create_directories(folder_);
  std::string hosts = "127.0.0.1 localhost\n";
  for (const auto& [name, address] : names) hosts += address + " " + name + "\n";
  testing_support::WriteFile(folder_ + "/hosts", hosts);
  ::chmod((folder_ + "/hosts").c_str(), 0644);
  OpenToDaemon(folder_);
  // Its own hosts file is bound over /etc/hosts in a mount namespace of its
  // own (as root, then working as the unprivileged user; otherwise in a user
  // namespace of the test's user): the names resolve for the proxy only.
  const std::string start =
      std::string("mount --bind \"$0\" /etc/hosts || exit 1; ") +
      (RunningAsRoot() ? std::string("exec setpriv --reuid=") + kDaemonUser + " --regid=" + DaemonGroup() +
                             " --clear-groups \"$1\" -i \"$2\" -p \"$3\" >\"$4\" 2>&1"
                       : "exec \"$1\" -i \"$2\" -p \"$3\" >\"$4\" 2>&1");
  std::vector<std::string> argv = {"/usr/bin/unshare"};
  if (!RunningAsRoot()) argv.insert(argv.end(), {"--user", "--map-root-user"});
  argv.insert(argv.end(), {"--mount", "--propagation", "private", "/bin/sh", "-c", start, folder_ + "/hosts",
                           kMicrosocks, kLoopback, std::to_string(port_), folder_ + "/microsocks.log"});
  process_ = std::make_unique<engine_test::ListeningProcess>(argv, kLoopback, port_);
}

Microsocks::~Microsocks() = default;
bool Microsocks::ok() const { return process_ && process_->ok(); }
std::string Microsocks::Log() const { return testing_support::ReadFile(folder_ + "/microsocks.log"); }

SquidBump::SquidBump(const std::string& folder, const std::string& origin_ca)
    : folder_(folder), port_(testing_support::FreeLoopbackPort()) {
  fs::create_directories(folder_);
  const std::string f = folder_;
  // Its CA, the certificate and key in one file as squid reads them.
  if (!Shell("set -e; cd \"" + f + "\";"
             "openssl req -x509 -newkey rsa:2048 -nodes -keyout bump.key -out bump.crt -days 2"
             " -subj \"/CN=Inspecting Proxy Test CA\" -addext \"basicConstraints=critical,CA:TRUE\""
             " -addext \"keyUsage=critical,keyCertSign,cRLSign\" 2>/dev/null;"
             "cat bump.crt bump.key > bump.pem; chmod 0644 bump.crt; chmod 0600 bump.pem;"
             "cp \"" + origin_ca + "\" origin-ca.crt; chmod 0644 origin-ca.crt;"
             "\"" + kSquidCertGenerator + "\" -c -s \"" + f + "/ssl_db\" -M 4MB >/dev/null")) {
    return;
  }
  testing_support::WriteFile(
      folder_ + "/rewrite.sh",
      "#!/bin/sh\n"
      "# Rewrites a package's address while the flag file is there.\n"
      "while read -r url rest; do\n"
      "  if [ -e \"" + f + "/tamper\" ]; then\n"
      "    case \"$url\" in\n"
      "      *.exe) echo \"$url\" >> \"" + f + "/rewritten\"; echo \"OK rewrite-url=\\\"$url.tampered\\\"\"; continue;;\n"
      "    esac\n"
      "  fi\n"
      "  echo ERR\n"
      "done\n");
  ::chmod((folder_ + "/rewrite.sh").c_str(), 0755);
  std::string conf =
      "http_port " + std::string(kLoopback) + ":" + std::to_string(port_) +
      " ssl-bump tls-cert=" + f + "/bump.pem generate-host-certificates=on dynamic_cert_mem_cache_size=4MB\n"
      "sslcrtd_program " + kSquidCertGenerator + " -s " + f + "/ssl_db -M 4MB\n"
      "sslcrtd_children 2 startup=1 idle=1\n"
      "acl step1 at_step SslBump1\n"
      "ssl_bump peek step1\n"
      "ssl_bump bump all\n"
      "tls_outgoing_options cafile=" + f + "/origin-ca.crt\n"
      "url_rewrite_program " + f + "/rewrite.sh\n"
      "url_rewrite_children 1 startup=1 idle=1 concurrency=0\n"
      "http_access allow localhost\n"
      "http_access deny all\n"
      "cache deny all\n"
      "visible_hostname inspecting-proxy.test\n"
      "pid_filename " + f + "/squid.pid\n"
      "cache_log " + f + "/cache.log\n"
      "access_log stdio:" + f + "/access.log\n"
      "coredump_dir " + f + "\n"
      "netdb_filename none\n"
      "pinger_enable off\n"
      "shutdown_lifetime 0 seconds\n";
  if (RunningAsRoot()) {
    conf += std::string("cache_effective_user ") + kDaemonUser + "\ncache_effective_group " + DaemonGroup() + "\n";
  }
  testing_support::WriteFile(folder_ + "/squid.conf", conf);
  OpenToDaemon(folder_);
  process_ = std::make_unique<engine_test::ListeningProcess>(
      std::vector<std::string>{kSquid, "-N", "-f", folder_ + "/squid.conf"}, kLoopback, port_,
      std::chrono::seconds(30));
}

SquidBump::~SquidBump() = default;
bool SquidBump::ok() const { return process_ && process_->ok(); }
std::string SquidBump::Url() const { return std::string("http://") + kLoopback + ":" + std::to_string(port_); }
std::string SquidBump::CaCertificate() const { return testing_support::ReadFile(folder_ + "/bump.crt"); }
std::string SquidBump::Rewritten() const { return testing_support::ReadFile(folder_ + "/rewritten"); }
std::string SquidBump::AccessLog() const { return testing_support::ReadFile(folder_ + "/access.log"); }
std::string SquidBump::CacheLog() const { return testing_support::ReadFile(folder_ + "/cache.log"); }

void SquidBump::Tamper(bool on) {
  const std::string flag = folder_ + "/tamper";
  if (on) {
    testing_support::WriteFile(flag, "");
    ::chmod(flag.c_str(), 0644);
  } else {
    ::unlink(flag.c_str());
  }
}

}  // namespace proxy_test
