/*
 * Turns encoded image bytes into premultiplied cairo bitmaps and keeps them by name.
 * ImageCache::Load takes a normalised path through the archive and Image::Decode, while Find looks
 * up what Add or Load stored before. The pointers handed out lead into the two maps, from which
 * nothing here erases, so they hold as long as the cache does.
 */
#include "toolkit/image.h"

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>
#include <string>

#include "logging/log.h"
#include "toolkit/archive.h"

namespace toolkit {

void Image::SurfaceReleaser::operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }

Image Image::Create(int width, int height) {
  Image image;
  if (width <= 0 || height <= 0) return image;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  // cairo reports failure through an error surface rather than a null pointer, and that object has
  // to be destroyed too.
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return image;
  }
  image.surface_.reset(s);
  return image;
}

namespace {

// The size the image's header names, seen before its pixels are decoded;
// a size beyond the bound stops the loader there (a size of 0 by 0 tells
// gdk-pixbuf's loaders to stop without allocating the image).
struct HeaderSize {
  int width = 0;
  int height = 0;
  bool refused = false;
};

void OnSizePrepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  auto* seen = static_cast<HeaderSize*>(data);
  seen->width = width;
  seen->height = height;
  // The product is taken in 64 bits, since two int sides can overflow. 4096x1024 just passes;
  // 4096x1025 is refused although both sides are within kMaxSide.
  if (width > Image::kMaxSide || height > Image::kMaxSide ||
      static_cast<int64_t>(width) * height > Image::kMaxPixels) {
    seen->refused = true;
    gdk_pixbuf_loader_set_size(loader, 0, 0);
  }
}

}  // namespace

Image Image::Decode(std::string_view bytes, std::string* refusal) {
  Image image;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  HeaderSize seen;
  g_signal_connect(loader, "size-prepared", G_CALLBACK(OnSizePrepared), &seen);
  const bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()),
                                               bytes.size(), nullptr);
  // The loader has to be closed before its last reference goes, even after a failed write. Closing
  // also finishes the decoding, so its result counts as much as the write's.
  const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
  if (seen.refused) {
    if (refusal != nullptr) {
      *refusal = "is " + std::to_string(seen.width) + "x" + std::to_string(seen.height) +
                 " pixels, beyond the largest skin image (" + std::to_string(kMaxSide) + " pixels a side, " +
                 std::to_string(kMaxPixels) + " pixels in all)";
    }
    g_object_unref(loader);
    return image;
  }
  GdkPixbuf* pixbuf = (written && closed) ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pixbuf) {
    const int w = gdk_pixbuf_get_width(pixbuf);
    const int h = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    const int src_stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* src = gdk_pixbuf_read_pixels(pixbuf);
    image = Create(w, h);
    // The copy below reads one byte per sample and three colours per pixel; other layouts end as
    // an empty image.
    if (!image.empty() && gdk_pixbuf_get_bits_per_sample(pixbuf) == 8 && channels >= 3) {
      cairo_surface_flush(image.surface());
      unsigned char* dst = cairo_image_surface_get_data(image.surface());
      const int dst_stride = cairo_image_surface_get_stride(image.surface());
      for (int y = 0; y < h; ++y) {
        const guchar* s = src + static_cast<size_t>(y) * src_stride;
        auto* d = reinterpret_cast<uint32_t*>(dst + static_cast<size_t>(y) * dst_stride);
        for (int x = 0; x < w; ++x, s += channels) {
          // A colour of 201 at alpha 128 gives (25728 + 127) / 255 = 101, the nearest value to
          // 100.9. Without alpha, 255 leaves colours unchanged.
          const uint32_t a = alpha ? s[3] : 255;
          // Premultiply, rounding.
          auto pm = [a](uint32_t c) { return (c * a + 127) / 255; };
          d[x] = (a << 24) | (pm(s[0]) << 16) | (pm(s[1]) << 8) | pm(s[2]);
        }
      }
      cairo_surface_mark_dirty(image.surface());
    } else {
      image = Image();
    }
  }
  g_object_unref(loader);
  return image;
}

int Image::width() const { return surface_ ? cairo_image_surface_get_width(surface_.get()) : 0; }
int Image::height() const { return surface_ ? cairo_image_surface_get_height(surface_.get()) : 0; }

const Image* ImageCache::Load(std::string_view package_path) {
  const std::string key = Archive::NormaliseName(package_path);
  if (auto it = loaded_.find(key); it != loaded_.end()) return &it->second;
  if (!archive_) return nullptr;
  auto bytes = archive_->Read(key);
  if (!bytes) return nullptr;
  std::string refusal;
  Image image = Image::Decode(*bytes, &refusal);
  // An oversized image is logged. No failure is remembered, so the next Load of that path reads
  // the archive again.
  if (!refusal.empty()) LOGI << " [Error]: skin image " << key << " refused: it " << refusal;
  if (image.empty()) return nullptr;
  return &loaded_.emplace(key, std::move(image)).first->second;
}

bool ImageCache::Add(const std::string& name, Image image) {
  if (image.empty()) return false;
  // emplace never replaces an entry, so a pointer already given out for this name stays valid.
  return named_.emplace(name, std::move(image)).second;
}

const Image* ImageCache::Find(std::string_view name) const {
  // Added names are matched exactly and win over package paths, which are normalised first.
  if (auto it = named_.find(name); it != named_.end()) return &it->second;
  if (auto it = loaded_.find(Archive::NormaliseName(name)); it != loaded_.end()) return &it->second;
  return nullptr;
}

}  // namespace toolkit
