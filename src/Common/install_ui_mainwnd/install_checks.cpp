// The installation folder the window shows and lets the user choose, and
// where the installed product is found afterwards.

#include <algorithm>
#include <filesystem>

#include "Common/install_ui_mainwnd/InstallUIMainWnd.h"
#include "logging/log.h"
#include "platform/disk_space.h"
#include "platform/folders.h"
#include "platform/safe_format.h"
#include "platform/text.h"
#include "telemetry/UserLogReporter.h"
#include "toolkit/control.h"
#include "toolkit/folder_dialog.h"
#include "ui/language_table.h"

namespace {

// The error_code overload makes a missing or unreadable path answer false instead of throwing.
bool IsFile(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

}  // namespace

std::string InstallUIMainWnd::GetInstallDir() const {
  const std::string text = controls_.install_file_path_edit ? controls_.install_file_path_edit->Text() : session_->install_root();
  return InstallFlow::InstallDirFromText(text, session_->product_folder_name());
}

// Returns 0 once a folder is taken and -1 on cancel, which leaves the edit box and the space texts
// as they were.
int InstallUIMainWnd::BrowseInstallFolder() {
  const std::optional<std::string> chosen = toolkit::ChooseFolder(
      host_.get(), ui::GetLanguageText("install_page", "install_path_text", language_index_), GetInstallDir());
  LOGI << " Browse install folder: " << (chosen ? *chosen : std::string("(cancelled)"));
  if (!chosen) return -1;
  std::string path = *chosen;
  // Measured on the folder as chosen, before the maker's folder, which may not exist yet, is
  // appended.
  ShowSpaceInfo(path);
  const std::string& maker_folder = session_->maker().install_folder_name;
  // With a maker folder "Maker", "/opt" becomes "/opt/Maker" and "/" becomes "/Maker", while
  // "/opt/Maker" stays, so browsing to it again does not nest a second one.
  if (path.find(maker_folder) == std::string::npos) {
    if (path.empty() || path.back() != '/') path += '/';
    path += maker_folder;
  }
  GetReporter()->LogUserOperation(11505, "DownloadPath", false, 0, "", "", "DownloaderInfo00");
  if (controls_.install_file_path_edit) controls_.install_file_path_edit->SetText(path);
  return 0;
}

bool InstallUIMainWnd::ShowSpaceInfo(const std::string& folder) {
  const auto space = platform::DiskSpaceOf(folder);
  if (space) {
    // Bytes to gigabytes: 5368709120 gives 5.0.
    const float gigabytes = static_cast<float>(space->total_free) / 1024.0f / 1024.0f / 1024.0f;
    if (controls_.space_free) {
      controls_.space_free->SetText(FormatSpaceFree(gigabytes));
    }
    // When the query fails, this value and the free-space text keep what the last successful one
    // set; the needed space is still refreshed below.
    free_space_gb_ = gigabytes;
  }
  if (controls_.space_need) {
    const toolkit::Control* size_label = window_ ? window_->FindControl("ProductSize") : nullptr;
    controls_.space_need->SetText(FormatSpaceNeed(size_label ? size_label->Text() : ""));
  }
  return space.has_value();
}

std::string InstallUIMainWnd::GetInstalledExePath() const {
  // Before any run (nothing the window shows leads here then), the folder
  // the edit box names: never a search from the file system's root.
  const std::string run_folder = install_folder_.empty() ? GetInstallDir() : install_folder_;
  std::string folder(platform::Trim(run_folder, " "));
  folder += "/";
  const ProductFacts product = Product();
  // The process name comes from the configuration, so without a loaded one there is nothing to
  // look for.
  if (!product.loaded) return {};
  const std::string& name = product.process_name;
  // The name is joined to the folder below, so it must pass as a path piece first; a refused one
  // counts as not found.
  if (!platform::IsSafePathPiece(name)) {
    LOGI << " [Error]: refused process name as a path piece: " << name;
    return {};
  }
  const std::string direct = folder + name;
  if (IsFile(direct)) return direct;
  std::error_code ec;
  namespace fs = std::filesystem;
  // The first regular file of that name wins, in whatever order the file system lists entries.
  // Unreadable subfolders are skipped, and a missing folder or a failed step sets ec, which ends
  // the walk without throwing.
  for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    if (it->path().filename() == name && it->is_regular_file(ec)) return it->path().string();
  }
  return {};
}
