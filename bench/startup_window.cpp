// Time from the downloader's process start to its visible main window, with
// the remote services up, refusing connections, black-holed (a listener that
// never accepts: connections open, requests go out, no answer ever), giving
// the configuration answer 2 s late, and named by a host name that does not
// resolve. Prints each run, then the median and the worst of each condition.
// Run under a display, in a network of its own (so the name that does not
// resolve sends no query anywhere):
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/tests/private_network build/bench/startup_window [runs]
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

std::string SettingsFor(const std::string& origin, const std::string& registry) {
  return "update_service = " + origin + "\nweblog_service = " + origin + "\nweblog_address_file = " + origin +
         "/downloads/service/softwarelog.txt\ngeolocation_service = " + origin + "\nanalytics_endpoint = " + origin +
         "\nanalytics_property_id = UA-000000000-1\nregistry_dir = " + registry + "\nassume_network_alive = true\n";
}

// A host name that never resolves: ".invalid" is reserved for exactly that.
constexpr const char* kUnresolvableOrigin = "http://downloader-services.invalid";

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The program measured: this build's, or another build's named by
// STARTUP_WINDOW_PROGRAM (to compare two builds with the same bench).
std::string Program() {
  const char* other = std::getenv("STARTUP_WINDOW_PROGRAM");
  return other && *other ? other : DOWNLOADER_EXE;
}

double MeasureOnce(const std::string& settings) {
  testing_support::TempDir dir;
  std::filesystem::create_directories(dir.File("home"));
  std::filesystem::create_directories(dir.File("tmp"));
  testing_support::WriteFile(dir.File("downloader.conf"), settings);
  const auto start = Clock::now();
  e2e::DownloaderProcess app(Program(), {},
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
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  fakes::FakeServices services;
  // The configuration answer (the update service's query, asked first by
  // the shipped skin's site) 2 s late; everything else at once.
  fakes::FakeServices late;
  late.SetSlowDelay(std::chrono::seconds(2));
  late.SetAnswer(fakes::FakeServices::kUpdateQueryPath, fakes::Answer::kSlow);
  testing_support::BlackHole hole;
  struct Case {
    const char* name;
    std::string origin;
  };
  const Case cases[] = {
      {"services up", services.origin()},
      {"services refusing", "http://127.0.0.1:" + std::to_string(testing_support::FreeLoopbackPort())},
      {"services black-holed", "http://127.0.0.1:" + std::to_string(hole.port())},
      {"config answer 2 s late", late.origin()},
      {"name does not resolve", kUnresolvableOrigin},
  };
  struct Row {
    const char* name;
    double median;
    double worst;
    int failed;
  };
  std::vector<Row> rows;
  testing_support::TempDir registry;
  std::printf("%-22s %s\n", "case", "process start to visible window, seconds (each run)");
  for (const Case& c : cases) {
    std::printf("%-22s", c.name);
    std::vector<double> seconds;
    int failed = 0;
    for (int i = 0; i < runs; ++i) {
      const double s = MeasureOnce(SettingsFor(c.origin, registry.path()));
      std::printf(" %.3f", s);
      std::fflush(stdout);
      if (s < 0) {
        ++failed;
      } else {
        seconds.push_back(s);
      }
    }
    std::printf("\n");
    rows.push_back({c.name, seconds.empty() ? -1 : Median(seconds),
                    seconds.empty() ? -1 : *std::max_element(seconds.begin(), seconds.end()), failed});
  }
  std::printf("\n| condition | median | worst | runs without a window in 60 s |\n|---|---|---|---|\n");
  for (const Row& r : rows) {
    std::printf("| %s | %.3f s | %.3f s | %d of %d |\n", r.name, r.median, r.worst, r.failed, runs);
  }
  return 0;
}
