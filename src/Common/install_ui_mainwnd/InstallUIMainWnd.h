// The downloader's main window: start-up, package location and the state
// that the installation flow shares with the window.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "CConfigure/CConfigure.h"
#include "toolkit/window.h"
#include "toolkit/window_host.h"

namespace toolkit {
class Archive;
class Control;
}  // namespace toolkit

class InstallUIMainWnd {
 public:
  static constexpr const char* kLayoutFile = "InstallMainWnd.xml";
  static constexpr int kCarouselIntervalMs = 7000;

  // Makes the host that shows a window built from a layout: a GTK window in
  // the program, a headless one in tests and tools.
  using HostFactory = std::function<std::unique_ptr<toolkit::WindowHost>(std::unique_ptr<toolkit::Window>)>;

  InstallUIMainWnd() = default;
  ~InstallUIMainWnd();

  // Builds the window from the skin package's layout, hosts it through
  // `make_host` (a headless host when none is given) and runs InitWindow.
  // False (with the reason in `error`) when the layout cannot be built.
  bool Create(const toolkit::Archive& skin, std::string* error, HostFactory make_host = {});
  void InitWindow();

  toolkit::Window* window() const { return window_; }
  toolkit::WindowHost* host() const { return host_.get(); }

  // Package folder and file names, derived from the configuration.
  std::string GetPackageFolderName() const;
  std::string GetPackageFileName() const;
  static bool EndsWithExe(std::string_view text);
  int GetPackageLocation(std::string& package_folder, std::string& product_folder_name,
                         std::string& download_url);
  bool PrepareDownloadFolder(std::string& folder) const;

  // The controls the program drives, bound by name at start-up.
  struct Controls {
    toolkit::Control* closebtn = nullptr;
    toolkit::Control* minbtn = nullptr;
    toolkit::Control* main_tablayout = nullptr;
    toolkit::Control* install_file_path_edit = nullptr;
    toolkit::Control* install_progress = nullptr;
    toolkit::Control* install_label = nullptr;
    toolkit::Control* space_need = nullptr;
    toolkit::Control* space_free = nullptr;
    toolkit::Control* install_setting = nullptr;
    toolkit::Control* license_link = nullptr;
    toolkit::Control* license_checkbox = nullptr;
    toolkit::Control* agree_improvement_checkbox = nullptr;
    toolkit::Control* set_layout = nullptr;
    toolkit::Control* page_layout = nullptr;
    toolkit::Control* install_btn = nullptr;
    toolkit::Control* license_text = nullptr;
    toolkit::Control* license_text_layout = nullptr;
    toolkit::Control* language_combox = nullptr;
    toolkit::Control* image_play = nullptr;
    toolkit::Control* backgroudlayout = nullptr;
    toolkit::Control* text_fail_retry = nullptr;
    toolkit::Control* text_fail_advice = nullptr;
    toolkit::Control* img_warning = nullptr;
    toolkit::Control* start_app = nullptr;
    toolkit::Control* text_startshortcut = nullptr;
  };

  // State shared with the installation flow.
  int language_index = 0;
  int work_state = 2;  // 2 while work may be cancelled, 1 once the worker ended
  bool retry = false;
  double free_space_gb = 0.0;
  int64_t downloaded_bytes = 0;
  int carousel_image_count = 0;
  int carousel_interval_ms = 0;
  std::vector<toolkit::Control*> carousel_options;
  std::string chosen_download_url;
  int downloader_id = 0;
  int gif_duration = 0;
  int need_start_flag = 0;
  int admin_flag = 0;
  std::unique_ptr<CConfigure> config;
  std::string install_root;
  std::string product_folder_name;
  std::string package_folder;
  std::string log_file_path;
  Controls controls;

  // Each concern of the window below keeps its operations and state in its
  // own section and file.

  // --- Localisation (language.cpp) ---

  // --- Message boxes (message_box.cpp) ---

  // --- Carousel and waiting window (carousel.cpp) ---

  // --- Pre-install checks (install_checks.cpp) ---

  // --- Install worker (install_worker.cpp) ---

  // --- Installer run (installer_run.cpp) ---

  // --- Download source selection and proxy log (source_selection.cpp, proxy_log.cpp) ---

  // --- Pages and events (window_events.cpp) ---

 private:
  void BindControls();
  int LabelNumber(std::string_view name) const;

  std::unique_ptr<toolkit::WindowHost> host_;
  toolkit::Window* window_ = nullptr;  // owned by host_
};
