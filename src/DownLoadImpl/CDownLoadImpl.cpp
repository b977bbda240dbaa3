#include "DownLoadImpl/CDownLoadImpl.h"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "CDownloader/CDownloader.h"
#include "logging/log.h"
#include "platform/network_alive.h"
#include "platform/private_file.h"
#include "platform/safe_format.h"

namespace {

constexpr size_t kMd5Block = 1048576;
// How often the watch asks whether the network is there: the question lists
// every interface of the machine (tens of microseconds), and no answer is
// needed sooner.
constexpr auto kNetworkCheckInterval = std::chrono::milliseconds(100);

// Stops the downloader, waits for its driver and destroys it.
int Finish(std::unique_ptr<CDownloader>& downloader, int result) {
  downloader->stop();
  downloader->waitForDriver();
  downloader.reset();
  return result;
}

}  // namespace

bool IsCdnUrl(const std::string& url) {
  return url.find("cdn.") != std::string::npos || url.find("dl.") != std::string::npos;
}

CDownLoadImpl::CDownLoadImpl() : CDownLoadImpl(Limits{}) {}

CDownLoadImpl::CDownLoadImpl(Limits limits) : limits_(limits), network_alive_(&platform::IsNetworkAlive) {}

std::string CDownLoadImpl::FormatAverageSpeed(int64_t bytes_per_second) {
  const double mb = std::floor(static_cast<double>(bytes_per_second) / 1048576.0 * 100.0) / 100.0;
  return platform::FormatNumber("%.1fMB/s", mb);
}

int CDownLoadImpl::SuperDownloadFile(const std::string& url, const std::string& local_path,
                                     const DownloadProgress& progress) {
  auto ShowProgress = [&progress](int64_t downloaded, int64_t total) {
    if (progress) progress(downloaded, total);
  };
  const std::string taskinfo_path = local_path + ".xml";
  const bool cdn = IsCdnUrl(url);
  const std::chrono::milliseconds pass(limits_.pass_ms);
  auto downloader = std::make_unique<CDownloader>(url, local_path, taskinfo_path, limits_.thread_count, pass);
  downloader->setReports(reports_);
  digests_.reset();
  last_transfer_error_ = 0;
  if (downloader->downloadInit("Download") != EC_SUCCESS) {
    last_transfer_error_ = downloader->taskManager().lastProbeError();
    return Finish(downloader, -1);
  }
  if (follow_digests_) downloader->followDigests();
  // The watch looks at most once a pass; the driver stops the download the
  // moment a CDN address needs too many requests, and the watch wakes.
  if (cdn) downloader->setRequestLimit(3 * downloader->tasksCount());

  downloader->start();
  uint32_t last_tick = TickCount();
  int64_t last_size = 0;
  bool no_speed_sent = false;
  SpeedRange speeds;
  const int64_t content_length = downloader->contentLength();
  const int32_t tasks_count = downloader->tasksCount();
  int64_t shown_size = -1;  // the size last shown on the progress target

  std::chrono::steady_clock::time_point next_network_check{};  // the first pass asks
  while (true) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= next_network_check) {
      if (!network_alive_()) return Finish(downloader, -2);
      next_network_check = now + kNetworkCheckInterval;
    }
    const DownloadInfo info = downloader->getDownloadInfo();
    const uint32_t since = info.tick - last_tick;
    if (info.downloadedSize > last_size) {
      if (static_cast<int32_t>(since) > 0) {
        const double megabytes = static_cast<double>(info.downloadedSize - last_size) / 1024 / 1024;
        speeds.add(megabytes / (since / 1000.0));
      }
      last_size = info.downloadedSize;
      last_tick = info.tick;
    } else if (info.downloadedSize == last_size) {
      // The snapshot tick can lag the start tick by a millisecond or so; an
      // unsigned difference would then read as a huge time.
      const bool ahead = static_cast<int32_t>(since) >= 0;
      if (ahead && since >= limits_.no_speed_ms && !no_speed_sent) {
        reports_.Operation(0, "NoDownloadSpeed", "", "", "DownloaderInfo00");
        no_speed_sent = true;
      }
      if (ahead && since >= limits_.give_up_ms) return Finish(downloader, -3);
    }
    if (info.requestTimes > 3 * tasks_count && cdn) {
      LOGI << " ---cdn fail:" << info.requestTimes << " > 3 * " << tasks_count;
      return Finish(downloader, -4);
    }
    if (downloader->state() == DOWNLOAD_STOP) break;
    // The callback hears of a size once: the same figure again would only
    // redraw the window a thousand times a second.
    if (info.downloadedSize != shown_size) {
      ShowProgress(info.downloadedSize, content_length);
      shown_size = info.downloadedSize;
    }
    // The watch sleeps until the next thing it must do: the network check
    // or a look at the driver's next snapshot (which changes at most once a
    // pass, and carries the progress the no-progress limits are measured
    // by). The end of the download wakes it at once.
    const auto until_check = std::chrono::ceil<std::chrono::milliseconds>(next_network_check - now);
    downloader->waitUntilStopped(std::clamp(until_check, std::chrono::milliseconds(1), std::max(pass, std::chrono::milliseconds(1))));
  }

  downloader->waitForDriver();
  downloader->updateDownloadInfo();
  const DownloadInfo final_info = downloader->getDownloadInfo();
  if (final_info.downloadedSize < content_length) {
    downloader.reset();
    return -1;
  }
  if (follow_digests_) {
    // The digests follow the download a little behind: the wait here is
    // what is left of them after the last segment.
    const auto began = std::chrono::steady_clock::now();
    digests_ = downloader->takeDigests();
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    LOGI << " Package digests " << (digests_ ? "finished" : "not complete") << ", " << waited.count()
         << " ms after the download stopped";
  }
  if (!downloader->started()) {
    ShowProgress(content_length, content_length);
    downloader.reset();
    return 1;
  }

  const std::string average = FormatAverageSpeed(final_info.averageSpeed);
  LOGI << " Average speed: " << average;
  reports_.Event("DownloadSpeed", cdn ? "CDN" : "Server", average);
  const std::string requests = std::to_string(final_info.requestTimes);
  reports_.Operation(11525, "TotalRequestTimes", requests, requests, "DownloaderInfo");
  const std::string lowest = platform::FormatNumber("%.1f MB/s", speeds.lowest);
  const std::string highest = platform::FormatNumber("%.1f MB/s", speeds.highest);
  reports_.Operation(0, "DownloadRateMin", "", lowest, "DownloaderInfo00");
  reports_.Operation(0, "DownloadRateMax", "", highest, "DownloaderInfo00");
  LOGI << " Download speed range " << lowest << " - " << highest;
  downloader.reset();
  return 1;
}

