/*
 * Collects reports from different threads and passes them to one web-log client. Queued reports go
 * through queue_ to the sender thread, which first establishes the user identity and then sends
 * them one by one; at-once reports call Send on the caller's thread. Both ways meet at
 * send_mutex_, which lets one request at a time use the client, and at_once_waiting_ makes queued
 * reports give way. Stop ends the thread before it destroys the client, and the destructor calls
 * it.
 */
#include "telemetry/UserLogReporter.h"

#include <chrono>
#include <mutex>

#include "platform/settings.h"
#include "telemetry/IWebLog.h"
#include "telemetry/weblog_export.h"

namespace {
// Longest single wait for the queue guard: Enqueue drops its report after it, while the sender
// loop and WaitUntilQueueSent try again.
constexpr auto kQueueGuardWait = std::chrono::milliseconds(200);
constexpr auto kIdleSleep = std::chrono::milliseconds(500);
constexpr int kLaunchOperation = 10201;
}  // namespace

WebLogFactory DefaultWebLogFactory() {
  return WebLogFactory{&CreateExportObj, &CancelExportObj, &DestroyExportObj};
}

UserLogReporter::UserLogReporter(ReporterFacts facts, WebLogFactory factory) : factory_(factory) {
  app_version_ = std::move(facts.application_version);
  system_text_ = std::move(facts.system_text);
  traffic_type_ = std::move(facts.traffic_type);
  channel_name_ = std::move(facts.channel_name);
  const std::string& locale = facts.locale_name;
  // The first underscore divides the name: "English_Canada" gives language "English" and country
  // "Canada". Without one, both become "Unknown".
  const size_t sep = locale.find('_');
  if (sep == std::string::npos) {
    locale_language_ = locale_country_ = "Unknown";
  } else {
    locale_language_ = locale.substr(0, sep);
    locale_country_ = locale.substr(sep + 1);
  }
  property_id_ = platform::GetSettings().analytics_property_id;
  if (factory_.create) client_ = factory_.create();
  // The thread starts last because SenderLoop uses client_ and the texts set above.
  sender_ = std::thread([this] { SenderLoop(); });
}

UserLogReporter::~UserLogReporter() { Stop(); }

