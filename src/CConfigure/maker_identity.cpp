#include "CConfigure/maker_identity.h"

#include "logging/log.h"
#include "platform/folders.h"
#include "toolkit/control.h"
#include "toolkit/window.h"

namespace {

void Take(const toolkit::Window& window, const char* label, std::string& field) {
  const toolkit::Control* control = window.FindControl(label);
  if (control && !control->Text().empty()) field = control->Text();
}

}  // namespace

MakerIdentity ReadMakerIdentity(const toolkit::Window& configuration) {
  MakerIdentity identity;
  std::string folder = identity.install_folder_name;
  Take(configuration, "Maker_folder", folder);
  if (platform::IsSafePathPiece(folder)) {
    identity.install_folder_name = folder;
  } else {
    LOGI << " [Error]: refused maker folder name as a path piece: " << folder;
  }
  Take(configuration, "Window_title", identity.window_title);
  Take(configuration, "Maker_registry_key", identity.registry_key);
  Take(configuration, "Firewall_entry_name", identity.firewall_entry_name);
  return identity;
}
