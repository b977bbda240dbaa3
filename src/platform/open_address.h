// Handing an address to the desktop.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Opens an address with the desktop's handler ("xdg-open ADDRESS"),
// detached. 0 when the handler was started, else its Windows error code.
uint32_t OpenAddress(const std::string& address);

}  // namespace platform
