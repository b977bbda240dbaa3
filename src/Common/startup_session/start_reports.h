// What a start writes to the log and reports once the configuration is
// settled and the log has its file, in this order: the configuration's
// late note, the version, the settings and temporary-folder notes, the
// screen, the request and the configuration's dump; then the start report,
// a first run's facts about the computer (once per computer) and the launch.
#pragma once

#include <chrono>

#include "CConfigure/CConfigure.h"
#include "CConfigure/maker_identity.h"

struct StartFacts {
  int downloader_id = 0;
  int site_id = 0;
  int language_id = 0;
  // False when the remote configuration was not settled within the budget.
  bool config_in_time = true;
  std::chrono::milliseconds config_time_budget{0};
};

void LogAndReportStart(const CConfigure& config, const MakerIdentity& maker, const StartFacts& facts);

// The reports of pressing Install, before the run starts: the press, the
// improvement plan's choice, the language and a changed folder. The plan's
// box means what it says at each press: ticked, the reports of this press
// and after leave the machine again; unticked, nothing leaves after the
// report of the choice until Install is pressed with the box ticked.
void ReportInstallPressed(bool improvement_agreed, int language_index, bool folder_changed);
