// The real downloader against downloader-services: every service it calls
// (configuration, web-log, geolocation, analytics, product alerts) is the
// services program, started here with a products file whose Md5 and
// Filesize come from the package; the funnel then tells what happened.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "e2e_support.h"
#include "engine_test_support.h"
#include "test_support.h"

namespace {

using namespace std::chrono_literals;
using e2e::Installation;
using e2e::LayoutMirror;
namespace fs = std::filesystem;

// Written to the services' token file and sent as the Bearer token by Funnel(), so both sides
// agree on it.
constexpr const char* kToken = "e2e-token-0123456789abcdef";

// Finds the first quoted key followed by a colon and reads the number after it, at whatever depth
// it lies; no JSON is parsed. In {"started":1} the needle is 10 characters long and found at 1, so
// stoll reads "1}" and stops at the brace. A missing key gives -1, which no real count equals,
// while a value that is not a number makes stoll throw.
int64_t JsonNumber(const std::string& json, const std::string& key) {
  const std::string needle = "\"" + key + "\":";
  const size_t at = json.find(needle);
  return at == std::string::npos ? -1 : std::stoll(json.substr(at + needle.size()));
}

// Runs the services program beside the downloader and judges each test by the funnel's counts. A
// test calls StartServices before run_.Start(), because that call rewrites the settings file to
// name a port chosen only then.
class ServicesE2eTest : public e2e::InstallationTest {
 protected:
  // Serves `package` through the package server, starts downloader-services
  // with a products file naming it, and points the downloader at it.
  void StartServices(const std::string& package) {
    run_.packages().AddFile(Installation::kPackagePath, package);
    const std::string folder = run_.root() + "/services";
    fs::create_directories(folder + "/packages");
    testing_support::WriteFile(folder + "/packages/MorvenneClipforge_Setup.exe", package);
    const std::string url = run_.packages().Url(Installation::kPackagePath);
    // Both download addresses name the package server, while the package attribute names the copy
    // written to disk above. The two hold the same bytes, so what the services work out from their
    // copy fits what the downloader fetches.
    testing_support::WriteFile(
        folder + "/products.xml",
        "<Products>\n  <Downloader package=\"packages/MorvenneClipforge_Setup.exe\">\n"
        "    <Downloader_id>192</Downloader_id><Software_id>0</Software_id><Site_id>127</Site_id>\n"
        "    <Downloader_type>1</Downloader_type><Software_name>MorvenneClipforge</Software_name>\n"
        "    <Software_version>1.0.0.0</Software_version><Process_name>VeltraVideoConverter.exe</Process_name>\n"
        "    <Download_url>" + url + "</Download_url><Extra_download_url>" + url + "</Extra_download_url>\n"
        "  </Downloader>\n</Products>\n");
    testing_support::WriteFile(folder + "/token", std::string(kToken) + "\n");
    port_ = testing_support::FreeLoopbackPort();
    // The pid is kept in the member before the checks below, so TearDown stops the program even
    // when it never becomes healthy.
    pid_ = testing_support::StartProgram({SERVICES_EXE, "--listen", "127.0.0.1:" + std::to_string(port_), "--products",
                                          folder + "/products.xml", "--store", "sqlite:" + folder + "/events.db",
                                          "--token-file", folder + "/token"});
    ASSERT_GT(pid_, 0);
    // The port accepts nothing until the program listens; a refused connection gives an empty
    // result and counts as not ready yet.
    ASSERT_TRUE(e2e::WaitFor([&] {
      const auto r = httplib::Client("127.0.0.1", port_).Get("/healthz");
      return r && r->status == 200;
    }, 10s));
    // Every service address of the settings names the services program.
    const std::string origin = "http://127.0.0.1:" + std::to_string(port_);
    std::string conf = testing_support::ReadFile(run_.root() + "/downloader.conf");
    for (const char* key : {"update_service", "weblog_service", "geolocation_service", "analytics_endpoint",
                            "alert_service"}) {
      conf = std::regex_replace(conf, std::regex(std::string("(^|\n)") + key + " = [^\n]*"),
                                std::string("$1") + key + " = " + origin);
    }
    conf = std::regex_replace(conf, std::regex("(^|\n)weblog_address_file = [^\n]*"),
                              "$1weblog_address_file = " + origin + "/downloads/service/softwarelog.txt");
    testing_support::WriteFile(run_.root() + "/downloader.conf", conf);
  }
  void TearDown() override {
    // The check matters: kill with -1 would signal every process this user may signal, and pid_
    // stays -1 when no services were started. Status 0 is expected, so ending cleanly on SIGTERM
    // is part of each test.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      EXPECT_EQ(testing_support::WaitProgram(pid_), 0);
    }
  }
  // Empty on a failed request or any status but 200. JsonNumber then gives -1, so a waiting caller
  // simply asks again.
  std::string Funnel() const {
    const auto r = httplib::Client("127.0.0.1", port_)
                       .Get("/api/funnel", {{"Authorization", std::string("Bearer ") + kToken}});
    return r && r->status == 200 ? r->body : std::string();
  }
  // Waits until the funnel has `value` under `key`.
  bool WaitForFunnel(const std::string& key, int64_t value, std::chrono::milliseconds timeout) const {
    // Compares for equality: a count that has already passed the value never matches, and the wait
    // runs out.
    return e2e::WaitFor([&] { return JsonNumber(Funnel(), key) == value; }, timeout);
  }

