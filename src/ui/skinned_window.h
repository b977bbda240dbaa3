// How every skinned window of the program is made: its layout built from
// the skin package, then shown by the host the caller's factory makes (a
// headless host when none is given: tests and tools).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "toolkit/window.h"
#include "toolkit/window_host.h"

namespace toolkit {
class Archive;
}

namespace ui {

using HostFactory = std::function<std::unique_ptr<toolkit::WindowHost>(std::unique_ptr<toolkit::Window>)>;

// The hosted window of `layout`; nullptr, with the reason in `error`, when
// the layout cannot be built or the factory made no host.
std::unique_ptr<toolkit::WindowHost> HostSkinnedWindow(const toolkit::Archive& skin, std::string_view layout,
                                                       const HostFactory& make_host, std::string* error);

}  // namespace ui
