#include "Common/wWndMain/unattended.h"

#include <cstdio>
#include <string_view>

#include "Common/install_flow/console_observer.h"
#include "Common/install_flow/install_flow.h"
#include "Common/startup_session/start_reports.h"
#include "Common/startup_session/startup_session.h"
#include "CConfigure/display_languages.h"
#include "FuntionImpl/language/interface_language.h"
#include "logging/log.h"
#include "platform/text.h"
#include "telemetry/UserLogReporter.h"
#include "toolkit/control.h"
#include "toolkit/layout_parser.h"
#include "ui/ui_language_country.h"

namespace {

constexpr std::string_view kSwitch = "--unattended";
constexpr std::string_view kDir = "--dir=";
constexpr std::string_view kLang = "--lang=";
// How long the end waits for the run's queued reports.
constexpr auto kReportsWait = std::chrono::seconds(10);
// The layout of the window's settings: the language list and the
// improvement plan's box, whose shipped states the run takes.
constexpr const char* kSettingsLayout = "InstallSetting.xml";


}  // namespace

bool IsUnattendedCommandLine(int argc, char** argv) { return argc >= 2 && std::string_view(argv[1]) == kSwitch; }

std::optional<UnattendedOptions> ParseUnattendedCommandLine(int argc, char** argv, std::string* error) {
  UnattendedOptions options;
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (arg.starts_with(kDir) && !options.dir) {
      options.dir = std::string(arg.substr(kDir.size()));
      if (options.dir->empty()) {
        *error = "--dir= needs a folder";
        return std::nullopt;
      }
    } else if (arg.starts_with(kLang) && !options.language) {
      const std::string_view digits = arg.substr(kLang.size());
      const bool numeric = !digits.empty() && digits.size() <= 2 &&
                           digits.find_first_not_of("0123456789") == std::string_view::npos;
      const int index = numeric ? static_cast<int>(platform::AtoI(std::string(digits))) : -1;
      if (index < 0 || index >= kDisplayLanguageCount) {
        *error = "--lang= takes a language index from 0 to 19";
        return std::nullopt;
      }
      options.language = index;
    } else {
      *error = "not understood: " + std::string(arg);
      return std::nullopt;
    }
  }
  return options;
}

int RunUnattended(StartupSession& session, const toolkit::Archive& skin, const UnattendedOptions& options) {
  // The start-up as for a person (configuration, log, start reports),
  // without any window; the run is what pressing Install would start with
  // the layout's choices, changed by the switches.
  session.Settle();
  if (!session.ClaimInstance()) {
    std::fprintf(stderr, "downloader: another copy of this downloader is running\n");
    return kExitCannotStart;
  }
  const std::unique_ptr<toolkit::Control> settings = toolkit::LoadFragment(skin, kSettingsLayout);
  const toolkit::Control* combo = settings ? settings->Find("language_combox") : nullptr;
  const toolkit::Control* improvement = settings ? settings->Find("agree_improvement_checkbox") : nullptr;

  StartupSession::RunChoices choices;
  choices.language_index = options.language.value_or(
      ui::VisibleLanguageIndex(combo, ui::CountryOfUiLanguage(GetUserDefaultUILanguage()).language_index));
  choices.install_dir_text = options.dir.value_or(session.install_root());
  choices.improvement_agreed = improvement && improvement->IsSelected();
  const InstallRequest request = session.MakeInstallRequest(choices, InstallSeams{});
  LOGI << " Unattended install into: " << InstallFlow::InstallDirFromText(request.install_dir_text,
                                                                           request.product_folder_name);

  ReportInstallPressed(choices.improvement_agreed, choices.language_index,
                       choices.install_dir_text != session.install_root());

  ConsoleInstallObserver console(stderr);
  int status;
  {
    InstallFlow flow(request, console);
    if (!flow.RunChecks()) {
      console.OnEnding(InstallEnding::kChecksRefused);
      status = kExitChecksRefused;
    } else {
      flow.Start();
      status = ExitStatusOf(console.WaitForEnd());
    }
  }
  // The run's reports leave before the close's own, which is sent at once
  // as the window's close does once the work is over.
  UserLogReporter* reporter = GetReporter();
  reporter->WaitUntilQueueSent(kReportsWait);
  reporter->TrackEvent("CrashRate", "Close", "", true);
  session.instance().Release();
  return status;
}
