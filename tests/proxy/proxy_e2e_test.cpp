// The whole downloader (its unattended mode) behind real proxies started on
// this machine's loopback: tinyproxy asking for a password, given from the
// settings file, the environment or the desktop's settings, and refusing
// missing or wrong ones; microsocks resolving a name only it knows; no_proxy
// passing a proxy by; squid inspecting TLS with a CA of its own, trusted
// through the system store the downloader reads, and a package that squid
// changes on the way still refused by its signature.
#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "e2e_support.h"
#include "engine_test_support.h"
#include "nginx_server.h"
#include "proxy_daemons.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using namespace e2e::unattended_status;

constexpr const char* kUser = "alice";
constexpr const char* kPassword = "Pr0xy-pass";
// The package's own address, apart from the services' 127.0.0.1, so that
// no_proxy can tell them apart.
constexpr const char* kPackageHost = "127.0.0.2";

// One unattended run of the real downloader with the package served by
// nginx; the proxies belong to the suites below.
class ProxiedRun {
 public:
  ProxiedRun() {
    // No display of any kind, and no proxy of the machine's environment.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                             "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY", "SSL_CERT_FILE", "SSL_CERT_DIR"}) {
      run.extra_env[name] = "";
    }
    run.extra_env["GSETTINGS_BACKEND"] = "memory";
  }

  // Serves `content` at the package's path (and `tampered`, when given, at
  // that path with ".tampered" appended) with nginx on `host`, over TLS with
  // `certs` (ca.crt, server.crt, server.key) when given, and points the
  // update service at it, naming the host `url_host` when given. The MD5 is
  // that of `md5_of`.
  ::testing::AssertionResult Serve(const std::string& host, const std::string& certs = "",
                                   const std::string& url_host = "", const std::string& tampered = "") {
    const e2e::DemoPackage& demo = e2e::SignedDemoPackage();
    const std::string www = run.root() + "/www";
    fs::create_directories(www + "/downloads/extra");
    testing_support::WriteFile(www + e2e::Installation::kPackagePath, demo.content);
    std::string md5 = demo.md5;
    if (!tampered.empty()) {
      testing_support::WriteFile(www + e2e::Installation::kPackagePath + std::string(".tampered"), tampered);
      // The MD5 the service gives matches the tampered bytes: only the
      // signature can tell.
      md5 = engine_test::Md5Of(tampered);
    }
    nginx_ = std::make_unique<engine_test::NginxServer>(
        run.root() + "/nginx", www, certs.empty() ? "" : certs + "/server.crt",
        certs.empty() ? "" : certs + "/server.key", host);
    if (!nginx_->ok()) return ::testing::AssertionFailure() << "nginx: " << nginx_->ErrorLog();
    package_url = std::string(certs.empty() ? "http" : "https") + "://" + (url_host.empty() ? host : url_host) +
                  ":" + std::to_string(nginx_->port()) + e2e::Installation::kPackagePath;
    run.services().SetDownloaderBlock(e2e::DownloaderBlockFor(package_url, md5, demo.content.size()));
    return ::testing::AssertionSuccess();
  }

  void AddSettings(const std::string& lines) {
    std::ofstream(run.root() + "/downloader.conf", std::ios::app) << lines;
  }

  // The run to its end: its exit status, and how long it took.
  std::optional<int> RunUnattended() {
    const auto started = std::chrono::steady_clock::now();
    auto app = run.Start({"--unattended"});
    const std::optional<int> status = app->WaitForExit(150s);
    took = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
    return status;
  }

  std::string Output() const { return testing_support::ReadFile(run.output_file()); }
  std::string Log() const { return run.LogFile().empty() ? "" : testing_support::ReadFile(run.LogFile()); }
  std::string Both() const { return "output:\n" + Output() + "\nlog:\n" + Log(); }

  e2e::Installation run;
  std::string package_url;
  std::chrono::seconds took{0};

 private:
  std::unique_ptr<engine_test::NginxServer> nginx_;
};

// What a proxy's log gained since `before`.
std::string Since(const std::string& log, size_t before) { return before < log.size() ? log.substr(before) : ""; }

// A folder for the suite's proxy that the unprivileged user may enter.
std::unique_ptr<testing_support::TempDir> OpenTempDir() {
  auto dir = std::make_unique<testing_support::TempDir>();
  ::chmod(dir->path().c_str(), 0755);
  return dir;
}

class BasicAuthProxyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!proxy_test::Installed(proxy_test::kTinyproxy) || engine_test::NginxBinary().empty()) return;
    dir_ = OpenTempDir();
    proxy_ = std::make_unique<proxy_test::Tinyproxy>(dir_->path() + "/tinyproxy", kUser, kPassword);
  }
  static void TearDownTestSuite() {
    proxy_.reset();
    dir_.reset();
  }
  void SetUp() override {
    if (!proxy_) GTEST_SKIP() << "tinyproxy or nginx is not installed";
    ASSERT_TRUE(proxy_->ok()) << proxy_->Log();
  }
  // The proxy's address with credentials, as the environment gives it.
  static std::string WithCredentials(const std::string& password) {
    return "http://" + std::string(kUser) + ":" + password + "@127.0.0.1:" + std::to_string(proxy_->port());
  }

  static std::unique_ptr<testing_support::TempDir> dir_;
  static std::unique_ptr<proxy_test::Tinyproxy> proxy_;
};
std::unique_ptr<testing_support::TempDir> BasicAuthProxyTest::dir_;
std::unique_ptr<proxy_test::Tinyproxy> BasicAuthProxyTest::proxy_;

// The desktop's manual proxy with a user and password, in GSettings' key
// file the run's own settings backend reads.
void WriteDesktopProxy(ProxiedRun& r, int port) {
  const std::string folder = r.run.home() + "/.config/glib-2.0/settings";
  fs::create_directories(folder);
  testing_support::WriteFile(folder + "/keyfile",
                             "[system/proxy]\nmode='manual'\nignore-hosts=@as []\n"
                             "[system/proxy/http]\nhost='127.0.0.1'\nport=" + std::to_string(port) +
                                 "\nuse-authentication=true\nauthentication-user='" + kUser +
                                 "'\nauthentication-password='" + kPassword + "'\n");
  for (const std::string& f : {r.run.home() + "/.config", r.run.home() + "/.config/glib-2.0", folder}) {
    ::chmod(f.c_str(), 0755);
  }
  r.run.extra_env["GSETTINGS_BACKEND"] = "keyfile";
}

