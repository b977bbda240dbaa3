/*
 * Shows a notice through the installed hook, a GTK dialog or standard error, in that order of
 * preference. The hook runs on the calling thread, the other two on the UI thread.
 */
#include "toolkit/system_message_box.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <mutex>

#include "toolkit/gtk_host.h"
#include "toolkit/ui_loop.h"

namespace toolkit {
namespace {

std::mutex g_hook_mutex;
SystemMessageHook g_hook;

void RunDialog(const std::string& text, const std::string& caption) {
  // The text is passed as an argument to "%s", so a percent sign in it is shown as it is.
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_OTHER, GTK_BUTTONS_OK, "%s",
                                             text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  // Its own loop rather than gtk_dialog_run, so that a quit of the program
  // also ends the box.
  NestedLoop loop;
  const gulong handler = g_signal_connect_swapped(
      dialog, "response", G_CALLBACK(+[](NestedLoop* l) { l->Quit(); }), &loop);
  gtk_widget_show_all(dialog);
  loop.Run();
  // The handler points at the loop in this frame, so it is cut before the dialog is destroyed.
  g_signal_handler_disconnect(dialog, handler);
  gtk_widget_destroy(dialog);
}

}  // namespace

void ShowSystemMessage(const std::string& text, const std::string& caption) {
  // Copied under the lock but called outside it, so a hook may itself replace the hook without a
  // deadlock.
  SystemMessageHook hook;
  {
    std::lock_guard lock(g_hook_mutex);
    hook = g_hook;
  }
  if (hook) {
    hook(text, caption);
    return;
  }
  RunOnUiThread([&]() -> int64_t {
    if (GtkHost::Available()) {
      RunDialog(text, caption);
    } else {
      std::fprintf(stderr, "%s%s%s\n", caption.c_str(), caption.empty() ? "" : ": ", text.c_str());
    }
    return 0;
  });
}

void SetSystemMessageHook(SystemMessageHook hook) {
  std::lock_guard lock(g_hook_mutex);
  g_hook = std::move(hook);
}

}  // namespace toolkit
