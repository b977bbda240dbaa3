// Group commit: request threads hand their event to the writer thread and
// wait; the writer commits everything that arrived meanwhile in one
// transaction, then answers them all. A request answered "stored" is
// durable.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "store.h"

namespace services {

class Writer {
 public:
  static constexpr size_t kMaxPending = 50000;

  explicit Writer(Store& store);
  // Commits what is pending, then stops.
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  enum class Outcome { kStored, kFailed, kBusy };
  // Waits until the event is committed (kStored), the commit failed
  // (kFailed) or the queue is full (kBusy, at once).
  Outcome Write(Event event);
  // Counts a refused request under `reason`; committed with the next batch.
  void CountRefusal(const std::string& reason);

  // Committed batches and events so far (for the status line).
  uint64_t committed_events() const;

 private:
  struct Batch {
    bool done = false;
    bool ok = false;
  };
  void Run();

  Store& store_;
  mutable std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable done_;
  std::vector<Event> pending_;
  std::map<std::string, int64_t> refusals_;
  std::shared_ptr<Batch> batch_ = std::make_shared<Batch>();
  bool stopping_ = false;
  uint64_t committed_ = 0;
  std::thread thread_;
};

}  // namespace services
