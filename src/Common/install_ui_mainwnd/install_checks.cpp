// The checks made when the user presses Install: the product must not run,
// the drive must have room, the folder must be creatable and not scheduled
// for removal at the next restart, and a related service is stopped.

#include <algorithm>
#include <filesystem>

#include "Common/install_ui_mainwnd/InstallUIMainWnd.h"
#include "logging/log.h"
#include "platform/disk_space.h"
#include "platform/folders.h"
#include "platform/process_list.h"
#include "platform/registry.h"
#include "platform/safe_format.h"
#include "platform/system_service.h"
#include "platform/text.h"
#include "telemetry/UserLogReporter.h"
#include "toolkit/control.h"
#include "toolkit/folder_dialog.h"
#include "ui/language_table.h"

namespace {

constexpr const char* kPendingRenameKey = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";
constexpr const char* kPendingRenameValue = "PendingFileRenameOperations";

// Message box kinds of the checks.
constexpr int kBoxAppExists = 3;
constexpr int kBoxPathError = 4;
constexpr int kBoxNoSpace = 11;

bool IsFolder(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

bool IsFile(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

const char* ServiceOfSoftware(int software_id) {
  switch (software_id) {
    case 6: return "GlimmerbayWinAdService";
    case 105: return "GlimmerbayDataRecoveryService";
    default: return nullptr;
  }
}

}  // namespace

bool InstallUIMainWnd::AppIsRunning() {
  const auto processes = platform::ListProcesses();
  if (!processes || processes->empty()) return false;
  const std::string& wanted = config ? config->Process_name : std::string();
  // The first entry is never compared (on Linux the init process).
  for (size_t i = 1; i < processes->size(); ++i) {
    const platform::ProcessEntry& p = (*processes)[i];
    if (p.exe_name != wanted) continue;
    LOGI << p.exe_name << "," << wanted << "ID:" << p.pid;
    ShowMessageBox(kBoxAppExists);
    return false;
  }
  return true;
}

bool InstallUIMainWnd::EnoughFreeSpace(std::optional<uint64_t> available) {
  return available && *available > kRequiredFreeBytes;
}

bool InstallUIMainWnd::CheckDiskSpace() {
  const std::string folder = GetInstallDir();
  // A folder typed in the Windows network-share form (\\server\share) has no
  // drive to ask, as on the system the installer was designed for.
  const bool share = folder.starts_with("//");
  const auto space = share ? std::nullopt : platform::DiskSpaceOf(folder);
  if (EnoughFreeSpace(space ? std::optional<uint64_t>(space->available) : std::nullopt)) return true;
  ShowMessageBox(kBoxNoSpace);
  return false;
}

bool InstallUIMainWnd::IsPathPendingRename(const std::string& folder) {
  const auto key = platform::RegistryKey::Open(platform::RegistryHive::LocalMachine, kPendingRenameKey);
  if (!key) return false;
  const auto entries = key->ReadMultiString(kPendingRenameValue);
  if (!entries) return false;
  const std::string needle = folder + "/";
  return std::any_of(entries->begin(), entries->end(),
                     [&](const std::string& entry) { return entry.find(needle) != std::string::npos; });
}

// Names from the service end up in paths below the installation folder; one
// that would leave it stops the installation before anything is written.
bool InstallUIMainWnd::ConfiguredNamesAreSafe() const {
  if (!config || config->load_state != CConfigure::kLoaded) return true;
  bool safe = true;
  if (!platform::IsSafePathPiece(config->Software_name)) {
    LOGI << " [Error]: refused product name as a path piece: " << config->Software_name;
    safe = false;
  }
  if (!config->Process_name.empty() && !platform::IsSafePathPiece(config->Process_name)) {
    LOGI << " [Error]: refused process name as a path piece: " << config->Process_name;
    safe = false;
  }
  return safe;
}

bool InstallUIMainWnd::CheckInstallPath() {
  if (!CheckDiskSpace()) return false;
  if (!ConfiguredNamesAreSafe()) {
    ShowMessageBox(kBoxPathError);
    return false;
  }
  std::string folder = GetInstallDir();
  platform::CreateFolderTree(folder);
  if (!IsFolder(folder)) {
    LOGI << " [Error]: the installation folder cannot be created: " << folder;
    ShowMessageBox(kBoxPathError);
    return false;
  }
  if (IsPathPendingRename(folder)) {
    GetReporter()->TrackEvent("Other", "ProcessNeedRestartSign", "", false);
    std::string candidate;
    for (int n = 1;; ++n) {
      candidate = folder + " " + std::to_string(n);
      if (!IsPathPendingRename(candidate)) break;
    }
    folder = candidate;
  }
  std::string local_package_folder, local_product_folder_name, local_url;
  GetPackageLocation(local_package_folder, local_product_folder_name, local_url);
  install_folder = folder;
  if (install_folder.find(local_product_folder_name) == std::string::npos) {
    install_folder = platform::JoinPath(install_folder, local_product_folder_name);
  }
  if (controls.main_tablayout) controls.main_tablayout->SelectItem(1);
  if (controls.page_layout) controls.page_layout->SelectItem(1);
  return true;
}

int InstallUIMainWnd::StopConflictingService() {
  const char* service = ServiceOfSoftware(config ? config->Software_id : 0);
  if (!service) return 0;
  platform::ServiceStopLimits limits;
  limits.overall = service_stop_limit;
  const int result = static_cast<int>(platform::StopService(service, limits));
  LOGI << " Stop service " << service << " [Result]: " << result;
  return result;
}

std::string InstallUIMainWnd::InstallDirFromText(std::string text, const std::string& product_folder_name) {
  // Typed with Windows separators, the folder is used with native ones.
  std::replace(text.begin(), text.end(), '\\', '/');
  if (text.find(product_folder_name) == std::string::npos) text = platform::JoinPath(text, product_folder_name);
  return text;
}

std::string InstallUIMainWnd::GetInstallDir() const {
  const std::string text = controls.install_file_path_edit ? controls.install_file_path_edit->Text() : install_root;
  return InstallDirFromText(text, product_folder_name);
}

int InstallUIMainWnd::BrowseInstallFolder() {
  const std::optional<std::string> chosen = toolkit::ChooseFolder(
      host_.get(), ui::GetLanguageText("install_page", "install_path_text", language_index), GetInstallDir());
  LOGI << " Browse install folder: " << (chosen ? *chosen : std::string("(cancelled)"));
  if (!chosen) return -1;
  std::string path = *chosen;
  ShowSpaceInfo(path);
  if (path.find(maker.install_folder_name) == std::string::npos) {
    if (path.empty() || path.back() != '/') path += '/';
    path += maker.install_folder_name;
  }
  GetReporter()->LogUserOperation(11505, "DownloadPath", false, 0, "", "", "DownloaderInfo00");
  if (controls.install_file_path_edit) controls.install_file_path_edit->SetText(path);
  return 0;
}

bool InstallUIMainWnd::ShowSpaceInfo(const std::string& folder) {
  const auto space = platform::DiskSpaceOf(folder);
  if (space) {
    const float gigabytes = static_cast<float>(space->total_free) / 1024.0f / 1024.0f / 1024.0f;
    if (controls.space_free) {
      controls.space_free->SetText(FormatSpaceFree(gigabytes));
    }
    free_space_gb = gigabytes;
  }
  if (controls.space_need) {
    const toolkit::Control* size_label = window_ ? window_->FindControl("ProductSize") : nullptr;
    controls.space_need->SetText(FormatSpaceNeed(size_label ? size_label->Text() : ""));
  }
  return space.has_value();
}

std::string InstallUIMainWnd::GetInstalledExePath() const {
  std::string folder(platform::Trim(install_folder, " "));
  folder += "/";
  if (!config || config->load_state != CConfigure::kLoaded) return {};
  const std::string& name = config->Process_name;
  if (!platform::IsSafePathPiece(name)) {
    LOGI << " [Error]: refused process name as a path piece: " << name;
    return {};
  }
  const std::string direct = folder + name;
  if (IsFile(direct)) return direct;
  std::error_code ec;
  namespace fs = std::filesystem;
  for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    if (it->path().filename() == name && it->is_regular_file(ec)) return it->path().string();
  }
  return {};
}
