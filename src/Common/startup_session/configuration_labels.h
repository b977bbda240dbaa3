// The labels of the skin's configuration layout ("configure\configure.xml"),
// read from the package without building a window.
#pragma once

#include <optional>
#include <string>

#include "CConfigure/layout_labels.h"

namespace toolkit {
class Archive;
}

inline constexpr const char* kConfigurationLayout = "configure\\configure.xml";

// Every named control's text of the configuration layout; empty optional
// (with the reason in `error`) when the layout is missing or unreadable.
std::optional<LayoutLabels> ReadConfigurationLabels(const toolkit::Archive& skin, std::string* error);
