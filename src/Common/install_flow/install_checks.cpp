// The checks made before a run starts: the product must not run, the drive
// must have room, the folder must be creatable and not scheduled for removal
// at the next restart, and a related service is stopped.

#include <algorithm>
#include <filesystem>

#include "Common/install_flow/install_flow.h"
#include "Common/install_flow/package_location.h"
#include "logging/log.h"
#include "platform/disk_space.h"
#include "platform/folders.h"
#include "platform/private_file.h"
#include "platform/process_list.h"
#include "platform/registry.h"
#include "platform/safe_format.h"
#include "platform/system_service.h"
#include "platform/text.h"
#include "platform/trusted_path.h"

namespace {

constexpr const char* kPendingRenameKey = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";
constexpr const char* kPendingRenameValue = "PendingFileRenameOperations";

bool IsFolder(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

const char* ServiceOfSoftware(int software_id) {
  switch (software_id) {
    case 6: return "GlimmerbayWinAdService";
    case 105: return "GlimmerbayDataRecoveryService";
    default: return nullptr;
  }
}

}  // namespace

bool InstallFlow::AppIsRunning() {
  const auto processes = platform::ListProcesses();
  if (!processes || processes->empty()) return false;
  const std::string& wanted = request_.product.process_name;
  // The first entry is never compared (on Linux the init process).
  for (size_t i = 1; i < processes->size(); ++i) {
    const platform::ProcessEntry& p = (*processes)[i];
    if (p.exe_name != wanted) continue;
    LOGI << p.exe_name << "," << wanted << "ID:" << p.pid;
    AskUser(InstallQuestion::kProductRunning);
    return false;
  }
  return true;
}

bool InstallFlow::EnoughFreeSpace(std::optional<uint64_t> available) {
  return available && *available > kRequiredFreeBytes;
}

bool InstallFlow::CheckDiskSpace() {
  const std::string folder = GetInstallDir();
  // A folder typed in the Windows network-share form (\\server\share) has no
  // drive to ask, as on Windows, where such installers run.
  const bool share = folder.starts_with("//");
  const auto space = share ? std::nullopt : platform::DiskSpaceOf(folder);
  if (EnoughFreeSpace(space ? std::optional<uint64_t>(space->available) : std::nullopt)) return true;
  AskUser(InstallQuestion::kNoSpace);
  return false;
}

bool InstallFlow::IsPathPendingRename(const std::string& folder) {
  const auto key = platform::RegistryKey::Open(platform::RegistryHive::LocalMachine, kPendingRenameKey);
  if (!key) return false;
  const auto entries = key->ReadMultiString(kPendingRenameValue);
  if (!entries) return false;
  const std::string needle = folder + "/";
  return std::any_of(entries->begin(), entries->end(),
                     [&](const std::string& entry) { return entry.find(needle) != std::string::npos; });
}

namespace {

// Names from the service end up in paths below the installation folder; one
// that would leave it stops the installation before anything is written.
bool ConfiguredNamesAreSafe(const ProductFacts& product) {
  if (!product.loaded) return true;
  bool safe = true;
  if (!platform::IsSafePathPiece(product.software_name)) {
    LOGI << " [Error]: refused product name as a path piece: " << product.software_name;
    safe = false;
  }
  if (!product.process_name.empty() && !platform::IsSafePathPiece(product.process_name)) {
    LOGI << " [Error]: refused process name as a path piece: " << product.process_name;
    safe = false;
  }
  return safe;
}

// The chosen folder goes into the installer's command line as one quoted
// argument: a quote would end it early and let the rest of the folder add
// arguments of its own, and a control character has no place in a folder
// name a person types. Either refuses the folder.
bool FolderTextIsSafe(const std::string& folder) {
  const auto bad = std::find_if(folder.begin(), folder.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return c == '"' || u < 0x20 || u == 0x7f;
  });
  if (bad == folder.end()) return true;
  // The log shows the folder with its control characters written out.
  std::string shown;
  for (const char c : folder) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) {
      static constexpr char kHex[] = "0123456789abcdef";
      shown += "\\x";
      shown.push_back(kHex[u >> 4]);
      shown.push_back(kHex[u & 0xf]);
    } else {
      shown.push_back(c);
    }
  }
  const auto u = static_cast<unsigned char>(*bad);
  LOGI << " [Error]: refused installation folder holding "
       << (*bad == '"' ? std::string("a quote") : "the control character " + std::to_string(u)) << " at "
       << (bad - folder.begin()) << ": " << shown;
  return false;
}

}  // namespace

bool InstallFlow::RunChecks() {
  if (!AppIsRunning()) return false;
  if (!CheckInstallPath()) return false;
  StopConflictingService();
  return true;
}

bool InstallFlow::CheckInstallPath() {
  if (!CheckDiskSpace()) return false;
  if (!ConfiguredNamesAreSafe(request_.product)) {
    AskUser(InstallQuestion::kFolderUnusable);
    return false;
  }
  std::string folder = GetInstallDir();
  if (!FolderTextIsSafe(folder)) {
    AskUser(InstallQuestion::kFolderUnusable);
    return false;
  }
  // The folder and each of its existing parents must be root's or the
  // running user's and closed to others (sticky folders excepted): a folder
  // another user can change could hold their links where the product's
  // files go, or be swapped after the install.
  std::string why;
  if (!platform::IsTrustedPrefix(platform::AbsoluteFolderOf(platform::JoinPath(folder, ".")), &why)) {
    LOGI << " [Error]: the installation folder is refused: " << why;
    AskUser(InstallQuestion::kFolderUnusable);
    return false;
  }
  made_folders_.Make(folder, [](const std::string& path) { return platform::CreateFolderTree(path); });
  if (!IsFolder(folder)) {
    LOGI << " [Error]: the installation folder cannot be created: " << folder;
    AskUser(InstallQuestion::kFolderUnusable);
    return false;
  }
  if (IsPathPendingRename(folder)) {
    reporter_.Event("Other", "ProcessNeedRestartSign", "");
    std::string candidate;
    for (int n = 1;; ++n) {
      candidate = folder + " " + std::to_string(n);
      if (!IsPathPendingRename(candidate)) break;
    }
    folder = candidate;
  }
  std::string local_package_folder, local_product_folder_name, local_url;
  GetPackageLocation(request_.product, local_package_folder, local_product_folder_name, local_url);
  install_folder_ = folder;
  if (install_folder_.find(local_product_folder_name) == std::string::npos) {
    install_folder_ = platform::JoinPath(install_folder_, local_product_folder_name);
  }
  observer_.OnStage(InstallStage::kFolderChecked);
  return true;
}

int InstallFlow::StopConflictingService() {
  const char* service = ServiceOfSoftware(request_.product.software_id);
  if (!service) return 0;
  platform::ServiceStopLimits limits;
  limits.overall = request_.seams.service_stop_limit;
  const int result = static_cast<int>(platform::StopService(service, limits));
  LOGI << " Stop service " << service << " [Result]: " << result;
  return result;
}

std::string InstallFlow::InstallDirFromText(std::string text, const std::string& product_folder_name) {
  // Typed with Windows separators, the folder is used with native ones.
  std::replace(text.begin(), text.end(), '\\', '/');
  if (text.find(product_folder_name) == std::string::npos) text = platform::JoinPath(text, product_folder_name);
  return text;
}

std::string InstallFlow::GetInstallDir() const {
  return InstallDirFromText(request_.install_dir_text, request_.product_folder_name);
}
