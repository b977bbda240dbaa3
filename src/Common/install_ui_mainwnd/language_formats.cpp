#include "Common/install_ui_mainwnd/language_formats.h"

#include "platform/safe_format.h"

std::string LanguageFormats::Progress(double percent) const { return platform::FormatNumber(progress, percent); }

std::string LanguageFormats::SpaceFree(double gigabytes) const {
  return platform::FormatNumber(space_free, gigabytes);
}

std::string LanguageFormats::SpaceNeed(std::string_view product_size) const {
  return platform::FormatText(space_need, product_size);
}
