#include "Common/startup_session/configuration_query.h"

#include <mutex>

#include "CConfigure/CConfigure.h"
#include "CLibcurlTool/CLibcurlTool.h"

struct ConfigurationQuery::Shared {
  mutable std::mutex mutex;
  mutable std::condition_variable_any changed;
  bool attempts_ended = false;            // the attempts' thread is through
  std::optional<std::string> loaded;      // what it loaded
  bool ready = false;                     // the watch decided
  bool in_time = false;
  std::optional<std::string> info;        // what the decision keeps
};

ConfigurationQuery::ConfigurationQuery(int downloader_id, int language_id, int site_id,
                                       std::chrono::milliseconds budget, std::function<void()> on_ready)
    : shared_(std::make_shared<Shared>()) {
  const auto deadline = std::chrono::steady_clock::now() + budget;
  std::thread([shared = shared_, downloader_id, language_id, site_id, deadline] {
    std::optional<std::string> info;
    {
      CConfigure probe(downloader_id, language_id, site_id);
      for (int attempt = 0; attempt < kAttempts && probe.load_state != CConfigure::kLoaded; ++attempt) {
        // An attempt that would start after the budget is spent is not made.
        if (std::chrono::steady_clock::now() >= deadline) break;
        probe.GetDownloaderInfo();
        probe.LoadFromDownloaderInfo();
      }
      if (probe.load_state == CConfigure::kLoaded) info = probe.downloader_info;
    }
    // The configuration and its web-log client (which writes its cookie jar
    // as it ends) are gone, and so is this thread's TLS state: once the owner
    // hears of the result, nothing of this thread may race the process's end.
    CLibcurlTool::ReleaseThreadState();
    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->loaded = std::move(info);
    shared->attempts_ended = true;
    shared->changed.notify_all();
  }).detach();

  watch_ = std::jthread([shared = shared_, deadline, on_ready = std::move(on_ready)](std::stop_token stop) {
    {
      std::unique_lock<std::mutex> lock(shared->mutex);
      shared->changed.wait_until(lock, stop, deadline, [&] { return shared->attempts_ended; });
      if (stop.stop_requested() && !shared->attempts_ended) return;
      shared->in_time = shared->attempts_ended;
      if (shared->in_time) shared->info = shared->loaded;
      shared->ready = true;
      shared->changed.notify_all();
    }
    if (on_ready) on_ready();
  });
}

ConfigurationQuery::~ConfigurationQuery() {
  watch_.request_stop();
  if (watch_.joinable() && watch_.get_id() != std::this_thread::get_id()) watch_.join();
  if (watch_.joinable()) watch_.detach();
}

void ConfigurationQuery::Finish() {
  Wait();
  if (watch_.joinable() && watch_.get_id() != std::this_thread::get_id()) watch_.join();
}

void ConfigurationQuery::Wait() const {
  std::unique_lock<std::mutex> lock(shared_->mutex);
  shared_->changed.wait(lock, [&] { return shared_->ready; });
}

bool ConfigurationQuery::ready() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->ready;
}

bool ConfigurationQuery::ended_in_time() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->in_time;
}

std::optional<std::string> ConfigurationQuery::info() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->info;
}
