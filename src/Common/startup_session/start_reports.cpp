/*
 * Turns the facts of a start, and later those of an Install press, into log lines and telemetry
 * events. Both functions send through the reporter that GetReporter returns: the start gives it
 * its context before the first event, and the press switches its declined flag around the events.
 * The screen size probed for the log serves again in the first-run events.
 */
#include "Common/startup_session/start_reports.h"

#include <string>

#include "CConfigure/display_languages.h"
#include "FuntionImpl/language/interface_language.h"
#include "FuntionImpl/system_probes/machine_probes.h"
#include "FuntionImpl/system_probes/os_name.h"
#include "FuntionImpl/system_probes/registry_texts.h"
#include "logging/log.h"
#include "platform/folders.h"
#include "platform/settings.h"
#include "platform/version.h"
#include "telemetry/UserLogReporter.h"

namespace {
// The value under the maker's key that marks a computer whose facts were sent.
constexpr const char* kFirstRunValue = "GA_PC";
}  // namespace

void LogAndReportStart(const CConfigure& config, const MakerIdentity& maker, const StartFacts& facts) {
  if (!facts.config_in_time) {
    LOGI << " Product config not settled in " << facts.config_time_budget.count()
         << " ms, the skin's config is used";
  }
  LOGI << " Downloader version: " << platform::kProgramVersion;
  if (const std::string why = platform::SettingsIgnoredReason(); !why.empty()) {
    LOGI << " [Error]: the settings file is ignored: root uses only one of root's in folders of root's (" << why
         << ")";
  }
  if (const std::string why = platform::TempFolderFallbackReason(); !why.empty()) {
    LOGI << " [Error]: the private temporary folder cannot be used (" << why << "), a fresh one serves: "
         << platform::TempFolder().value_or("none");
  }
  int screen_width = 0, screen_height = 0;
  const double scale = GetScreenResolution(screen_width, screen_height);
  LOGI << " Screen: " << screen_width << "*" << screen_height << ", " << scale;
  LOGI << " Request For Product Config -- " << "[Downloader Id]: " << facts.downloader_id
       << " [Site Id]: " << facts.site_id << " [Language Id]: " << facts.language_id;
  config.printContent();

  UserLogReporter* reporter = GetReporter();
  // The context takes the site, name and address of the settled configuration, which need not
  // match the label ids in `facts`.
  reporter->SetReportContext(config.Site_id, config.Software_name, config.Download_url);
  reporter->TrackEvent("CrashRate", "Start", "", false);
  // An empty text counts as a first run. The mark is written after the three events, so a start
  // that ends before that point reports the facts again next time. It lies under the maker's key,
  // so products that share the key share the mark.
  if (ReadRegString(platform::RegistryHive::LocalMachine, maker.registry_key, kFirstRunValue).empty()) {
    reporter->TrackEvent("PC", "SysOS", GetOsName() + (IsWow64() ? " 64bit" : " 32bit"), false);
    reporter->TrackEvent("PC", "SysLanguage", GetLocaleName(), false);
    reporter->TrackEvent("PC", "SysScreenResolution",
                         std::to_string(screen_width) + "*" + std::to_string(screen_height), false);
    WriteRegString(platform::RegistryHive::LocalMachine, maker.registry_key, kFirstRunValue, "1");
  }
  reporter->TrackEvent("Download", "1.Launch", "", false);
}

void ReportInstallPressed(bool improvement_agreed, int language_index, bool folder_changed) {
  UserLogReporter* reporter = GetReporter();
  // Lifted before the first event, so that a refusal left by an earlier press does not hold back
  // the reports of this one.
  if (improvement_agreed) reporter->SetReportingDeclined(false);
  reporter->LogUserOperation(11501, "ClickInstall001", false, 0, "", "", "DownloaderInfo00");
  reporter->TrackEvent("Download", "2.DownStart", "", false);
  reporter->TrackEvent("Other", "ImprovementPlan", improvement_agreed ? "Enable" : "Disabled", false);
  // Set only after the choice has been handed over: with the box clear, "Disabled" is still
  // tracked first, while the language and folder events below already fall under the refusal.
  if (!improvement_agreed) reporter->SetReportingDeclined(true);
  reporter->TrackEvent("Other", "SetLanguage", DisplayLanguageAt(language_index).report_name, false);
  if (folder_changed) reporter->TrackEvent("Other", "SetPath", "", false);
}
