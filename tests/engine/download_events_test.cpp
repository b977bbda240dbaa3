// The fixed costs at both ends of a download: the threads' connections are
// set up while the package's length is asked for (the probe's own one goes on
// to carry segments), and every step from the answer to the return is started
// by an event, not by a clock.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <set>
#include <string>

#include "DownLoadImpl/CDownLoadImpl.h"
#include "engine_test_support.h"
#include "package_server.h"

namespace {

using package_server::FileFaults;
using package_server::PackageServer;
using package_server::PatternContent;
using testing_support::ReadFile;
using testing_support::TempDir;

using engine_test::kMiB;
constexpr int kThreads = 10;

// The driver and the watch wake at least once a pass; with passes far longer
// than the download, only events (a finished request, the stop) move it on.
CDownLoadImpl::Limits EventsOnly() {
  CDownLoadImpl::Limits limits;
  limits.pass_ms = 60000;
  limits.thread_count = kThreads;
  return limits;
}

class DownloadEventsTest : public ::testing::Test {
 protected:
  // Downloads `url` and expects the return before the first pass could end.
  int Download(const std::string& url) {
    CDownLoadImpl impl(EventsOnly());
    auto result = std::async(std::launch::async, [&] { return impl.SuperDownloadFile(url, package()); });
    if (result.wait_for(std::chrono::milliseconds(EventsOnly().pass_ms)) != std::future_status::ready) {
      ADD_FAILURE() << "the download waited for a pass to end instead of an event";
    }
    return result.get();
  }

  std::string package() const { return dir_.File("setup.exe"); }

  TempDir dir_;
  engine_test::ScopedSettings settings_{engine_test::NetworkSettings()};
  PackageServer server_;
};

TEST_F(DownloadEventsTest, ThreadsConnectWhileTheLengthIsAskedForAndTheEndFollowsTheLastByte) {
  const std::string content = PatternContent(25 * kMiB + 7);
  FileFaults faults;
  faults.probe_waits_for_connections = 1 + kThreads;  // the probe's own and one per thread
  server_.AddFile("/pkg", content, faults);

  EXPECT_EQ(Download(server_.Url("/pkg")), 1);
  EXPECT_TRUE(ReadFile(package()) == content);

  const std::set<int> open_at_probe = server_.PeersWhenProbed();
  EXPECT_GE(open_at_probe.size(), static_cast<size_t>(1 + kThreads))
      << "the threads' connections were not open while the length was asked for";
  int gets = 0;
  int probe_port = 0;
  std::set<int> segment_ports;
  for (const auto& request : server_.Requests()) {
    if (request.method == "HEAD") probe_port = request.remote_port;
    if (request.method != "GET") continue;
    ++gets;
    segment_ports.insert(request.remote_port);
    EXPECT_EQ(open_at_probe.count(request.remote_port), 1u)
        << "a segment request made a connection of its own after the length was known";
  }
  EXPECT_EQ(gets, 25);
  EXPECT_EQ(segment_ports.count(probe_port), 1u) << "the length probe's connection carried no segment";
}

TEST_F(DownloadEventsTest, ConnectionsToAServerTheRequestsNeverReachAreLeftAlone) {
  // The length probe follows the redirect; the segment requests go to the
  // second server only, and the first one's connections are not used.
  PackageServer target;
  const std::string content = PatternContent(3 * kMiB + 1);
  target.AddFile("/pkg", content);
  server_.AddRedirect("/pkg", target.Url("/pkg"));

  EXPECT_EQ(Download(server_.Url("/pkg")), 1);
  EXPECT_TRUE(ReadFile(package()) == content);
  EXPECT_EQ(server_.CountRequests("GET", "/pkg"), 0);
  EXPECT_EQ(target.CountRequests("GET", "/pkg"), 3);
}

}  // namespace
