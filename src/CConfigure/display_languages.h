// The 20 display languages, in the order of the language combo (the
// language index), and the name each goes by in the skin package, the
// reports and the product's installer.
#pragma once

#include <array>
#include <cstddef>

struct DisplayLanguage {
  const char* file;               // in the skin package's "language\\" folder
  const char* licence_control;    // the licence text of the language in License.xml
  const char* licence_event;      // label of the language-setting report
  const char* carousel_font;      // family of the carousel texts
  const char* report_name;        // the language as the Install press reports it
  const char* product_url_label;  // the configuration label of the product's page
  const char* installer_code;     // the language argument of the product's installer
};

inline constexpr int kDisplayLanguageCount = 20;

// The row of a language index. Indexes outside 0..19 have no file, licence
// or product page, the carousel font
// "Microsoft YaHei", and are reported and installed as English.
const DisplayLanguage& DisplayLanguageAt(int index);
