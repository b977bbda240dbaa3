// segfetch: the download engine's operator tool and benchmark driver.
//
//   segfetch URL FILE [MD5]   download URL into FILE with the ten-thread
//                             engine (resuming through FILE.xml), showing the
//                             progress; with MD5, verify the file afterwards
//                             (its MD5 computed while it downloads)
//   segfetch --md5 FILE       print the file's MD5 as the engine computes it
//
// Deployment settings (CA bundle, network presence) come from downloader.conf
// or $DOWNLOADER_CONF. The diagnostic log goes to FILE.log.
// Exit status: 0 complete (and verified), 1..4 for the download results -1..-4,
// 5 MD5 mismatch, 64 usage.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "DownLoadImpl/CDownLoadImpl.h"
#include "logging/log.h"
#include "logging/log_setup.h"

namespace {

class TerminalProgress {
 public:
  void SetDownloadProgress(int64_t downloaded, int64_t total) {
    const auto now = std::chrono::steady_clock::now();
    if (downloaded < total && now - last_ < std::chrono::milliseconds(200)) return;
    last_ = now;
    std::fprintf(stderr, "\r%6.2f%%  %.1f / %.1f MiB   ", total > 0 ? 100.0 * downloaded / total : 0.0,
                 downloaded / 1048576.0, total / 1048576.0);
    std::fflush(stderr);
  }

 private:
  std::chrono::steady_clock::time_point last_{};
};

int Usage() {
  std::fprintf(stderr, "usage: segfetch URL FILE [MD5]\n       segfetch --md5 FILE\n");
  return 64;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--md5") == 0) {
    const auto start = std::chrono::steady_clock::now();
    const std::string digest = CDownLoadImpl::FileMd5(argv[2]);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s  %s\n", digest.c_str(), argv[2]);
    std::fprintf(stderr, "md5: %.3f s\n", seconds);
    return 0;
  }
  if (argc != 3 && argc != 4) return Usage();
  const std::string url = argv[1];
  const std::string file = argv[2];
  // The terminal shows progress; the log goes to its file only.
  logging::ConfigureLogging(file + ".log", /*to_standard_output=*/false);

  TerminalProgress progress;
  const auto start = std::chrono::steady_clock::now();
  CDownLoadImpl downloader;
  downloader.FollowDigests(argc == 4);
  const int result = downloader.SuperDownloadFile(
      url, file, [&progress](int64_t downloaded, int64_t total) { progress.SetDownloadProgress(downloaded, total); });
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::fprintf(stderr, "\nresult %d in %.2f s\n", result, seconds);
  if (result != 1) return -result;

  if (argc == 4) {
    const std::optional<platform::FileDigests> digests = downloader.TakeDigests();
    const int match = CDownLoadImpl::checkMD5(file, argv[3], "", "", digests ? &*digests : nullptr);
    std::fprintf(stderr, "md5 %s\n", match == 1 ? "verified" : "MISMATCH");
    if (match != 1) return 5;
  }
  return 0;
}
