// A window without a display: rendered into an image, driven by synthetic
// mouse and keyboard input, with the same messages, timers and modal loops
// as a shown window. Used by the tests and when no display is available.
#pragma once

#include <string>

#include "toolkit/window_host.h"

namespace toolkit {

class HeadlessHost : public WindowHost {
 public:
  // `scale`: device pixels per window unit, as on a high-density screen.
  explicit HeadlessHost(std::unique_ptr<Window> window, Size screen = {1920, 1080}, int scale = 1);

  Size ScreenSize() const override { return screen_; }
  // The window as it would be on the screen now.
  const Image& Snapshot() { return Render(); }
  // Writes the snapshot as PNG; false on failure.
  bool SavePng(const std::string& path);
  // The ARGB value of a pixel of the snapshot at a window point (its top-left
  // device pixel; 0 outside).
  uint32_t PixelAt(Point p);

  // What the window asked the display for (for tests).
  int move_requests() const { return move_requests_; }
  int resize_requests() const { return resize_requests_; }
  int last_resize_edge() const { return last_resize_edge_; }
  int presents() const { return presents_; }
  bool icon_set() const { return icon_set_; }
  // The last context menu offered, and the clipboard's text.
  const Control* menu_control() const { return menu_control_; }
  const std::string& clipboard() const { return clipboard_; }
  bool SetIcon(std::span<const uint8_t> png) override;

 protected:
  void DoShow(bool) override {}
  void DoHide() override {}
  void DoMinimise() override {}
  void DoRestore() override {}
  void DoMove(Point) override {}
  void DoResize(Size) override {}
  void DoInvalidate() override {}
  void DoPresentNow(const Rect&) override { ++presents_; }
  void DoBeginMove(Point) override { ++move_requests_; }
  void DoContextMenu(Control& control, Point) override { menu_control_ = &control; }
  void DoSetClipboard(const std::string& text) override { clipboard_ = text; }
  void DoBeginResize(int edge, Point) override {
    ++resize_requests_;
    last_resize_edge_ = edge;
  }

 private:
  Size screen_;
  int move_requests_ = 0;
  int resize_requests_ = 0;
  int last_resize_edge_ = 0;
  int presents_ = 0;
  bool icon_set_ = false;
  const Control* menu_control_ = nullptr;
  std::string clipboard_;
};

}  // namespace toolkit
