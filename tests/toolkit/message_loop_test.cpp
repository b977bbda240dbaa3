/*
 * Drives windows through the UI thread's loop and checks what comes out: messages, timers and
 * modal results. Work is queued from the test or from a worker thread, and nothing queued runs
 * until the test enters a loop with RunUntil or RunModal. Handlers capture the test's locals by
 * reference, so each worker is joined before those locals go away. Where a test expects that
 * nothing happens, it first runs the loop long enough for the unwanted call to have shown itself.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "toolkit/ui_loop.h"
#include "toolkit_test_util.h"

namespace {

using toolkit_test::OpenShipped;

TEST(MessageLoopTest, MessagesPostedFromOtherThreadsArriveInPostingOrder) {
  auto host = OpenShipped("MessageBox.xml");
  ASSERT_TRUE(host);
  std::vector<std::pair<uint32_t, int64_t>> got;
  std::thread::id handler_thread;
  host->SetMessageHandler([&](uint32_t msg, int64_t w, int64_t) -> int64_t {
    got.emplace_back(msg, w);
    handler_thread = std::this_thread::get_id();
    return 0;
  });
  // The worker gets its own copy of the target and does not touch the host.
  const toolkit::MessageTarget target = host->target();
  constexpr int kCount = 200;
  std::thread worker([target] {
    // The number i travels as the payload and also picks one of three message ids, so both order
    // and pairing are checked: i = 4 must arrive as kMsgUser + 2 with 4.
    for (int i = 0; i < kCount; ++i) target.Post(toolkit::kMsgUser + 1 + i % 3, i);
  });
  worker.join();
  // After the join all 200 messages are posted, yet none has been handled: Post only queues. The
  // join also means that no other thread is running when got is read.
  EXPECT_TRUE(got.empty()) << "nothing runs before the UI thread's loop";
  // This has to be an ASSERT, since the loop below indexes 200 entries.
  ASSERT_TRUE(toolkit::RunUntil([&] { return got.size() == kCount; }, 5000));
  for (int i = 0; i < kCount; ++i) {
    EXPECT_EQ(got[static_cast<size_t>(i)].second, i);
    EXPECT_EQ(got[static_cast<size_t>(i)].first, toolkit::kMsgUser + 1 + i % 3);
  }
  EXPECT_EQ(handler_thread, std::this_thread::get_id());
}

TEST(MessageLoopTest, SendRunsOnTheUiThreadAndReturnsTheResult) {
  auto host = OpenShipped("MessageBox.xml");
  ASSERT_TRUE(host);
  const auto ui = std::this_thread::get_id();
  host->SetMessageHandler([&](uint32_t msg, int64_t w, int64_t l) -> int64_t {
    EXPECT_EQ(std::this_thread::get_id(), ui);
    // Any other message answers -1, so a mixed-up id cannot produce the expected sums.
    return msg == toolkit::kMsgUser + 2 ? w + l : -1;
  });
  // Called on the UI thread, with no loop running, SendMessage still returns the handler's answer,
  // 40 + 2.
  EXPECT_EQ(host->SendMessage(toolkit::kMsgUser + 2, 40, 2), 42);
  std::atomic<int64_t> from_worker{0};
  std::atomic<bool> done{false};
  std::thread worker([&] {
    // From a worker the call blocks until the UI thread has run the handler, which happens inside
    // the RunUntil below.
    from_worker = host->SendMessage(toolkit::kMsgUser + 2, 1, 2);
    done = true;
    toolkit::PostToUiThread([] {});  // wakes the loop below
  });
  ASSERT_TRUE(toolkit::RunUntil([&] { return done.load(); }, 5000));
  worker.join();
  EXPECT_EQ(from_worker.load(), 3);
}

TEST(MessageLoopTest, PostingToAWindowThatIsGoneDoesNothing) {
  auto host = OpenShipped("MessageBox.xml");
  ASSERT_TRUE(host);
  int delivered = 0;
  host->SetMessageHandler([&](uint32_t, int64_t, int64_t) -> int64_t { return ++delivered; });
  const toolkit::MessageTarget target = host->target();
  // Posted while the window still exists and left undelivered, because no loop runs before the
  // reset.
  target.Post(toolkit::kMsgUser);
  host.reset();
  bool marker = false;
  // The marker is queued after the message, so once it has run the message has had its turn.
  // Without it a count of 0 could just mean that the loop had not got that far.
  toolkit::PostToUiThread([&] { marker = true; });
  ASSERT_TRUE(toolkit::RunUntil([&] { return marker; }, 2000));
  EXPECT_EQ(delivered, 0);
}

TEST(MessageLoopTest, TimerFiresRestartsAndStopsWhenKilled) {
  auto host = OpenShipped("transWnd.xml");
  ASSERT_TRUE(host);
  std::map<int, int> fired;
  host->SetTimerHandler([&](int id) {
    ++fired[id];
    // The timer is killed from within its own handler, so its count must stay at exactly 3.
    if (id == 1000 && fired[id] == 3) host->KillTimer(1000);
  });
  host->SetTimer(1000, 5);
  host->SetTimer(2000, 5);
  host->SetTimer(2000, 10);  // the same id restarts: still one timer
  EXPECT_TRUE(host->HasTimer(2000));
  ASSERT_TRUE(toolkit::RunUntil([&] { return fired[1000] >= 3 && fired[2000] >= 2; }, 5000));
  host->KillTimer(2000);
  EXPECT_FALSE(host->HasTimer(1000));
  EXPECT_FALSE(host->HasTimer(2000));
  const auto before = fired;
  // 60 ms would be twelve periods of timer 1000 and six of timer 2000, so a timer still alive
  // would change the counts.
  toolkit::RunUntil([] { return false; }, 60);
  EXPECT_EQ(fired, before) << "killed timers stay quiet";
  EXPECT_EQ(fired[1000], 3);
}

TEST(MessageLoopTest, ModalLoopDisablesTheOwnerAndReturnsTheResult) {
  auto owner = OpenShipped("InstallMainWnd.xml");
  auto box = OpenShipped("MessageBox.xml");
  ASSERT_TRUE(owner && box);
  owner->Show();
  // Records the owner's notifications. The list staying empty is the proof that the click on the
  // blocked owner did nothing.
  auto seen = toolkit_test::Record(*owner);
  box->window().SetNotifyHandler([&](const toolkit::Notification& n) {
    if (n.type == "click" && n.sender->name() == "btn_yes") box->Close(1);
    if (n.type == "click" && n.sender->name() == "closebtn") box->Close(2);
  });
  bool owner_enabled_inside = true;
  bool owner_click_ignored = false;
  // RunModal does not return until the box closes, so the checks are queued beforehand and run
  // inside the box's own loop. The last step clicks Yes, whose handler calls Close(1), and that 1
  // becomes RunModal's result.
  toolkit::PostToUiThread([&] {
    owner_enabled_inside = owner->input_enabled();
    owner->Click(owner->FindControl("install_btn")->rect().Centre());
    owner_click_ignored = seen->empty();
    EXPECT_TRUE(box->visible());
    box->Click(box->FindControl("btn_yes")->rect().Centre());
  });
  EXPECT_EQ(box->RunModal(owner.get()), 1);
  EXPECT_FALSE(owner_enabled_inside);
  EXPECT_TRUE(owner_click_ignored);
  EXPECT_TRUE(owner->input_enabled());
  EXPECT_TRUE(owner->focused());
  EXPECT_FALSE(box->visible());

  // Again, closed by its close button.
  toolkit::PostToUiThread([&] { box->Click(box->FindControl("closebtn")->rect().Centre()); });
  // The same box runs a second time after being closed, with its notify handler still in place.
  EXPECT_EQ(box->RunModal(owner.get()), 2);
  EXPECT_TRUE(owner->input_enabled());
}

TEST(MessageLoopTest, AWorkerWaitsForAModalBoxRunOnTheUiThread) {
  auto owner = OpenShipped("InstallMainWnd.xml");
  auto box = OpenShipped("MessageBox.xml");
  ASSERT_TRUE(owner && box);
  box->window().SetNotifyHandler([&](const toolkit::Notification& n) {
    if (n.type == "click" && n.sender->name() == "btn_no") box->Close(2);
  });
  // A timer of the box presses No once the box runs its loop (inside the
  // loop below, nested).
  box->SetTimerHandler([&](int) {
    // The timer already ticks in the outer loop, before the box runs modally. The check holds the
    // click back until there is a modal loop for Close to end.
    if (box->in_modal_loop()) box->Click(box->FindControl("btn_no")->rect().Centre());
  });
  box->SetTimer(1, 10);
  std::atomic<int64_t> result{-1};
  std::thread worker([&] {
    // The worker blocks here while the UI thread runs the lambda, and gets its return value. No
    // button closes with -1, so a change from -1 means that the box has been answered.
    result = toolkit::RunOnUiThread([&]() -> int64_t { return box->RunModal(owner.get()); });
  });
  ASSERT_TRUE(toolkit::RunUntil([&] { return result.load() != -1; }, 5000));
  worker.join();
  EXPECT_EQ(result.load(), 2);
  EXPECT_TRUE(owner->input_enabled());

  // A worker calling RunModal itself gets the same: the loop runs on the UI thread.
  result = -1;
  std::thread direct([&] { result = box->RunModal(owner.get()); });
  ASSERT_TRUE(toolkit::RunUntil([&] { return result.load() != -1; }, 5000));
  direct.join();
  // Killed only now, since the second run also needs the timer to press No.
  box->KillTimer(1);
  EXPECT_EQ(result.load(), 2);
}

}  // namespace
