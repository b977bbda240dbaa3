// Start-up of the main window: controls, configuration, install root,
// package folder and log.
#include <cstdio>

#include "Common/install_ui_mainwnd/InstallUIMainWnd.h"
#include "logging/log.h"
#include "logging/log_setup.h"
#include "platform/folders.h"
#include "platform/text.h"
#include "platform/version.h"
#include "toolkit/archive.h"
#include "toolkit/headless_host.h"
#include "toolkit/layout_parser.h"

namespace {
constexpr int kConfigAttempts = 3;
constexpr uint32_t kDisabledTextColor = 0xFFFFFFFF;
constexpr const char* kInstallFolderName = "Veltra";
}  // namespace

InstallUIMainWnd::~InstallUIMainWnd() = default;

bool InstallUIMainWnd::Create(const toolkit::Archive& skin, std::string* error, HostFactory make_host) {
  toolkit::LayoutError layout_error;
  std::unique_ptr<toolkit::Window> window = toolkit::LoadWindow(skin, kLayoutFile, &layout_error);
  if (!window) {
    if (error) *error = layout_error.ToString();
    return false;
  }
  window_ = window.get();
  host_ = make_host ? make_host(std::move(window)) : std::make_unique<toolkit::HeadlessHost>(std::move(window));
  InitWindow();
  return true;
}

void InstallUIMainWnd::BindControls() {
  auto find = [this](const char* name) { return window_->FindControl(name); };
  controls.closebtn = find("closebtn");
  controls.minbtn = find("minbtn");
  controls.main_tablayout = find("main_tablayout");
  controls.install_file_path_edit = find("install_file_path_edit");
  controls.install_progress = find("install_progress");
  controls.install_label = find("install_label");
  controls.space_need = find("space_need");
  controls.space_free = find("space_free");
  controls.install_setting = find("install_setting");
  controls.license_link = find("license_link");
  controls.license_checkbox = find("license_checkbox");
  controls.agree_improvement_checkbox = find("agree_improvement_checkbox");
  controls.set_layout = find("set_layout");
  controls.page_layout = find("page_layout");
  controls.install_btn = find("install_btn");
  controls.license_text = find("license_text");
  controls.license_text_layout = find("license_text_layout");
  controls.language_combox = find("language_combox");
  controls.image_play = find("image_play");
  controls.backgroudlayout = find("backgroudlayout");
  controls.text_fail_retry = find("text_fail_retry");
  controls.text_fail_advice = find("text_fail_advice");
  controls.img_warning = find("img_warning");
  controls.start_app = find("start_app");
  controls.text_startshortcut = find("text_startshortcut");
}

int InstallUIMainWnd::LabelNumber(std::string_view name) const {
  const toolkit::Control* label = window_->FindControl(name);
  return label ? platform::AtoI(label->Text()) : 0;
}

void InstallUIMainWnd::InitWindow() {
  retry = false;

  // Carousel images are numbered from 1 while they load.
  carousel_image_count = 0;
  for (int n = 1;; ++n) {
    char path[48];
    std::snprintf(path, sizeof path, "skin\\anima\\%d.png", n);
    if (!window_->images().Load(path)) break;
    carousel_image_count = n;
  }

  window_->SetDisabledTextColor(kDisabledTextColor);
  BindControls();
  for (toolkit::Control* c : {controls.text_fail_retry, controls.text_fail_advice, controls.img_warning}) {
    if (c) c->SetVisible(false);
  }
  chosen_download_url.clear();

  carousel_options.clear();
  for (int i = 1;; ++i) {
    toolkit::Control* option = window_->FindControl("image_play_option" + std::to_string(i));
    if (!option) break;
    carousel_options.push_back(option);
  }

  downloader_id = LabelNumber("Downloader_id");
  const int site_id = LabelNumber("Site_id");
  const int language_id = LabelNumber("Language_id");
  gif_duration = LabelNumber("Gif_duration");
  need_start_flag = LabelNumber("NeedStart_flag");
  admin_flag = LabelNumber("admin_flag");

  config = std::make_unique<CConfigure>(downloader_id, language_id, site_id);
  for (int attempt = 0; attempt < kConfigAttempts && config->load_state != CConfigure::kLoaded; ++attempt) {
    config->GetDownloaderInfo();
    config->LoadFromDownloaderInfo();
  }
  if (config->load_state != CConfigure::kLoaded) config->LoadFromLayout(*window_);

  install_root = platform::JoinPath(platform::ProgramFilesFolder(), kInstallFolderName);
  if (controls.install_file_path_edit) controls.install_file_path_edit->SetText(install_root);

  std::string download_url;
  if (GetPackageLocation(package_folder, product_folder_name, download_url)) {
    const std::string file_name = GetPackageFileName();
    if (!file_name.empty()) {
      log_file_path = platform::JoinPath(package_folder, file_name + ".log");
      logging::ConfigureLogging(log_file_path);
    }
  }

  carousel_interval_ms = kCarouselIntervalMs;
  LOGI << " Downloader version: " << platform::kProgramVersion;
  LOGI << " Request For Product Config -- " << "[Downloader Id]: " << downloader_id
       << " [Site Id]: " << site_id << " [Language Id]: " << language_id;
  config->printContent();
}
