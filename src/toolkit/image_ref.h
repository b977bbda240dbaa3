// Image references of the layouts: a plain package path ("skin\\logo.png")
// or an attribute list "file='..' source='l,t,r,b' corner='l,t,r,b'
// mask='#AARRGGBB' dest='l,t,r,b'" (source: the part of the image; corner:
// the nine-slice margins kept unscaled; mask: a colour drawn transparent;
// dest: where inside the control, relative to it), and their drawing.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "toolkit/geometry.h"
#include "toolkit/image.h"

typedef struct _cairo cairo_t;

namespace toolkit {

struct ImageRef {
  std::string file;
  std::optional<Rect> source;
  Rect corner;
  std::optional<uint32_t> mask;
  std::optional<Rect> dest;
};

// Empty file for an empty or unreadable reference.
ImageRef ParseImageRef(std::string_view text);

// Draws `image` (its `source` part, whole image when empty) into `dest`,
// keeping the `corner` margins unscaled and stretching the rest.
void DrawImage(cairo_t* cr, const Image& image, std::optional<Rect> source, const Rect& corner,
               const Rect& dest);

// Resolves references to images: named bitmaps of the window's cache first,
// then package images, with colour-key masks applied once and kept.
class ImageResolver {
 public:
  explicit ImageResolver(ImageCache& cache) : cache_(cache) {}
  // nullptr when the image is missing (drawing then skips it).
  const Image* Resolve(const ImageRef& ref);
  // Draws a reference into a control's rectangle; false when it was missing.
  bool Draw(cairo_t* cr, std::string_view reference, const Rect& control_rect);

 private:
  ImageCache& cache_;
  std::map<std::string, Image, std::less<>> masked_;
};

}  // namespace toolkit
