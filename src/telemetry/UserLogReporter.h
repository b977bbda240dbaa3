// The one way the program reports analytics events and user operations.
// Reports are queued and sent in order by the reporter's sender thread; a
// report flagged "at once" is sent on the caller's thread, unless the client
// stays busy past a short wait (the identity step on a dead network can take
// minutes): then it joins the queue, so that closing never hangs.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "telemetry/timed_mutex.h"

class IWebLog;

struct UserLogEvent {
  int32_t operation_id = 0;  // 0 for plain events
  int32_t value = 0;
  std::string detail;
  std::string action;
  std::string label;
  std::string category;
};

// How the reporter makes, stops and destroys its web-log client. The
// default is CreateExportObj, CancelExportObj and DestroyExportObj of
// weblog_export.h, built into the program itself.
struct WebLogFactory {
  IWebLog* (*create)();
  void (*cancel)(IWebLog*);
  void (*destroy)(IWebLog*);
};
WebLogFactory DefaultWebLogFactory();

// What every report says about the program and the machine, gathered once at
// start-up by whoever makes the reporter; the reporter itself probes nothing.
struct ReporterFacts {
  std::string application_version;  // "%d.%d.%d.%d" of the program; "av" and cd1
  std::string system_text;          // the system's name and " 64bit" or " 32bit"; cd7
  std::string locale_name;          // "Language_Country" of the interface language; cd6 and cd5
  // The distribution channel detection: the traffic type (cd2) and the
  // channel name (cd3) of a site id and download address, asked at each
  // send with the report context of that moment. Empty: empty labels.
  std::function<std::string(int32_t site_id)> traffic_type;
  std::function<std::string(int32_t site_id, const std::string& download_url)> channel_name;
};

class UserLogReporter {
 public:
  using Observer = std::function<void(const UserLogEvent&, bool at_once)>;

  explicit UserLogReporter(ReporterFacts facts, WebLogFactory factory = DefaultWebLogFactory());
  ~UserLogReporter();
  UserLogReporter(const UserLogReporter&) = delete;
  UserLogReporter& operator=(const UserLogReporter&) = delete;

  void SetReportContext(int32_t site_id, const std::string& product_name,
                        const std::string& download_url);

  // Queued unless `at_once`; then the result of the send (-1 without a
  // web-log client, or when the client stayed busy past the at-once wait and
  // the report was queued instead). Queued reports return 0, also when dropped.
  int LogUserOperation(int32_t operation_id, const std::string& action, bool at_once,
                       int32_t value = 0, const std::string& detail = "",
                       const std::string& label = "", const std::string& category = "");
  int TrackEvent(const std::string& category, const std::string& action, const std::string& label,
                 bool at_once);

  // The user declined the improvement plan: reports made from now on stay on
  // the machine (the observer still sees them; at-once reports return -1),
  // and so does the exception report, until the user agrees again (Install
  // pressed with the box ticked after a refused check sets it back). Reports
  // made before, the one that records the choice among them, are still sent;
  // reports kept here are never sent later.
  void SetReportingDeclined(bool declined) { declined_ = declined; }
  bool ReportingDeclined() const { return declined_.load(); }

  // Sees every report made through LogUserOperation and TrackEvent as it is
  // made, on the reporting thread (diagnostics and tests). Set it before
  // reports are made.
  void SetObserver(Observer observer);

  // How long an at-once report waits for the client before it is queued
  // instead (tests shorten it).
  static constexpr std::chrono::milliseconds kAtOnceWait{3000};
  void SetAtOnceWait(std::chrono::milliseconds wait) { at_once_wait_ms_ = wait.count(); }

  // Waits until every queued report was sent (or failed), at most `limit`;
  // true when none is left. For a program that ends by itself once its work
  // is done, so that the reports of its end are not lost.
  bool WaitUntilQueueSent(std::chrono::milliseconds limit);

  // Ends the sender thread, abandoning a request in progress, then destroys
  // the web-log client; reports still queued are not sent. Later at-once
  // reports return -1. Returns within one request's time-out.
  void Stop();

  // "&cd1=" version "&cd2=" traffic type "&cd3=" channel "&cd4=" product
  // "&cd5=" country "&cd6=" language "&cd7=" system text, from the values
  // in force now.
  std::string BuildCustomDimensions();

  const std::string& application_version() const { return app_version_; }
  const std::string& system_text() const { return system_text_; }
  const std::string& locale_language() const { return locale_language_; }
  const std::string& locale_country() const { return locale_country_; }

  static constexpr const char* kApplicationName = "Downloader";

 private:
  void SenderLoop();
  // An at-once send goes before any queued report waiting for the client.
  int Send(const UserLogEvent& event, bool at_once);
  void Enqueue(UserLogEvent event);

  WebLogFactory factory_;
  IWebLog* client_ = nullptr;  // owned; destroyed through factory_.destroy
  std::string app_version_;
  std::string system_text_;
  std::function<std::string(int32_t)> traffic_type_;
  std::function<std::string(int32_t, const std::string&)> channel_name_;
  std::string locale_language_;
  std::string locale_country_;
  std::string property_id_;

  TimedMutex queue_guard_;  // "UserLogMutex"
  std::deque<UserLogEvent> queue_;
  // A report taken from the queue that the sender thread is sending.
  std::atomic<bool> sending_queued_{false};
  TimedMutex send_mutex_;  // one request at a time on the web-log client
  std::condition_variable_any send_free_;
  std::atomic<int64_t> at_once_wait_ms_{kAtOnceWait.count()};
  std::atomic<int> at_once_waiting_{0};
  std::mutex observer_mutex_;
  Observer observer_;
  std::mutex context_mutex_;
  int32_t site_id_ = 0;
  std::string product_name_;
  std::string download_url_;
  std::atomic<bool> declined_{false};
  std::atomic<bool> stop_{false};
  std::mutex stop_mutex_;
  std::mutex wake_mutex_;
  std::condition_variable wake_;
  std::thread sender_;
};

// The facts the process-wide reporter is made with. The program gives them at
// start-up, before anything reports; a reporter made before that (tests)
// carries empty facts.
void SetReporterFacts(ReporterFacts facts);

// The process-wide reporter, created by the first call (safe from any thread).
UserLogReporter* GetReporter();
