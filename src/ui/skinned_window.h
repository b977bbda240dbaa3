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

// What the program's own skinned windows (the waiting window, the message
// box) share: a title, the names screen readers speak in the display
// language, and the handler of their controls' notifications.
struct SkinnedWindow {
  std::string_view layout;
  std::string title;
  int language_index = 0;
  toolkit::Window::NotifyHandler on_notify;
};

// The hosted window of `what.layout`, titled, named for screen readers and
// with its notify handler set; nullptr as above.
std::unique_ptr<toolkit::WindowHost> HostSkinnedWindow(const toolkit::Archive& skin, SkinnedWindow what,
                                                       const HostFactory& make_host, std::string* error);

}  // namespace ui
