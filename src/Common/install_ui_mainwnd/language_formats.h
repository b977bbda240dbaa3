// The texts of the display language that are formats: the window keeps the
// current language's and replaces them at each language change.
#pragma once

#include <string>
#include <string_view>

#include "Common/install_flow/install_stage.h"

struct LanguageFormats {
  std::string progress;    // install_label: one number, the percentage
  std::string space_free;  // space_free: one number, gigabytes
  std::string space_need;  // space_need: one text, the product's size
  std::string download;    // download_label: the percentage while downloading
  std::string verify;      // verify_label: the percentage while verifying

  // The formats applied; a format that does not fit its value is shown as it
  // stands (never read past its arguments).
  // The progress text speaks of the stage: the download's words until the
  // run verifies, then the verification's, then the installation's; a
  // language file without a stage's words says what it says for the
  // installation.
  std::string Progress(InstallStage stage, double percent) const;
  std::string SpaceFree(double gigabytes) const;
  std::string SpaceNeed(std::string_view product_size) const;
};
