// Shared helpers of the toolkit tests: the shipped layouts in headless hosts
// and notification recording.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <cairo.h>

#include "toolkit/headless_host.h"
#include "toolkit/image.h"
#include "toolkit/layout_parser.h"
#include "toolkit/skin_package.h"

namespace toolkit_test {

inline std::unique_ptr<toolkit::HeadlessHost> OpenShipped(const char* entry) {
  const toolkit::Archive* skin = toolkit::SkinPackage();
  if (!skin) return nullptr;
  toolkit::LayoutError error;
  auto window = toolkit::LoadWindow(*skin, entry, &error);
  EXPECT_TRUE(window) << error.ToString();
  if (!window) return nullptr;
  return std::make_unique<toolkit::HeadlessHost>(std::move(window));
}

// A pixel (0xAARRGGBB) of a shipped skin image, as the painter draws it
// unscaled at its top-left corner; 0 when the image is missing.
inline uint32_t ShippedImagePixel(const char* path, int x, int y) {
  toolkit::ImageCache cache(toolkit::SkinPackage());
  const toolkit::Image* image = cache.Load(path);
  if (!image || x >= image->width() || y >= image->height()) return 0;
  cairo_surface_flush(image->surface());
  const unsigned char* data = cairo_image_surface_get_data(image->surface());
  const int stride = cairo_image_surface_get_stride(image->surface());
  return *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4);
}

// A bitmap of one opaque colour (components 0 to 1).
inline toolkit::Image SolidImage(int w, int h, double r, double g, double b) {
  toolkit::Image image = toolkit::Image::Create(w, h);
  cairo_t* cr = cairo_create(image.surface());
  cairo_set_source_rgb(cr, r, g, b);
  cairo_paint(cr);
  cairo_destroy(cr);
  return image;
}

struct Recorded {
  std::string type;
  std::string sender;
  bool selected_at_notify = false;
  int64_t wparam = 0;
  int64_t lparam = 0;
};

// Records every notification of the host's window.
inline std::shared_ptr<std::vector<Recorded>> Record(toolkit::WindowHost& host) {
  auto seen = std::make_shared<std::vector<Recorded>>();
  host.window().SetNotifyHandler([seen](const toolkit::Notification& n) {
    seen->push_back({n.type, n.sender->name(), n.sender->IsSelected(), n.wparam, n.lparam});
  });
  return seen;
}

inline std::vector<std::string> Types(const std::vector<Recorded>& seen) {
  std::vector<std::string> out;
  for (const auto& r : seen) out.push_back(r.type + ":" + r.sender);
  return out;
}

}  // namespace toolkit_test
