// The main window's skinned message boxes.
#include "Common/install_ui_mainwnd/InstallUIMainWnd.h"
#include "logging/log.h"
#include "toolkit/gtk_host.h"
#include "toolkit/ui_loop.h"
#include "ui/MessageBoxWnd.h"

MessageBoxWnd::Answer InstallUIMainWnd::ShowMessageBox(int kind) {
  // The box is a window: it is built and run on the UI thread, and a worker
  // that asks for one waits there until the user closed it.
  return static_cast<MessageBoxWnd::Answer>(toolkit::RunOnUiThread([this, kind]() -> int64_t {
    MessageBoxWnd box(kind, language_index_, session().maker().window_title);
    std::string error;
    const toolkit::Archive* skin = window_ ? window_->archive() : nullptr;
    if (!skin ||
        !box.Create(*skin, &error, [this](std::unique_ptr<toolkit::Window> w) {
          return toolkit::MakeHostLike(host_.get(), std::move(w));
        })) {
      LOGI << " Message box " << kind << " cannot be shown [Error]: " << error;
      return static_cast<int64_t>(MessageBoxWnd::Answer::kClosed);
    }
    if (seams_.message_box_observer) seams_.message_box_observer(box);
    return static_cast<int64_t>(box.ShowModal(host_.get()));
  }));
}
