// Nested loops and quitting, the UI-thread checks, the folder dialog's and
// the plain message box's stand-ins, and the toolkit timer.
#include <gtest/gtest.h>

#include <thread>

#include "toolkit/folder_dialog.h"
#include "toolkit/gtk_host.h"
#include "toolkit/system_message_box.h"
#include "toolkit/ui_loop.h"
#include "toolkit_test_util.h"

namespace {

using toolkit_test::OpenShipped;

// The two tasks posted from here run in this order: one opens second, whose nested loop runs the
// other, which opens first inside it. A single quit then has to unwind first's loop, second's loop
// and the outer RunMessageLoop. The results start at -1, so the 0 expected below shows that both
// RunModal calls returned.
TEST(Loops, QuitWhileTwoBoxesAreOpenEndsEveryLoop) {
  auto owner = OpenShipped("InstallMainWnd.xml");
  auto first = OpenShipped("MessageBox.xml");
  auto second = OpenShipped("MessageBox.xml");
  ASSERT_TRUE(owner && first && second);
  owner->Show();
  int first_result = -1;
  int second_result = -1;
  bool late_box_returned_at_once = false;
  toolkit::PostToUiThread([&] {
    // Queued from inside the running task, this lands behind the task that opens first. By the
    // time it runs both boxes hold a block on the owner, hence the count of 2.
    toolkit::PostToUiThread([&] {
      // Both boxes are open: the program is told to quit.
      EXPECT_EQ(owner->input_blocks(), 2);
      toolkit::QuitMessageLoop();
      EXPECT_TRUE(toolkit::QuitRequested());
    });
    second_result = second->RunModal(owner.get());
    // A box asked for while quitting does not open.
    auto late = OpenShipped("MessageBox.xml");
    late_box_returned_at_once = late->RunModal(owner.get()) == 0 && !late->visible();
  });
  toolkit::PostToUiThread([&] { first_result = first->RunModal(owner.get()); });
  toolkit::RunMessageLoop();
  // The request is cleared once the outermost loop has ended, otherwise boxes opened later in the
  // same process would return at once too.
  EXPECT_FALSE(toolkit::QuitRequested());
  EXPECT_EQ(first_result, 0);
  EXPECT_EQ(second_result, 0);
  EXPECT_TRUE(late_box_returned_at_once);
  EXPECT_FALSE(first->visible());
  EXPECT_FALSE(second->visible());
  // Quitting takes the same way out as closing: each RunModal gives back the block it put on the
  // owner.
  EXPECT_TRUE(owner->input_enabled());
  EXPECT_EQ(owner->input_blocks(), 0);
}

TEST(Loops, InputBlocksAreCounted) {
  auto host = OpenShipped("InstallMainWnd.xml");
  host->BlockInput();
  host->BlockInput();
  // Two blocks less one leaves one, so the window still refuses input.
  host->UnblockInput();
  EXPECT_FALSE(host->input_enabled());
  host->UnblockInput();
  EXPECT_TRUE(host->input_enabled());
  host->UnblockInput();  // one too many changes nothing
  EXPECT_TRUE(host->input_enabled());
  EXPECT_EQ(host->input_blocks(), 0);
}

TEST(Loops, TimerTicksUntilStoppedAndMayStopItself) {
  toolkit::Timer timer;
  int ticks = 0;
  timer.Start(2, [&] {
    // The timer is stopped from inside its own callback, on the third tick.
    if (++ticks == 3) timer.Stop();
  });
  EXPECT_TRUE(toolkit::RunUntil([&] { return !timer.running(); }, 2000));
  // The predicate is never true, so the loop simply runs for 20 ms, ten periods of the 2 ms timer.
  // A tick after Stop would push the count past 3.
  toolkit::RunUntil([] { return false; }, 20);
  EXPECT_EQ(ticks, 3);
}

TEST(ThreadChecks, AWorkerChangingAControlIsStopped) {
  // In this style the death test starts the test program afresh for the child process instead of
  // only forking, which suits code that starts threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto host = OpenShipped("InstallMainWnd.xml");
  ASSERT_TRUE(host);
  toolkit::Control* install = host->FindControl("install_btn");
  // The thread is created and joined inside the death statement, so only the child process dies
  // and the host here stays usable. The text is matched against the child's standard error.
  EXPECT_DEATH(std::thread([install] { install->SetText("from a worker"); }).join(),
               "changing a control called off the UI thread");
  EXPECT_DEATH(std::thread([] { OpenShipped("MessageBox.xml"); }).join(), "creating a window called off the UI thread");
  // On the UI thread both are fine, and a control outside any window (a
  // language file read by a worker) may be used anywhere.
  install->SetText("from the UI thread");
  std::thread([] {
    auto fragment = toolkit::LoadFragment(*toolkit::SkinPackage(), "language\\language_english.xml");
    // ASSERT_TRUE returns from the lambda only, which is enough to keep a null fragment from being
    // used.
    ASSERT_TRUE(fragment);
    fragment->Find("install_btn")->SetText("changed in a worker");
  }).join();
}

TEST(FolderDialog, StandInAnswersAndNoDisplayMeansNoFolder) {
  auto host = OpenShipped("InstallMainWnd.xml");
  std::string asked_title;
  std::string asked_start;
  toolkit::SetFolderDialogHook([&](const std::string& title, const std::string& start) {
    asked_title = title;
    asked_start = start;
    return std::optional<std::string>("/chosen/folder");
  });
  EXPECT_EQ(toolkit::ChooseFolder(host.get(), "Pick", "/start"), "/chosen/folder");
  EXPECT_EQ(asked_title, "Pick");
  EXPECT_EQ(asked_start, "/start");
  // An empty function removes the hook. It holds references to this test's locals and must not
  // outlive them.
  toolkit::SetFolderDialogHook({});
  // With a display the real dialog would open and wait for a person, so this half runs only
  // without one.
  if (!toolkit::GtkHost::Available()) {
    EXPECT_EQ(toolkit::ChooseFolder(host.get(), "Pick", "/start"), std::nullopt);
  }
}

TEST(SystemMessage, WorkerWaitsForTheBoxShownOnTheUiThread) {
  std::vector<std::string> shown;
  toolkit::SetSystemMessageHook([&](const std::string& text, const std::string& caption) {
    shown.push_back(caption + "|" + text);
  });
  toolkit::ShowSystemMessage("hello", "");
  toolkit::SetSystemMessageHook({});
  // The hook joins caption and text with a bar, so an empty caption gives "|hello" and swapped
  // arguments would show.
  EXPECT_EQ(shown, std::vector<std::string>{"|hello"});
  if (toolkit::GtkHost::Available()) return;  // the real box is tested on the display
  // Without a display the text goes to standard error, from any thread.
  testing::internal::CaptureStderr();
  bool done = false;
  std::thread worker([&] {
    toolkit::ShowSystemMessage("product cannot start", "");
    done = true;
  });
  // The UI thread keeps serving its loop while the worker is in the call. Joining straight away
  // would serve nothing.
  EXPECT_TRUE(toolkit::RunUntil([&] { return done; }, 3000));
  worker.join();
  EXPECT_NE(testing::internal::GetCapturedStderr().find("product cannot start"), std::string::npos);
}

TEST(NoDisplay, CreateWindowHostNeverFallsBackToAnInvisibleWindow) {
  if (toolkit::GtkHost::Available()) GTEST_SKIP() << "a display is present";
  // Loading the layout works without a display, so the null results below come from making the
  // host.
  auto window = toolkit::LoadWindow(*toolkit::SkinPackage(), "MessageBox.xml");
  ASSERT_TRUE(window);
  EXPECT_EQ(toolkit::CreateWindowHost(std::move(window)), nullptr);
  toolkit::LayoutError error;
  EXPECT_EQ(toolkit::OpenWindow(*toolkit::SkinPackage(), "MessageBox.xml", &error), nullptr);
  EXPECT_NE(error.message.find("no display"), std::string::npos);
}

}  // namespace
