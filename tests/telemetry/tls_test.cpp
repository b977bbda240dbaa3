// Every web-log and analytics request verifies the server's certificate and
// host name; the ca_bundle setting adds a trusted authority.
#include <gtest/gtest.h>
#include <spawn.h>
#include <fcntl.h>
#include <sys/wait.h>

#include "telemetry/weblog_get.h"
#include "telemetry_fixture.h"

// Runs the telemetry clients against fake HTTPS services whose self-signed certificates are made
// afresh by the openssl tool before each test. Because such a certificate is its own authority,
// one PEM file serves both as the server's certificate and as the CA file given to the client. The
// tests set a refused call (-1) beside an accepted one (0) where both apply, then read the
// server's request counts to show that a refusal happened during the handshake.
extern char** environ;

namespace {

// A self-signed certificate for `subject_alt_name`, made with the openssl tool.
bool MakeCertificate(const std::string& cert, const std::string& key,
                     const std::string& subject_alt_name) {
  // -nodes leaves the key unencrypted, so openssl never stops to ask for a passphrase. The address
  // or host goes into subjectAltName, since the CN here matches no host.
  std::vector<std::string> args = {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                                   "-keyout", key, "-out", cert, "-days", "2", "-subj",
                                   "/CN=fake services", "-addext",
                                   "subjectAltName=" + subject_alt_name};
  std::vector<char*> argv;
  // argv points into the strings of args, so args must stay unchanged until the spawn is done.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class Tls : public TelemetryTest {
 protected:
  void SetUp() override {
    TelemetryTest::SetUp();
    // A fatal failure in SetUp keeps the test body from running without its certificates.
    ASSERT_TRUE(MakeCertificate(temp_.File("ip.pem"), temp_.File("ip.key"), "IP:127.0.0.1"));
    ASSERT_TRUE(
        MakeCertificate(temp_.File("name.pem"), temp_.File("name.key"), "DNS:other.example"));
  }
};

TEST_F(Tls, GetTransportTrustsOnlyVerifiedPeers) {
  fakes::FakeServices secure(temp_.File("ip.pem"), temp_.File("ip.key"));
  fakes::FakeServices wrong_name(temp_.File("name.pem"), temp_.File("name.key"));
  telemetry::GetOptions options;
  std::string out;
  const std::string path = "/QueryTools";
  EXPECT_EQ(telemetry::HttpGetAppend(secure.origin() + path, out, options), -1);
  options.ca_bundle = temp_.File("ip.pem");
  EXPECT_EQ(telemetry::HttpGetAppend(secure.origin() + path, out, options), 0);
  EXPECT_FALSE(out.empty());
  // With name.pem as the authority the chain is accepted, so the wrong host name is the one reason
  // left to refuse.
  options.ca_bundle = temp_.File("name.pem");
  EXPECT_EQ(telemetry::HttpGetAppend(wrong_name.origin() + path, out, options), -1);
  EXPECT_EQ(secure.Count(path), 1u);  // the untrusted attempt never got as far as a request
  EXPECT_EQ(wrong_name.Count(path), 0u);
}

// Without a configured CA file the system's store counts, wherever
// SSL_CERT_FILE points; a store without the server's authority refuses it.
TEST_F(Tls, TheSystemStoreIsWhereSslCertFileSays) {
  fakes::FakeServices secure(temp_.File("ip.pem"), temp_.File("ip.key"));
  // A certificate folder that does not exist keeps the machine's own authorities out of the
  // result.
  testing_support::ScopedEnv dir("SSL_CERT_DIR", temp_.File("no-such-folder"));
  telemetry::GetOptions options;
  std::string out;
  {
    // The inner scope restores SSL_CERT_FILE before the second value is set.
    testing_support::ScopedEnv file("SSL_CERT_FILE", temp_.File("ip.pem"));
    EXPECT_EQ(telemetry::HttpGetAppend(secure.origin() + "/QueryTools", out, options), 0);
  }
  testing_support::ScopedEnv file("SSL_CERT_FILE", temp_.File("name.pem"));
  EXPECT_EQ(telemetry::HttpGetAppend(secure.origin() + "/QueryTools", out, options), -1);
  EXPECT_EQ(secure.Count("/QueryTools"), 1u);
}

TEST_F(Tls, AnalyticsHitsVerifyThePeerToo) {
  fakes::FakeServices secure(temp_.File("ip.pem"), temp_.File("ip.key"));
  platform::Settings settings = secure.SettingsPointingHere();
  platform::SetSettingsForProcess(settings);
  EXPECT_EQ(NewClient()->PostAnalyticsEvent("UA-1", "Downloader", "1.0", "c", "a", "", "&cd1=1"),
            -1);
  settings.ca_bundle = temp_.File("ip.pem");
  platform::SetSettingsForProcess(settings);
  EXPECT_EQ(NewClient()->PostAnalyticsEvent("UA-1", "Downloader", "1.0", "c", "a", "", "&cd1=1"),
            0);
  // The hit refused under the first settings never became a request.
  EXPECT_EQ(secure.Count("/collect"), 1u);
}

}  // namespace
