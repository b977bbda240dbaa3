// Load generator for downloader-services: CONNECTIONS keep-alive clients
// post analytics hits (each with its own client id) to HOST:PORT for
// SECONDS; prints the hits answered 200, hits per second and the latency
// percentiles. With --until-killed it runs until the server goes away and
// prints the number answered 200 (for the kill -9 check).
//
//   services_load HOST PORT SECONDS CONNECTIONS [--until-killed]
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

// Runs one thread per connection, each sending its next hit only after the previous one was
// answered or failed, so the load adapts to the server's speed. The threads share atomic counters
// but keep latencies apart, and the results are merged and sorted only after all of them have been
// joined.
int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: services_load HOST PORT SECONDS CONNECTIONS [--until-killed]\n");
    return 2;
  }
  const std::string host = argv[1];
  const int port = std::stoi(argv[2]);
  const double seconds = std::stod(argv[3]);
  const int connections = std::stoi(argv[4]);
  const bool until_killed = argc > 5 && std::string(argv[5]) == "--until-killed";
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::atomic<long> ok{0}, other{0}, failed{0};
  // Sized before the threads start and never resized, so each thread can append to its own element
  // without a lock.
  std::vector<std::vector<float>> latencies(connections);
  std::vector<std::thread> threads;
  for (int c = 0; c < connections; ++c) {
    // c is captured by value because the loop changes it while the threads run; the rest is
    // captured by reference and outlives them through the join.
    threads.emplace_back([&, c] {
      httplib::Client client(host, port);
      client.set_keep_alive(true);
      client.set_tcp_nodelay(true);
      client.set_read_timeout(5);
      static const char* kSteps[][3] = {{"Download", "1.Launch", ""},
                                        {"DownloaderInfo00", "ClickInstall001", ""},
                                        {"DownloaderInfo00", "DownloadSuccess001", ""},
                                        {"DownloaderInfo00", "InstallFinish001", ""},
                                        {"DownloaderInfo00", "Start001", ""}};
      // The deadline is checked only between requests, so a slow last answer can carry a run past
      // SECONDS.
      for (long i = 0; until_killed || Clock::now() < end; ++i) {
        const auto* step = kSteps[i % 5];
        // Five consecutive hits share a client id and walk through the steps in order: thread 3 at
        // i = 12 sends step 2, DownloadSuccess001, as cid 3.2.
        const std::string body = "v=1&tid=UA-000000000-1&cid=" + std::to_string(c) + "." + std::to_string(i / 5) +
                                 "&t=event&ec=" + step[0] + "&ea=" + step[1] + "&el=" + step[2] +
                                 "&an=Downloader&av=2.5.0.1&cd1=2.5.0.1&cd2=SEO&cd3=TAVCN&cd4=Bench&cd5=US&cd6=en"
                                 "&cd7=Debian GNU/Linux 12 (bookworm) 64bit";
        const auto t0 = Clock::now();
        const auto r = client.Post("/collect", body, "application/x-www-form-urlencoded");
        const float ms = std::chrono::duration<float, std::milli>(Clock::now() - t0).count();
        if (!r) {
          ++failed;
          // The first request without an answer ends this thread; with --until-killed nothing else
          // leaves the loop.
          if (until_killed) return;
          continue;
        }
        if (r->status == 200) {
          ++ok;
          latencies[c].push_back(ms);
        } else {
          ++other;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  // Taken after the join, so the rate divides by the time really used, overrun included.
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<float> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  // Picks a sample without interpolating: for 150 samples p99 is index 148, the second largest.
  // The min keeps the index in range even for p = 1, and no samples gives 0.
  auto pct = [&](double p) { return all.empty() ? 0.0 : all[std::min(all.size() - 1, size_t(p * all.size()))]; };
  std::printf("answered_200 %ld\nother_status %ld\nfailed %ld\nseconds %.1f\nhits_per_second %.0f\n"
              "p50_ms %.2f\np99_ms %.2f\nmax_ms %.2f\n",
              ok.load(), other.load(), failed.load(), elapsed, ok / elapsed, pct(0.50), pct(0.99),
              all.empty() ? 0.0 : all.back());
  return 0;
}
