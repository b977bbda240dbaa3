// The display languages as the windows use them: texts of the language
// files and the names screen readers speak.
#pragma once

#include <string>
#include <string_view>

#include "CConfigure/display_languages.h"

namespace toolkit {
class Control;
class Window;
}  // namespace toolkit

namespace ui {

using Language = DisplayLanguage;
inline constexpr int kLanguageCount = kDisplayLanguageCount;

inline const Language& LanguageAt(int index) { return DisplayLanguageAt(index); }

// A text of a language file: the Label named `key` inside the container
// named `page`. Empty when the file, the page or the key is missing. Reads
// the file from the skin package on every call; safe from any thread.
std::string GetLanguageText(std::string_view page, std::string_view key, int index);

// The language file's container of names that screen readers speak for
// controls showing no text (image buttons, the logo, check boxes beside
// their texts); its Labels are named after the controls.
inline constexpr const char* kAccessibleNamesPage = "accessible_names";

// Names the window's controls for screen readers in a language, from the
// language file's accessible_names; controls it does not name keep their
// layout's accname.
void ApplyAccessibleNames(toolkit::Window& window, int index);
// The same from a language file already read.
void ApplyAccessibleNames(toolkit::Window& window, const toolkit::Control& language_file);

}  // namespace ui
