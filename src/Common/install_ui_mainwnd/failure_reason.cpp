/*
 * Turns the facts of a failed run into one sentence for the failure page. FailureReasonKey picks a
 * message_page key through the two switch tables, then FailureReasonText looks that key up in the
 * language table and fills in a number where there is one. No state is kept between calls.
 */
#include "Common/install_ui_mainwnd/failure_reason.h"

#include "platform/safe_format.h"
#include "ui/language_table.h"

namespace {

const char* KeyOfQuestion(InstallQuestion question) {
  switch (question) {
    case InstallQuestion::kProductRunning: return "AppExistDesText";
    case InstallQuestion::kFolderUnusable: return "PathErrorDesText";
    case InstallQuestion::kNoSpace: return "NoEnoughSpaceDesText";
    case InstallQuestion::kDownloadFailed: return "UrlFailDexText";
    case InstallQuestion::kNetworkDown: return "InternetFailDesText";
    case InstallQuestion::kNetworkTimedOut: return "InternetTimeoutDesText";
    case InstallQuestion::kVerificationFailed: return "MD5FailDesText";
    case InstallQuestion::kInstallerTimedOut: return "InstallRunTimeOutDesText";
  }
  return "UrlFailDexText";
}

const char* KeyOfEnding(InstallEnding ending) {
  switch (ending) {
    case InstallEnding::kFolderFailed: return "FolderFailDesText";
    case InstallEnding::kVerificationFailed: return "MD5FailDesText";
    case InstallEnding::kInstallerFailed: return "SetupStartFailDesText";
    case InstallEnding::kInstallerTimedOut: return "InstallRunTimeOutDesText";
    // kDownloadFailed is also the default of FailureFacts, so facts nobody filled in still get a
    // key.
    case InstallEnding::kDownloadFailed:
    case InstallEnding::kInstalled:
    case InstallEnding::kDownloaded:
    case InstallEnding::kChecksRefused: break;
  }
  return "UrlFailDexText";
}

}  // namespace

const char* FailureReasonKey(const FailureFacts& facts) {
  // Presence counts, not the value: a stored status of 0 would take this branch too.
  if (facts.installer_status) return "SetupFailDesText";
  // With kNoSpace asked and kChecksRefused as the ending, the key is NoEnoughSpaceDesText; the
  // ending alone would give UrlFailDexText.
  if (facts.question) return KeyOfQuestion(*facts.question);
  return KeyOfEnding(facts.ending);
}

std::string FailureReasonText(const FailureFacts& facts, int language_index_) {
  const std::string text = ui::GetLanguageText("message_page", FailureReasonKey(facts), language_index_);
  if (!facts.installer_status) return text;
  return platform::FormatText(text, std::to_string(*facts.installer_status));
}
