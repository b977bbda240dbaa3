// The dashboard in a real browser: headless Chromium loads the page through
// a front end on the loopback that adds the token, as a publisher's proxy
// would; the funnel's numbers are in the page it built and a screenshot is
// written.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <thread>

#include "services_fixture.h"

namespace services_test {
namespace {

namespace fs = std::filesystem;

std::string ChromiumBinary() {
  for (const char* path : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return {};
}

// Runs a command; its standard output.
std::string Output(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

using ServicesBrowserTest = ServicesTest;

TEST_P(ServicesBrowserTest, TheDashboardLoadsInChromiumWithTheFunnelNumbers) {
  const std::string chromium = ChromiumBinary();
  if (chromium.empty()) GTEST_SKIP() << "chromium is not installed";
  for (const std::string& body : InstalledAndStartedRun("b1")) ASSERT_EQ(Post("/collect", body)->status, 200);
  for (const std::string& body : {HitBody("Download", "1.Launch", "", "b2"), HitBody("Download", "1.Launch", "", "b3"),
                                  HitBody("DownloaderInfo00", "ClickInstall001", "", "b2"),
                                  HitBody("DownloaderInfo00", "DownloaderFailed", "-3", "b2")}) {
    ASSERT_EQ(Post("/collect", body)->status, 200);
  }

  // The front end: every request goes on with the bearer token.
  httplib::Server front;
  const int services_port = port_;
  front.Get(".*", [services_port](const httplib::Request& request, httplib::Response& response) {
    httplib::Client client("127.0.0.1", services_port);
    const auto r = client.Get(request.target, {{"Authorization", std::string("Bearer ") + kToken}});
    if (!r) {
      response.status = 502;
      return;
    }
    response.status = r->status;
    response.set_content(r->body, r->get_header_value("Content-Type").c_str());
  });
  const int front_port = front.bind_to_any_port("127.0.0.1");
  ASSERT_GT(front_port, 0);
  std::thread serving([&] { front.listen_after_bind(); });
  while (!front.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  const std::string url = "http://127.0.0.1:" + std::to_string(front_port) + "/";
  const std::string flags = " --headless --no-sandbox --disable-gpu --disable-background-networking"
                            " --disable-component-update --disable-sync --no-first-run --hide-scrollbars"
                            " --window-size=1100,1500 --user-data-dir=";
  const std::string dom =
      Output(chromium + flags + dir_.File("profile-dom") + " --dump-dom " + url + " 2>" + dir_.File("dom.err"));
  const std::string png = dir_.File("dashboard.png");
  Output(chromium + flags + dir_.File("profile-shot") + " --screenshot=" + png + " " + url + " 2>" +
         dir_.File("shot.err"));
  front.stop();
  serving.join();

  // The browser built the page: the steps and their shares.
  EXPECT_NE(dom.find("<td id=\"step-launched\">3</td>"), std::string::npos) << dom.substr(0, 3000)
                                                                           << testing_support::ReadFile(dir_.File("dom.err"));
  EXPECT_NE(dom.find("<td id=\"step-install_pressed\">2</td>"), std::string::npos);
  EXPECT_NE(dom.find("<td id=\"step-started\">1</td>"), std::string::npos);
  EXPECT_NE(dom.find("66.7%"), std::string::npos) << "Install pressed of launched";
  EXPECT_NE(dom.find("download -3"), std::string::npos);
  EXPECT_NE(dom.find("<svg id=\"funnel-chart\""), std::string::npos);

  // A PNG of the page, kept beside the test program for people to look at.
  ASSERT_TRUE(fs::exists(png)) << testing_support::ReadFile(dir_.File("shot.err"));
  const std::string image = testing_support::ReadFile(png);
  ASSERT_GT(image.size(), 5000u);
  EXPECT_EQ(image.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);
  std::error_code ec;
  fs::copy_file(png, std::string(SERVICES_OUTPUT_DIR) + "/dashboard-" + GetParam() + ".png",
                fs::copy_options::overwrite_existing, ec);
}

INSTANTIATE_TEST_SUITE_P(Stores, ServicesBrowserTest, ::testing::Values("sqlite"), StoreName);

}  // namespace
}  // namespace services_test
