// The interface language: POSIX locale names, Windows language identifiers
// and the locale names of the table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The Windows language identifier of a POSIX locale name ("de_DE.UTF-8",
// "sr_RS@latin"); "C" and "POSIX" are English (United States); a language
// that has no Windows identifier gives 0.
uint16_t LanguageIdOfPosixLocale(std::string_view locale);

// The interface language: the locale of LC_ALL, LC_MESSAGES or LANG (the
// first one set), as a Windows language identifier.
uint16_t GetUserDefaultUILanguage();

// The table name of a language identifier; an identifier missing from the
// table gives "0x%.4x_0x%.4x".
std::string LocaleNameOfLanguageId(uint16_t language_id);

// LocaleNameOfLanguageId(GetUserDefaultUILanguage()).
std::string GetLocaleName();
