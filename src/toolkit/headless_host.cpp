/*
 * Turns the window's rendered frame into results a test can check: SavePng encodes it to a file
 * and PixelAt reads one value, both starting from a fresh Snapshot().
 */
#include "toolkit/headless_host.h"

#include <cairo.h>

#include "platform/output_file.h"

namespace toolkit {

HeadlessHost::HeadlessHost(std::unique_ptr<Window> window, Size screen, int scale)
    : WindowHost(std::move(window)), screen_(screen) {
  SetScale(scale);
}

bool HeadlessHost::SavePng(const std::string& path) {
  const Image& image = Snapshot();
  if (image.empty()) return false;
  // Encoded in memory, then written as a tool's output file: never through
  // a link planted at the image's name or at a temporary beside it.
  std::string png;
  const auto append = [](void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
  };
  if (cairo_surface_write_to_png_stream(image.surface(), append, &png) != CAIRO_STATUS_SUCCESS) return false;
  std::string error;
  return platform::WriteOutputFile(path, png, 0644, &error);
}

uint32_t HeadlessHost::PixelAt(Point p) {
  const Image& image = Snapshot();
  // At scale 2 the window point (10, 5) becomes device pixel (20, 10), the unit the image's bounds
  // are counted in.
  p = {p.x * scale(), p.y * scale()};
  if (image.empty() || p.x < 0 || p.y < 0 || p.x >= image.width() || p.y >= image.height()) return 0;
  cairo_surface_flush(image.surface());
  const unsigned char* data = cairo_image_surface_get_data(image.surface());
  const int stride = cairo_image_surface_get_stride(image.surface());
  // The stride counts bytes, so the row offset is added to the byte pointer before the cast to
  // 32-bit pixels.
  return reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(p.y) * stride)[p.x];
}

bool HeadlessHost::SetIcon(std::span<const uint8_t> png) {
  icon_set_ = WindowHost::SetIcon(png);
  return icon_set_;
}

}  // namespace toolkit
