// One package download: a driver thread that hands segment tasks to a pool
// of worker threads, keeps a progress snapshot, saves the task-information
// file at every tenth of progress and stops when no work is left or when its
// owner says so.
//
// Owner's duties: downloadInit once, start only after EC_SUCCESS; to finish,
// stop (unless the driver stopped by itself), waitForDriver, then read the
// final figures and destroy.
//
// Nothing here waits for a clock when something can say the wait is over:
// the driver sleeps until a worker finishes, the owner starts or stops, a
// paused segment falls due or its pass interval ends (for the progress
// snapshot); the owner can sleep until the download stops.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "CDownloadTaskManager/CDownloadTaskManager.h"
#include "CDownloader/CDownloadThreadManager.h"
#include "CDownloader/DigestFollower.h"
#include "platform/file_digests.h"

enum DownloadState : int32_t {
  DOWNLOAD_STOP = 0,
  DOWNLOAD_RUN = 1,
  DOWNLOAD_PAUSE = 2,
};

struct DownloadInfo {
  uint32_t tick = 0;
  int64_t downloadedSize = 0;
  double percent = 0.0;
  int64_t downloadTime = 0;  // ms
  int64_t averageSpeed = 0;  // bytes per second, a multiple of 1000
  int32_t requestTimes = 0;
};

// The system millisecond counter (wraps after about 49 days).
uint32_t TickCount();

class CDownloader {
 public:
  // The longest the driver sleeps when nothing happens: the progress
  // snapshot is refreshed at least this often. Segments that end, starts and
  // stops and paused segments falling due wake it at once.
  static constexpr std::chrono::milliseconds kPassInterval{100};

  CDownloader(std::string remote_url, std::string local_path, std::string taskinfo_path, int thread_count,
              std::chrono::milliseconds pass_interval = kPassInterval);
  // Stops the driver and waits for it when the owner has not.
  ~CDownloader();
  CDownloader(const CDownloader&) = delete;
  CDownloader& operator=(const CDownloader&) = delete;

  int downloadInit(const std::string& label);
  void start() { setState(DOWNLOAD_RUN); }
  void stop() { setState(DOWNLOAD_STOP); }
  int32_t state() const { return state_.load(); }
  // Sleeps until the download is stopped (by the driver or the owner) or
  // `timeout` has passed; true when it is stopped.
  bool waitUntilStopped(std::chrono::milliseconds timeout);
  // Waits until the driver thread has ended.
  void waitForDriver();

  // Computes a new snapshot (driver thread, or the owner after the driver
  // ended): the one writer of the snapshot at any time.
  void updateDownloadInfo();
  // A consistent copy of the current snapshot (any thread).
  DownloadInfo getDownloadInfo() const;
  bool started() const { return started_.load(); }

  // Figures fixed by downloadInit; safe to read once it returned.
  int64_t contentLength() const { return task_manager_.ContentLength; }
  int32_t tasksCount() const { return task_manager_.TasksCount; }
  // The download stops by itself once its segments have taken more than
  // `limit` requests in all (0: no limit), so that its owner hears of it at
  // once rather than at its next look. Set it before start.
  void setRequestLimit(int32_t limit) { request_limit_ = limit; }
  // Where the download's reports go; set it before downloadInit.
  void setReports(DownloadReports reports) { task_manager_.setReports(std::move(reports)); }
  // Computes the package's digests while it downloads (see DigestFollower);
  // call it after downloadInit succeeded, before start.
  void followDigests();
  // After waitForDriver: the digests of the whole package, when they were
  // followed and every segment is complete; once.
  std::optional<platform::FileDigests> takeDigests();
  // The task manager; touch it only before start or after waitForDriver.
  CDownloadTaskManager& taskManager() { return task_manager_; }

 private:
  void downloaderThread();
  // Stores the state and announces it.
  void setState(int32_t state);
  // Wakes the driver and whoever waits for the stop.
  void announceState();
  // Driver's RUN -> STOP, unless the owner changed the state meanwhile.
  void stopWhenRunning();
  // Driver: hands the complete segments at the front of the package to the
  // digest follower.
  void followFront();

  std::string local_path_;
  std::string taskinfo_path_;
  int thread_count_;
  std::chrono::milliseconds pass_interval_;
  std::atomic<int32_t> state_{DOWNLOAD_PAUSE};
  // Set by the workers after each request and by every state change.
  WakeEvent driver_wake_;
  std::mutex stop_mutex_;
  std::condition_variable stopped_;
  std::thread driver_;
  std::atomic<bool> started_{false};
  std::atomic<int32_t> request_limit_{0};
  mutable std::mutex info_mutex_;
  DownloadInfo info_;
  CDownloadTaskManager task_manager_;
  CDownloadThreadManager thread_manager_;
  // Set by the owner before start, then the driver's. Declared after the
  // thread manager: it reads the package file, which must outlive it.
  std::unique_ptr<DigestFollower> digest_follower_;
  std::vector<const DownloadTask*> in_file_order_;
  size_t front_ = 0;  // the first segment of in_file_order_ not complete
  // Data syncs before task-file saves: how many, and their time (the disk
  // queue, then the driver once it has drained the queue).
  int sync_count_ = 0;
  int64_t sync_us_ = 0;
};
