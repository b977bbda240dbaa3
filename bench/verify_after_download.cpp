// verify_after_download: downloads a signed package with the engine and
// checks it as the install flow does (its MD5, then its signature), timing
// the check. For bench/verify.sh.
//
//   verify_after_download [--read-again] URL FILE MD5
//
// With --read-again the digests are not computed during the download: the
// checks read the package back (what the flow did before). The engine's log
// goes to FILE.log; its line " Download will stop" marks the last segment,
// and this tool's " Package verified" the end of the check. Prints the
// download's and the check's wall times. Exit status: 0 verified, 1 download
// failed, 2 MD5 mismatch, 3 signature refused, 64 usage.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "DownLoadImpl/CDownLoadImpl.h"
#include "FuntionImpl/package_signature/signature_check.h"
#include "logging/log.h"
#include "logging/log_setup.h"

int main(int argc, char** argv) {
  int arg = 1;
  const bool read_again = argc > 1 && std::strcmp(argv[1], "--read-again") == 0;
  if (read_again) ++arg;
  if (argc - arg != 3) {
    std::fprintf(stderr, "usage: verify_after_download [--read-again] URL FILE MD5\n");
    return 64;
  }
  const std::string url = argv[arg];
  const std::string file = argv[arg + 1];
  const std::string md5 = argv[arg + 2];
  logging::ConfigureLogging(file + ".log", /*to_standard_output=*/false);

  using Clock = std::chrono::steady_clock;
  const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
  CDownLoadImpl downloader;
  downloader.FollowDigests(!read_again);
  const auto start = Clock::now();
  const int result = downloader.SuperDownloadFile(url, file);
  const auto downloaded = Clock::now();
  if (result != 1) {
    std::fprintf(stderr, "download result %d\n", result);
    return 1;
  }
  const std::optional<platform::FileDigests> digests = downloader.TakeDigests();
  const platform::FileDigests* given = digests ? &*digests : nullptr;
  const bool md5_ok = CDownLoadImpl::checkMD5(file, md5, "", "bench", given) == 1;
  const bool signature_ok = md5_ok && VerifyEmbeddedSignature(file, given);
  const auto verified = Clock::now();
  if (signature_ok) LOGI << " Package verified";
  std::printf("download %.3f s, check %.3f s (digests %s)\n", seconds(downloaded - start), seconds(verified - downloaded),
              given != nullptr ? "computed while downloading" : "read again");
  if (!md5_ok) return 2;
  return signature_ok ? 0 : 3;
}
