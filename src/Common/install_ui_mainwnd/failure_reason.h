// Why a run ended on the failure page, in the words of the language files.
#pragma once

#include <optional>
#include <string>

#include "Common/install_flow/install_question.h"
#include "Common/install_flow/install_stage.h"

// What the window heard from a run that failed.
struct FailureFacts {
  InstallEnding ending = InstallEnding::kDownloadFailed;
  std::optional<InstallQuestion> question;  // the last question the run asked
  std::optional<int> installer_status;      // the setup's own failure status
};

// The message_page key of the reason: the setup's status first, then the
// question the run asked (its box said why), then the ending itself.
const char* FailureReasonKey(const FailureFacts& facts);

// The reason in the language of `language_index`, the setup's status filled
// in; empty when the language file has no words for it.
std::string FailureReasonText(const FailureFacts& facts, int language_index);