  int port_ = 0;
  int pid_ = -1;
};

// A whole successful run: install, then start the product from the finish page. Exactly 1 is
// wanted at each step, so a report counted twice fails as surely as a lost one.
TEST_F(ServicesE2eTest, TheDemoInstalledAndStartedCountsOnceInEveryStep) {
  StartServices(e2e::SignedDemoPackage().content);
  LayoutMirror layout(0);
  auto app = run_.Start();
  ASSERT_TRUE(app->WaitForWindow(20s)) << Output();
  ASSERT_TRUE(app->WaitForWindowHeight(360, 5s));
  app->Click(layout.Centre("install_btn"));
  ASSERT_TRUE(WaitForLog(" Install Totally Take ", 90s)) << Log();
  // The configuration came from the services, with the package's own MD5.
  EXPECT_TRUE(LogHas(" Configure Load From XML! ")) << Log();
  EXPECT_TRUE(LogHas(" [MD5 String]: " + e2e::SignedDemoPackage().md5)) << Log();
  ASSERT_TRUE(app->WaitForWindowHeight(360, 5s));
  std::this_thread::sleep_for(800ms);
  layout.SelectPage("page_layout", 1);
  app->Click(layout.Centre("start_app"));
  // No close request is sent here: the click on start_app has to end the program by itself.
  const auto status = app->WaitForExit(30s);
  ASSERT_TRUE(status) << Output();
  EXPECT_EQ(*status, 0);

  // Waits for the last step first, then checks all the counts against a single answer from the
  // services.
  ASSERT_TRUE(WaitForFunnel("started", 1, 20s)) << Funnel();
  const std::string json = Funnel();
  for (const char* step : {"launched", "install_pressed", "downloaded", "verified", "installed", "started"}) {
    EXPECT_EQ(JsonNumber(json, step), 1) << step << "\n" << json;
  }
  EXPECT_NE(json.find("\"failures\":{}"), std::string::npos) << json;
}

TEST_F(ServicesE2eTest, AFailingSetupShowsAsTheInstallerFailure) {
  StartServices(e2e::SignedDemoPackage().content);
  // Set before the start so that it is in the run's environment; the 5 comes back in the log line
  // awaited below.
  run_.extra_env["DEMO_PACKAGE_EXIT"] = "5";
  LayoutMirror layout(0);
  auto app = run_.Start();
  ASSERT_TRUE(app->WaitForWindow(20s)) << Output();
  ASSERT_TRUE(app->WaitForWindowHeight(360, 5s));
  app->Click(layout.Centre("install_btn"));
  ASSERT_TRUE(WaitForLog(" [Error]: the installer failed with exit status 5", 90s)) << Log();
  // The failure's kind is looked up like a step, since the search ignores nesting. The closing
  // quote in the needle keeps "installer" and "installed" apart.
  ASSERT_TRUE(WaitForFunnel("installer", 1, 20s)) << Funnel();
  const std::string json = Funnel();
  EXPECT_EQ(JsonNumber(json, "verified"), 1) << json;
  // Wants a real 0: a funnel without this key would give -1 and fail.
  EXPECT_EQ(JsonNumber(json, "installed"), 0) << json;
  app->SendCloseRequest();
  EXPECT_EQ(app->WaitForExit(15s), 0);
}

TEST_F(ServicesE2eTest, ATamperedPackageShowsAsTheVerificationFailure) {
  std::string tampered = e2e::SignedDemoPackage().content;
  // Flips one bit a third of the way in, so the length stays the same. In a package of 3000 bytes,
  // byte 1000 changes, for example from 0x41 to 0x61.
  tampered[tampered.size() / 3] ^= 0x20;
  // The products file's MD5 is the tampered file's own: only the signature
  // can tell.
  StartServices(tampered);
  LayoutMirror layout(0);
  auto app = run_.Start();
  ASSERT_TRUE(app->WaitForWindow(20s)) << Output();
  ASSERT_TRUE(app->WaitForWindowHeight(360, 5s));
  app->Click(layout.Centre("install_btn"));
  ASSERT_TRUE(WaitForFunnel("verification", 1, 90s)) << Funnel() << Log();
  const std::string json = Funnel();
  // The download counts as complete, which places the refusal after it, at the verification.
  EXPECT_EQ(JsonNumber(json, "downloaded"), 1) << json;
  EXPECT_EQ(JsonNumber(json, "verified"), 0) << json;
  EXPECT_FALSE(fs::exists(install_dir() + "/VeltraVideoConverter.exe"));
  app->Kill();
}

}  // namespace
