/*
 * Lays out a control's text with Pango and answers questions about the result. ControlTextOptions
 * and ControlTextArea derive style and place from a control's attributes; the caller adds the text
 * and builds a TextBlock from them. The block fixes its line breaks, colours and vertical origin
 * in the constructor. Draw, LinkAt and LinkRect then all work from that origin and the area's left
 * edge, so what is drawn and what is hit agree. Pango counts in units of 1/PANGO_SCALE pixel, and
 * the methods convert at their borders.
 */
#include "toolkit/text_layout.h"

#include <pango/pangocairo.h>

#include <algorithm>

#include "platform/text.h"
#include "toolkit/control.h"
#include "toolkit/fonts.h"
#include "toolkit/image.h"
#include "toolkit/window.h"

namespace toolkit {
namespace {

// The caller frees the result. A null font gives Tahoma 12 in regular style; the absolute size
// makes the number pixels rather than points.
PangoFontDescription* Describe(const Font* font) {
  PangoFontDescription* d = pango_font_description_new();
  pango_font_description_set_family(d, font && !font->family.empty() ? font->family.c_str() : "Tahoma");
  pango_font_description_set_absolute_size(d, (font ? font->size : 12) * PANGO_SCALE);
  pango_font_description_set_weight(d, font && font->bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(d, font && font->italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  return d;
}

void AddColor(PangoAttrList* list, uint32_t argb, size_t start, size_t end) {
  // Widens 8 bits to 16 so that both ends fit exactly: 255 * 257 = 65535.
  auto c16 = [](uint32_t v) { return static_cast<guint16>(v * 257); };
  PangoAttribute* fg = pango_attr_foreground_new(c16((argb >> 16) & 0xFF), c16((argb >> 8) & 0xFF),
                                                 c16(argb & 0xFF));
  fg->start_index = static_cast<guint>(start);
  fg->end_index = static_cast<guint>(end);
  pango_attr_list_insert(list, fg);
  const uint32_t alpha = argb >> 24;
  // Pango keeps opacity in an attribute of its own, needed only when the colour is not opaque.
  if (alpha != 0xFF) {
    PangoAttribute* a = pango_attr_foreground_alpha_new(static_cast<guint16>(alpha * 257));
    a->start_index = static_cast<guint>(start);
    a->end_index = static_cast<guint>(end);
    pango_attr_list_insert(list, a);
  }
}

// Covers the bytes from start up to, not including, end. The list takes over the attribute, so it
// must not be freed afterwards.
void Insert(PangoAttrList* list, PangoAttribute* attr, size_t start, size_t end) {
  attr->start_index = static_cast<guint>(start);
  attr->end_index = static_cast<guint>(end);
  pango_attr_list_insert(list, attr);
}

}  // namespace

void TextBlock::LayoutReleaser::operator()(PangoLayout* l) const { g_object_unref(l); }

TextBlock::TextBlock(cairo_t* cr, const Window& window, const TextOptions& o, const Rect& area)
    : options_(o), text_(o.text), area_(area) {
  // The options refer to the block's own copy, since the caller's string may be gone by the time
  // the block is used again.
  options_.text = text_;
  InstallFontAliases();
  layout_.reset(pango_cairo_create_layout(cr));
  PangoLayout* layout = layout_.get();
  const Font* base_font = o.font ? o.font : window.FindFont(-1);
  PangoFontDescription* desc = Describe(base_font);
  pango_layout_set_font_description(layout, desc);
  // The layout has made its own copy of the description.
  pango_font_description_free(desc);

  PangoAttrList* attrs = pango_attr_list_new();
  std::string text;
  if (o.markup) {
    MarkupText m = ParseMarkup(o.text);
    text = std::move(m.text);
    links_ = std::move(m.links);
    // The base colour goes in first over the whole text. Attributes inserted later win where they
    // overlap, so the spans below can override it. Their offsets are bytes of the plain text,
    // which is also how Pango counts.
    AddColor(attrs, o.color, 0, text.size());
    if (base_font && base_font->underline) {
      Insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE), 0, text.size());
    }
    for (const MarkupSpan& s : m.spans) {
      switch (s.kind) {
        case MarkupSpan::Kind::Font: {
          const Font* f = window.FindFont(s.font);
          PangoFontDescription* fd = Describe(f);
          Insert(attrs, pango_attr_font_desc_new(fd), s.start, s.end);
          pango_font_description_free(fd);
          if (f && f->underline) Insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE), s.start, s.end);
          break;
        }
        case MarkupSpan::Kind::Color:
          if (s.color) AddColor(attrs, *s.color, s.start, s.end);
          break;
        case MarkupSpan::Kind::Link: {
          // A hot_link of -1 matches no link, so none is highlighted.
          const bool hot = s.link == o.hot_link;
          AddColor(attrs, hot ? o.link_hover_color : o.link_color, s.start, s.end);
          if (hot) Insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE), s.start, s.end);
          break;
        }
        case MarkupSpan::Kind::Underline:
          Insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE), s.start, s.end);
          break;
        case MarkupSpan::Kind::Bold:
          Insert(attrs, pango_attr_weight_new(PANGO_WEIGHT_BOLD), s.start, s.end);
          break;
        case MarkupSpan::Kind::Italic:
          Insert(attrs, pango_attr_style_new(PANGO_STYLE_ITALIC), s.start, s.end);
          break;
      }
    }
  } else {
    text = std::string(o.text);
    AddColor(attrs, o.color, 0, text.size());
    if (base_font && base_font->underline) {
      Insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE), 0, text.size());
    }
  }
  pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
  pango_layout_set_attributes(layout, attrs);
  pango_attr_list_unref(attrs);

  // Negative widths are raised to 0, because Pango takes -1 as "no width set" and would neither
  // wrap nor shorten the text.
  pango_layout_set_width(layout, std::max(0, area.width()) * PANGO_SCALE);
  if (o.multiline) {
    // Breaks between words, and inside a word only when it does not fit on a line by itself.
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  } else {
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    // A negative height counts lines per paragraph: one line, ending in an ellipsis if it is too
    // long.
    pango_layout_set_height(layout, -1);
  }
  switch (o.halign) {
    case TextOptions::HAlign::Left: pango_layout_set_alignment(layout, PANGO_ALIGN_LEFT); break;
    case TextOptions::HAlign::Centre: pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER); break;
    case TextOptions::HAlign::Right: pango_layout_set_alignment(layout, PANGO_ALIGN_RIGHT); break;
  }
  // Measured only now, since width, wrapping and attributes all affect it. Centring 16 pixels of
  // text in an area 30 high with top 10 gives 10 + 7 = 17. A text taller than the area starts
  // above it, and Draw clips it.
  const int h = height();
  switch (o.valign) {
    case TextOptions::VAlign::Top: origin_y_ = area.top; break;
    case TextOptions::VAlign::Centre: origin_y_ = area.top + (area.height() - h) / 2; break;
    case TextOptions::VAlign::Bottom: origin_y_ = area.bottom - h; break;
  }
}

