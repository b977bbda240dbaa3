#include "Common/wWndMain/unattended.h"

#include <cstdio>
#include <string_view>

#include "Common/install_flow/console_observer.h"
#include "Common/install_flow/install_flow.h"
#include "Common/install_ui_mainwnd/InstallUIMainWnd.h"
#include "CConfigure/display_languages.h"
#include "logging/log.h"
#include "platform/text.h"
#include "telemetry/UserLogReporter.h"
#include "toolkit/control.h"

namespace {

constexpr std::string_view kSwitch = "--unattended";
constexpr std::string_view kDir = "--dir=";
constexpr std::string_view kLang = "--lang=";
// How long the end waits for the run's queued reports.
constexpr auto kReportsWait = std::chrono::seconds(10);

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

int RunUnattended(const toolkit::Archive& skin, const UnattendedOptions& options) {
  // The window is built without a display (a headless host): its start-up
  // settles the configuration, the log and the start reports as it does for
  // a person, and its request is what pressing Install would start.
  InstallUIMainWnd window;
  std::string error;
  if (!window.Create(skin, &error)) {
    std::fprintf(stderr, "downloader: cannot read the skin's main window: %s\n", error.c_str());
    return kExitCannotStart;
  }
  if (!InstallUIMainWnd::ClaimInstance(window.downloader_id)) {
    std::fprintf(stderr, "downloader: another copy of this downloader is running\n");
    return kExitCannotStart;
  }
  if (options.language) {
    window.language_index = *options.language;
    window.ApplyLanguage();
  }
  if (options.dir) {
    if (window.controls.install_file_path_edit) {
      window.controls.install_file_path_edit->SetText(*options.dir);
    } else {
      window.install_root = *options.dir;
    }
  }
  LOGI << " Unattended install into: " << window.GetInstallDir();
  window.ReportInstallStart();

  ConsoleInstallObserver console(stderr);
  int status;
  {
    InstallFlow flow(window.MakeInstallRequest(), console);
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
  InstallUIMainWnd::InstanceMutex().Release();
  return status;
}
