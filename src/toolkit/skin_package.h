// The program's skin package, opened once from its resources and kept open
// for the life of the process.
#pragma once

#include <string>
#include <string_view>

#include "toolkit/archive.h"

namespace toolkit {

// The skin package, or nullptr when the program carries none that opens.
const Archive* SkinPackage();

// The entry of a skin package that holds the settings the branded program
// carries (settings text, see platform/settings.h).
inline constexpr std::string_view kCarriedSettingsEntry = "downloader.conf";

// The settings text the package carries; empty when it carries none.
std::string CarriedSettings(const Archive& package);

}  // namespace toolkit
