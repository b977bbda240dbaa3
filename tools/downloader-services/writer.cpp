/*
 * Moves events from many request threads to a single committing thread. The queue, the refusal
 * counts and the current batch share one mutex, and waiting requests learn their result from the
 * batch they joined.
 */
#include "writer.h"

#include <algorithm>
#include <iostream>

namespace services {

Writer::Writer(Store& store) : store_(store), thread_([this] { Run(); }) {}

Writer::~Writer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  thread_.join();
}

Writer::Outcome Writer::Write(Event event) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (pending_.size() >= kMaxPending || stopping_) return Outcome::kBusy;
  pending_.push_back(std::move(event));
  // Run replaces `batch_`, so the waiter keeps its own reference.
  const std::shared_ptr<Batch> mine = batch_;
  work_.notify_one();
  done_.wait(lock, [&] { return mine->done; });
  return mine->ok ? Outcome::kStored : Outcome::kFailed;
}

void Writer::CountRefusal(const std::string& reason) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++refusals_[reason];
  work_.notify_one();
}

uint64_t Writer::committed_events() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return committed_;
}

void Writer::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return stopping_ || !pending_.empty() || !refusals_.empty(); });
    if (pending_.empty() && refusals_.empty()) {
      if (stopping_) return;
      continue;
    }
    std::vector<Event> events;
    events.swap(pending_);
    std::map<std::string, int64_t> refusals;
    refusals.swap(refusals_);
    // Taken under the same lock as the events, so the result reaches exactly their senders.
    std::shared_ptr<Batch> batch = std::move(batch_);
    batch_ = std::make_shared<Batch>();
    // Unlocked during the commit, so new requests can queue for the next one.
    lock.unlock();
    bool ok = true;
    try {
      store_.Append(events, refusals, DayOf(NowMs()));
    } catch (const StoreError& e) {
      ok = false;
      std::cerr << "downloader-services: " << e.what() << "\n";
    }
    lock.lock();
    if (ok) committed_ += events.size();
    batch->ok = ok;
    batch->done = true;
    done_.notify_all();
  }
}

}  // namespace services
