// Stand-ins for the install flow's operations until its branch is merged;
// this file and its header lines go when it is.
#include "Common/install_ui_mainwnd/InstallUIMainWnd.h"

std::string InstallUIMainWnd::GetInstallDir() const { return install_root; }
int InstallUIMainWnd::BrowseInstallFolder() { return 0; }
std::string InstallUIMainWnd::GetInstalledExePath() const { return {}; }
int InstallUIMainWnd::StartInstall() { return 0; }
