// A control's text laid out with pango: the window's font table, the
// control's colours, alignment, single line with ellipsis or wrapped lines,
// and the markup of showhtml texts with its link areas.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/geometry.h"
#include "toolkit/markup.h"

typedef struct _cairo cairo_t;
typedef struct _PangoLayout PangoLayout;

namespace toolkit {

class Control;
class Window;
struct Font;

struct TextOptions {
  std::string_view text;             // what to lay out
  const Font* font = nullptr;        // nullptr: the window's default font
  uint32_t color = 0xFF000000;
  bool markup = false;
  bool multiline = false;
  enum class HAlign { Left, Centre, Right } halign = HAlign::Left;
  enum class VAlign { Top, Centre, Bottom } valign = VAlign::Centre;
  int hot_link = -1;                 // the link under the mouse
  uint32_t link_color = 0xFF0000FF;
  uint32_t link_hover_color = 0xFF0000FF;
};

class TextBlock {
 public:
  TextBlock(cairo_t* cr, const Window& window, const TextOptions& options, const Rect& area);
  ~TextBlock();
  TextBlock(TextBlock&&) noexcept;
  TextBlock(const TextBlock&) = delete;
  TextBlock& operator=(const TextBlock&) = delete;

  void Draw(cairo_t* cr) const;
  // Whether the block was laid out for these options, text and area.
  bool Matches(const TextOptions& options, const Rect& area) const;
  // The link under the point (window coordinates); -1 for none.
  int LinkAt(Point p) const;
  // Height of the laid out text in pixels.
  int height() const;
  // Width of the widest line in pixels.
  int width() const;
  int link_count() const { return static_cast<int>(links_.size()); }
  // The link's area (first line it is on), for tests and tooltips.
  Rect LinkRect(int link) const;

 private:
  struct LayoutReleaser {
    void operator()(PangoLayout* l) const;
  };
  std::unique_ptr<PangoLayout, LayoutReleaser> layout_;
  TextOptions options_;
  std::string text_;  // what options_.text pointed to
  Rect area_;
  int origin_y_ = 0;
  // Where each line goes (pango units, layout coordinates), measured once.
  struct LinePlace {
    int top, bottom, x, baseline;
  };
  mutable std::vector<LinePlace> lines_;
  std::vector<MarkupLink> links_;
};

// The options a control's own text is drawn with (font, colours, alignment
// and markup from its attributes, the disabled colour when disabled).
TextOptions ControlTextOptions(const Window& window, const Control& control, int hot_link);

// Whether a text or label of the control lays out markup (showhtml; a rich
// text does unless told not to), and so may hold links that the keyboard
// and screen readers reach.
bool HasLinks(const Control& control);
// The area inside a control its text goes into (its rectangle minus textpadding).
Rect ControlTextArea(const Control& control);
// The height the control's own text takes when the control is `width`
// pixels wide (wrapped when it is multiline), its text padding included:
// what a container sized to its text must give it.
int TextHeightAt(const Window& window, const Control& control, int width);

}  // namespace toolkit
