/*
 * Turns a question of the installation run into fixed English text: one function gives a short
 * name for lines and logs, the other a sentence on what happened and what helps. Both are plain
 * switches over the same eight questions and share no state. They return string literals, so the
 * caller never frees the result and may keep the pointer.
 */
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
  // Reached only by a value outside the enumeration. The switch has no default, so a compiler can
  // warn when a new question gets no name.
  return "?";
}

const char* InstallQuestionReason(InstallQuestion question) {
  switch (question) {
    case InstallQuestion::kProductRunning:
      return "the product is running; close it and start again";
    case InstallQuestion::kFolderUnusable:
      return "the installation folder cannot be used (the log says why); choose another one";
    case InstallQuestion::kNoSpace:
      // The limit is plain text here, so it has to be changed together with the check that asks
      // this question.
      return "the drive of the installation folder has 300 MiB or less free; free some space or choose another "
             "folder";
    case InstallQuestion::kDownloadFailed:
      return "the package could not be downloaded from its address (the log says why)";
    case InstallQuestion::kNetworkDown:
      return "the network went away during the download; connect and start again";
    case InstallQuestion::kNetworkTimedOut:
      return "the download stalled, or the server refused too many requests; start again later";
    case InstallQuestion::kVerificationFailed:
      return "the downloaded package failed its verification (the log names the reason) and was deleted "
             "without being run";
    case InstallQuestion::kInstallerTimedOut:
      return "the setup did not finish in time; it keeps running on its own";
  }
  return "?";
}
