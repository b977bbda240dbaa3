// Time from the downloader's process start to its visible main window, with
// the remote services up, refusing connections, and black-holed (a listener
// that never accepts: connections open, requests go out, no answer ever).
// Run under a display:  xvfb-run -a -s "-screen 0 1280x1024x24" build/bench/startup_window [runs]
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "downloader_process.h"
#include "fake_services.h"
#include "test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

// A port on 127.0.0.1 that refuses connections (bound, closed again).
int RefusingPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// A listener that never accepts: the kernel completes the connections into
// its backlog, and nobody ever reads or answers.
struct BlackHole {
  int fd = -1;
  int port = 0;
  BlackHole() {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd, 64);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~BlackHole() { close(fd); }
};

std::string SettingsFor(const std::string& origin, const std::string& registry) {
  return "update_service = " + origin + "\nweblog_service = " + origin + "\nweblog_address_file = " + origin +
         "/downloads/service/softwarelog.txt\ngeolocation_service = " + origin + "\nanalytics_endpoint = " + origin +
         "\nanalytics_property_id = UA-000000000-1\nregistry_dir = " + registry + "\nassume_network_alive = true\n";
}

double MeasureOnce(const std::string& settings) {
  testing_support::TempDir dir;
  std::filesystem::create_directories(dir.File("home"));
  std::filesystem::create_directories(dir.File("tmp"));
  testing_support::WriteFile(dir.File("downloader.conf"), settings);
  const auto start = Clock::now();
  e2e::DownloaderProcess app(DOWNLOADER_EXE, {},
                             {{"DOWNLOADER_CONF", dir.File("downloader.conf")},
                              {"HOME", dir.File("home")},
                              {"TMPDIR", dir.File("tmp")},
                              {"XDG_CACHE_HOME", dir.File("cache")},
                              {"XDG_STATE_HOME", dir.File("home") + "/.local/state"},
                              {"NO_AT_BRIDGE", "1"}},
                             dir.File("out.txt"));
  if (!app.WaitForWindow(std::chrono::seconds(60))) return -1;
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  app.SendCloseRequest();
  app.WaitForExit(std::chrono::seconds(10));
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  fakes::FakeServices services;
  BlackHole hole;
  struct Case {
    const char* name;
    std::string origin;
  };
  const Case cases[] = {
      {"services up", services.origin()},
      {"services refusing", "http://127.0.0.1:" + std::to_string(RefusingPort())},
      {"services black-holed", "http://127.0.0.1:" + std::to_string(hole.port)},
  };
  testing_support::TempDir registry;
  std::printf("%-22s %s\n", "case", "process start to visible window, seconds (each run)");
  for (const Case& c : cases) {
    std::printf("%-22s", c.name);
    for (int i = 0; i < runs; ++i) {
      const double s = MeasureOnce(SettingsFor(c.origin, registry.path()));
      std::printf(" %.3f", s);
      std::fflush(stdout);
    }
    std::printf("\n");
  }
  return 0;
}
