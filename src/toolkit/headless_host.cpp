#include "toolkit/headless_host.h"

#include <cairo.h>

namespace toolkit {

HeadlessHost::HeadlessHost(std::unique_ptr<Window> window, Size screen, int scale)
    : WindowHost(std::move(window)), screen_(screen) {
  SetScale(scale);
}

bool HeadlessHost::SavePng(const std::string& path) {
  const Image& image = Snapshot();
  if (image.empty()) return false;
  return cairo_surface_write_to_png(image.surface(), path.c_str()) == CAIRO_STATUS_SUCCESS;
}

uint32_t HeadlessHost::PixelAt(Point p) {
  const Image& image = Snapshot();
  p = {p.x * scale(), p.y * scale()};
  if (image.empty() || p.x < 0 || p.y < 0 || p.x >= image.width() || p.y >= image.height()) return 0;
  cairo_surface_flush(image.surface());
  const unsigned char* data = cairo_image_surface_get_data(image.surface());
  const int stride = cairo_image_surface_get_stride(image.surface());
  return reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(p.y) * stride)[p.x];
}

bool HeadlessHost::SetIcon(std::span<const uint8_t> png) {
  icon_set_ = WindowHost::SetIcon(png);
  return icon_set_;
}

}  // namespace toolkit
