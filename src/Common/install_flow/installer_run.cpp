// Running the verified setup package silently into the chosen folder and
// language, and recording that language for the installed product.
#include <cstdio>
#include <filesystem>
#include <thread>

#include "Common/install_flow/install_flow.h"
#include "CConfigure/display_languages.h"
#include "logging/log.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/windows_command_line.h"

namespace {

constexpr int kTrackingSite = 118;

bool JapaneseCodeJp(int downloader_id) {
  switch (downloader_id) {
    case 117: case 118: case 119: case 120: case 122: case 123: case 124: case 125: return true;
    default: return false;
  }
}

const char* ReelcraftLanguage(int index) { return index == 2 ? "Chinese" : "English"; }

const char* TripwanderLanguage(int index) {
  switch (index) {
    case 1: return "ja_JP";
    case 2: return "zh_CN";
    case 3: return "es_ES";
    case 4: return "de_DE";
    case 5: return "fr_FR";
    case 6: return "ru_RU";
    case 7: return "pt_BR";
    case 10: return "zh_TW";
    default: return "en_US";
  }
}

int WriteUserValue(const char* key_path, const char* value, const char* data) {
  auto key = platform::RegistryKey::Create(platform::RegistryHive::CurrentUser, key_path);
  if (!key) return 0;
  key->WriteString(value, data);
  return 1;
}

}  // namespace

std::string InstallFlow::InstallerLanguageCode(int language_index, int downloader_id) {
  if (language_index == 1 && JapaneseCodeJp(downloader_id)) return "jp";
  return DisplayLanguageAt(language_index).installer_code;
}

std::string InstallFlow::RegistryLanguageCode(int language_index) {
  return DisplayLanguageAt(language_index).installer_code;
}

std::string InstallFlow::InstallerLogFileName(const std::string& software_name, const std::tm& t) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%.4d%.2d%.2d%.2d%.2d%.2d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec);
  return software_name + "_Setup_" + stamp + ".log";
}

std::string InstallFlow::TrackingArgument(int site_id, const std::string& own_file_name, InstallReporter& reporter) {
  std::string argument;
  if (site_id == kTrackingSite) {
    reporter.Event("Other", "SPTrackingGetID", "");
    if (own_file_name.find('_') != std::string::npos) {
      reporter.Event("Other", "SPTrackingWriteID", "");
      argument = own_file_name;
    }
  }
  return argument.empty() ? "null" : argument;
}

std::string InstallFlow::BuildInstallerCommandLine(const std::string& folder,
                                                        const std::optional<std::string>& temp_folder,
                                                        const std::tm& local_time) const {
  const int index = request_.language_index;
  // Every value is quoted as one argument: nothing in a folder or a file
  // name can end it early and add switches of its own.
  std::string line = " /VERYSILENT /SP- /NORESTART /DIR=" + platform::QuoteWindowsArgument(folder) + " /LANG=" +
                     InstallerLanguageCode(index, request_.product.downloader_id);
  const std::string& name = request_.product.software_name;
  // The log name comes from the product's name: one that is not a plain
  // file name would put the log elsewhere, so the switch is left out.
  if (temp_folder && platform::IsSafePathPiece(name)) {
    line += " /LOG=" + platform::QuoteWindowsArgument(*temp_folder + InstallerLogFileName(name, local_time));
  }
  const std::string own_path = platform::ExecutablePath();
  const size_t slash = own_path.rfind('/');
  const std::string tracking =
      TrackingArgument(request_.product.site_id, slash == std::string::npos ? own_path : own_path.substr(slash + 1), reporter_);
  // "null" stands alone; the downloader's own file name may hold blanks,
  // quotes and backslashes and goes in as one quoted argument.
  line += " /sptrack " + (tracking == "null" ? tracking : platform::QuoteWindowsArgument(tracking));
  return line;
}

