// The texts of the display language that are formats: the window keeps the
// current language's and replaces them at each language change.
#pragma once

#include <string>
#include <string_view>

struct LanguageFormats {
  std::string progress;    // install_label: one number, the percentage
  std::string space_free;  // space_free: one number, gigabytes
  std::string space_need;  // space_need: one text, the product's size

  // The formats applied; a format that does not fit its value is shown as it
  // stands (never read past its arguments).
  std::string Progress(double percent) const;
  std::string SpaceFree(double gigabytes) const;
  std::string SpaceNeed(std::string_view product_size) const;
};
