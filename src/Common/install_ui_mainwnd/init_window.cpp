// Start-up of the main window: controls, configuration, install root,
// package folder and log.
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

#include "CLibcurlTool/CLibcurlTool.h"
#include "Common/install_ui_mainwnd/InstallUIMainWnd.h"
#include "logging/log.h"
#include "logging/log_setup.h"
#include "FuntionImpl/language/interface_language.h"
#include "FuntionImpl/system_probes/machine_probes.h"
#include "FuntionImpl/system_probes/os_name.h"
#include "FuntionImpl/system_probes/registry_texts.h"
#include "platform/folders.h"
#include "platform/resources.h"
#include "platform/settings.h"
#include "platform/text.h"
#include "platform/version.h"
#include "toolkit/archive.h"
#include "ui/CAlientWnd.h"
#include "ui/skinned_window.h"
#include "telemetry/UserLogReporter.h"

namespace {
constexpr int kConfigAttempts = 3;
constexpr uint32_t kDisabledTextColor = 0xFFFFFFFF;
constexpr const char* kFirstRunValue = "GA_PC";

// The remote attempts run on a thread of their own with a private
// configuration, so that start-up can stop waiting when the time budget is
// spent: a transfer cannot be interrupted from outside, and an abandoned one
// must not write into the window's configuration. The thread ends by itself
// with its transfers' own time-outs.
struct RemoteQuery {
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  std::optional<std::string> info;  // the downloader information that loaded
};

// `settled` is false when the budget was spent before the attempts ended.
std::optional<std::string> QueryDownloaderInfo(int downloader_id, int language_id, int site_id,
                                               std::chrono::milliseconds budget, bool& settled) {
  const auto deadline = std::chrono::steady_clock::now() + budget;
  auto query = std::make_shared<RemoteQuery>();
  std::thread([query, downloader_id, language_id, site_id, deadline] {
    std::optional<std::string> info;
    {
      CConfigure probe(downloader_id, language_id, site_id);
      for (int attempt = 0; attempt < kConfigAttempts && probe.load_state != CConfigure::kLoaded; ++attempt) {
        // An attempt that would start after the budget is spent is not made.
        if (std::chrono::steady_clock::now() >= deadline) break;
        probe.GetDownloaderInfo();
        probe.LoadFromDownloaderInfo();
      }
      if (probe.load_state == CConfigure::kLoaded) info = probe.downloader_info;
    }
    // The configuration and its web-log client (which writes its cookie jar
    // as it ends) are gone, and so is this thread's TLS state: once the owner
    // hears of the result, nothing of this thread may race the process's end.
    CLibcurlTool::ReleaseThreadState();
    std::lock_guard<std::mutex> lock(query->mutex);
    query->info = std::move(info);
    query->done = true;
    query->done_cv.notify_all();
  }).detach();
  std::unique_lock<std::mutex> lock(query->mutex);
  query->done_cv.wait_until(lock, deadline, [&] { return query->done; });
  settled = query->done;
  if (!settled) return std::nullopt;
  return query->info;
}

}  // namespace

InstallUIMainWnd::InstallUIMainWnd() = default;
InstallUIMainWnd::~InstallUIMainWnd() {
  // Changes still queued are dropped, and the run's thread ends while the
  // window it reports to is still whole.
  ui_alive_.reset();
  flow_.reset();
}

bool InstallUIMainWnd::Create(const toolkit::Archive& skin, std::string* error, HostFactory make_host) {
  host_ = ui::HostSkinnedWindow(skin, kLayoutFile, make_host, error);
  if (!host_) return false;
  window_ = &host_->window();
  // The start-up already sends messages (the language switch does).
  AttachHandlers();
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
  bool config_settled = true;
  if (std::optional<std::string> info =
          QueryDownloaderInfo(downloader_id, language_id, site_id, config_time_budget, config_settled)) {
    config->downloader_info = std::move(info);
    config->LoadFromDownloaderInfo();
  }
  // The configuration layout is part of the window's tree: its labels are
  // read from there.
  const LayoutLabels labels = window_->NamedTexts();
  if (config->load_state != CConfigure::kLoaded) config->LoadFromLayout(labels);

  maker = ReadMakerIdentity(labels);
  install_root = platform::JoinPath(platform::ProgramFilesFolder(), maker.install_folder_name);
  if (controls.install_file_path_edit) controls.install_file_path_edit->SetText(install_root);

  std::string download_url;
  if (GetPackageLocation(package_folder, product_folder_name, download_url)) {
    const std::string file_name = GetPackageFileName();
    if (!file_name.empty()) {
      log_file_path = platform::JoinPath(package_folder, file_name + ".log");
      logging::ConfigureLogging(log_file_path);
    }
  }

  // Written once the log has its file (the query ends before it is known).
  if (!config_settled) {
    LOGI << " Product config not settled in " << config_time_budget.count() << " ms, the skin's config is used";
  }

  carousel_interval_ms = kCarouselIntervalMs;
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
  LOGI << " Request For Product Config -- " << "[Downloader Id]: " << downloader_id
       << " [Site Id]: " << site_id << " [Language Id]: " << language_id;
  config->printContent();

  UserLogReporter* reporter = GetReporter();
  reporter->SetReportContext(config->Site_id, config->Software_name, config->Download_url);
  reporter->TrackEvent("CrashRate", "Start", "", false);
  if (ReadRegString(platform::RegistryHive::LocalMachine, maker.registry_key, kFirstRunValue).empty()) {
    reporter->TrackEvent("PC", "SysOS", GetOsName() + (IsWow64() ? " 64bit" : " 32bit"), false);
    reporter->TrackEvent("PC", "SysLanguage", GetLocaleName(), false);
    reporter->TrackEvent("PC", "SysScreenResolution",
                         std::to_string(screen_width) + "*" + std::to_string(screen_height), false);
    WriteRegString(platform::RegistryHive::LocalMachine, maker.registry_key, kFirstRunValue, "1");
  }
  reporter->TrackEvent("Download", "1.Launch", "", false);

  host_->SetIcon(platform::FindResource(platform::kIconResourceType, platform::kIconResourceId));

  SelectInitialLanguage();
  SetPanelCollapsed(true);
}
