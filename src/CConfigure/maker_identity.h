// The maker's identity a branded downloader shows and leaves on the machine:
// the folder its products install under, the window title, the registry key
// of its first-run mark and the name of its firewall entry. Each comes from an
// optional label of the skin's configuration layout; a missing or empty label
// keeps the original maker's value.
#pragma once

#include <string>

#include "CConfigure/layout_labels.h"

struct MakerIdentity {
  // Label "Maker_folder": the folder under the Program Files folder that
  // holds the product's folder. One path piece.
  std::string install_folder_name = "Veltra";
  // Label "Window_title": the main window's title.
  std::string window_title = "MorvenneClipforge";
  // Label "Maker_registry_key": the machine key of the first-run mark.
  std::string registry_key = "SOFTWARE\\Glimmerbay\\Downloader2.5.0";
  // Label "Firewall_entry_name": the name of the firewall entry.
  std::string firewall_entry_name = "Glimmerbay_steup1.0.0.1";
};

// Reads the identity from the labels of the configuration layout. A folder
// name that is not one plain path piece is refused (logged) and the default
// kept.
MakerIdentity ReadMakerIdentity(const LayoutLabels& configuration);
