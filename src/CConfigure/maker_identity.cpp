/*
 * Starts from the built-in identity and overlays the labels that have text, checking the folder
 * name before it is accepted.
 */
#include "CConfigure/maker_identity.h"

#include <utility>

#include "logging/log.h"
#include "platform/folders.h"

namespace {

void Take(const LayoutLabels& labels, const char* label, std::string& field) {
  if (std::string text = LabelText(labels, label); !text.empty()) field = std::move(text);
}

}  // namespace

MakerIdentity ReadMakerIdentity(const LayoutLabels& configuration) {
  MakerIdentity identity;
  // The label goes into a copy first, so a refused name never reaches the identity. With no label,
  // the default itself is checked.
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
