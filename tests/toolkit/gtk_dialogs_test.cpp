// Runs under xvfb-run: two message boxes at once, the keyboard, the folder
// dialog and the plain message box on a real display.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "toolkit/folder_dialog.h"
#include "toolkit/gtk_host.h"
#include "toolkit/layout_parser.h"
#include "toolkit/skin_package.h"
#include "toolkit/system_message_box.h"
#include "toolkit/ui_loop.h"
#include "x_input.h"

namespace {

using toolkit::GtkHost;

std::unique_ptr<GtkHost> Open(const char* layout) {
  auto window = toolkit::LoadWindow(*toolkit::SkinPackage(), layout);
  EXPECT_TRUE(window);
  return window ? std::make_unique<GtkHost>(std::move(window)) : nullptr;
}

// A toplevel GTK window other than the toolkit's, of the given type.
GtkWindow* FindDialog(GType type) {
  GList* all = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* l = all; l; l = l->next) {
    if (G_TYPE_CHECK_INSTANCE_TYPE(l->data, type) && gtk_widget_get_mapped(GTK_WIDGET(l->data))) {
      found = GTK_WINDOW(l->data);
    }
  }
  g_list_free(all);
  return found;
}

class GtkDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!GtkHost::Available()) GTEST_SKIP() << "no display (run under xvfb-run)";
    owner_ = Open("InstallMainWnd.xml");
    ASSERT_TRUE(owner_);
    owner_->SetFrameHandler([this] { ++owner_frames_; });
    owner_->window().SetNotifyHandler([this](const toolkit::Notification& n) {
      seen_.push_back(n.type + ":" + n.sender->name());
    });
    owner_->Move(0, 0);
    owner_->Show();
    ASSERT_TRUE(toolkit::RunUntil([&] { return owner_frames_ > 0; }, 5000));
  }
  // Runs `step` every 40 ms until it answers true (or the time is up).
  bool Drive(const std::function<bool()>& step, const std::function<bool()>& done, int timeout_ms) {
    toolkit::Timer timer;
    bool finished = false;
    timer.Start(40, [&] {
      if (!finished && step()) finished = true;
    });
    return toolkit::RunUntil([&] { return finished && done(); }, timeout_ms);
  }
  std::unique_ptr<GtkHost> owner_;
  int owner_frames_ = 0;
  std::vector<std::string> seen_;
};

TEST_F(GtkDialogsTest, WorkerBoxAndUiBoxTogetherBothClickableOwnerEnabledAfterBoth) {
  auto worker_box = Open("MessageBox.xml");
  auto ui_box = Open("MessageBox.xml");
  ASSERT_TRUE(worker_box && ui_box);
  int worker_frames = 0;
  int ui_frames = 0;
  worker_box->SetFrameHandler([&] { ++worker_frames; });
  ui_box->SetFrameHandler([&] { ++ui_frames; });
  for (GtkHost* box : {worker_box.get(), ui_box.get()}) {
    box->window().SetNotifyHandler([box](const toolkit::Notification& n) {
      if (n.type == "click" && n.sender->name() == "btn_yes") box->Close(1);
    });
  }
  worker_box->Move(20, 400);
  ui_box->Move(560, 400);

  std::atomic<int> worker_result{-1};
  std::atomic<bool> worker_done{false};
  std::thread worker([&] {
    worker_result = worker_box->RunModal(owner_.get());
    worker_done = true;
  });
  int ui_result = -1;
  int stage = 0;
  int blocks_with_two = 0;
  bool owner_blocked_after_first = false;
  const bool finished = Drive(
      [&] {
        switch (stage) {
          case 0:  // the worker's box is on the screen: the UI thread opens its own
            if (worker_frames == 0) return false;
            toolkit::PostToUiThread([&] { ui_result = ui_box->RunModal(owner_.get()); });
            stage = 1;
            return false;
          case 1:  // both are open: a real click on the worker's box first
            if (ui_frames == 0) return false;
            blocks_with_two = owner_->input_blocks();
            ClickOnScreen(worker_box->toplevel(), worker_box->FindControl("btn_yes")->rect().Centre());
            stage = 2;
            return false;
          case 2:
            if (!worker_box->closed()) return false;
            owner_blocked_after_first = !owner_->input_enabled();
            ClickOnScreen(ui_box->toplevel(), ui_box->FindControl("btn_yes")->rect().Centre());
            stage = 3;
            return false;
          default:
            return ui_box->closed();
        }
      },
      [&] { return worker_done.load() && ui_result != -1; }, 15000);
  if (!finished) {
    // Do not leave the worker waiting on a box nobody closes.
    worker_box->Close(2);
    ui_box->Close(2);
    toolkit::RunUntil([&] { return worker_done.load(); }, 2000);
  }
  worker.join();
  ASSERT_TRUE(finished) << "stage " << stage;
  EXPECT_EQ(blocks_with_two, 2);
  EXPECT_TRUE(owner_blocked_after_first);
  EXPECT_EQ(worker_result, 1);
  EXPECT_EQ(ui_result, 1);
  EXPECT_TRUE(owner_->input_enabled());
}

