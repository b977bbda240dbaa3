// Start-up of the main window: the controls and what the layout says at
// once, then what the settled configuration changes.
#include <cstdio>

#include "Common/install_ui_mainwnd/InstallUIMainWnd.h"
#include "Common/startup_session/configuration_labels.h"
#include "FuntionImpl/language/interface_language.h"
#include "platform/resources.h"
#include "toolkit/archive.h"
#include "toolkit/control.h"
#include "ui/CAlientWnd.h"
#include "ui/skinned_window.h"
#include "ui/text_values.h"
#include "ui/ui_language_country.h"

namespace {
constexpr uint32_t kDisabledTextColor = 0xFFFFFFFF;
}  // namespace

InstallUIMainWnd::InstallUIMainWnd() = default;
InstallUIMainWnd::~InstallUIMainWnd() {
  // Changes still queued are dropped, and the run's thread ends while the
  // window it reports to is still whole.
  ui_alive_.reset();
  flow_.reset();
}

bool InstallUIMainWnd::Create(const toolkit::Archive& skin, StartupSession& session, std::string* error,
                              HostFactory make_host) {
  session_ = &session;
  host_ = ui::HostSkinnedWindow(skin, kLayoutFile, make_host, error);
  if (!host_) return false;
  window_ = &host_->window();
  // The start-up already sends messages (the language switch does).
  AttachHandlers();
  InitWindowFromLayout();
  return true;
}

bool InstallUIMainWnd::Create(const toolkit::Archive& skin, std::string* error, HostFactory make_host) {
  std::optional<LayoutLabels> labels = ReadConfigurationLabels(skin, error);
  if (!labels) return false;
  own_session_ = std::make_unique<StartupSession>(std::move(*labels));
  if (!Create(skin, *own_session_, error, std::move(make_host))) return false;
  SettleNow();
  return true;
}

void InstallUIMainWnd::InitWindow() {
  std::optional<LayoutLabels> labels =
      window_->archive() ? ReadConfigurationLabels(*window_->archive(), nullptr) : std::nullopt;
  own_session_ = std::make_unique<StartupSession>(labels ? std::move(*labels) : LayoutLabels{});
  session_ = own_session_.get();
  settle_applied_ = false;
  install_waits_for_settling_ = false;
  InitWindowFromLayout();
  SettleNow();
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

void InstallUIMainWnd::InitWindowFromLayout() {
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

  if (controls.install_file_path_edit) controls.install_file_path_edit->SetText(session_->install_root());
  carousel_interval_ms = kCarouselIntervalMs;
  host_->SetIcon(platform::FindResource(platform::kIconResourceType, platform::kIconResourceId));

  // The language's texts at once, naming the skin's version until the
  // configuration is settled; its reports follow the start's own then.
  ui::SetConfiguredVersion(session_->Label("Software_version"));
  SelectVisibleLanguageItem(ui::CountryOfUiLanguage(GetUserDefaultUILanguage()).language_index);
  ApplyLanguageTexts();
  SetPanelCollapsed(true);
}

void InstallUIMainWnd::SettleNow() {
  if (settle_applied_) return;
  settle_applied_ = true;
  session_->Settle();
  // The texts name the settled configuration's version (the configuration
  // service may announce a newer one than the skin's).
  if (const std::string version = Product().software_version; !version.empty()) ui::SetConfiguredVersion(version);
  ApplyLanguageTexts();
  ReportCountry();
  ReportLicenceLanguage();
  if (install_waits_for_settling_) {
    install_waits_for_settling_ = false;
    ReportInstallStart();
    // A refused check has shown its box: back to the first page.
    if (StartInstall() != 0 && controls.main_tablayout) controls.main_tablayout->SelectItem(0);
  }
}
