// The downloader-services program itself: its command line, its refusals
// at start, and that a hit answered 200 survives the process being killed.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "services_fixture.h"
#include "test_support.h"

namespace services_test {
namespace {

using namespace std::chrono_literals;

// Gives each test its own folder with a products file and a token. The database lies in the same
// folder, so a second Start within one test opens the events the first one left.
class ServicesProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::WriteFile(dir_.File("products.xml"), DemoProducts("https://downloads.example/Setup.exe"));
    testing_support::WriteFile(dir_.File("token"), std::string(kToken) + "\n");
  }
  std::vector<std::string> Args(int port) const {
    // The command-line test replaces arguments by position: 2 is the address, 4 the products file,
    // 6 the store, 7 the token option and 8 its file. Keep its indexes in step with any change
    // here.
    return {SERVICES_EXE, "--listen", "127.0.0.1:" + std::to_string(port), "--products", dir_.File("products.xml"),
            "--store", "sqlite:" + dir_.File("events.db"), "--token-file", dir_.File("token")};
  }
  // Starts the program; its pid once it answers.
  int Start(int port) {
    const int pid = testing_support::StartProgram(Args(port));
    httplib::Client client("127.0.0.1", port);
    // Until the program listens, Get returns no response, which counts as not yet and is tried
    // again.
    const bool up = testing_support::WaitFor([&] {
      const auto r = client.Get("/healthz");
      return r && r->status == 200;
    }, 10s);
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(up);
    return pid;
  }
  testing_support::TempDir dir_;
};

TEST_F(ServicesProgramTest, WrongCommandLinesAndRefusedFilesEndWithTheirStatus) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
  };
  std::vector<std::string> good = Args(testing_support::FreeLoopbackPort());
  // Copies the good command line and changes one argument, so each case has a single fault.
  auto with = [&](size_t index, const std::string& value) {
    std::vector<std::string> a = good;
    a[index] = value;
    return a;
  };
  testing_support::WriteFile(dir_.File("broken.xml"), "<Products>\n<Downloader>\n");
  testing_support::WriteFile(dir_.File("short-token"), "short\n");
  // Status 2 stands for a faulty command line, 3 for a refused products file and 4 for a store or
  // token that cannot be used. Taking two off the end drops --token-file together with its value.
  const std::vector<Case> cases = {
      {"no arguments", {SERVICES_EXE}, 2},
      {"an option missing", std::vector<std::string>(good.begin(), good.end() - 2), 2},
      {"an unknown option", with(7, "--token"), 2},
      {"a port that is no port", with(2, "127.0.0.1:http"), 2},
      {"a port too large", with(2, "127.0.0.1:70000"), 2},
      {"a broken products file", with(4, dir_.File("broken.xml")), 3},
      {"an unknown store", with(6, "mysql://x"), 4},
      {"a short token", with(8, dir_.File("short-token")), 4},
      {"a missing token file", with(8, dir_.File("none")), 4},
  };
  for (const Case& c : cases) EXPECT_EQ(testing_support::RunProgram(c.args), c.status) << c.what;
}

TEST_F(ServicesProgramTest, HitsAnsweredBeforeAKillAreAllThereAfterTheRestart) {
  const int port = testing_support::FreeLoopbackPort();
  const int pid = Start(port);
  std::atomic<int> answered{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t) {
    senders.emplace_back([&, t] {
      // Each thread has its own client and waits for one answer before the next hit, so at most
      // four hits are unanswered at any moment.
      httplib::Client client("127.0.0.1", port);
      client.set_read_timeout(10);
      client.set_keep_alive(true);
      for (int i = 0; !stop; ++i) {
        // Thread and counter make the client id, such as "2.17", so no two hits share one.
        const auto r = client.Post("/collect", HitBody("Download", "1.Launch", "", std::to_string(t) + "." + std::to_string(i)),
                                   "application/x-www-form-urlencoded");
        if (!r) break;  // the server was killed
        if (r->status == 200) ++answered;
      }
    });
  }
  const bool enough = testing_support::WaitFor([&] { return answered >= 300; }, 20s);
  EXPECT_TRUE(enough) << answered.load();
  kill(pid, SIGKILL);
  // A death by signal is reported as 128 plus its number, here 128 + 9 = 137.
  EXPECT_EQ(testing_support::WaitProgram(pid), 128 + SIGKILL);
  stop = true;
  // Only after the joins is the count of answers final; it is compared below.
  for (auto& s : senders) s.join();

  const int again = Start(port);
  const auto r = httplib::Client("127.0.0.1", port)
                     .Get("/api/funnel", {{"Authorization", std::string("Bearer ") + kToken}});
  ASSERT_TRUE(r);
  // Every hit answered 200 is stored; one sent but not yet answered may be too.
  const int64_t launched = JsonNumber(r->body, "launched");
  EXPECT_GE(launched, answered.load()) << r->body;
  // One open hit for each of the four senders: with 300 answered, 300 to 304 may be stored.
  EXPECT_LE(launched, answered.load() + 4) << r->body;
  kill(again, SIGTERM);
  EXPECT_EQ(testing_support::WaitProgram(again), 0);
}

}  // namespace
}  // namespace services_test
