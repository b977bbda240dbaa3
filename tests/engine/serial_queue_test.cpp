// The download's disk queue: jobs run one after another in the order they
// were posted, from any number of threads; drain waits for all posted so far,
// and the end of the queue runs the jobs still waiting.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "CDownloader/SerialQueue.h"

namespace {

TEST(SerialQueue, RunsJobsOneAtATimeInPostOrderAndDrainWaitsForThem) {
  SerialQueue queue;
  std::vector<int> order;  // touched only by the queue's thread until drain returns
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  for (int i = 0; i < 50; ++i) {
    queue.post([&, i] {
      if (running.fetch_add(1) != 0) overlapped = true;
      if (i % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      order.push_back(i);
      running.fetch_sub(1);
    });
  }
  queue.drain();
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
  EXPECT_FALSE(overlapped);
}

TEST(SerialQueue, JobsFromManyThreadsAllRunAndEachThreadsKeepTheirOrder) {
  SerialQueue queue;
  std::mutex mutex;
  std::vector<std::vector<int>> seen(4);
  std::vector<std::thread> posters;
  for (int t = 0; t < 4; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        queue.post([&, t, i] {
          std::lock_guard<std::mutex> lock(mutex);
          seen[t].push_back(i);
        });
      }
    });
  }
  for (auto& poster : posters) poster.join();
  queue.drain();
  for (int t = 0; t < 4; ++t) {
    ASSERT_EQ(seen[t].size(), 200u) << "thread " << t;
    for (int i = 0; i < 200; ++i) EXPECT_EQ(seen[t][i], i);
  }
}

TEST(SerialQueue, EndingTheQueueRunsWhatIsStillWaiting) {
  std::atomic<int> ran{0};
  {
    SerialQueue queue;
    queue.post([] { std::this_thread::sleep_for(std::chrono::milliseconds(30)); });
    for (int i = 0; i < 5; ++i) queue.post([&] { ran += 1; });
  }
  EXPECT_EQ(ran.load(), 5);
}

}  // namespace
