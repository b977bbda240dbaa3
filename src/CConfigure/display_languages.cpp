#include "CConfigure/display_languages.h"

namespace {

constexpr std::array<DisplayLanguage, kDisplayLanguageCount> kLanguages = {{
    {"language_english.xml", "license_english", "ChangeLanguageToEnglish", 1540, "Microsoft YaHei", "English",
     "product_url_english", "en"},
    {"language_japanese.xml", "license_japanese", "ChangeLanguageToJapanese", 1490, "Meiryo UI", "Japanese",
     "product_url_japanese", "ja"},
    {"language_chinese.xml", "license_chinese", "ChangeLanguageToChinese", 1265, "Microsoft YaHei", "Chinese",
     "product_url_chinesesimp", "zhcn"},
    {"language_spanish.xml", "license_spanish", "ChangeLanguageToSpanish", 1610, "Times New Roman", "Spanish",
     "product_url_spanish", "es"},
    {"language_german.xml", "license_german", "ChangeLanguageToGerman", 1655, "Times New Roman", "German",
     "product_url_german", "de"},
    {"language_french.xml", "license_french", "ChangeLanguageToFrench", 1580, "Times New Roman", "French",
     "product_url_french", "fr"},
    {"language_russian.xml", "license_russian", "ChangeLanguageToRussian", 1615, "Times New Roman", "Russian",
     "product_url_russian", "ru"},
    {"language_portuguese.xml", "license_portuguese", "ChangeLanguageToPortuguese", 1465, "Times New Roman",
     "Portuguese", "product_url_portuguese", "pt"},
    {"language_arabic.xml", "license_arabic", "ChangeLanguageToArabic", 1365, "Times New Roman", "Arabic",
     "product_url_arabic", "ar"},
    {"language_italiano.xml", "license_italiano", "ChangeLanguageToItaliano", 1515, "Times New Roman", "Italiano",
     "product_url_italiano", "it"},
    {"language_chinesetrad.xml", "license_chinesetrad", "ChangeLanguageToChineseTrad", 1265, "Microsoft YaHei",
     "ChineseTrad", "product_url_chinesetrad", "zhtw"},
    {"language_korean.xml", "license_korean", "ChangeLanguageToKorean", 1345, "batang", "Korean",
     "product_url_korean", "ko"},
    {"language_nederland.xml", "license_nederlands", "ChangeLanguageToNederlands", 1655, "Microsoft YaHei",
     "Nederlands", "product_url_nederlands", "nl"},
    {"language_indonesian.xml", "license_indonesian", "ChangeLanguageToIndonesian", 1540, "Microsoft YaHei",
     "Indonesian", "product_url_indonesian", "id"},
    {"language_turkish.xml", "license_turkish", "ChangeLanguageToTurkish", 1540, "Microsoft YaHei", "Turkish",
     "product_url_turkish", "tr"},
    {"language_hindi.xml", "license_hindi", "ChangeLanguageToHindi", 1540, "Microsoft YaHei", "Hindi",
     "product_url_hindi", "hi"},
    {"language_thai.xml", "license_thai", "ChangeLanguageToThai", 1345, "Microsoft YaHei", "Thai",
     "product_url_thai", "th"},
    {"language_malay.xml", "license_malay", "ChangeLanguageToMalay", 1580, "Microsoft YaHei", "Malay",
     "product_url_malay", "my"},
    {"language_swedish.xml", "license_swedish", "ChangeLanguageToSwedish", 1580, "Microsoft YaHei", "Swedish",
     "product_url_swedish", "se"},
    {"language_czech.xml", "license_czech", "ChangeLanguageToCzech", 1580, "Microsoft YaHei", "Czech",
     "product_url_czech", "cz"},
}};

constexpr DisplayLanguage kOther = {"", "", "", 1935, "Microsoft YaHei", "English", "", "en"};

}  // namespace

const DisplayLanguage& DisplayLanguageAt(int index) {
  if (index < 0 || index >= kDisplayLanguageCount) return kOther;
  return kLanguages[static_cast<std::size_t>(index)];
}