std::string CDownLoadImpl::FileMd5(const std::string& path) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) return {};
  std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (file) {
    std::vector<unsigned char> block(kMd5Block);
    while (true) {
      const size_t got = std::fread(block.data(), 1, block.size(), file.get());
      if (got > 0) EVP_DigestUpdate(context.get(), block.data(), got);
      if (got < block.size()) break;
    }
  }
  if (EVP_DigestFinal_ex(context.get(), digest, &digest_size) != 1) return {};
  return platform::HexText(std::string(reinterpret_cast<const char*>(digest), digest_size));
}

std::string CDownLoadImpl::PackageMd5(const std::string& path, const platform::FileDigests* digests) {
  if (digests != nullptr && digests->Describes(platform::IdentifyPrivateFile(path))) {
    if (auto streamed = digests->Md5Hex()) return *streamed;
  }
  return FileMd5(path);
}

int CDownLoadImpl::checkMD5(const std::string& path, const std::string& md5, const std::string& md5_extra,
                            const std::string& version, const platform::FileDigests* digests) {
  const std::string digest = PackageMd5(path, digests);
  LOGI << " MD5 of file " << path << " is " << digest;
  {
    std::string why;
    const platform::FileHandle stamp = platform::OpenPrivateFile(path + ".db", platform::PrivateFileAccess::kTruncate, &why);
    if (!stamp.is_open() || !platform::WriteAll(stamp.get(), version + "###" + digest)) {
      LOGI << " [Error]: the stamp file cannot be written: " << why;
    }
  }
  if (digest.empty()) return 0;
  if (digest == md5) return 1;
  if (digest == md5_extra) return 1;
  return 0;
}
