// A 32-bit ARGB bitmap (premultiplied alpha, as cairo keeps it) that code can
// draw into with cairo, and the per-window cache of named images.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

typedef struct _cairo_surface cairo_surface_t;

namespace toolkit {

class Archive;

class Image {
 public:
  Image() = default;
  // A transparent bitmap of that size.
  static Image Create(int width, int height);
  // The largest skin image: each side at most kMaxSide pixels and at most
  // kMaxPixels in all (16 MiB decoded). The shipped skin's largest image is
  // 650x360; a window of a few hundred pixels has no use for more, and a
  // small compressed file can claim a size that takes gigabytes to decode.
  static constexpr int kMaxSide = 4096;
  static constexpr int64_t kMaxPixels = int64_t{4096} * 1024;
  // Decodes PNG, BMP and the other formats gdk-pixbuf reads. An empty image
  // when the bytes cannot be decoded, or when their header names a size
  // beyond the bound above: that is found before any pixel is decoded, and
  // `refusal` (when given) then says so with the size ("is 20000x20000
  // pixels, beyond ...").
  static Image Decode(std::string_view bytes, std::string* refusal = nullptr);

  bool empty() const { return surface_ == nullptr; }
  int width() const;
  int height() const;
  cairo_surface_t* surface() const { return surface_.get(); }

 private:
  struct SurfaceReleaser {
    void operator()(cairo_surface_t* s) const;
  };
  std::unique_ptr<cairo_surface_t, SurfaceReleaser> surface_;
};

class ImageCache {
 public:
  explicit ImageCache(const Archive* archive) : archive_(archive) {}

  // A package image by its path ("skin\\logo.png", any case or separator),
  // decoded once; nullptr when it is missing or cannot be decoded.
  const Image* Load(std::string_view package_path);
  // Adds a bitmap under a name. The first image added under a name stays:
  // false when the name was taken.
  bool Add(const std::string& name, Image image);
  // A named bitmap added with Add, or a package image loaded before.
  const Image* Find(std::string_view name) const;

 private:
  const Archive* archive_;
  std::map<std::string, Image, std::less<>> named_;
  std::map<std::string, Image, std::less<>> loaded_;  // by normalised package path
};

}  // namespace toolkit
