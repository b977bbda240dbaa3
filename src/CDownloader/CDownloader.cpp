#include "CDownloader/CDownloader.h"

#include <algorithm>
#include <chrono>

#include "logging/log.h"

uint32_t TickCount() {
  using namespace std::chrono;
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

CDownloader::CDownloader(std::string remote_url, std::string local_path, std::string taskinfo_path,
                         int thread_count, std::chrono::milliseconds pass_interval)
    : local_path_(std::move(local_path)),
      taskinfo_path_(std::move(taskinfo_path)),
      thread_count_(thread_count),
      pass_interval_(pass_interval),
      task_manager_(std::move(remote_url), local_path_, taskinfo_path_),
      thread_manager_(local_path_, &task_manager_.address()) {
  info_.tick = TickCount();
  thread_manager_.setDoneSignal(&driver_wake_);
  task_manager_.setDataSync([this] {
    const auto began = std::chrono::steady_clock::now();
    const bool synced = thread_manager_.syncFile();
    sync_us_ += std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began).count();
    ++sync_count_;
    return synced;
  });
  task_manager_.setDataDiscard([this] { return thread_manager_.discardFile(); });
  driver_ = std::thread([this] { downloaderThread(); });
}

CDownloader::~CDownloader() {
  if (driver_.joinable()) {
    stop();
    driver_.join();
  }
}

void CDownloader::setState(int32_t state) {
  state_ = state;
  announceState();
}

void CDownloader::announceState() {
  { std::lock_guard<std::mutex> lock(stop_mutex_); }  // a waiter is either asleep or sees the new state
  stopped_.notify_all();
  driver_wake_.Set();
}

void CDownloader::stopWhenRunning() {
  int32_t expected = DOWNLOAD_RUN;
  if (state_.compare_exchange_strong(expected, DOWNLOAD_STOP)) announceState();
}

bool CDownloader::waitUntilStopped(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(stop_mutex_);
  return stopped_.wait_for(lock, timeout, [this] { return state_.load() == DOWNLOAD_STOP; });
}

void CDownloader::waitForDriver() {
  if (driver_.joinable()) driver_.join();
}

int CDownloader::downloadInit(const std::string& label) {
  if (thread_manager_.createThreads(thread_count_) == 0) return EC_OPEN_FILE_FAIL;
  task_manager_.setProbeTool(thread_manager_.firstTaskTool());
  const int result = task_manager_.loadDownloadTask(label);
  if (result != EC_SUCCESS) {
    LOGI << " [Error]: " << "error to loadDownloadTask";
    return result;
  }
  task_manager_.waitInFileOrder();
  started_ = false;
  return EC_SUCCESS;
}

void CDownloader::followDigests() {
  platform::RandomAccessFile* file = thread_manager_.file();
  if (file == nullptr) return;
  digest_follower_ = std::make_unique<DigestFollower>(file, task_manager_.ContentLength);
  in_file_order_.clear();
  for (const auto& task : task_manager_.allTasks()) in_file_order_.push_back(task.get());
  std::sort(in_file_order_.begin(), in_file_order_.end(),
            [](const DownloadTask* a, const DownloadTask* b) { return a->StartPos < b->StartPos; });
  front_ = 0;
}

void CDownloader::followFront() {
  if (!digest_follower_) return;
  // A complete segment is never written again in this run: its bytes are
  // final once its status says so (set after its last write).
  while (front_ < in_file_order_.size() && in_file_order_[front_]->status.load() == TASK_DONE) ++front_;
  digest_follower_->advanceTo(front_ < in_file_order_.size() ? in_file_order_[front_]->StartPos
                                                             : task_manager_.ContentLength);
}

std::optional<platform::FileDigests> CDownloader::takeDigests() {
  if (!digest_follower_ || !task_manager_.isAllFinished()) return std::nullopt;
  std::optional<platform::FileDigests> digests = digest_follower_->finish(local_path_);
  digest_follower_.reset();
  return digests;
}

DownloadInfo CDownloader::getDownloadInfo() const {
  std::lock_guard<std::mutex> lock(info_mutex_);
  return info_;
}

