#include "telemetry/UserLogReporter.h"

#include <chrono>

namespace {
constexpr auto kQueueGuardWait = std::chrono::milliseconds(200);
constexpr auto kIdleSleep = std::chrono::milliseconds(500);
}  // namespace

UserLogReporter::UserLogReporter() { sender_ = std::thread([this] { SenderLoop(); }); }

UserLogReporter::~UserLogReporter() { Stop(); }

void UserLogReporter::Stop() {
  stop_ = true;
  wake_.notify_all();
  if (sender_.joinable()) sender_.join();
}

void UserLogReporter::SetReportContext(int32_t site_id, const std::string& product_name,
                                       const std::string& download_url) {
  std::lock_guard<std::mutex> lock(context_mutex_);
  site_id_ = site_id;
  product_name_ = product_name;
  download_url_ = download_url;
}

void UserLogReporter::SetObserver(Observer observer) {
  std::lock_guard<std::mutex> lock(observer_mutex_);
  observer_ = std::move(observer);
}

int UserLogReporter::LogUserOperation(int32_t operation_id, const std::string& action, bool at_once,
                                      int32_t value, const std::string& detail,
                                      const std::string& label, const std::string& category) {
  UserLogEvent event{operation_id, value, detail, action, label, category};
  {
    std::lock_guard<std::mutex> lock(observer_mutex_);
    if (observer_) observer_(event, at_once);
  }
  if (at_once) return Send(event);
  if (queue_guard_.try_lock_for(kQueueGuardWait)) {
    queue_.push_back(std::move(event));
    queue_guard_.unlock();
    wake_.notify_one();
  }
  return 0;
}

int UserLogReporter::TrackEvent(const std::string& category, const std::string& action,
                                const std::string& label, bool at_once) {
  return LogUserOperation(0, action, at_once, 0, "", label, category);
}

int UserLogReporter::Send(const UserLogEvent&) {
  std::lock_guard<std::mutex> lock(send_mutex_);
  // No web-log client is wired in yet: nothing can be sent.
  return -1;
}

void UserLogReporter::SenderLoop() {
  while (true) {
    bool empty = true;
    UserLogEvent next;
    if (queue_guard_.try_lock_for(kQueueGuardWait)) {
      empty = queue_.empty();
      if (!empty) {
        next = std::move(queue_.front());
        queue_.pop_front();
      }
      queue_guard_.unlock();
    } else {
      continue;
    }
    if (empty) {
      if (stop_) return;
      std::unique_lock<std::mutex> lock(wake_mutex_);
      wake_.wait_for(lock, kIdleSleep, [this] { return stop_.load(); });
      continue;
    }
    if (stop_) return;
    Send(next);
  }
}

UserLogReporter* GetReporter() {
  static UserLogReporter reporter;
  return &reporter;
}
