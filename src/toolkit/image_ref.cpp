/*
 * Parses a layout's image reference, finds its bitmap and paints it in nine pieces.
 * ImageResolver::Draw runs the whole path: ParseImageRef splits the text, Resolve gets the image
 * from the window's cache and applies the colour key, and DrawImage cuts source and target into a
 * grid for DrawPiece. Masked copies live in the resolver, so the cached original stays unchanged
 * for references without a mask.
 */
#include "toolkit/image_ref.h"

#include <cairo.h>

#include <cstdio>

#include "platform/text.h"
#include "toolkit/archive.h"
#include "toolkit/layout_parser.h"

namespace toolkit {

ImageRef ParseImageRef(std::string_view text) {
  ImageRef ref;
  // Without an equals sign the whole text is the path; with one, unknown keys are skipped.
  if (text.find('=') == std::string_view::npos) {
    ref.file = std::string(text);
    return ref;
  }
  for (const auto& [key, value] : ParseAttributeList(text)) {
    if (platform::EqualsNoCase(key, "file")) ref.file = value;
    else if (platform::EqualsNoCase(key, "source")) ref.source = ParseRect(value);
    else if (platform::EqualsNoCase(key, "corner")) ref.corner = ParseRect(value);
    else if (platform::EqualsNoCase(key, "mask")) ref.mask = ParseColor(value);
    else if (platform::EqualsNoCase(key, "dest")) ref.dest = ParseRect(value);
  }
  return ref;
}

namespace {

void DrawPiece(cairo_t* cr, cairo_surface_t* surface, const Rect& src, const Rect& dst) {
  // A margin of 0 makes an empty row or column in the grid, and scaling by an empty source would
  // divide by zero.
  if (src.empty() || dst.empty()) return;
  // The piece gets a surface of its own so that, with the pad mode below, stretching repeats its
  // edge pixels instead of blending in the neighbouring slice.
  cairo_surface_t* part =
      cairo_surface_create_for_rectangle(surface, src.left, src.top, src.width(), src.height());
  cairo_save(cr);
  cairo_rectangle(cr, dst.left, dst.top, dst.width(), dst.height());
  cairo_clip(cr);
  cairo_translate(cr, dst.left, dst.top);
  const bool same = src.width() == dst.width() && src.height() == dst.height();
  if (!same) {
    cairo_scale(cr, static_cast<double>(dst.width()) / src.width(),
                static_cast<double>(dst.height()) / src.height());
  }
  cairo_set_source_surface(cr, part, 0, 0);
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  if (same) cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_paint(cr);
  cairo_restore(cr);
  cairo_surface_destroy(part);
}

}  // namespace

void DrawImage(cairo_t* cr, const Image& image, std::optional<Rect> source, const Rect& corner,
               const Rect& dest) {
  if (image.empty() || dest.empty()) return;
  const Rect whole{0, 0, image.width(), image.height()};
  Rect s = source ? source->Intersect(whole) : whole;
  if (s.empty()) return;
  // Corners never larger than the source or the destination.
  const int l = std::clamp(corner.left, 0, std::min(s.width(), dest.width()));
  // The right margin gets what the left one leaves: with margins of 8 and 8 in a width of 10, l is
  // 8 and r is 2, so the grid lines never cross.
  const int r = std::clamp(corner.right, 0, std::min(s.width(), dest.width()) - l);
  const int t = std::clamp(corner.top, 0, std::min(s.height(), dest.height()));
  const int b = std::clamp(corner.bottom, 0, std::min(s.height(), dest.height()) - t);
  cairo_surface_t* surface = image.surface();
  // The four cuts bound three columns. A source 30 wide with margins of 5 is cut at 0, 5, 25, 30;
  // a target 100 wide at 0, 5, 95, 100, so only the middle column stretches.
  const int sx[4] = {s.left, s.left + l, s.right - r, s.right};
  const int sy[4] = {s.top, s.top + t, s.bottom - b, s.bottom};
  const int dx[4] = {dest.left, dest.left + l, dest.right - r, dest.right};
  const int dy[4] = {dest.top, dest.top + t, dest.bottom - b, dest.bottom};
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      DrawPiece(cr, surface, {sx[col], sy[row], sx[col + 1], sy[row + 1]},
                {dx[col], dy[row], dx[col + 1], dy[row + 1]});
    }
  }
}

const Image* ImageResolver::Resolve(const ImageRef& ref) {
  if (ref.file.empty()) return nullptr;
  const Image* image = cache_.Find(ref.file);
  if (!image) image = cache_.Load(ref.file);
  if (!image || !ref.mask) return image;

  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "|%08X", *ref.mask);
  // The colour belongs to the key because one file may be used with several masks.
  const std::string key = Archive::NormaliseName(ref.file) + suffix;
  if (auto it = masked_.find(key); it != masked_.end()) return &it->second;
  Image copy = Image::Create(image->width(), image->height());
  // Without memory for a copy, the image is drawn unmasked.
  if (copy.empty()) return image;
  cairo_t* cr = cairo_create(copy.surface());
  cairo_set_source_surface(cr, image->surface(), 0, 0);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(copy.surface());
  unsigned char* data = cairo_image_surface_get_data(copy.surface());
  const int stride = cairo_image_surface_get_stride(copy.surface());
  const uint32_t key_rgb = *ref.mask & 0x00FFFFFFu;
  for (int y = 0; y < copy.height(); ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
    for (int x = 0; x < copy.width(); ++x) {
      // Only fully opaque pixels are compared: elsewhere the stored colour is premultiplied and no
      // longer equals the one the mask names. The mask's own alpha is ignored.
      if ((row[x] >> 24) == 0xFF && (row[x] & 0x00FFFFFFu) == key_rgb) row[x] = 0;
    }
  }
  cairo_surface_mark_dirty(copy.surface());
  return &masked_.emplace(key, std::move(copy)).first->second;
}

bool ImageResolver::Draw(cairo_t* cr, std::string_view reference, const Rect& control_rect) {
  if (reference.empty()) return false;
  const ImageRef ref = ParseImageRef(reference);
  const Image* image = Resolve(ref);
  if (!image) return false;
  Rect dest = control_rect;
  // A dest of 2,2,10,10 in a control at (100, 50) becomes 102,52,110,60.
  if (ref.dest) dest = ref.dest->Offset(control_rect.left, control_rect.top);
  DrawImage(cr, *image, ref.source, ref.corner, dest);
  return true;
}

}  // namespace toolkit