void CDownloader::updateDownloadInfo() {
  const uint32_t tick = TickCount();
  const int64_t downloaded = task_manager_.getDownloadedSize();
  // Only this thread writes the snapshot: it reads it without the lock.
  const DownloadInfo& previous = info_;
  if (tick == previous.tick) return;

  const uint32_t elapsed = tick - previous.tick;  // unsigned: wrap-around is harmless
  DownloadInfo next;
  next.tick = tick;
  next.downloadedSize = downloaded;
  next.downloadTime = task_manager_.addDownloadTime(elapsed);
  const int64_t length = task_manager_.ContentLength;
  next.percent =
      length > 0 ? static_cast<double>(static_cast<int64_t>(static_cast<double>(downloaded) / length * 10000)) / 100
                 : 0.0;
  next.averageSpeed = next.downloadTime == 0 ? 0 : (downloaded / next.downloadTime) * 1000;
  next.requestTimes = task_manager_.getRequestTimes();

  std::lock_guard<std::mutex> lock(info_mutex_);
  info_ = std::move(next);
}

void CDownloader::downloaderThread() {
  double save_step = 0;
  while (true) {
    const int32_t state = state_.load();
    if (state == DOWNLOAD_STOP) {
      if (thread_manager_.hasBusyThreads()) {
        thread_manager_.collectIdleThreads();
        task_manager_.recycleTasks();
        updateDownloadInfo();
        // A finishing request sets the event; the last one may just have.
        if (thread_manager_.hasBusyThreads()) driver_wake_.WaitFor(pass_interval_);
        continue;
      }
      // The saves still queued are written before the last ones below.
      thread_manager_.diskQueue().drain();
      int64_t unlogged = 0;
      int unlogged_segments = 0;
      for (const auto& task : task_manager_.allTasks()) {
        const int32_t count = task->UnloggedFailures.exchange(0);
        unlogged += count;
        unlogged_segments += count > 0;
      }
      if (unlogged > 0) {
        LOGI << " [Error]: " << unlogged << " failed requests of " << unlogged_segments
             << " segments not written one by one";
      }
      if (!task_manager_.isAllFinished()) {
        LOGI << " Stopping Download," << "Mission Failed";
        task_manager_.saveTaskInfo();
      }
      thread_manager_.stopIdleThreads();
      if (task_manager_.isAllFinished()) followFront();
      updateDownloadInfo();
      LOGI << " Stopping Download," << "Update DownloadInfo";
      task_manager_.saveTaskInfo();
      LOGI << " Package data synced " << sync_count_ << " times in " << sync_us_ / 1000 << "." << sync_us_ / 100 % 10
           << " ms";
      LOGI << " Download Stopped！";
      return;
    }
    if (state == DOWNLOAD_PAUSE) {
      driver_wake_.WaitFor(pass_interval_);  // start and stop set it
      continue;
    }
    if (state == DOWNLOAD_RUN) {
      if (info_.percent / 10 > save_step) {  // the driver is the snapshot's only writer
        save_step += 1;
        // What the file will say is taken here; the disk queue syncs the
        // data it claims and writes it, while the driver goes on handing
        // out segments. Saves are written in the order they were taken.
        thread_manager_.diskQueue().post([this, snapshot = task_manager_.snapshotTaskInfo()] {
          task_manager_.writeTaskInfo(snapshot);
        });
      }
      if (task_manager_.hasUnfinishedTasks() || thread_manager_.hasBusyThreads()) {
        started_ = true;
        thread_manager_.collectIdleThreads();
        task_manager_.recycleTasks();
        followFront();
        updateDownloadInfo();
        const int32_t limit = request_limit_.load();
        if (limit > 0 && info_.requestTimes > limit) {
          stopWhenRunning();
          continue;
        }
        // Segments pausing after a failed request wait their turn.
        const int64_t now = SteadyMilliseconds();
        while (thread_manager_.hasIdleThreads()) {
          DownloadTask* task = task_manager_.getReadyTask(now);
          if (task == nullptr) break;
          thread_manager_.dispatchTask(task);
        }
        // The request that woke the driver may have been the last one.
        if (!task_manager_.hasUnfinishedTasks() && !thread_manager_.hasBusyThreads()) continue;
        // A segment pausing after a failure is due before the pass may end.
        auto wait = pass_interval_;
        if (thread_manager_.hasIdleThreads()) {
          const int64_t due_in = task_manager_.nextReadyTime() - SteadyMilliseconds();
          if (due_in < wait.count()) wait = std::chrono::milliseconds(std::max<int64_t>(due_in, 0));
        }
        driver_wake_.WaitFor(wait);
      } else {
        // Only the driver leaves RUN by itself; an owner's stop meanwhile wins.
        stopWhenRunning();
        LOGI << " Download will stop";
      }
    }
  }
}
