// Downloads from a real nginx on 127.0.0.1, over HTTP and over HTTPS with a
// test CA given as the deployment's CA bundle; the MD5 check closes each.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>

#include "DownLoadImpl/CDownLoadImpl.h"
#include "engine_test_support.h"
#include "nginx_server.h"
#include "package_server.h"

namespace {

using testing_support::TempDir;

// Gives each test a folder of its own with the served tree in www and the same bytes in content_
// to compare with. Downloads, certificates and nginx's own files go beside www, so they are not
// served. A skip in SetUp keeps the test body from running.
class NginxDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (engine_test::NginxBinary().empty()) GTEST_SKIP() << "nginx is not installed";
    // nginx workers may run as another user: the served tree must be readable.
    ::chmod(dir_.path().c_str(), 0755);
    ::mkdir(root().c_str(), 0755);
    // Nine whole segments of a mebibyte and a rest of 321 bytes, 9437505 in all, so the download
    // has several segments to share out and a short last one.
    content_ = package_server::PatternContent(9 * 1048576 + 321);
    testing_support::WriteFile(root() + "/setup.exe", content_);
    ::chmod((root() + "/setup.exe").c_str(), 0644);
  }
  std::string root() const { return dir_.File("www"); }

  TempDir dir_;
  std::string content_;
};

TEST_F(NginxDownloadTest, HttpDownloadPassesTheMd5Check) {
  engine_test::NginxServer nginx(dir_.File("nginx"), root());
  ASSERT_TRUE(nginx.ok()) << nginx.ErrorLog();
  engine_test::ScopedSettings settings(engine_test::NetworkSettings());
  const std::string local = dir_.File("setup.exe");
  EXPECT_EQ(CDownLoadImpl().SuperDownloadFile(nginx.Url("/setup.exe"), local), 1);
  // The expected digest comes from the bytes in memory, not from the served or the downloaded
  // file, so damage on the way can't cancel itself out.
  EXPECT_EQ(CDownLoadImpl::checkMD5(local, engine_test::Md5Of(content_), "", "1.0.0.0"), 1);
}

TEST_F(NginxDownloadTest, HttpsIsVerifiedAgainstTheConfiguredCaBundle) {
  const std::string certs = dir_.File("certs");
  ::mkdir(certs.c_str(), 0755);
  // The test relies on this leaving ca.crt, server.crt and server.key in the folder: the server
  // gets the last two, the client only the first.
  ASSERT_TRUE(engine_test::MakeTestCertificates(certs));
  engine_test::NginxServer nginx(dir_.File("nginx"), root(), certs + "/server.crt", certs + "/server.key");
  ASSERT_TRUE(nginx.ok()) << nginx.ErrorLog();

  {  // Without the test CA the server is not trusted: nothing is downloaded.
    // The inner block ends these settings before the ones with the CA bundle are put in place, so
    // the two never overlap.
    engine_test::ScopedSettings settings(engine_test::NetworkSettings());
    engine_test::LogCapture log;
    EXPECT_EQ(CDownLoadImpl().SuperDownloadFile(nginx.Url("/setup.exe"), dir_.File("untrusted.exe")), -1);
    EXPECT_TRUE(log.Contains("error:60")) << "certificate problem expected";
  }
  platform::Settings with_ca = engine_test::NetworkSettings();
  with_ca.ca_bundle = certs + "/ca.crt";
  engine_test::ScopedSettings settings(with_ca);
  const std::string local = dir_.File("setup.exe");
  // Same server and same file as above; only the CA bundle differs, so it alone decides between -1
  // and 1.
  EXPECT_EQ(CDownLoadImpl().SuperDownloadFile(nginx.Url("/setup.exe"), local), 1);
  EXPECT_EQ(CDownLoadImpl::checkMD5(local, engine_test::Md5Of(content_), "", "1.0.0.0"), 1);
}