TEST_F(GtkDialogsTest, TabMovesAVisibleFocusAndSpacePressesInstall) {
  MovePointerOnScreen(owner_->toplevel(), {5, 450});
  int stage = 0;
  const bool finished = Drive(
      [&] {
        if (stage < 3) {
          PressKeyOnScreen("Tab");
          ++stage;
          return false;
        }
        if (stage == 3) {
          if (!owner_->focus() || owner_->focus()->name() != "install_btn") return false;
          PressKeyOnScreen("space");
          ++stage;
          return false;
        }
        return !seen_.empty();
      },
      [] { return true; }, 5000);
  ASSERT_TRUE(finished) << "focus " << (owner_->focus() ? owner_->focus()->name() : "none");
  EXPECT_EQ(seen_, std::vector<std::string>{"click:install_btn"});
  // Shift+Tab goes back to the close button.
  PressKeyOnScreen("Tab", true);
  EXPECT_TRUE(toolkit::RunUntil([&] { return owner_->focus() && owner_->focus()->name() == "closebtn"; }, 3000));
  // A click into the folder entry takes the focus there; Tab goes on to Browse.
  toolkit::Control* edit = owner_->FindControl("install_file_path_edit");
  ClickOnScreen(owner_->toplevel(), edit->rect().Centre());
  EXPECT_TRUE(toolkit::RunUntil([&] { return owner_->focus() == edit; }, 3000));
  PressKeyOnScreen("Tab");
  EXPECT_TRUE(toolkit::RunUntil([&] { return owner_->focus() && owner_->focus()->name() == "browser_btn"; }, 3000))
      << (owner_->focus() ? owner_->focus()->name() : "none");
}

TEST_F(GtkDialogsTest, FolderDialogOpensForAFolderAndCancelGivesNothing) {
  bool found_folder_chooser = false;
  bool owner_blocked = false;
  bool escaped = false;
  toolkit::Timer watch;
  int waited = 0;
  watch.Start(50, [&] {
    GtkWindow* dialog = FindDialog(GTK_TYPE_FILE_CHOOSER_DIALOG);
    if (!dialog) return;
    if (!found_folder_chooser) {
      found_folder_chooser =
          gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog)) == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
      owner_blocked = !owner_->input_enabled();
      gtk_window_present(dialog);
    }
    if (++waited == 4) {
      PressKeyOnScreen("Escape");  // the user cancels
      escaped = true;
    } else if (waited > 60) {
      gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);  // keeps the test from hanging
    }
  });
  const auto chosen = toolkit::ChooseFolder(owner_.get(), "Choose the installation folder", "/tmp");
  watch.Stop();
  EXPECT_TRUE(found_folder_chooser);
  EXPECT_TRUE(owner_blocked);
  EXPECT_TRUE(escaped);
  EXPECT_LE(waited, 60) << "Escape did not cancel the dialog";
  EXPECT_EQ(chosen, std::nullopt);
  EXPECT_TRUE(owner_->input_enabled());
}

TEST_F(GtkDialogsTest, PlainMessageBoxFromAWorkerWaitsForTheUser) {
  std::atomic<bool> done{false};
  std::string text_shown;
  toolkit::Timer watch;
  watch.Start(50, [&] {
    GtkWindow* dialog = FindDialog(GTK_TYPE_MESSAGE_DIALOG);
    if (!dialog || !text_shown.empty()) return;
    gchar* text = nullptr;
    g_object_get(dialog, "text", &text, nullptr);
    text_shown = text ? text : "";
    g_free(text);
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  });
  std::thread worker([&] {
    toolkit::ShowSystemMessage("Please start the product from its shortcut.");
    done = true;
  });
  EXPECT_TRUE(toolkit::RunUntil([&] { return done.load(); }, 10000));
  if (!done) std::abort();  // a worker left waiting cannot be joined
  worker.join();
  EXPECT_EQ(text_shown, "Please start the product from its shortcut.");
}

}  // namespace
