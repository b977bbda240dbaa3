/*
 * Translates a run's question into the number of the message box that asks it.
 */
#include "Common/install_ui_mainwnd/question_boxes.h"

int MessageBoxKindOf(InstallQuestion question) {
  switch (question) {
    case InstallQuestion::kProductRunning: return 3;      // AppExist
    case InstallQuestion::kFolderUnusable: return 4;      // PathError
    case InstallQuestion::kInstallerTimedOut: return 6;   // InstallRunTimeOut
    case InstallQuestion::kVerificationFailed: return 7;  // MD5Fail
    case InstallQuestion::kDownloadFailed: return 8;      // UrlFail
    case InstallQuestion::kNetworkDown: return 9;         // InternetFail
    case InstallQuestion::kNetworkTimedOut: return 10;    // InternetTimeout
    case InstallQuestion::kNoSpace: return 11;            // NoEnoughSpace
  }
  // The switch has no default, so a compiler that checks enum switches can report a new question
  // without a kind.
  return 1;  // a kind without texts
}
