/*
 * Checks the message box both on its own and in front of the main window. The first tests create
 * boxes directly from a kind and a language and compare icon, texts, buttons and title with the
 * language table, without running the box. The fixture tests open boxes that wait for an answer,
 * so a message_box_observer has to be installed beforehand; it posts the clicks or keys that are
 * then handled while the box is open. The returned answer is mapped to what the install flow does
 * next, and a recording message handler shows whether the box posted anything to its owner.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <cstdio>
#include <thread>

#include <unistd.h>

#include "Common/install_flow/install_flow.h"
#include "Common/install_ui_mainwnd/question_boxes.h"
#include "Common/install_ui_mainwnd/window_messages.h"
#include "toolkit/ui_loop.h"
#include "toolkit/skin_package.h"
#include "ui/MessageBoxWnd.h"
#include "ui/language_table.h"
#include "ui_test_support.h"

namespace {

using ui_test::MainWindowTest;

// What one kind must show. A null text key means the control has to stay empty, and a null icon
// means skin\message_help.png is expected.
struct KindRow {
  int kind;
  const char* icon;  // nullptr: the layout's own
  const char* describe;
  const char* question;
  const char* yes;
  const char* no;
  // Separate from `no`, because a hidden button may still carry a text: kind 3 expects NoText on a
  // No button that is not visible.
  bool no_visible;
};

// The kinds as the product shows them.
const KindRow kKinds[] = {
    {0, "skin\\message_help.png", "ReplaceDesText", "ReplaceQueText", "ReplaceText", "CancelText", true},
    {1, nullptr, nullptr, nullptr, nullptr, nullptr, true},
    {2, "skin\\message_help.png", "CancelDesText", "CancelQueText", "YesText", "NoText", true},
    {3, "skin\\message_help.png", "AppExistDesText", "AppExistQueText", "OkButtonText", "NoText", false},
    {4, "skin\\message_exclamation.png", "PathErrorDesText", nullptr, "OkButtonText", nullptr, false},
    {6, "skin\\message_exclamation.png", "InstallRunTimeOutDesText", "InstallRunTimeOutQueText", "ConfirmText",
     "CancelText", false},
    {7, "skin\\message_exclamation.png", "MD5FailDesText", "MD5FailQueText", "ConfirmText", "CancelText", false},
    {8, "skin\\message_exclamation.png", "UrlFailDexText", "UrlFailQueText", "ConfirmText", "CancelText", false},
    {9, "skin\\message_exclamation.png", "InternetFailDesText", "InternetFailQueText", "ConfirmText", "CancelText",
     false},
    {10, "skin\\message_exclamation.png", "InternetTimeoutDesText", "InternetTimeoutQueText", "ConfirmText",
     "CancelText", false},
    {11, "skin\\message_exclamation.png", "NoEnoughSpaceDesText", nullptr, "OkButtonText", nullptr, false},
    {12, "skin\\message_exclamation.png", "ClickShortcutToLaunchText", nullptr, "ConfirmText", nullptr, false},
    {13, nullptr, nullptr, nullptr, nullptr, nullptr, true},
    {-1, nullptr, nullptr, nullptr, nullptr, nullptr, true},
};

// A null key gives an empty string without a lookup, so the question of kind 4 is compared with
// "".
std::string Text(int language, const char* key) {
  return key ? ui::GetLanguageText("message_page", key, language) : std::string();
}

// Kinds 1, 13 and -1 are the rows without keys: their boxes must still be created, with the help
// icon, empty texts and a visible No button.
TEST(MessageBox, EveryKindShowsItsIconTextsAndButtonsInEveryShippedLanguage) {
  for (int language : {0, 2, 8}) {
    for (const KindRow& row : kKinds) {
      SCOPED_TRACE("kind " + std::to_string(row.kind) + " language " + std::to_string(language));
      MessageBoxWnd box(row.kind, language, "Acme Notes 3.1");
      std::string error;
      ASSERT_TRUE(box.Create(*toolkit::SkinPackage(), &error)) << error;
      const auto& c = box.controls();
      // The checks below dereference these pointers, so this one is fatal and ends the whole test,
      // not only the current row.
      ASSERT_TRUE(c.btn_yes && c.btn_no && c.msg_describe && c.msg_question && c.iconimage && c.closebtn);
      EXPECT_EQ(c.iconimage->BkImage(), row.icon ? row.icon : "skin\\message_help.png");
      EXPECT_EQ(c.msg_describe->Text(), Text(language, row.describe));
      EXPECT_EQ(c.msg_question->Text(), Text(language, row.question));
      EXPECT_EQ(c.btn_yes->Text(), Text(language, row.yes));
      EXPECT_EQ(c.btn_no->Text(), Text(language, row.no));
      EXPECT_EQ(c.btn_no->IsVisible(), row.no_visible);
      // The comparison with the table also holds when both sides are empty, so a row that names a
      // description must really show one.
      if (row.describe) {
        EXPECT_FALSE(c.msg_describe->Text().empty());
      }
      EXPECT_EQ(box.host()->title(), "Acme Notes 3.1") << "the product's title, never another maker's";
    }
  }
}

// Kind 5 has its own layout (its question links to the manual download)
// and takes its texts from the language file like every other kind.
TEST(MessageBox, KindFiveKeepsItsLayoutAndSpeaksTheLanguage) {
  for (int language : {0, 2, 8}) {
    SCOPED_TRACE(language);
    MessageBoxWnd box(5, language, "Acme Notes 3.1");
    std::string error;
    ASSERT_TRUE(box.Create(*toolkit::SkinPackage(), &error)) << error;
    EXPECT_EQ(box.host()->window().layout_entry(), "MessageBox_down.xml");
    EXPECT_EQ(box.host()->title(), "Acme Notes 3.1");
    EXPECT_EQ(box.controls().btn_yes->Text(), Text(language, "OkButtonText"));
    EXPECT_EQ(box.controls().msg_describe->Text(), Text(language, "DownloadFailDesText"));
    EXPECT_EQ(box.controls().msg_question->Text(), Text(language, "DownloadFailQueText"));
    // Comparing with the table cannot notice a translation that lost the {a} tag, because both
    // sides would lack it; hence the separate search.
    EXPECT_NE(box.controls().msg_question->Text().find("{a}"), std::string::npos) << "the link stays";
    EXPECT_FALSE(box.controls().btn_no->IsVisible());
    // The extra parentheses keep the preprocessor from taking the comma inside the braces as a
    // separator between macro arguments.
    EXPECT_EQ(box.host()->size(), (toolkit::Size{452, 190}));
  }
  // Not the English of the layout in another language.
  EXPECT_NE(Text(2, "DownloadFailDesText"), Text(0, "DownloadFailDesText"));
}

// The text of language 2 must be present and differ from that of language 0 before the box is
// compared with it; otherwise a fallback to the other language would go unnoticed.
TEST(MessageBox, ChineseNoSpaceBox) {
  MessageBoxWnd box(11, 2, "Acme Notes 3.1");
  std::string error;
  ASSERT_TRUE(box.Create(*toolkit::SkinPackage(), &error)) << error;
  const std::string text = ui::GetLanguageText("message_page", "NoEnoughSpaceDesText", 2);
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text, ui::GetLanguageText("message_page", "NoEnoughSpaceDesText", 0));
  EXPECT_EQ(box.controls().msg_describe->Text(), text);
  EXPECT_EQ(box.controls().btn_yes->Text(), ui::GetLanguageText("message_page", "OkButtonText", 2));
}

// Language 40 has no texts, and creating the box must succeed all the same. Kind 8 normally shows
// the exclamation icon and hides No; here it keeps the help icon, an empty description and a
// visible No button.
TEST(MessageBox, LanguageWithoutFileKeepsTheLayoutsTexts) {
  MessageBoxWnd box(8, 40, "Acme Notes 3.1");
  std::string error;
  ASSERT_TRUE(box.Create(*toolkit::SkinPackage(), &error)) << error;
  EXPECT_EQ(box.controls().msg_describe->Text(), "");
  EXPECT_TRUE(box.controls().btn_no->IsVisible());
  EXPECT_EQ(box.controls().iconimage->BkImage(), "skin\\message_help.png");
}

// Gives each test a main window in language 0 and records the messages that reach it. The window
// is created before the language and the handler are set on it.
class MessageBoxTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    CreateWindow();
    wnd_->SelectLanguage(0);
    // The message is noted but not passed on to wnd_->HandleMessage, so a test can see what was
    // posted without the window acting on it.
    wnd_->host()->SetMessageHandler([this](uint32_t msg, int64_t, int64_t) -> int64_t {
      messages_.push_back(msg);
      return 0;
    });
  }
  // Shows a box of `kind` and presses `button` once it runs; the box's answer.
  MessageBoxWnd::Answer ShowAndPress(int kind, const char* button) {
    // The observer must be in place before ShowMessageBox, which returns only after the box has
    // been answered. The press is posted rather than made directly, so that it happens once the
    // box is running.
    ChangeSeams([button](WindowSeams& seams) {
      seams.message_box_observer = [button](MessageBoxWnd& box) {
        toolkit::WindowHost* host = box.host();
        toolkit::PostToUiThread([host, button] {
          // The press is meant to answer the running box, so nothing is clicked unless its modal
          // loop is active.
          if (!host->in_modal_loop()) return;
          toolkit::Control* c = host->FindControl(button);
          // A click that answers the box leaves closed() true and the fallback below is skipped.
          // With kind 4 and "btn_no" the button is hidden, no click happens here, and the close
          // button is pressed instead.
          if (c && c->IsVisible()) host->Click(c->rect().Centre());
          // A hidden button cannot be pressed: the box is closed as the user would.
          if (!host->closed()) host->Click(host->FindControl("closebtn")->rect().Centre());
        });
      };
    });
    const MessageBoxWnd::Answer result = wnd_->ShowMessageBox(kind);
    toolkit::RunPending();  // deliver anything the box might have posted
    return result;
  }
  // Message ids in order of arrival. They pile up over a whole test, so the loops clear them
  // before each case.
  std::vector<uint32_t> messages_;
};

using Answer = MessageBoxWnd::Answer;

// What the install flow does after the box's answer: the package boxes
// delete the package, No in the download failure boxes leaves the program.
// A box that asks none of the flow's questions leads to nothing.
InstallFlow::FollowUp FollowUpOf(int kind, Answer answer) {
  // Searches backwards from the box kind to the question that is shown with it. If two questions
  // shared a kind, the first in kAllInstallQuestions would be taken.
  const InstallQuestion* question = std::find_if(std::begin(kAllInstallQuestions), std::end(kAllInstallQuestions),
                                                 [kind](InstallQuestion q) { return MessageBoxKindOf(q) == kind; });
  if (question == std::end(kAllInstallQuestions)) return {};
  // Yes and No return from inside the switch; a closed box leaves it and reaches the return at the
  // end.
  switch (answer) {
    case Answer::kYes: return InstallFlow::FollowUpOf(*question, InstallAnswer::kYes);
    case Answer::kNo: return InstallFlow::FollowUpOf(*question, InstallAnswer::kNo);
    case Answer::kClosed: break;
  }
  return InstallFlow::FollowUpOf(*question, InstallAnswer::kClosed);
}

// In these three values the first field stands for deleting the package and the second for leaving
// the program.
constexpr InstallFlow::FollowUp kNothing{false, false};
constexpr InstallFlow::FollowUp kDeletePackage{true, false};
constexpr InstallFlow::FollowUp kQuit{false, true};

// The box only answers: it posts nothing to its owner, and the install flow
// decides what follows from the answer.
TEST_F(MessageBoxTest, ButtonsGiveTheirAnswersAndTheFlowDecidesWhatFollows) {
  struct Case {
    int kind;
    const char* button;
    Answer answer;
    InstallFlow::FollowUp follow;
  };
  // Only kinds 6 and 7 expect the package to be deleted, and they do so for Yes as well as for
  // closing. Kinds 8 to 10 expect nothing here, because their No button is hidden and has its own
  // test.
  const Case cases[] = {
      {0, "btn_yes", Answer::kYes, kNothing},
      {0, "btn_no", Answer::kNo, kNothing},
      {0, "closebtn", Answer::kClosed, kNothing},
      {2, "btn_no", Answer::kNo, kNothing},
      {2, "closebtn", Answer::kClosed, kNothing},
      {3, "btn_yes", Answer::kYes, kNothing},
      {4, "btn_yes", Answer::kYes, kNothing},
      {6, "btn_yes", Answer::kYes, kDeletePackage},
      {6, "closebtn", Answer::kClosed, kDeletePackage},
      {7, "btn_yes", Answer::kYes, kDeletePackage},
      {7, "closebtn", Answer::kClosed, kDeletePackage},
      {8, "btn_yes", Answer::kYes, kNothing},
      {8, "closebtn", Answer::kClosed, kNothing},
      {9, "btn_yes", Answer::kYes, kNothing},
      {10, "closebtn", Answer::kClosed, kNothing},
      {11, "btn_yes", Answer::kYes, kNothing},
      {12, "btn_yes", Answer::kYes, kNothing},
      {13, "btn_yes", Answer::kYes, kNothing},
      {13, "btn_no", Answer::kNo, kNothing},
  };
  for (const Case& c : cases) {
    // A message left over from one case would otherwise be blamed on the next.
    messages_.clear();
    const Answer answer = ShowAndPress(c.kind, c.button);
    EXPECT_EQ(answer, c.answer) << "kind " << c.kind << " " << c.button;
    EXPECT_EQ(FollowUpOf(c.kind, answer), c.follow) << "kind " << c.kind << " " << c.button;
    EXPECT_TRUE(messages_.empty()) << "kind " << c.kind << " " << c.button;
    // The owner is blocked while a box is open, so each box must have given its block back by the
    // time its answer is returned.
    EXPECT_TRUE(wnd_->host()->input_enabled());
  }
}

// The hidden No buttons of kinds 6 to 10 still act when a layout shows them.
TEST_F(MessageBoxTest, NoButtonOfTheFailureKinds) {
  struct Case {
    int kind;
    InstallFlow::FollowUp follow;
  };
  // The same answer, No, leads three ways: kinds 6 and 7 delete the package, 8 to 10 leave the
  // program, and 11 does nothing.
  const Case cases[] = {
      {6, kDeletePackage}, {7, kDeletePackage}, {8, kQuit}, {9, kQuit}, {10, kQuit}, {11, kNothing},
  };
  for (const Case& c : cases) {
    messages_.clear();
    // ShowAndPress does not fit here, since it skips hidden buttons and would press the close
    // button. This observer first makes No visible and then posts the click.
    ChangeSeams([](WindowSeams& seams) {
      seams.message_box_observer = [](MessageBoxWnd& box) {
        box.controls().btn_no->SetVisible(true);
        toolkit::WindowHost* host = box.host();
        toolkit::PostToUiThread([host] { host->Click(host->FindControl("btn_no")->rect().Centre()); });
      };
    });
    const Answer answer = wnd_->ShowMessageBox(c.kind);
    EXPECT_EQ(answer, Answer::kNo) << "kind " << c.kind;
    EXPECT_EQ(FollowUpOf(c.kind, answer), c.follow) << "kind " << c.kind;
    // Posted messages arrive only when the loop runs, so the check for an empty list would prove
    // little without this call.
    toolkit::RunPending();
    EXPECT_TRUE(messages_.empty()) << "kind " << c.kind;
  }
  // Pins the numbers of the two messages, so that renumbering them is noticed.
  EXPECT_EQ(MSG_QUIT_AFTER_FAILURE, 1027u);
  EXPECT_EQ(MSG_DELETE_PACKAGE, 1028u);
}

// Closing the signature failure box that the install flow asked deletes the
// package and its task file.
TEST_F(MessageBoxTest, PackageAndTaskFileAreGoneAfterClosingTheSignatureFailureBox) {
  std::string folder;
  ASSERT_TRUE(wnd_->PrepareDownloadFolder(folder));
  const std::string package = folder + "/" + wnd_->GetPackageFileName();
  testing_support::WriteFile(package, "partial package");
  testing_support::WriteFile(package + ".xml", "<task/>");
  // A neighbour with the same name prefix that has to survive; a deletion by prefix instead of by
  // exact name would take it too.
  testing_support::WriteFile(package + ".db", "stamp");
  // Recorded, then handled by the window itself.
  wnd_->host()->SetMessageHandler([this](uint32_t msg, int64_t wparam, int64_t lparam) -> int64_t {
    messages_.push_back(msg);
    return wnd_->HandleMessage(msg, wparam, lparam);
  });
  ChangeSeams([](WindowSeams& seams) {
    seams.message_box_observer = [](MessageBoxWnd& box) {
      toolkit::WindowHost* host = box.host();
      toolkit::PostToUiThread([host] { host->Click(host->FindControl("closebtn")->rect().Centre()); });
    };
  });
  // The question goes through InstallFlow and not through ShowMessageBox, because the box merely
  // returns an answer and it is the flow that acts on it.
  InstallFlow flow(wnd_->MakeInstallRequest(), *wnd_);
  EXPECT_EQ(flow.AskUser(InstallQuestion::kVerificationFailed), InstallAnswer::kClosed);
  toolkit::RunPending();
  EXPECT_TRUE(messages_.empty()) << "the flow deletes the package itself";
  // access() returns 0 for a file that exists, so a non-zero result means the file is gone.
  EXPECT_NE(access(package.c_str(), F_OK), 0);
  EXPECT_NE(access((package + ".xml").c_str(), F_OK), 0);
  EXPECT_EQ(access((package + ".db").c_str(), F_OK), 0) << "only the package and its task file go";
}

// Learns both answers with the mouse first, then repeats them with the keys. The two answers must
// differ, or the key checks could not tell which button had answered.
TEST_F(MessageBoxTest, EnterAnswersWithTheFocusedFirstButtonEscapeAsTheCloseButton) {
  const Answer closed_by_button = ShowAndPress(4, "closebtn");
  const Answer yes_by_button = ShowAndPress(4, "btn_yes");
  ASSERT_NE(closed_by_button, yes_by_button);
  // The box opens with its first button focused: Enter answers with it.
  ChangeSeams([&](WindowSeams& seams) {
    seams.message_box_observer = [&](MessageBoxWnd& box) {
      toolkit::WindowHost* host = box.host();
      toolkit::PostToUiThread([host] {
        EXPECT_EQ(host->focus(), host->FindControl("btn_yes"));
        EXPECT_TRUE(host->KeyPress(toolkit::Key::Enter));
      });
    };
  });
  EXPECT_EQ(wnd_->ShowMessageBox(4), yes_by_button);
  // Escape answers as the close button does.
  ChangeSeams([&](WindowSeams& seams) {
    seams.message_box_observer = [&](MessageBoxWnd& box) {
      toolkit::WindowHost* host = box.host();
      toolkit::PostToUiThread([host] { EXPECT_TRUE(host->KeyPress(toolkit::Key::Escape)); });
    };
  });
  EXPECT_EQ(wnd_->ShowMessageBox(4), closed_by_button);
}

TEST_F(MessageBoxTest, MinimisedOwnerIsRestoredAndDisabledWhileTheBoxIsOpen) {
  wnd_->host()->Show(true);
  wnd_->host()->Minimise();
  // These states can be seen only while the box is open, so the posted task stores them and the
  // test checks them afterwards.
  bool owner_restored = false;
  bool owner_blocked = false;
  ChangeSeams([&](WindowSeams& seams) {
    seams.message_box_observer = [&](MessageBoxWnd& box) {
      toolkit::WindowHost* host = box.host();
      // `host` is a local of the observer, which has returned when the task runs, so it is copied.
      // The flags belong to the test body, which is still waiting in ShowMessageBox, so references
      // to them hold.
      toolkit::PostToUiThread([&, host] {
        // Both flags are read before the click, because closing the box gives the owner its input
        // back.
        owner_restored = !wnd_->host()->minimised();
        owner_blocked = !wnd_->host()->input_enabled();
        host->Click(host->FindControl("closebtn")->rect().Centre());
      });
    };
  });
  EXPECT_EQ(wnd_->ShowMessageBox(11), Answer::kClosed);
  EXPECT_TRUE(owner_restored);
  EXPECT_TRUE(owner_blocked);
  EXPECT_TRUE(wnd_->host()->input_enabled());
}

TEST_F(MessageBoxTest, WorkerThreadBoxRunsOnTheUiThreadWhileTheWorkerWaits) {
  // Atomic because the observer would write it from the worker if the box ran on the wrong thread.
  std::atomic<bool> box_on_ui_thread{false};
  ChangeSeams([&](WindowSeams& seams) {
    seams.message_box_observer = [&](MessageBoxWnd& box) {
      box_on_ui_thread = toolkit::OnUiThread();
      toolkit::WindowHost* host = box.host();
      toolkit::PostToUiThread([host] { host->Click(host->FindControl("btn_yes")->rect().Centre()); });
    };
  });
  // Starts with a value other than the expected kYes, so an answer that was never stored fails the
  // test.
  std::atomic<Answer> result{Answer::kClosed};
  std::atomic<bool> done{false};
  std::thread worker([&] {
    result = wnd_->ShowMessageBox(7);
    // Set after the result, so whoever sees `done` also sees the stored answer.
    done = true;
  });
  // The test body is the UI thread and has to keep its loop running here. The worker waits for a
  // box that runs on this loop, so joining it first would leave both threads waiting for each
  // other.
  EXPECT_TRUE(toolkit::RunUntil([&] { return done.load(); }, 5000));
  worker.join();
  toolkit::RunPending();
  EXPECT_EQ(result, Answer::kYes);
  EXPECT_TRUE(box_on_ui_thread);
  EXPECT_TRUE(messages_.empty());
  EXPECT_EQ(FollowUpOf(7, result), kDeletePackage);
}

// The cancel box on the UI thread while the worker's failure box is open:
// both take input, and the window takes input again only after both closed.
TEST_F(MessageBoxTest, TwoBoxesAtOnceKeepTheOwnerDisabledUntilTheLastCloses) {
  // Boxes in the order they open: [0] is the worker's, [1] the cancel box. The pointers are used
  // while the boxes are open; afterwards only the number of entries is read.
  std::vector<MessageBoxWnd*> open;
  Answer cancel_result = Answer::kClosed;
  int blocks_with_two = 0;
  bool worker_box_takes_input = false;
  bool owner_blocked_after_cancel_closed = false;
  ChangeSeams([&](WindowSeams& seams) {
    seams.message_box_observer = [&](MessageBoxWnd& box) {
      open.push_back(&box);
      if (open.size() == 1) {
        // The worker's box is open; the user now closes the main window, which
        // asks for confirmation with a second box on the UI thread.
        toolkit::PostToUiThread([&] {
          // This call nests inside the worker's box and returns after No has been pressed on the
          // cancel box. The owner is examined at that moment, with one box closed and the other
          // still open, and only then is the worker's box answered.
          cancel_result = wnd_->ShowMessageBox(2);
          owner_blocked_after_cancel_closed = !wnd_->host()->input_enabled();
          toolkit::WindowHost* worker_box = open[0]->host();
          worker_box->Click(worker_box->FindControl("btn_yes")->rect().Centre());
        });
        return;
      }
      toolkit::PostToUiThread([&] {
        // Each open box holds one block on the owner, so the count goes 1, 2, 1, 0 over the test.
        // With a plain on/off flag the owner would take input again as soon as the first of the
        // two closed.
        blocks_with_two = wnd_->host()->input_blocks();
        toolkit::WindowHost* worker_box = open[0]->host();
        toolkit::Control* yes = worker_box->FindControl("btn_yes");
        // Hovering shows that the box receives the mouse without answering it; a click would close
        // the worker's box before the cancel box.
        worker_box->MouseMove(yes->rect().Centre());
        worker_box_takes_input = worker_box->hot() == yes;
        worker_box->MouseLeave();
        toolkit::WindowHost* cancel_box = open[1]->host();
        cancel_box->Click(cancel_box->FindControl("btn_no")->rect().Centre());
      });
    };
  });
  std::atomic<Answer> worker_result{Answer::kClosed};
  std::atomic<bool> worker_done{false};
  std::thread worker([&] {
    worker_result = wnd_->ShowMessageBox(8);
    worker_done = true;
  });
  EXPECT_TRUE(toolkit::RunUntil([&] { return worker_done.load(); }, 5000));
  worker.join();
  toolkit::RunPending();
  // Fatal, since the expectations below mean something only if both boxes really opened.
  ASSERT_EQ(open.size(), 2u);
  EXPECT_EQ(cancel_result, Answer::kNo);
  EXPECT_EQ(worker_result, Answer::kYes);
  EXPECT_EQ(blocks_with_two, 2);
  EXPECT_TRUE(worker_box_takes_input);
  EXPECT_TRUE(owner_blocked_after_cancel_closed);
  EXPECT_TRUE(wnd_->host()->input_enabled());
  EXPECT_EQ(wnd_->host()->input_blocks(), 0);
}

// The window asks the cancel box when it is closed while its work may be
// cancelled (work state 2); Yes ends the whole process at once with code 0,
// after the close report. (Once the work is over, state 1, the window closes
// without asking: the window table's closebtn rows.)
TEST_F(MessageBoxTest, YesOfTheCancelBoxEndsTheProcess) {
  // In this style gtest starts the test program anew for the child process instead of only forking
  // the current one, so the child builds its own window and threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The block runs in the child, so only its exit code and its stderr text reach the test. Code 4
  // means the window did not start in work state 2, code 3 that the process outlived the close.
  // The pattern also demands an order: the box first, the close report after it.
  EXPECT_EXIT(
      {
        GetReporter()->SetObserver([](const UserLogEvent& e, bool at_once) {
          std::fprintf(stderr, "report %s/%s/%s at_once=%d\n", e.category.c_str(), e.action.c_str(),
                       e.label.c_str(), at_once ? 1 : 0);
        });
        ChangeSeams([](WindowSeams& seams) {
          // Nothing in this test shows the box itself: CloseMainWindow below opens it, and the
          // observer supplies the Yes.
          seams.message_box_observer = [](MessageBoxWnd& box) {
            std::fprintf(stderr, "box of kind %d\n", box.kind());
            toolkit::WindowHost* host = box.host();
            toolkit::PostToUiThread([host] { host->Click(host->FindControl("btn_yes")->rect().Centre()); });
          };
        });
        if (wnd_->work_state() != 2) std::exit(4);  // a new window's work may be cancelled
        wnd_->CloseMainWindow();
        std::fprintf(stderr, "still running\n");
        std::exit(3);
      },
      ::testing::ExitedWithCode(0), "box of kind 2.*report CrashRate/Close/ at_once=1");
}

}  // namespace
