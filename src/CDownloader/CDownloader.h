// One package download: a driver thread that hands segment tasks to a pool
// of worker threads, keeps a progress snapshot, saves the task-information
// file at every tenth of progress and stops when no work is left or when its
// owner says so.
//
// Owner's duties: downloadInit once, start only after EC_SUCCESS; to finish,
// stop (unless the driver stopped by itself), waitForDriver, then read the
// final figures and destroy.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "CDownloadTaskManager/CDownloadTaskManager.h"
#include "CDownloader/CDownloadThreadManager.h"

enum DownloadState : int32_t {
  DOWNLOAD_STOP = 0,
  DOWNLOAD_RUN = 1,
  DOWNLOAD_PAUSE = 2,
};

struct DownloadInfo {
  uint32_t tick = 0;
  int64_t downloadedSize = 0;
  std::string speed = "0.0B/S";
  double percent = 0.0;
  int64_t downloadTime = 0;  // ms
  std::string averageSpeedText = "0.0B/S";
  int64_t averageSpeed = 0;  // bytes per second, a multiple of 1000
  int32_t requestTimes = 0;
};

// The system millisecond counter (wraps after about 49 days).
uint32_t TickCount();

class CDownloader {
 public:
  CDownloader(std::string remote_url, std::string local_path, std::string taskinfo_path, int thread_count);
  // Stops the driver and waits for it when the owner has not.
  ~CDownloader();
  CDownloader(const CDownloader&) = delete;
  CDownloader& operator=(const CDownloader&) = delete;

  int downloadInit(const std::string& label);
  void start() { state_ = DOWNLOAD_RUN; }
  void stop() { state_ = DOWNLOAD_STOP; }
  int32_t state() const { return state_.load(); }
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
  // The task manager; touch it only before start or after waitForDriver.
  CDownloadTaskManager& taskManager() { return task_manager_; }

 private:
  void downloaderThread();

  std::string remote_url_;
  std::string local_path_;
  std::string taskinfo_path_;
  int thread_count_;
  std::atomic<int32_t> state_{DOWNLOAD_PAUSE};
  std::thread driver_;
  std::atomic<bool> started_{false};
  mutable std::mutex info_mutex_;
  DownloadInfo info_;
  CDownloadTaskManager task_manager_;
  CDownloadThreadManager thread_manager_;
  // Data syncs before task-file saves: how many, and their time (driver thread).
  int sync_count_ = 0;
  int64_t sync_us_ = 0;
};