TextBlock::~TextBlock() = default;
TextBlock::TextBlock(TextBlock&&) noexcept = default;

int TextBlock::height() const {
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout_.get(), &w, &h);
  return h;
}

int TextBlock::width() const {
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout_.get(), &w, &h);
  return w;
}

// Decides whether a cached block can be used again. An option that affects the drawing has to be
// compared here, or a stale block stays on screen. Fonts are compared by address, not by content.
bool TextBlock::Matches(const TextOptions& o, const Rect& area) const {
  const TextOptions& m = options_;
  return area == area_ && o.text == text_ && o.font == m.font && o.color == m.color &&
         o.markup == m.markup && o.multiline == m.multiline && o.halign == m.halign &&
         o.valign == m.valign && o.hot_link == m.hot_link && o.link_color == m.link_color &&
         o.link_hover_color == m.link_hover_color;
}

void TextBlock::Draw(cairo_t* cr) const {
  if (area_.empty()) return;
  cairo_save(cr);
  cairo_rectangle(cr, area_.left, area_.top, area_.width(), area_.height());
  cairo_clip(cr);
  double clip_x1 = 0, clip_y1 = 0, clip_x2 = 0, clip_y2 = 0;
  // The extents combine the area with the clip the caller had set, so they cover just the part
  // that can be seen.
  cairo_clip_extents(cr, &clip_x1, &clip_y1, &clip_x2, &clip_y2);
  // Only the lines inside the clip: a long licence scrolled in a small
  // panel draws a few lines, not all of them.
  if (lines_.empty()) {
    // Line positions are collected on the first draw and kept, as the layout does not change after
    // construction.
    PangoLayoutIter* iter = pango_layout_get_iter(layout_.get());
    do {
      PangoRectangle logical;
      pango_layout_iter_get_line_extents(iter, nullptr, &logical);
      lines_.push_back({logical.y, logical.y + logical.height, logical.x, pango_layout_iter_get_baseline(iter)});
    } while (pango_layout_iter_next_line(iter));
    pango_layout_iter_free(iter);
  }
  const double scale = PANGO_SCALE;
  size_t index = 0;
  for (GSList* l = pango_layout_get_lines_readonly(layout_.get()); l && index < lines_.size();
       l = l->next, ++index) {
    const LinePlace& place = lines_[index];
    if (origin_y_ + place.bottom / scale < clip_y1) continue;
    // Lines run from top to bottom, so all after this one are below the clip too.
    if (origin_y_ + place.top / scale > clip_y2) break;
    cairo_move_to(cr, area_.left + place.x / scale, origin_y_ + place.baseline / scale);
    pango_cairo_show_layout_line(cr, static_cast<PangoLayoutLine*>(l->data));
  }
  cairo_restore(cr);
}

