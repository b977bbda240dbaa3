#include "ui/language_table.h"

#include "toolkit/layout_parser.h"
#include "toolkit/skin_package.h"
#include "toolkit/window.h"

namespace ui {
namespace {

constexpr std::array<Language, kLanguageCount> kLanguages = {{
    {"language_english.xml", "license_english", "ChangeLanguageToEnglish", 1540, "Microsoft YaHei"},
    {"language_japanese.xml", "license_japanese", "ChangeLanguageToJapanese", 1490, "Meiryo UI"},
    {"language_chinese.xml", "license_chinese", "ChangeLanguageToChinese", 1265, "Microsoft YaHei"},
    {"language_spanish.xml", "license_spanish", "ChangeLanguageToSpanish", 1610, "Times New Roman"},
    {"language_german.xml", "license_german", "ChangeLanguageToGerman", 1655, "Times New Roman"},
    {"language_french.xml", "license_french", "ChangeLanguageToFrench", 1580, "Times New Roman"},
    {"language_russian.xml", "license_russian", "ChangeLanguageToRussian", 1615, "Times New Roman"},
    {"language_portuguese.xml", "license_portuguese", "ChangeLanguageToPortuguese", 1465, "Times New Roman"},
    {"language_arabic.xml", "license_arabic", "ChangeLanguageToArabic", 1365, "Times New Roman"},
    {"language_italiano.xml", "license_italiano", "ChangeLanguageToItaliano", 1515, "Times New Roman"},
    {"language_chinesetrad.xml", "license_chinesetrad", "ChangeLanguageToChineseTrad", 1265, "Microsoft YaHei"},
    {"language_korean.xml", "license_korean", "ChangeLanguageToKorean", 1345, "batang"},
    {"language_nederland.xml", "license_nederlands", "ChangeLanguageToNederlands", 1655, "Microsoft YaHei"},
    {"language_indonesian.xml", "license_indonesian", "ChangeLanguageToIndonesian", 1540, "Microsoft YaHei"},
    {"language_turkish.xml", "license_turkish", "ChangeLanguageToTurkish", 1540, "Microsoft YaHei"},
    {"language_hindi.xml", "license_hindi", "ChangeLanguageToHindi", 1540, "Microsoft YaHei"},
    {"language_thai.xml", "license_thai", "ChangeLanguageToThai", 1345, "Microsoft YaHei"},
    {"language_malay.xml", "license_malay", "ChangeLanguageToMalay", 1580, "Microsoft YaHei"},
    {"language_swedish.xml", "license_swedish", "ChangeLanguageToSwedish", 1580, "Microsoft YaHei"},
    {"language_czech.xml", "license_czech", "ChangeLanguageToCzech", 1580, "Microsoft YaHei"},
}};

constexpr Language kOther = {"", "", "", 1935, "Microsoft YaHei"};
constexpr int kChineseIndex = 2;
constexpr int kLongChineseLicenceHeight = 2070;

}  // namespace

const Language& LanguageAt(int index) {
  if (index < 0 || index >= kLanguageCount) return kOther;
  return kLanguages[static_cast<size_t>(index)];
}

int LicenceHeight(int index, int site_id) {
  if (index == kChineseIndex && (site_id == 118 || site_id == 127 || site_id == 133)) {
    return kLongChineseLicenceHeight;
  }
  return LanguageAt(index).licence_height;
}

std::string GetLanguageText(std::string_view page, std::string_view key, int index) {
  const Language& language = LanguageAt(index);
  const toolkit::Archive* skin = toolkit::SkinPackage();
  if (!skin || !*language.file) return {};
  auto tree = toolkit::LoadFragment(*skin, std::string("language\\") + language.file);
  if (!tree) return {};
  const toolkit::Control* container = tree->Find(page);
  const toolkit::Control* label = container ? container->Find(key) : nullptr;
  return label ? label->Text() : std::string();
}

void ApplyAccessibleNames(toolkit::Window& window, int index) {
  const Language& language = LanguageAt(index);
  const toolkit::Archive* skin = window.archive() ? window.archive() : toolkit::SkinPackage();
  if (!skin || !*language.file) return;
  if (auto tree = toolkit::LoadFragment(*skin, std::string("language\\") + language.file)) {
    ApplyAccessibleNames(window, *tree);
  }
}

void ApplyAccessibleNames(toolkit::Window& window, const toolkit::Control& language_file) {
  const toolkit::Control* names = language_file.Find(kAccessibleNamesPage);
  if (!names) return;
  for (const auto& item : names->children()) {
    if (item->name().empty()) continue;
    if (toolkit::Control* target = window.FindControl(item->name())) target->SetAccessibleName(item->Text());
  }
}

}  // namespace ui