// The order matters: the flag and the cancel call let the sender finish, the join waits for it,
// and only then is the client destroyed. A second call finds no thread to join and a null client,
// so it does nothing more.
void UserLogReporter::Stop() {
  std::lock_guard<std::mutex> stopping(stop_mutex_);
  stop_ = true;
  wake_.notify_all();
  // The client may be in the middle of a request for the sender thread (or
  // for an at-once report): make it give up, so the join is quick.
  if (client_ && factory_.cancel) factory_.cancel(client_);
  if (sender_.joinable()) sender_.join();
  // An at-once report on another thread may still be using the client; once this lock is held,
  // later sends find client_ null and return -1.
  std::lock_guard<TimedMutex> sending(send_mutex_);
  if (client_ && factory_.destroy) factory_.destroy(client_);
  client_ = nullptr;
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

std::string UserLogReporter::BuildCustomDimensions() {
  int32_t site_id;
  std::string product, url;
  {
    std::lock_guard<std::mutex> lock(context_mutex_);
    site_id = site_id_;
    product = product_name_;
    url = download_url_;
  }
  // The channel functions run on copies, after context_mutex_ is released, so a slow one does not
  // block SetReportContext.
  const std::string traffic = traffic_type_ ? traffic_type_(site_id) : std::string();
  const std::string channel = channel_name_ ? channel_name_(site_id, url) : std::string();
  return "&cd1=" + app_version_ + "&cd2=" + traffic + "&cd3=" + channel + "&cd4=" + product + "&cd5=" + locale_country_ +
         "&cd6=" + locale_language_ + "&cd7=" + system_text_;
}

void UserLogReporter::Enqueue(UserLogEvent event) {
  if (queue_guard_.try_lock_for(kQueueGuardWait)) {
    queue_.push_back(std::move(event));
    queue_guard_.unlock();
    wake_.notify_one();
  }
}

// Send passes on only category, action and label; operation_id, value and detail reach just the
// observer.
int UserLogReporter::LogUserOperation(int32_t operation_id, const std::string& action, bool at_once,
                                      int32_t value, const std::string& detail,
                                      const std::string& label, const std::string& category) {
  UserLogEvent event{operation_id, value, detail, action, label, category};
  {
    std::lock_guard<std::mutex> lock(observer_mutex_);
    // The observer runs with observer_mutex_ held, so it must not make a report or call
    // SetObserver itself: that would lock the same mutex twice.
    if (observer_) observer_(event, at_once);
  }
  if (declined_) return at_once ? -1 : 0;
  if (at_once) return Send(event, true);
  Enqueue(std::move(event));
  return 0;
}

int UserLogReporter::TrackEvent(const std::string& category, const std::string& action,
                                const std::string& label, bool at_once) {
  return LogUserOperation(0, action, at_once, 0, "", label, category);
}

int UserLogReporter::Send(const UserLogEvent& event, bool at_once) {
  std::unique_lock<TimedMutex> lock(send_mutex_, std::defer_lock);
  if (at_once) {
    // Counted before the wait, so a queued report that gets the mutex first sees the number and
    // gives way.
    ++at_once_waiting_;
    const bool got = lock.try_lock_for(std::chrono::milliseconds(at_once_wait_ms_.load()));
    --at_once_waiting_;
    if (!got) {
      // Queued reports held back for this one may go again; this one follows them.
      send_free_.notify_all();
      Enqueue(event);
      return -1;
    }
  } else {
    lock.lock();
    // Waiting here releases send_mutex_, which lets the at-once caller take it; the queued report
    // goes on once the count is back at 0.
    send_free_.wait(lock, [this] { return at_once_waiting_.load() == 0; });
  }
  int result = -1;
  if (client_) {
    const std::string dimensions = BuildCustomDimensions();
    result = client_->PostAnalyticsEvent(property_id_.c_str(), kApplicationName,
                                         app_version_.c_str(), event.category.c_str(),
                                         event.action.c_str(), event.label.c_str(),
                                         dimensions.c_str());
  }
  lock.unlock();
  send_free_.notify_all();
  return result;
}

void UserLogReporter::SenderLoop() {
  // The identity step registers the machine with the web-log service.
  {
    // The mutex is held through up to three identity attempts, so at-once reports made meanwhile
    // may run out of waiting time and join the queue.
    std::lock_guard<TimedMutex> lock(send_mutex_);
    for (int attempt = 0; client_ && attempt < 3 && !stop_; ++attempt) {
      const char* guid = nullptr;
      const char* user = nullptr;
      if (client_->GetUserId(&guid, &user) == 0) break;
    }
  }
  UserLogEvent launch;
  launch.operation_id = kLaunchOperation;
  launch.action = "launchDownloader001";
  launch.category = "DownloaderInfo00";
  // The identity step can outlast the user's choice; a launch report made
  // after a refusal stays here like every other.
  if (!declined_) Enqueue(std::move(launch));

  while (true) {
    bool empty = true;
    UserLogEvent next;
    if (queue_guard_.try_lock_for(kQueueGuardWait)) {
      empty = queue_.empty();
      if (!empty) {
        next = std::move(queue_.front());
        queue_.pop_front();
        // Set while the guard is still held; otherwise WaitUntilQueueSent could find the queue
        // empty and miss the report just taken out.
        sending_queued_ = true;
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
    // A report taken out after Stop began is dropped, like those still in the queue.
    if (stop_) {
      sending_queued_ = false;
      return;
    }
    Send(next, false);  // a failed report is not sent again
    sending_queued_ = false;
  }
}

bool UserLogReporter::WaitUntilQueueSent(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (queue_guard_.try_lock_for(kQueueGuardWait)) {
      const bool empty = queue_.empty() && !sending_queued_;
      queue_guard_.unlock();
      if (empty) return true;
    }
    // The limit is checked between tries, so the call can outlast it by one guard wait and one
    // short sleep.
    if (stop_ || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

namespace {

std::mutex g_facts_mutex;
ReporterFacts g_facts;

ReporterFacts TakeReporterFacts() {
  std::lock_guard<std::mutex> lock(g_facts_mutex);
  return g_facts;
}

}  // namespace

void SetReporterFacts(ReporterFacts facts) {
  std::lock_guard<std::mutex> lock(g_facts_mutex);
  g_facts = std::move(facts);
}

// The static is built once, by the first call, from a copy of the facts; SetReporterFacts has no
// effect on it afterwards.
UserLogReporter* GetReporter() {
  static UserLogReporter reporter(TakeReporterFacts());
  return &reporter;
}