int TextBlock::LinkAt(Point p) const {
  if (links_.empty() || !area_.Contains(p)) return -1;
  int index = 0, trailing = 0;
  const int x = (p.x - area_.left) * PANGO_SCALE;
  const int y = (p.y - origin_y_) * PANGO_SCALE;
  // Fails for a point outside the laid-out text, so blank space beside or below it does not count
  // as a link.
  if (!pango_layout_xy_to_index(layout_.get(), x, y, &index, &trailing)) return -1;
  for (size_t i = 0; i < links_.size(); ++i) {
    if (static_cast<size_t>(index) >= links_[i].start && static_cast<size_t>(index) < links_[i].end) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

Rect TextBlock::LinkRect(int link) const {
  if (link < 0 || link >= link_count()) return {};
  const MarkupLink& l = links_[static_cast<size_t>(link)];
  if (l.end <= l.start) return {};
  PangoRectangle a, b;
  // The first character sets the top, height and left edge of the rectangle.
  pango_layout_index_to_pos(layout_.get(), static_cast<int>(l.start), &a);
  // The last character of the link, on the first line only.
  pango_layout_index_to_pos(layout_.get(), static_cast<int>(l.end) - 1, &b);
  // A link that goes on to another line is framed from its start to the layout's right edge, on
  // its first line only.
  if (b.y != a.y) {
    int w = 0, h = 0;
    pango_layout_get_size(layout_.get(), &w, &h);
    b.x = w;
    b.width = 0;
  }
  // Pango gives right-to-left characters a negative width, so either end may be the left one.
  const int left = std::min(a.x, a.x + a.width);
  const int right = std::max(b.x, b.x + b.width);
  return {area_.left + PANGO_PIXELS(left), origin_y_ + PANGO_PIXELS(a.y),
          area_.left + PANGO_PIXELS(right), origin_y_ + PANGO_PIXELS(a.y + a.height)};
}

// Tells whether the control's text is read as markup and so may hold links; the text itself is not
// searched. Rich text counts unless showhtml turns it off.
bool HasLinks(const Control& c) {
  const ControlKind k = c.kind();
  return (k == ControlKind::Text || k == ControlKind::Label || k == ControlKind::RichEdit) &&
         c.BoolAttribute("showhtml", k == ControlKind::RichEdit);
}

// Leaves the text unset: callers assign it, and it has to stay alive until the block is built.
TextOptions ControlTextOptions(const Window& window, const Control& c, int hot_link) {
  TextOptions o;
  if (auto f = c.GetAttribute("font")) o.font = window.FindFont(platform::AtoI(*f));
  o.color = ParseColor(c.AttributeOr("textcolor", "")).value_or(0xFF000000);
  if (!c.IsEnabled()) {
    // The disabled colour replaces textcolor entirely, even when the control names no disabled
    // colour of its own.
    o.color = ParseColor(c.AttributeOr("disabledtextcolor", "")).value_or(window.disabled_text_color());
  }
  const ControlKind k = c.kind();
  o.markup = c.BoolAttribute("showhtml", k == ControlKind::RichEdit);
  o.multiline = c.BoolAttribute("multiline", k == ControlKind::Text || k == ControlKind::RichEdit);
  // A check box is not among these, so its text starts at the left by default.
  const bool button_like = k == ControlKind::Button || k == ControlKind::Option;
  const std::string align = platform::ToLowerAscii(c.AttributeOr("align", button_like ? "center" : "left"));
  if (align == "center") o.halign = TextOptions::HAlign::Centre;
  else if (align == "right") o.halign = TextOptions::HAlign::Right;
  const std::string valign =
      platform::ToLowerAscii(c.AttributeOr("valign", o.multiline ? "top" : "vcenter"));
  // Other values, "vcenter" included, keep the default of TextOptions.
  if (valign == "top") o.valign = TextOptions::VAlign::Top;
  else if (valign == "bottom") o.valign = TextOptions::VAlign::Bottom;
  o.hot_link = hot_link;
  o.link_color = ParseColor(window.AttributeOr("linkcolor", "")).value_or(0xFF0000FF);
  // Without a hover colour a hot link keeps the link colour and is told apart by its underline.
  o.link_hover_color = ParseColor(window.AttributeOr("linkhovercolor", "")).value_or(o.link_color);
  return o;
}

Rect ControlTextArea(const Control& c) {
  // Painting, the caret and the overlap test for native entries all use this area, so they stay in
  // line with each other.
  return c.rect().Deflate(ParseRect(c.AttributeOr("textpadding", "0,0,0,0")));
}

int TextHeightAt(const Window& window, const Control& control, int width) {
  const Rect padding = ParseRect(control.AttributeOr("textpadding", "0,0,0,0"));
  const std::string text = control.Text();
  TextOptions o = ControlTextOptions(window, control, -1);
  o.text = text;
  // Only measured: a one-pixel surface gives pango the font metrics.
  const Image surface = Image::Create(1, 1);
  cairo_t* cr = cairo_create(surface.surface());
  // With a width of 200 and padding of 10 on both sides, the text wraps at 180. Padding wider than
  // the control still leaves one pixel.
  const int inner_width = std::max(1, width - padding.left - padding.right);
  // An empty text counts as 0, where Pango would report the height of one line. The area's height
  // of 1 does not matter, since wrapping depends on the width alone. The temporary block is gone
  // before the context is destroyed.
  const int height = text.empty() ? 0 : TextBlock(cr, window, o, {0, 0, inner_width, 1}).height();
  cairo_destroy(cr);
  return height + padding.top + padding.bottom;
}

}  // namespace toolkit
