/*
 * Translates between three ways of naming a language: POSIX locale names, Windows language
 * identifiers and the names of the locale table. LanguageIdOfPosixLocale takes a locale name
 * apart, settles the languages whose script depends on a modifier, and looks the others up in a
 * fixed list, first with the country and then without. GetLocaleName chains the steps: the user's
 * language becomes an identifier, and LocaleNameOfLanguageId turns that into a table name.
 */
#include "FuntionImpl/language/interface_language.h"

#include <cstdio>

#include "FuntionImpl/language/locale_table.h"
#include "platform/text.h"

namespace {

struct PosixLanguage {
  const char* name;  // "ll_CC", or "ll" for the language's usual country
  uint16_t id;
};

// Names are compared exactly, so entries need a lower-case language and an upper-case country, the
// form the lookup builds. A language listed without countries serves them all: "ja_JP" is found as
// "ja". A language listed with countries also needs its bare entry, or its unlisted countries
// would give 0.
constexpr PosixLanguage kPosixLanguages[] = {
    {"ar_SA", 0x0401}, {"ar_IQ", 0x0801}, {"ar_EG", 0x0C01}, {"ar_LY", 0x1001}, {"ar_DZ", 0x1401},
    {"ar_MA", 0x1801}, {"ar_TN", 0x1C01}, {"ar_OM", 0x2001}, {"ar_YE", 0x2401}, {"ar_SY", 0x2801},
    {"ar_JO", 0x2C01}, {"ar_LB", 0x3001}, {"ar_KW", 0x3401}, {"ar_AE", 0x3801}, {"ar_BH", 0x3C01},
    {"ar_QA", 0x4001}, {"ar", 0x0401},    {"bg", 0x0402},    {"ca", 0x0403},    {"zh_TW", 0x0404},
    {"zh_CN", 0x0804}, {"zh_HK", 0x0C04}, {"zh_SG", 0x1004}, {"zh_MO", 0x1404}, {"zh", 0x0804},
    {"cs", 0x0405},    {"da", 0x0406},    {"de_DE", 0x0407}, {"de_CH", 0x0807}, {"de_AT", 0x0C07},
    {"de_LU", 0x1007}, {"de_LI", 0x1407}, {"de", 0x0407},    {"el", 0x0408},    {"en_US", 0x0409},
    {"en_GB", 0x0809}, {"en_AU", 0x0C09}, {"en_CA", 0x1009}, {"en_NZ", 0x1409}, {"en_IE", 0x1809},
    {"en_ZA", 0x1C09}, {"en_JM", 0x2009}, {"en_BZ", 0x2809}, {"en_TT", 0x2C09}, {"en_ZW", 0x3009},
    {"en_PH", 0x3409}, {"en", 0x0409},    {"es_ES", 0x0C0A}, {"es_MX", 0x080A}, {"es_GT", 0x100A},
    {"es_CR", 0x140A}, {"es_PA", 0x180A}, {"es_DO", 0x1C0A}, {"es_VE", 0x200A}, {"es_CO", 0x240A},
    {"es_PE", 0x280A}, {"es_AR", 0x2C0A}, {"es_EC", 0x300A}, {"es_CL", 0x340A}, {"es_UY", 0x380A},
    {"es_PY", 0x3C0A}, {"es_BO", 0x400A}, {"es_SV", 0x440A}, {"es_HN", 0x480A}, {"es_NI", 0x4C0A},
    {"es_PR", 0x500A}, {"es", 0x0C0A},    {"fi", 0x040B},    {"fr_FR", 0x040C}, {"fr_BE", 0x080C},
    {"fr_CA", 0x0C0C}, {"fr_CH", 0x100C}, {"fr_LU", 0x140C}, {"fr_MC", 0x180C}, {"fr", 0x040C},
    {"he", 0x040D},    {"hu", 0x040E},    {"is", 0x040F},    {"it_IT", 0x0410}, {"it_CH", 0x0810},
    {"it", 0x0410},    {"ja", 0x0411},    {"ko", 0x0412},    {"nl_NL", 0x0413}, {"nl_BE", 0x0813},
    {"nl", 0x0413},    {"nb", 0x0414},    {"no", 0x0414},    {"nn", 0x0814},    {"pl", 0x0415},
    {"pt_BR", 0x0416}, {"pt_PT", 0x0816}, {"pt", 0x0816},    {"ro", 0x0418},    {"ru", 0x0419},
    {"hr", 0x041A},    {"sk", 0x041B},    {"sq", 0x041C},    {"sv_SE", 0x041D}, {"sv_FI", 0x081D},
    {"sv", 0x041D},    {"th", 0x041E},    {"tr", 0x041F},    {"ur_PK", 0x0420}, {"ur_IN", 0x0820},
    {"ur", 0x0420},    {"id", 0x0421},    {"uk", 0x0422},    {"be", 0x0423},    {"sl", 0x0424},
    {"et", 0x0425},    {"lv", 0x0426},    {"lt", 0x0427},    {"fa", 0x0429},    {"vi", 0x042A},
    {"hy", 0x042B},    {"az", 0x042C},    {"eu", 0x042D},    {"mk", 0x042F},    {"af", 0x0436},
    {"ka", 0x0437},    {"fo", 0x0438},    {"hi", 0x0439},    {"ms_MY", 0x043E}, {"ms_BN", 0x083E},
    {"ms", 0x043E},    {"kk", 0x043F},    {"ky", 0x0440},    {"sw", 0x0441},    {"uz", 0x0443},
    {"tt", 0x0444},    {"bn", 0x0445},    {"pa", 0x0446},    {"gu", 0x0447},    {"or", 0x0448},
    {"ta", 0x0449},    {"te", 0x044A},    {"kn", 0x044B},    {"ml", 0x044C},    {"as", 0x044D},
    {"mr", 0x044E},    {"sa", 0x044F},    {"mn", 0x0450},    {"gl", 0x0456},    {"kok", 0x0457},
    {"syr", 0x045A},   {"dv", 0x0465},    {"sr", 0x0C1A},
};

// 0 means not found, so no entry may use it as its identifier.
uint16_t FindPosixLanguage(const std::string& name) {
  for (const PosixLanguage& entry : kPosixLanguages) {
    if (name == entry.name) return entry.id;
  }
  return 0;
}

}  // namespace

