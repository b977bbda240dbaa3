#include "Common/install_flow/install_question.h"

const char* InstallQuestionName(InstallQuestion question) {
  switch (question) {
    case InstallQuestion::kProductRunning: return "product running";
    case InstallQuestion::kFolderUnusable: return "folder unusable";
    case InstallQuestion::kNoSpace: return "not enough space";
    case InstallQuestion::kDownloadFailed: return "download failed";
    case InstallQuestion::kNetworkDown: return "network down";
    case InstallQuestion::kNetworkTimedOut: return "network timed out";
    case InstallQuestion::kVerificationFailed: return "verification failed";
    case InstallQuestion::kInstallerTimedOut: return "installer timed out";
  }
  return "?";
}