TEST_F(BasicAuthProxyTest, TheRightPasswordFromEachSourceDownloadsThroughTheProxy) {
  const struct {
    const char* source;
    std::function<void(ProxiedRun&)> configure;
  } cases[] = {
      {"settings file",
       [](ProxiedRun& r) {
         r.AddSettings(proxy_->Url().insert(0, "proxy = ") + "\nproxy_user = " + kUser +
                       "\nproxy_password = " + kPassword + "\n");
       }},
      {"environment", [](ProxiedRun& r) { r.run.extra_env["http_proxy"] = WithCredentials(kPassword); }},
      {"desktop settings", [](ProxiedRun& r) { WriteDesktopProxy(r, proxy_->port()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    ProxiedRun r;
    ASSERT_TRUE(r.Serve(kPackageHost));
    c.configure(r);
    const size_t before = proxy_->Log().size();
    const std::optional<int> status = r.RunUnattended();
    ASSERT_TRUE(status) << r.Both();
    EXPECT_EQ(*status, kInstalled) << r.Both() << Since(proxy_->Log(), before);
    EXPECT_TRUE(fs::exists(r.run.install_dir() + "/VeltraVideoConverter.exe"));
    // The package's length and its segments came through the proxy.
    const std::string carried = Since(proxy_->Log(), before);
    EXPECT_NE(carried.find("GET " + r.package_url), std::string::npos) << carried;
    EXPECT_EQ(r.Both().find(kPassword), std::string::npos) << r.Both();
  }
}

// A proxy refusing the request (407, or 401 to wrong credentials) ends the attempt within seconds as a
// failed download, and the log names the proxy, never the password. The
// services are reached directly (no_proxy): only the package meets the
// refusal.
TEST_F(BasicAuthProxyTest, AMissingOrWrongPasswordEndsAsAFailedDownloadNamingTheProxy) {
  const std::string port = std::to_string(proxy_->port());
  const struct {
    const char* name;
    std::function<void(ProxiedRun&)> configure;
    std::string logged;
  } cases[] = {
      {"no credentials (settings file)",
       [](ProxiedRun& r) { r.AddSettings("proxy = " + proxy_->Url() + "\nno_proxy = 127.0.0.1\n"); },
       " [Error]: The proxy http://127.0.0.1:" + port + " (settings file, no credentials) refused the request: 407 Proxy Authentication Required"},
      {"wrong password (environment)",
       [](ProxiedRun& r) {
         r.run.extra_env["http_proxy"] = WithCredentials("wrong-Pr0xy-pass");
         r.run.extra_env["no_proxy"] = "127.0.0.1";
       },
       // tinyproxy answers wrong credentials with 401.
       " [Error]: The proxy http://***@127.0.0.1:" + port + " (environment, credentials given) refused the request: 401"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProxiedRun r;
    ASSERT_TRUE(r.Serve(kPackageHost));
    c.configure(r);
    const std::optional<int> status = r.RunUnattended();
    ASSERT_TRUE(status) << r.Both();
    EXPECT_EQ(*status, kDownloadFailed) << r.Both();
    EXPECT_LT(r.took.count(), 30) << "a refusal must not be retried for long";
    EXPECT_NE(r.Log().find(c.logged), std::string::npos) << r.Log();
    EXPECT_NE(r.Output().find("downloader: ended: download failed (exit status 11)"), std::string::npos) << r.Output();
    EXPECT_EQ(r.Both().find("Pr0xy-pass"), std::string::npos) << r.Both();
    EXPECT_FALSE(fs::exists(r.run.install_dir() + "/VeltraVideoConverter.exe"));
  }
}

// An address no_proxy names is reached directly: the proxy carries the
// services' requests but never sees the package's address.
TEST_F(BasicAuthProxyTest, AnAddressInNoProxyBypassesTheProxy) {
  ProxiedRun r;
  ASSERT_TRUE(r.Serve(kPackageHost));
  r.run.extra_env["http_proxy"] = WithCredentials(kPassword);
  r.run.extra_env["no_proxy"] = kPackageHost;
  const size_t before = proxy_->Log().size();
  const std::optional<int> status = r.RunUnattended();
  ASSERT_TRUE(status) << r.Both();
  EXPECT_EQ(*status, kInstalled) << r.Both();
  const std::string carried = Since(proxy_->Log(), before);
  EXPECT_NE(carried.find("GET http://127.0.0.1:"), std::string::npos) << carried;
  EXPECT_EQ(carried.find(kPackageHost), std::string::npos) << carried;
}

class SocksProxyTest : public ::testing::Test {
 protected:
  static constexpr const char* kName = "package.proxied.test";
  static void SetUpTestSuite() {
    if (!proxy_test::Installed(proxy_test::kMicrosocks) || engine_test::NginxBinary().empty()) return;
    dir_ = OpenTempDir();
    proxy_ = std::make_unique<proxy_test::Microsocks>(dir_->path() + "/microsocks",
                                                      std::map<std::string, std::string>{{kName, kPackageHost}});
  }
  static void TearDownTestSuite() {
    proxy_.reset();
    dir_.reset();
  }
  void SetUp() override {
    if (!proxy_) GTEST_SKIP() << "microsocks or nginx is not installed";
    ASSERT_TRUE(proxy_->ok()) << proxy_->Log();
  }
  static std::unique_ptr<testing_support::TempDir> dir_;
  static std::unique_ptr<proxy_test::Microsocks> proxy_;
};
std::unique_ptr<testing_support::TempDir> SocksProxyTest::dir_;
std::unique_ptr<proxy_test::Microsocks> SocksProxyTest::proxy_;

// The package's host name is known to the SOCKS proxy only: the download
// works because the name is handed to the proxy (socks5h), not resolved here.
TEST_F(SocksProxyTest, AHostNameOnlyTheProxyKnowsIsResolvedByTheProxy) {
  addrinfo* found = nullptr;
  const int resolved = ::getaddrinfo(kName, nullptr, nullptr, &found);
  if (found != nullptr) ::freeaddrinfo(found);
  ASSERT_NE(resolved, 0) << "the test's own resolver must not know " << kName;

  ProxiedRun r;
  ASSERT_TRUE(r.Serve(kPackageHost, "", kName));
  r.AddSettings("proxy = socks5h://127.0.0.1:" + std::to_string(proxy_->port()) + "\nno_proxy = 127.0.0.1\n");
  const std::optional<int> status = r.RunUnattended();
  ASSERT_TRUE(status) << r.Both();
  EXPECT_EQ(*status, kInstalled) << r.Both() << proxy_->Log();
  EXPECT_TRUE(fs::exists(r.run.install_dir() + "/VeltraVideoConverter.exe"));
}

class InspectingProxyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!proxy_test::Installed(proxy_test::kSquid) || !proxy_test::Installed(proxy_test::kSquidCertGenerator) ||
        engine_test::NginxBinary().empty()) {
      return;
    }
    dir_ = OpenTempDir();
    certs_ = dir_->path() + "/origin";
    fs::create_directories(certs_);
    ::chmod(certs_.c_str(), 0755);
    if (!engine_test::MakeTestCertificates(certs_)) return;
    proxy_ = std::make_unique<proxy_test::SquidBump>(dir_->path() + "/squid", certs_ + "/ca.crt");
  }
  static void TearDownTestSuite() {
    proxy_.reset();
    dir_.reset();
  }
  void SetUp() override {
    if (!proxy_) GTEST_SKIP() << "squid (with its TLS certificate generator) or nginx is not installed";
    ASSERT_TRUE(proxy_->ok()) << proxy_->CacheLog();
  }
  void TearDown() override {
    if (proxy_) proxy_->Tamper(false);
  }
  // The run's "system store": only the inspecting proxy's CA (or nothing),
  // in a bundle and an otherwise empty folder of its own (the machine's /etc/ssl is
  // never read nor changed).
  void TrustTheProxy(ProxiedRun& r, bool with_its_ca = true) {
    const std::string store = r.run.root() + "/system-ca";
    fs::create_directories(store + "/certs");
    testing_support::WriteFile(store + "/ca-certificates.crt", with_its_ca ? proxy_->CaCertificate() : "");
    ::chmod(store.c_str(), 0755);
    ::chmod((store + "/certs").c_str(), 0755);
    ::chmod((store + "/ca-certificates.crt").c_str(), 0644);
    r.run.extra_env["SSL_CERT_FILE"] = store + "/ca-certificates.crt";
    r.run.extra_env["SSL_CERT_DIR"] = store + "/certs";
    r.run.extra_env["https_proxy"] = proxy_->Url();
    r.run.extra_env["http_proxy"] = proxy_->Url();
  }
  static std::unique_ptr<testing_support::TempDir> dir_;
  static std::string certs_;
  static std::unique_ptr<proxy_test::SquidBump> proxy_;
};
std::unique_ptr<testing_support::TempDir> InspectingProxyTest::dir_;
std::string InspectingProxyTest::certs_;
std::unique_ptr<proxy_test::SquidBump> InspectingProxyTest::proxy_;

TEST_F(InspectingProxyTest, ItsCaInTheSystemStoreLetsTheDownloadThrough) {
  {
    SCOPED_TRACE("without its CA the proxy's certificates are refused");
    ProxiedRun r;
    ASSERT_TRUE(r.Serve("127.0.0.1", certs_));
    TrustTheProxy(r, false);
    const std::optional<int> status = r.RunUnattended();
    ASSERT_TRUE(status) << r.Both();
    EXPECT_EQ(*status, kDownloadFailed) << r.Both();
    EXPECT_FALSE(fs::exists(r.run.install_dir() + "/VeltraVideoConverter.exe"));
  }
  ProxiedRun r;
  ASSERT_TRUE(r.Serve("127.0.0.1", certs_));
  TrustTheProxy(r);
  const std::optional<int> status = r.RunUnattended();
  ASSERT_TRUE(status) << r.Both();
  EXPECT_EQ(*status, kInstalled) << r.Both() << proxy_->CacheLog();
  EXPECT_TRUE(fs::exists(r.run.install_dir() + "/VeltraVideoConverter.exe"));
  // The proxy read the requests inside TLS: it logged the https address
  // itself, not only a tunnel to the host.
  EXPECT_NE(proxy_->AccessLog().find("GET " + r.package_url), std::string::npos) << proxy_->AccessLog();
}

TEST_F(InspectingProxyTest, APackageChangedOnTheWayIsRefusedByItsSignature) {
  std::string tampered = e2e::SignedDemoPackage().content;
  tampered[tampered.size() / 3] ^= 0x20;
  ProxiedRun r;
  ASSERT_TRUE(r.Serve("127.0.0.1", certs_, "", tampered));
  TrustTheProxy(r);
  proxy_->Tamper(true);
  const std::optional<int> status = r.RunUnattended();
  ASSERT_TRUE(status) << r.Both();
  EXPECT_EQ(*status, kVerificationFailed) << r.Both() << proxy_->CacheLog();
  // The proxy did deliver other bytes, over a TLS connection the downloader
  // trusted.
  EXPECT_NE(proxy_->Rewritten().find(r.package_url), std::string::npos) << proxy_->Rewritten();
  const std::string log = r.Log();
  EXPECT_NE(log.find(" VerifyEmbeddedSignature result is "), std::string::npos) << log;
  EXPECT_EQ(log.find(" VerifyEmbeddedSignature result is 0,"), std::string::npos) << log;
  EXPECT_EQ(log.find(" [Start Install CmdLine]: "), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(r.run.install_dir() + "/VeltraVideoConverter.exe"));
}

}  // namespace
