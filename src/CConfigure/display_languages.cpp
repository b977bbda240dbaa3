/*
 * Maps a language index to its row of fixed strings through one bounds-checked lookup. The rows
 * and the fallback are compile-time constants with static storage, so nothing has to be set up
 * first and a returned reference stays valid for the whole run. A row does not store its own
 * index: its position in the table is the only link between the two.
 */
#include "CConfigure/display_languages.h"

namespace {

// Moving a row changes the language behind every index it passes; row 0 is English and row 19
// Czech. Extra rows beyond kDisplayLanguageCount do not compile, but missing ones would leave null
// pointers at the end. Spell out each column, since one cannot be derived from another: row 12
// pairs "language_nederland.xml" with "license_nederlands".
constexpr std::array<DisplayLanguage, kDisplayLanguageCount> kLanguages = {{
    {"language_english.xml", "license_english", "ChangeLanguageToEnglish", "Microsoft YaHei", "English",
     "product_url_english", "en"},
    {"language_japanese.xml", "license_japanese", "ChangeLanguageToJapanese", "Meiryo UI", "Japanese",
     "product_url_japanese", "ja"},
    {"language_chinese.xml", "license_chinese", "ChangeLanguageToChinese", "Microsoft YaHei", "Chinese",
     "product_url_chinesesimp", "zhcn"},
    {"language_spanish.xml", "license_spanish", "ChangeLanguageToSpanish", "Times New Roman", "Spanish",
     "product_url_spanish", "es"},
    {"language_german.xml", "license_german", "ChangeLanguageToGerman", "Times New Roman", "German",
     "product_url_german", "de"},
    {"language_french.xml", "license_french", "ChangeLanguageToFrench", "Times New Roman", "French",
     "product_url_french", "fr"},
    {"language_russian.xml", "license_russian", "ChangeLanguageToRussian", "Times New Roman", "Russian",
     "product_url_russian", "ru"},
    {"language_portuguese.xml", "license_portuguese", "ChangeLanguageToPortuguese", "Times New Roman",
     "Portuguese", "product_url_portuguese", "pt"},
    {"language_arabic.xml", "license_arabic", "ChangeLanguageToArabic", "Times New Roman", "Arabic",
     "product_url_arabic", "ar"},
    {"language_italiano.xml", "license_italiano", "ChangeLanguageToItaliano", "Times New Roman", "Italiano",
     "product_url_italiano", "it"},
    {"language_chinesetrad.xml", "license_chinesetrad", "ChangeLanguageToChineseTrad", "Microsoft YaHei",
     "ChineseTrad", "product_url_chinesetrad", "zhtw"},
    {"language_korean.xml", "license_korean", "ChangeLanguageToKorean", "batang", "Korean",
     "product_url_korean", "ko"},
    {"language_nederland.xml", "license_nederlands", "ChangeLanguageToNederlands", "Microsoft YaHei",
     "Nederlands", "product_url_nederlands", "nl"},
    {"language_indonesian.xml", "license_indonesian", "ChangeLanguageToIndonesian", "Microsoft YaHei",
     "Indonesian", "product_url_indonesian", "id"},
    {"language_turkish.xml", "license_turkish", "ChangeLanguageToTurkish", "Microsoft YaHei", "Turkish",
     "product_url_turkish", "tr"},
    {"language_hindi.xml", "license_hindi", "ChangeLanguageToHindi", "Microsoft YaHei", "Hindi",
     "product_url_hindi", "hi"},
    {"language_thai.xml", "license_thai", "ChangeLanguageToThai", "Microsoft YaHei", "Thai",
     "product_url_thai", "th"},
    {"language_malay.xml", "license_malay", "ChangeLanguageToMalay", "Microsoft YaHei", "Malay",
     "product_url_malay", "my"},
    {"language_swedish.xml", "license_swedish", "ChangeLanguageToSwedish", "Microsoft YaHei", "Swedish",
     "product_url_swedish", "se"},
    {"language_czech.xml", "license_czech", "ChangeLanguageToCzech", "Microsoft YaHei", "Czech",
     "product_url_czech", "cz"},
}};

// The absent names are empty strings, not null pointers, so a caller can read every field as text
// without a null check.
constexpr DisplayLanguage kOther = {"", "", "", "Microsoft YaHei", "English", "", "en"};

}  // namespace

const DisplayLanguage& DisplayLanguageAt(int index) {
  // The index is signed, so both ends are tested before the cast: -1 would otherwise become a huge
  // subscript. 19 still reaches the table, 20 gets kOther.
  if (index < 0 || index >= kDisplayLanguageCount) return kOther;
  return kLanguages[static_cast<std::size_t>(index)];
}
