// The downloader's entry point.
#include <iostream>

#include "Common/install_ui_mainwnd/InstallUIMainWnd.h"
#include "toolkit/skin_package.h"

int main() {
  const toolkit::Archive* skin = toolkit::SkinPackage();
  if (!skin) {
    std::cerr << "downloader: the program carries no readable skin package\n";
    return 0;
  }
  InstallUIMainWnd main_window;
  std::string error;
  if (!main_window.Create(*skin, &error)) {
    std::cerr << "downloader: cannot build the main window: " << error << "\n";
  }
  return 0;
}