TEST_F(NginxDownloadTest, HttpsDownloadReadsTheTrustedCertificatesOnce) {
  // Every thread opens a TLS connection of its own; the trusted certificates
  // are loaded for all of them together, not once per connection.
  const std::string certs = dir_.File("certs");
  ::mkdir(certs.c_str(), 0755);
  ASSERT_TRUE(engine_test::MakeTestCertificates(certs));
  engine_test::NginxServer nginx(dir_.File("nginx"), root(), certs + "/server.crt", certs + "/server.key");
  ASSERT_TRUE(nginx.ok()) << nginx.ErrorLog();
  const std::string conf = dir_.File("downloader.conf");
  // The download runs in a process of its own, which the settings of this one don't reach; it gets
  // them from this file, named in DOWNLOADER_CONF.
  testing_support::WriteFile(conf, "assume_network_alive = true\nca_bundle = " + certs + "/ca.crt\n");
  const std::string local = dir_.File("setup.exe");
  const std::string trace = dir_.File("trace.txt");
  // strace needs -f to follow the threads that open the connections. Leak detection is turned off
  // because LeakSanitizer doesn't work in a process that is being traced.
  ASSERT_EQ(testing_support::RunProgram({"strace", "-f", "-qq", "-e", "trace=openat", "-o", trace, SEGFETCH_PATH,
                                         nginx.Url("/setup.exe"), local},
                                        {"DOWNLOADER_CONF=" + conf, "ASAN_OPTIONS=detect_leaks=0"}),
            0);
  // Compared inside EXPECT_TRUE, so that a mismatch doesn't print nine megabytes twice.
  EXPECT_TRUE(testing_support::ReadFile(local) == content_);
  std::ifstream in(trace);
  std::string line;
  int ca_reads = 0;
  while (std::getline(in, line)) {
    // Counts only opens that succeeded: a line ending in "= 3" counts, one with "= -1 ENOENT"
    // doesn't. The quotes make the whole path match, not a longer one that contains it.
    if (line.find("\"" + certs + "/ca.crt\"") != std::string::npos && line.find("= -1") == std::string::npos) ++ca_reads;
  }
  EXPECT_EQ(ca_reads, 1);
}

TEST_F(NginxDownloadTest, HttpsDownloadMakesOneFullHandshakeTheOtherConnectionsResume) {
  // The length probe's handshake checks the certificate; its session is
  // resumed by every segment connection.
  const std::string certs = dir_.File("certs");
  ::mkdir(certs.c_str(), 0755);
  ASSERT_TRUE(engine_test::MakeTestCertificates(certs));
  engine_test::NginxServer nginx(dir_.File("nginx"), root(), certs + "/server.crt", certs + "/server.key");
  ASSERT_TRUE(nginx.ok()) << nginx.ErrorLog();
  platform::Settings with_ca = engine_test::NetworkSettings();
  with_ca.ca_bundle = certs + "/ca.crt";
  // Covers the probe and the segments alike, since both run within the one SuperDownloadFile call
  // below.
  engine_test::ScopedSettings settings(with_ca);
  const std::string local = dir_.File("setup.exe");
  ASSERT_EQ(CDownLoadImpl().SuperDownloadFile(nginx.Url("/setup.exe"), local), 1);
  EXPECT_TRUE(testing_support::ReadFile(local) == content_);

  const auto connections = nginx.ConnectionsResumed();
  int full = 0;
  // Adds one for each connection that did not resume a session: a probe and three resuming
  // segments give 0+1+0+0+0 = 1.
  for (const auto& [id, resumed] : connections) full += resumed ? 0 : 1;
  // Without this, a download over a single connection would satisfy the check below while showing
  // nothing about resumption.
  EXPECT_GE(connections.size(), 2u) << "the segments ran over more than the probe's connection";
  EXPECT_EQ(full, 1) << "connections made with a full handshake, of " << connections.size();
}

}  // namespace
