// Downloading one package from one address with ten threads, giving up when
// the network is gone (asked every 100 ms), when nothing arrives for 30 seconds or when a CDN
// needs too many requests; and the package's MD5 check with its stamp file.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "CDownloadTaskManager/download_reports.h"
#include "platform/file_digests.h"

// The extremes of the speed samples of one download, in MB/s.
struct SpeedRange {
  double lowest = 102400.0;
  double highest = 0.0;
  void add(double sample) {
    if (sample > highest) highest = sample;
    if (sample < lowest) lowest = sample;
  }
};

// Hears how far a download is: bytes written so far and the package's size.
// Called on the download's watching thread, once for each new figure.
using DownloadProgress = std::function<void(int64_t downloaded, int64_t total)>;

class CDownLoadImpl {
 public:
  struct Limits {
    uint32_t no_speed_ms = 3000;   // no progress this long: one "NoDownloadSpeed"
    uint32_t give_up_ms = 30000;   // no progress this long: result -3
    int thread_count = 10;
    // Longest sleep of the driver between passes (its progress snapshot is
    // this fresh) and of the watch, which also wakes for the network check
    // and the no-progress deadlines; the driver wakes at once when a request
    // ends, both when the download stops.
    uint32_t pass_ms = 100;
  };

  CDownLoadImpl();
  explicit CDownLoadImpl(Limits limits);

  // 1 complete, -1 not started or incomplete, -2 network down, -3 no
  // progress for 30 seconds, -4 a CDN address needed more than three requests
  // per segment. The task-information file (local path + ".xml") always stays.
  // `progress`, when given, hears each new figure.
  int SuperDownloadFile(const std::string& url, const std::string& local_path,
                        const DownloadProgress& progress = {});

  // Computes the package's digests while it downloads, so that a complete
  // download can be checked without reading the package again.
  void FollowDigests(bool follow) { follow_digests_ = follow; }
  // The digests of the package of the last download that ended with 1 while
  // they were followed; none otherwise. Once.
  std::optional<platform::FileDigests> TakeDigests() { return std::exchange(digests_, std::nullopt); }
  // The transfer error (a CURLcode) of the last download that could not
  // begin because its address did not answer the length probe; 0 when the
  // last download began.
  int last_transfer_error() const { return last_transfer_error_; }

  // Replaces the network presence probe (tests).
  void SetNetworkProbe(std::function<bool()> probe) { network_alive_ = std::move(probe); }
  // Where the download's reports go (the speed figures, the request count,
  // the length probe's record); without it they are dropped.
  void SetReports(DownloadReports reports) { reports_ = std::move(reports); }

  // 1 when the file's MD5 equals `md5` or `md5_extra` exactly, else 0. Writes
  // the stamp file (path + ".db": version "###" digest) in every case. The
  // MD5 comes from `digests` when they describe the file as it is now (the
  // same file, unchanged since they were finished), else from reading it.
  static int checkMD5(const std::string& path, const std::string& md5, const std::string& md5_extra,
                      const std::string& version, const platform::FileDigests* digests = nullptr);
  // The file's MD5 as checkMD5 takes it.
  static std::string PackageMd5(const std::string& path, const platform::FileDigests* digests);
  // The file's MD5 as 32 lower-case hex characters, read 1 MiB at a time; a
  // file that cannot be opened gives the digest of empty input.
  static std::string FileMd5(const std::string& path);

  // "%.1fMB/s" of the average speed cut to two decimals.
  static std::string FormatAverageSpeed(int64_t bytes_per_second);

 private:
  Limits limits_;
  std::function<bool()> network_alive_;
  DownloadReports reports_;
  bool follow_digests_ = false;
  std::optional<platform::FileDigests> digests_;
  int last_transfer_error_ = 0;
};

// An address is a CDN address when it contains "cdn." or "dl." (exact case).
bool IsCdnUrl(const std::string& url);
