// Values the language files' texts may name by placeholder. "{version}"
// stands for the product's version as configured: the configuration service
// may announce a newer one than the skin was made with, and the texts follow
// it once the configuration is settled.
#pragma once

#include <string>
#include <string_view>

namespace ui {

inline constexpr std::string_view kVersionPlaceholder = "{version}";

// The version the texts name from now on (any thread).
void SetConfiguredVersion(std::string version);
std::string ConfiguredVersion();

// `text` with every placeholder replaced by its value; a placeholder without
// a value yet stays as it is.
std::string FillTextValues(std::string text);

}  // namespace ui
