// The funnel query over a large store: fills a fresh store (sqlite:PATH or
// postgresql://...) with EVENTS events spread over 30 days, 5 products and
// 3 sites (a fifth of them funnel steps), then times the funnel query
// unfiltered and filtered, best of 5.
//
//   services_funnel STORE EVENTS
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>

#include "funnel.h"
#include "funnel_steps.h"
#include "store.h"

// Fills the store in batches, refreshes its statistics, then runs QueryFunnel over three filters
// and prints the fastest time of each. The order matters: the last partial batch must be appended
// before the statistics and the queries, or both would miss events. The filters name products,
// sites and versions that the fill loop generates, so the two have to change together.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: services_funnel STORE EVENTS\n");
    return 2;
  }
  auto store = services::OpenStore(argv[1]);
  const long total = std::stol(argv[2]);
  // The fixed seed repeats the same draws on each run, so two stores filled with the same count
  // get the same clients, reports and products. Adding or reordering a random() call in the loop
  // changes the events after it.
  std::mt19937 random(42);
  static const char* kReports[][3] = {
      {"Download", "1.Launch", ""},          {"DownloaderInfo00", "ClickInstall001", ""},
      {"DownloaderInfo00", "DownloadSuccess001", ""}, {"DownloaderInfo00", "InstallFinish001", ""},
      {"DownloaderInfo00", "Start001", ""},  {"DownloaderInfo00", "DownloaderFailed", "-3"},
      {"CrashRate", "Start", ""},            {"Download", "2.DownStart", ""},
      {"Download", "3.Downloading...", "First"}, {"DownloadTime", "Server", "[1~10s]"},
      {"DownloadSpeed", "Server", "9.5MB/s"}, {"Other", "SetLanguage", "English"},
      {"CrashRate", "Close", ""},            {"Download", "4.DownFinsh", "First"},
      {"Download", "6.ProgramFinsh", "First"}, {"PC", "SysOS", "Debian 64bit"},
      {"Other", "ImprovementPlan", "Enable"}, {"DownloaderInfo", "BeginDownload001", ""},
      {"DownloaderInfo", "BeginInstall001", ""}, {"Download", "5.ProgramInstall", "First"},
      {"DownloaderInfo00", "launchDownloader001", ""}, {"DownloaderInfo00", "Country", "US"},
      {"DownloaderInfo", "TotalRequestTimes", "12"}, {"DownloaderInfo00", "DownloadRateMax", "9 MB/s"},
      {"DownloaderInfo00", "DownloadRateMin", "1 MB/s"}, {"Download", "9.StartWindow", "3"},
      {"Download", "7.ProgramLaunch", ""},   {"Other", "SetPath", ""},
      {"DownloaderInfo", "InstallFailed", ""}, {"Download", "8.DownFail", "First"}};
  const int64_t now = services::NowMs();
  const auto fill_start = std::chrono::steady_clock::now();
  std::vector<services::Event> batch;
  for (long i = 0; i < total; ++i) {
    services::Event e;
    e.source = "collect";
    // Subtracts whole days, 0 to 29. The cast keeps the product signed and 64 bits wide: 29 *
    // 86400000 is 2505600000, more than a 32-bit int holds.
    e.at_ms = now - int64_t(random() % 30) * 86400000;
    e.day = services::DayOf(e.at_ms);
    e.client_id = std::to_string(random() % 200000);
    // 30 is the number of rows in kReports: a larger divisor would read past the table, a smaller
    // one would leave rows unused.
    const auto* r = kReports[random() % 30];
    e.category = r[0];
    e.action = r[1];
    e.label = r[2];
    e.product = "Product" + std::to_string(random() % 5);
    e.site = "Site" + std::to_string(random() % 3);
    e.version = "2.5.0." + std::to_string(random() % 2);
    for (auto& cd : e.cd) cd = "x";
    services::ClassifyReport(e);
    batch.push_back(std::move(e));
    if (batch.size() == 20000) {
      store->Append(batch, {}, "");
      batch.clear();
    }
  }
  // With 50000 events the loop appends two batches of 20000 and this call the remaining 10000;
  // with 40000 nothing is left to append.
  if (!batch.empty()) store->Append(batch, {}, "");
  std::printf("filled %ld events in %.1f s\n", total,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - fill_start).count());
  // Fresh statistics for the planner, as a running database would have.
  try {
    store->Select(std::string(store->kind()) == "sqlite" ? "ANALYZE" : "VACUUM ANALYZE events", {});
  } catch (const services::StoreError&) {
    // PostgreSQL's VACUUM returns no rows; it ran.
  }
  // The filter values are positional, so their order must follow FunnelFilter's fields. Going back
  // 6 days gives 7 calendar days with today included. The narrowest case selects about 7 in 900
  // events: 7/30 of the days, 1/5 of the products, 1/2 of the versions and 1/3 of the sites.
  const std::pair<const char*, services::FunnelFilter> cases[] = {
      {"unfiltered", {}},
      {"one product", {"", "", "Product1", "", ""}},
      {"one product, site, version, 7 days", {services::DayOf(now - 6 * 86400000), "", "Product1", "2.5.0.1", "Site2"}},
  };
  for (const auto& [name, filter] : cases) {
    double best = 1e9;
    services::Funnel funnel;
    for (int k = 0; k < 5; ++k) {
      const auto t0 = std::chrono::steady_clock::now();
      funnel = services::QueryFunnel(*store, filter);
      best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::printf("funnel %-40s %8.1f ms  (launched %lld)\n", name, best, static_cast<long long>(funnel.steps[0]));
  }
  return 0;
}
