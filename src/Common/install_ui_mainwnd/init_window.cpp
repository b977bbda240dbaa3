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
                              HostFactory make_host, WindowSeams seams) {
  session_ = &session;
  seams_ = std::move(seams);
  host_ = ui::HostSkinnedWindow(skin, kLayoutFile, make_host, error);
  if (!host_) return false;
  window_ = &host_->window();
  // The start-up already sends messages (the language switch does).
  AttachHandlers();
  InitWindowFromLayout();
  return true;
}

bool InstallUIMainWnd::Create(const toolkit::Archive& skin, std::string* error, HostFactory make_host,
                              WindowSeams seams) {
  std::optional<LayoutLabels> labels = ReadConfigurationLabels(skin, error);
  if (!labels) return false;
  own_session_ = std::make_unique<StartupSession>(std::move(*labels));
  if (!Create(skin, *own_session_, error, std::move(make_host), std::move(seams))) return false;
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

void InstallUIMainWnd::InitWindowFromLayout() {
  retry_ = false;

  // Carousel images are numbered from 1 while they load.
  carousel_image_count_ = 0;
  for (int n = 1; !seams_.carousel_images || n <= *seams_.carousel_images; ++n) {
    char path[48];
    std::snprintf(path, sizeof path, "skin\\anima\\%d.png", n);
    if (!window_->images().Load(path)) break;
    carousel_image_count_ = n;
  }

  window_->SetDisabledTextColor(kDisabledTextColor);
  controls_ = BindMainWindowControls(*window_);
  // The window opens with its main action focused: Enter installs.
  host_->SetDefaultControl(controls_.install_btn);
  for (toolkit::Control* c : {controls_.text_fail_retry, controls_.text_fail_advice, controls_.img_warning}) {
    if (c) c->SetVisible(false);
  }
  chosen_download_url_.clear();

  carousel_options_.clear();
  for (int i = 1;; ++i) {
    toolkit::Control* option = window_->FindControl("image_play_option" + std::to_string(i));
    if (!option) break;
    carousel_options_.push_back(option);
  }

  if (controls_.install_file_path_edit) controls_.install_file_path_edit->SetText(session_->install_root());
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
    if (StartInstall() != 0 && controls_.main_tablayout) controls_.main_tablayout->SelectItem(0);
  }
}
