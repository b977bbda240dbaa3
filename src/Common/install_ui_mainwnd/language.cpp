// The main window's display language: the initial choice, the switch and
// the formats it keeps.
#include <string>

#include "Common/install_ui_mainwnd/InstallUIMainWnd.h"
#include "Common/install_ui_mainwnd/window_messages.h"
#include "FuntionImpl/language/interface_language.h"
#include "telemetry/UserLogReporter.h"
#include "toolkit/layout_parser.h"
#include "toolkit/text_layout.h"
#include "ui/language_table.h"
#include "ui/text_values.h"
#include "ui/ui_language_country.h"

namespace {
constexpr int kCountryOperation = 11530;
constexpr const char* kReportCategory = "DownloaderInfo00";
}  // namespace

void InstallUIMainWnd::SelectInitialLanguage() {
  ReportCountry();
  SelectVisibleLanguageItem(ui::CountryOfUiLanguage(GetUserDefaultUILanguage()).language_index);
  ApplyLanguage();
}

void InstallUIMainWnd::ReportCountry() {
  const ui::UiLanguageChoice choice = ui::CountryOfUiLanguage(GetUserDefaultUILanguage());
  GetReporter()->LogUserOperation(kCountryOperation, "Country", false, 0, choice.country, choice.country,
                                  kReportCategory);
}

void InstallUIMainWnd::ReportLicenceLanguage() {
  const ui::Language& language = ui::LanguageAt(language_index_);
  if (*language.licence_control && window_->FindControl(language.licence_control)) {
    GetReporter()->LogUserOperation(0, "LanguageSetting", false, 0, language.licence_event, language.licence_event,
                                    kReportCategory);
  }
}

void InstallUIMainWnd::SelectVisibleLanguageItem(int preferred) {
  language_index_ = ui::VisibleLanguageIndex(controls_.language_combox, preferred);
  // Selected without a notification: the caller applies the language itself.
  if (controls_.language_combox) controls_.language_combox->SelectItem(language_index_, false);
}

void InstallUIMainWnd::OnLanguageItemSelect() {
  if (!controls_.language_combox) return;
  const int selected = controls_.language_combox->CurrentSelection();
  if (selected < 0) return;
  SelectLanguage(selected);
}

void InstallUIMainWnd::SelectLanguage(int index) {
  language_index_ = index;
  ApplyLanguage();
}

void InstallUIMainWnd::ApplyLanguage() {
  ApplyLanguageTexts();
  ReportLicenceLanguage();
}

void InstallUIMainWnd::ApplyLanguageTexts() {
  const ui::Language& language = ui::LanguageAt(language_index_);

  // The licence: languages without their own licence keep the shown one.
  // Its panel is fitted to the text when it is shown: laying out a whole
  // licence costs start-up time no one sees.
  if (const toolkit::Control* licence = *language.licence_control ? window_->FindControl(language.licence_control)
                                                                   : nullptr) {
    if (controls_.license_text) {
      controls_.license_text->SetText(ui::FillTextValues(licence->Text()));
      licence_fitted_ = false;
      if (licence_toggle_flag_) FitLicencePanel();
    }
  }

  const toolkit::Archive* skin = window_->archive();
  std::unique_ptr<toolkit::Control> file =
      skin && *language.file ? toolkit::LoadFragment(*skin, std::string("language\\") + language.file) : nullptr;
  if (file) ui::ApplyAccessibleNames(*window_, *file);
  const toolkit::Control* page = file ? file->Find("install_page") : nullptr;
  if (!page) return;  // nothing to apply: every text stays as it is

  const auto& children = page->children();
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    const toolkit::Control& item = **it;
    const std::string& name = item.name();
    if (name.empty()) continue;
    std::string text = ui::FillTextValues(item.Text());
    if (name == "install_label") language_formats_.progress = text;
    if (name == "download_label") language_formats_.download = text;
    if (name == "verify_label") language_formats_.verify = text;
    if (name == "space_need") language_formats_.space_need = text;
    if (name == "space_free") language_formats_.space_free = text;
    if (toolkit::Control* target = window_->FindControl(name)) target->SetText(std::move(text));
  }

  // Hidden and shown again by MSG_REFRESH_LINKS, so both are laid out anew
  // with their new texts.
  if (controls_.license_link) controls_.license_link->SetVisible(false);
  if (controls_.install_setting) controls_.install_setting->SetVisible(false);
  if (controls_.space_free) controls_.space_free->SetText(FormatSpaceFree(free_space_gb_));
  if (controls_.space_need) {
    const toolkit::Control* size = window_->FindControl("ProductSize");
    controls_.space_need->SetText(FormatSpaceNeed(size ? size->Text() : std::string()));
  }
  host_->SendMessage(MSG_REFRESH_LINKS);
}

void InstallUIMainWnd::FitLicencePanel() {
  // The panel is as high as the licence's text, so that a short licence
  // leaves no empty scrolling and a long one is never cut off.
  if (licence_fitted_ || !controls_.license_text || !controls_.license_text_layout) return;
  controls_.license_text_layout->SetFixedHeight(LicenceTextHeight());
  licence_fitted_ = true;
}

int InstallUIMainWnd::LicenceTextHeight() const {
  const toolkit::Control& text = *controls_.license_text;
  // The licence's own width; without one, what its panel gives it.
  int width = text.FixedWidth();
  if (width <= 0 && controls_.license_text_layout) width = controls_.license_text_layout->FixedWidth();
  if (width <= 0) width = kWindowWidth;
  return toolkit::TextHeightAt(*window_, text, width);
}

std::string InstallUIMainWnd::FormatProgressText(double percent) const {
  return language_formats_.Progress(progress_stage_, percent);
}

std::string InstallUIMainWnd::FormatSpaceFree(double gigabytes) const {
  return language_formats_.SpaceFree(gigabytes);
}

std::string InstallUIMainWnd::FormatSpaceNeed(std::string_view product_size) const {
  return language_formats_.SpaceNeed(product_size);
}
