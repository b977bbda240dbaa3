// Text made safe inside HTML or XML elements and attribute values.
#pragma once

#include <string>

namespace services {

std::string MarkupEscape(const std::string& text);

}  // namespace services
