/*
 * Shows GTK's native folder chooser and waits for the answer in a nested loop, so the caller gets
 * a plain return value. OnResponse stores the response in an Answer on ChooseFolder's stack and
 * ends that loop; the path is read afterwards.
 */
#include "toolkit/folder_dialog.h"

#include <gtk/gtk.h>

#include "toolkit/gtk_host.h"
#include "toolkit/ui_loop.h"

namespace toolkit {
namespace {

FolderDialogHook g_hook;  // UI thread only

struct Answer {
  NestedLoop loop;
  // Stays in place if the loop ends without a response, which then counts as a cancel.
  int response = GTK_RESPONSE_NONE;
};

void OnResponse(GtkNativeDialog*, int response, gpointer data) {
  auto* answer = static_cast<Answer*>(data);
  answer->response = response;
  answer->loop.Quit();
}

}  // namespace

std::optional<std::string> ChooseFolder(WindowHost* owner, const std::string& title,
                                        const std::string& start_folder) {
  CheckUiThread("the folder dialog");
  // Asked before the display check, so a hook answers without a display too.
  if (g_hook) return g_hook(title, start_folder);
  if (!GtkHost::Available() || QuitRequested()) return std::nullopt;
  // Null for a missing owner or another kind of host; the dialog then opens without a parent
  // window.
  auto* gtk_owner = dynamic_cast<GtkHost*>(owner);
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title.c_str(), gtk_owner ? GTK_WINDOW(gtk_owner->toplevel()) : nullptr,
      GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  if (!start_folder.empty() && g_file_test(start_folder.c_str(), G_FILE_TEST_IS_DIR)) {
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start_folder.c_str());
  }
  Answer answer;
  const gulong handler = g_signal_connect(dialog, "response", G_CALLBACK(OnResponse), &answer);
  if (owner) owner->BlockInput();
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  answer.loop.Run();
  gtk_native_dialog_hide(GTK_NATIVE_DIALOG(dialog));
  if (owner) owner->UnblockInput();
  // The handler holds a pointer to the local answer, so it must be gone before this function
  // returns.
  g_signal_handler_disconnect(dialog, handler);
  std::optional<std::string> chosen;
  if (answer.response == GTK_RESPONSE_ACCEPT) {
    if (char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = path;
      g_free(path);
    }
  }
  g_object_unref(dialog);
  return chosen;
}

void SetFolderDialogHook(FolderDialogHook hook) { g_hook = std::move(hook); }

}  // namespace toolkit
