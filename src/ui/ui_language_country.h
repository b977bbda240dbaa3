// The interface language of the system as a country (for the start-up
// report) and the display language it selects.
#pragma once

#include <cstdint>
#include <string>

namespace toolkit {
class Control;
}

namespace ui {

struct UiLanguageChoice {
  std::string country;
  int language_index = 0;
};

// An id missing from the table gives "Unknown--" followed by the id in
// decimal, and English.
UiLanguageChoice CountryOfUiLanguage(uint16_t ui_language_id);

// The language combo's item to start with: `preferred` when that item is
// visible, else item 0 when visible or when none is, else the first visible
// one. A missing combo gives 0.
int VisibleLanguageIndex(const toolkit::Control* combo, int preferred);

}  // namespace ui
