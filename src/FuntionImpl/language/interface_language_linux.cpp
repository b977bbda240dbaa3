/*
 * Takes the first non-empty variable in the listed order; one that is set but empty counts as
 * unset.
 */
#include <cstdlib>

#include "FuntionImpl/language/interface_language.h"

uint16_t GetUserDefaultUILanguage() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value && *value) return LanguageIdOfPosixLocale(value);
  }
  return LanguageIdOfPosixLocale("C");
}