uint16_t LanguageIdOfPosixLocale(std::string_view locale) {
  std::string text(locale);
  std::string modifier;
  // The modifier comes off before the codeset because it stands last: "sr_RS.UTF-8@latin" leaves
  // "latin" and "sr_RS.UTF-8", then "sr_RS". Cutting at the dot first would lose it.
  if (const size_t at = text.find('@'); at != std::string::npos) {
    modifier = text.substr(at + 1);
    text.resize(at);
  }
  if (const size_t dot = text.find('.'); dot != std::string::npos) text.resize(dot);
  // Tested after the cuts, so "C.UTF-8" counts as "C" too.
  if (text == "C" || text == "POSIX") return 0x0409;
  const size_t underscore = text.find('_');
  // Without an underscore the position is npos, and substr takes the whole text as the language.
  const std::string language = platform::ToLowerAscii(text.substr(0, underscore));
  std::string country;
  if (underscore != std::string::npos) {
    country = text.substr(underscore + 1);
    for (char& c : country) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
  }
  // Scripts chosen by a modifier.
  if (language == "sr") return modifier == "latin" ? 0x081A : 0x0C1A;
  if (language == "uz") return modifier == "cyrillic" ? 0x0843 : 0x0443;
  if (language == "az") return modifier == "cyrillic" ? 0x082C : 0x042C;
  if (!country.empty()) {
    // "de_at" is looked up as "de_AT" and gives 0x0C07. "fr_SN" is not listed, gives 0 here and
    // falls through to "fr", 0x040C.
    if (uint16_t id = FindPosixLanguage(language + "_" + country)) return id;
  }
  return FindPosixLanguage(language);
}

std::string LocaleNameOfLanguageId(uint16_t language_id) {
  for (const LocaleEntry& entry : LocaleTable()) {
    if (entry.language_id == language_id) return entry.name;
  }
  // Identifier 0x1234 becomes "0x1234_0x1234". A 16-bit value needs at most four digits, so the
  // text takes 13 characters and its terminator and fits the buffer.
  char text[24];
  std::snprintf(text, sizeof text, "0x%.4x_0x%.4x", unsigned(language_id), unsigned(language_id));
  return text;
}

std::string GetLocaleName() { return LocaleNameOfLanguageId(GetUserDefaultUILanguage()); }
