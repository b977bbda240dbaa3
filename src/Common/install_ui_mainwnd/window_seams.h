// What the main window asks of the world outside it, given to Create (the
// program leaves every piece as it is; tests replace pieces).
#pragma once

#include <functional>
#include <optional>

#include "Common/install_flow/install_request.h"
#include "ui/skinned_window.h"

class MessageBoxWnd;

struct WindowSeams {
  static constexpr int kCarouselIntervalMs = 7000;

  // What a run asks of the world outside the window.
  InstallSeams install;
  // Sees every box on the UI thread once it is built, before it runs.
  std::function<void(MessageBoxWnd&)> message_box_observer;
  // How the waiting window of a launch is hosted (a GTK window when empty).
  ui::HostFactory make_waiting_host;
  // How long the carousel shows each image before the next.
  int carousel_interval_ms = kCarouselIntervalMs;
  // How many of the skin's carousel images are shown (all when empty).
  std::optional<int> carousel_images;
};
