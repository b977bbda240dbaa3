/*
 * Adds the substitution rules to fontconfig's current configuration, which the whole process
 * shares, and asks fontconfig what a family resolves to. MatchFontFamily installs the rules
 * itself, so its result does not depend on an earlier call.
 */
#include "toolkit/fonts.h"

#include <fontconfig/fontconfig.h>

#include <mutex>

namespace toolkit {
namespace {

// "prefer" puts the substitute ahead of the requested family, and binding="same" gives it the same
// strength in matching.
constexpr const char kAliases[] = R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <alias binding="same"><family>Tahoma</family><prefer><family>Noto Sans</family></prefer></alias>
  <alias binding="same"><family>Microsoft YaHei</family><prefer><family>Noto Sans CJK SC</family></prefer></alias>
  <alias binding="same"><family>Meiryo UI</family><prefer><family>Noto Sans CJK JP</family></prefer></alias>
  <alias binding="same"><family>batang</family><prefer><family>Noto Serif CJK KR</family></prefer></alias>
  <alias binding="same"><family>Times New Roman</family><prefer><family>Liberation Serif</family></prefer></alias>
</fontconfig>
)";

}  // namespace

bool InstallFontAliases() {
  static bool ok = false;
  static std::once_flag once;
  // Other threads wait here until the first call is done, so they read a finished result. A
  // failure is kept and not tried again.
  std::call_once(once, [] {
    FcInit();
    FcConfig* config = FcConfigGetCurrent();
    ok = config && FcConfigParseAndLoadFromMemory(
                       config, reinterpret_cast<const FcChar8*>(kAliases), FcTrue) == FcTrue;
  });
  return ok;
}

std::string MatchFontFamily(std::string_view family) {
  InstallFontAliases();
  std::string result;
  FcPattern* pattern = FcPatternCreate();
  const std::string name(family);
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
  // Rules first, then defaults for what is still unset; FcFontMatch expects both to have been
  // applied.
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult res = FcResultNoMatch;
  if (FcPattern* match = FcFontMatch(nullptr, pattern, &res)) {
    FcChar8* found = nullptr;
    if (FcPatternGetString(match, FC_FAMILY, 0, &found) == FcResultMatch && found) {
      // Copied because the string belongs to the match, destroyed just below. Without a match the
      // result stays empty.
      result = reinterpret_cast<const char*>(found);
    }
    FcPatternDestroy(match);
  }
  FcPatternDestroy(pattern);
  return result;
}

}  // namespace toolkit
