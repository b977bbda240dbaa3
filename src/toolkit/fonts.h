// The program's own font substitutions for the families its layouts name
// (Tahoma, Microsoft YaHei, Meiryo UI, batang, Times New Roman), installed
// into fontconfig once, before pango first looks a font up.
#pragma once

#include <string>
#include <string_view>

namespace toolkit {

// Idempotent and thread-safe; false when fontconfig refused the rules.
bool InstallFontAliases();

// The family fontconfig picks for a requested family (after the aliases).
std::string MatchFontFamily(std::string_view family);

}  // namespace toolkit
