// Rectangles, points and the number lists of layout attributes
// ("l,t,r,b", "w,h", "#AARRGGBB").
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>

namespace toolkit {

struct Point {
  int x = 0;
  int y = 0;
};

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;

  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool empty() const { return right <= left || bottom <= top; }
  bool Contains(Point p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
  Point Centre() const { return {(left + right) / 2, (top + bottom) / 2}; }
  Rect Intersect(const Rect& o) const {
    Rect r{std::max(left, o.left), std::max(top, o.top), std::min(right, o.right),
           std::min(bottom, o.bottom)};
    if (r.empty()) return {};
    return r;
  }
  Rect Offset(int dx, int dy) const { return {left + dx, top + dy, right + dx, bottom + dy}; }
  // Shrinks by the four margins of `m` (left, top, right, bottom).
  Rect Deflate(const Rect& m) const {
    return {left + m.left, top + m.top, std::max(left + m.left, right - m.right),
            std::max(top + m.top, bottom - m.bottom)};
  }
  bool operator==(const Rect&) const = default;
};

// "l,t,r,b" (missing numbers are 0). A single number applies to all four
// sides, as "bordersize='1'" does.
Rect ParseRect(std::string_view text);
// "w,h".
Size ParseSize(std::string_view text);
// "#AARRGGBB", "#RRGGBB" (opaque) or "0x..."; nullopt when it is not a colour.
std::optional<uint32_t> ParseColor(std::string_view text);

}  // namespace toolkit
