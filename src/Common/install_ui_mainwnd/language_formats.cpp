/*
 * Fills the display language's format texts with a percentage, an amount in gigabytes or a product
 * size; the percentage's wording alone depends on the install stage.
 */
#include "Common/install_ui_mainwnd/language_formats.h"

#include "platform/safe_format.h"

std::string LanguageFormats::Progress(InstallStage stage, double percent) const {
  const std::string* format = &progress;
  switch (stage) {
    case InstallStage::kFolderChecked:
    case InstallStage::kPreparing:
    case InstallStage::kDownloading: format = &download; break;
    case InstallStage::kVerifying: format = &verify; break;
    // The installation, a finished run and a failed one keep the progress text set above.
    default: break;
  }
  return platform::FormatNumber(format->empty() ? progress : *format, percent);
}

std::string LanguageFormats::SpaceFree(double gigabytes) const {
  return platform::FormatNumber(space_free, gigabytes);
}

std::string LanguageFormats::SpaceNeed(std::string_view product_size) const {
  return platform::FormatText(space_need, product_size);
}
