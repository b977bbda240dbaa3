/*
 * Builds a window from a skin layout and gives it to a host, which owns it from then on. The
 * second overload builds on the first and adds title, accessible names and notify handler.
 */
#include "ui/skinned_window.h"

#include "toolkit/headless_host.h"
#include "toolkit/layout_parser.h"
#include "ui/language_table.h"

namespace ui {

std::unique_ptr<toolkit::WindowHost> HostSkinnedWindow(const toolkit::Archive& skin, std::string_view layout,
                                                       const HostFactory& make_host, std::string* error) {
  toolkit::LayoutError layout_error;
  std::unique_ptr<toolkit::Window> window = toolkit::LoadWindow(skin, layout, &layout_error);
  if (!window) {
    if (error) *error = layout_error.ToString();
    return nullptr;
  }
  // Either way the window is moved out here, so it can be reached only through the host
  // afterwards.
  std::unique_ptr<toolkit::WindowHost> host =
      make_host ? make_host(std::move(window)) : std::make_unique<toolkit::HeadlessHost>(std::move(window));
  if (!host && error) *error = "no window host for " + std::string(layout);
  return host;
}

std::unique_ptr<toolkit::WindowHost> HostSkinnedWindow(const toolkit::Archive& skin, SkinnedWindow what,
                                                       const HostFactory& make_host, std::string* error) {
  std::unique_ptr<toolkit::WindowHost> host = HostSkinnedWindow(skin, what.layout, make_host, error);
  if (!host) return nullptr;
  host->SetTitle(std::move(what.title));
  ApplyAccessibleNames(host->window(), what.language_index);
  // Set last, so nothing done above can reach the caller's handler.
  host->window().SetNotifyHandler(std::move(what.on_notify));
  return host;
}

}  // namespace ui
