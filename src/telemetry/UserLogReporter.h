// The one way the program reports analytics events and user operations.
// Reports are queued and sent in order by the reporter's sender thread; a
// report flagged "at once" is sent on the caller's thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

struct UserLogEvent {
  int32_t operation_id = 0;  // 0 for plain events
  int32_t value = 0;
  std::string detail;
  std::string action;
  std::string label;
  std::string category;
};

class UserLogReporter {
 public:
  using Observer = std::function<void(const UserLogEvent&, bool at_once)>;

  UserLogReporter();
  ~UserLogReporter();
  UserLogReporter(const UserLogReporter&) = delete;
  UserLogReporter& operator=(const UserLogReporter&) = delete;

  void SetReportContext(int32_t site_id, const std::string& product_name,
                        const std::string& download_url);

  // Queued unless `at_once`; then the result of the send (-1 without a
  // web-log client). Queued reports return 0, also when dropped.
  int LogUserOperation(int32_t operation_id, const std::string& action, bool at_once,
                       int32_t value = 0, const std::string& detail = "",
                       const std::string& label = "", const std::string& category = "");
  int TrackEvent(const std::string& category, const std::string& action, const std::string& label,
                 bool at_once);

  // Sees every report as it is made, on the reporting thread (diagnostics and
  // tests). Set it before reports are made.
  void SetObserver(Observer observer);

  // Ends the sender thread; reports still queued are not sent.
  void Stop();

 private:
  void SenderLoop();
  int Send(const UserLogEvent& event);

  std::timed_mutex queue_guard_;  // "UserLogMutex"
  std::deque<UserLogEvent> queue_;
  std::mutex send_mutex_;  // one request at a time on the web-log client
  std::mutex observer_mutex_;
  Observer observer_;
  std::mutex context_mutex_;
  int32_t site_id_ = 0;
  std::string product_name_;
  std::string download_url_;
  std::atomic<bool> stop_{false};
  std::mutex wake_mutex_;
  std::condition_variable wake_;
  std::thread sender_;
};

// The process-wide reporter, created by the first call (safe from any thread).
UserLogReporter* GetReporter();
