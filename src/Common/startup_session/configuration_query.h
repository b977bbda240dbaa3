// The remote configuration's attempts: up to three, all within one time
// budget, on a thread of their own with a private configuration. A transfer
// cannot be interrupted from outside, so when the budget is spent start-up
// stops waiting and the attempts' thread ends by itself with its transfers'
// own time-outs; what it loads then is dropped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

class ConfigurationQuery {
 public:
  static constexpr int kAttempts = 3;

  // Starts the attempts at once. `on_ready` (may be empty) is called once,
  // on a thread of the query, as soon as the attempts ended or the budget is
  // spent, whichever comes first; never after the query is destroyed.
  ConfigurationQuery(int downloader_id, int language_id, int site_id, std::chrono::milliseconds budget,
                     std::function<void()> on_ready = {});
  ~ConfigurationQuery();
  ConfigurationQuery(const ConfigurationQuery&) = delete;
  ConfigurationQuery& operator=(const ConfigurationQuery&) = delete;

  // Blocks until the query is ready (at most the budget).
  void Wait() const;
  // Waits for the query and for its watch to end, so that no thread of the
  // query is left behind when the process ends without destructors. From
  // inside `on_ready` it only waits for the query.
  void Finish();
  bool ready() const;
  // Once ready: false when the budget was spent before the attempts ended.
  bool ended_in_time() const;
  // Once ready: the downloader information that loaded in time, if any.
  std::optional<std::string> info() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::jthread watch_;
};
