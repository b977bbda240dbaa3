// The display languages: their order in the language combo, their files in
// the skin package and what else depends on the language index.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace toolkit {
class Control;
class Window;
}  // namespace toolkit

namespace ui {

struct Language {
  const char* file;            // in the package's "language\\" folder
  const char* licence_control; // the licence text of the language in License.xml
  const char* licence_event;   // label of the language-setting report
  int licence_height;          // fixed height of the licence panel, in pixels
  const char* carousel_font;   // family of the carousel texts
};

inline constexpr int kLanguageCount = 20;

// The row of a language index; indexes outside 0..19 have no file and no
// licence, a licence height of 1935 and the carousel font "Microsoft YaHei".
const Language& LanguageAt(int index);

// The licence panel's height for a language; Simplified Chinese on sites
// 118, 127 and 133 carries a longer licence.
int LicenceHeight(int index, int site_id);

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