InstallFlow::InstallerOutcome InstallFlow::RunPackageInstaller(const std::string& package,
                                                                         const std::string& folder) {
  const std::time_t now = std::time(nullptr);
  std::tm local_time{};
  localtime_r(&now, &local_time);
  const std::string command_line = BuildInstallerCommandLine(folder, platform::TempFolder(), local_time);

  LOGI << " [Download File Path]: " << package;
  LOGI << " [Start Install CmdLine]: " << command_line;
  reporter_.Event("Download", "5.ProgramInstall", RetryLabel(request_.retry));

  InstallerOutcome outcome;
  // The line starts with a blank: the package's own name goes in front, so
  // that the switches arrive as the arguments after it.
  // The setup works in the installation folder (made by the checks; its
  // nearest existing parent otherwise), never in the caller's folder.
  std::string working = folder;
  std::error_code ec;
  while (working.size() > 1 && !std::filesystem::is_directory(working, ec)) working = platform::FolderOf(working);
  platform::SpawnResult spawned =
      platform::SpawnCommandLine(package, "\"" + package + "\"" + command_line, working);
  if (!spawned.process) {
    // Nothing to wait for: the run ends as an installer that did not finish.
    LOGI << " [Error]: CreateProcess failed (" << spawned.error << ")";
    return outcome;
  }
  outcome.started = true;
  platform::Process& process = *spawned.process;

  // The installer tells nothing of its progress: a tenth of the way on for
  // each of the first nine waits, then a tenth of what is left, counted in
  // thousandths.
  constexpr int64_t kInstallerProgressTotal = 1000;
  float p = 0.0f;
  int n = 0;
  for (;;) {
    const platform::Process::WaitResult waited = process.Wait(request_.seams.installer_wait);
    if (waited == platform::Process::WaitResult::Failed) {
      // Nothing tells how the installer ended: that is no installation.
      LOGI << " [Error]: waiting for the installer failed";
      outcome.finished = true;
      outcome.exit_status = process.ExitCode().value_or(-1);
      if (outcome.exit_status == 0) outcome.exit_status = -1;
      break;
    }
    if (waited != platform::Process::WaitResult::TimedOut) {
      outcome.finished = true;
      outcome.exit_status = process.ExitCode().value_or(-1);
      break;
    }
    if (n > request_.seams.installer_cycle_limit) break;
    StopVerifyProgress();
    const int64_t done = static_cast<int64_t>(p * 100.0f);
    p = p >= 9.0f ? p + (10.0f - p) / 10.0f : p + 1.0f;
    SetInstallProgress({InstallStage::kInstalling, done, kInstallerProgressTotal});
    std::this_thread::sleep_for(request_.seams.installer_sleep);
    ++n;
  }
  outcome.cycles = n;
  // A timed-out installer keeps running on its own; it is reaped when it ends.
  if (!outcome.finished) process.Detach();
  return outcome;
}

std::string InstallFlow::AppImageDestination(const std::string& file_name) const {
  const std::string& process = request_.product.process_name;
  return platform::JoinPath(install_folder_, process.empty() ? file_name : process);
}

InstallFlow::InstallerOutcome InstallFlow::PlaceAppImage(const std::string& package, const std::string& file_name) {
  const std::string destination = AppImageDestination(file_name);
  LOGI << " [Download File Path]: " << package;
  LOGI << " Placing the AppImage at " << destination;
  reporter_.Event("Download", "5.ProgramInstall", RetryLabel(request_.retry));
  StopVerifyProgress();
  InstallerOutcome outcome;
  outcome.started = true;
  outcome.finished = true;
  if (!made_folders_.Make(install_folder_, [](const std::string& path) { return platform::CreateFolderTree(path); })) {
    LOGI << " [Error]: the installation folder cannot be created: " << install_folder_;
    outcome.exit_status = -1;
    return outcome;
  }
  // Copied beside its place and renamed there: the product is never seen
  // half written, and a failed copy leaves an earlier one as it was.
  namespace fs = std::filesystem;
  const std::string part = destination + ".part";
  std::error_code ec;
  fs::copy_file(package, part, fs::copy_options::overwrite_existing, ec);
  if (!ec) {
    fs::permissions(part,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                        fs::perms::others_exec,
                    fs::perm_options::replace, ec);
  }
  if (!ec) fs::rename(part, destination, ec);
  if (ec) {
    LOGI << " [Error]: the AppImage cannot be placed at " << destination << ": " << ec.message();
    std::error_code ignored;
    fs::remove(part, ignored);
    outcome.exit_status = -1;
  }
  return outcome;
}

int InstallFlow::WriteInstallerLanguage() {
  const int index = request_.language_index;
  const int id = request_.product.downloader_id;
  if (id == 104) return WriteUserValue("Software\\Quillmere\\Reelcraft Studio", "kCurrentLanguage", ReelcraftLanguage(index));
  if (id == 113 || id == 114 || id == 115) {
    return WriteUserValue("Software\\Glimmerbay\\Tripwander", "Lang", TripwanderLanguage(index));
  }
  using platform::RegistryHive;
  using platform::RegistryKey;
  const std::string suffix = "\\{" + request_.product.software_name + "}_is1";
  std::string key_path;
  if (RegistryKey::Open(RegistryHive::LocalMachine, "SoftWare\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall")) {
    key_path = "SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall" + suffix;
  } else if (RegistryKey::Open(RegistryHive::LocalMachine, "SoftWare\\Microsoft\\Windows\\CurrentVersion\\Uninstall")) {
    key_path = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall" + suffix;
  } else {
    return 0;
  }
  auto key = RegistryKey::Create(RegistryHive::LocalMachine, key_path);
  if (!key) return 0;
  return key->WriteString("Inno Setup: Language", RegistryLanguageCode(index)) ? 1 : 0;
}
