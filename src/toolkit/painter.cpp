/*
 * Draws a window back to front with cairo. PaintWindow clears the surface, clips it to the
 * window's shape, walks the control tree through PaintTree and puts an open combo list on top. For
 * a visible control PaintTree calls PaintControl, then visits its children, then adds the scroll
 * bar. Texts go through CachedText, which keeps one laid-out block per control between paints; the
 * focus frame around a link reads that same cache, so the text has to be painted before the frame.
 * Images are tried first in several places, and plain shapes stand in when Draw reports that
 * nothing was drawn.
 */
#include "toolkit/painter.h"

#include <cairo.h>

#include <cmath>

#include "platform/text.h"
#include "toolkit/control.h"
#include "toolkit/clip_rules.h"
#include "toolkit/layout_engine.h"
#include "toolkit/text_layout.h"
#include "toolkit/window.h"

namespace toolkit {
namespace {

// Splits an ARGB value into cairo's 0..1 components; 0x10000000 is black at 16/255, about 6%
// opacity.
void SetColor(cairo_t* cr, uint32_t argb) {
  cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0,
                        (argb & 0xFF) / 255.0, (argb >> 24) / 255.0);
}

void FillRect(cairo_t* cr, const Rect& r, uint32_t argb) {
  if (r.empty()) return;
  SetColor(cr, argb);
  cairo_rectangle(cr, r.left, r.top, r.width(), r.height());
  cairo_fill(cr);
}

// Only builds the path; the caller fills it or clips to it. The four arcs run clockwise from the
// top right corner, and cairo joins them with the straight sides.
void RoundedPath(cairo_t* cr, const Rect& r, double radius) {
  if (radius <= 0) {
    cairo_rectangle(cr, r.left, r.top, r.width(), r.height());
    return;
  }
  const double x = r.left, y = r.top, w = r.width(), h = r.height();
  // Without a new sub-path, cairo would draw a line from the current point to the first arc.
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - radius, y + radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, x + w - radius, y + h - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, x + radius, y + h - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, x + radius, y + radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// Border of (possibly) different widths per side, inside the rectangle.
void PaintBorder(cairo_t* cr, const Control& c) {
  auto size_text = c.GetAttribute("bordersize");
  if (!size_text) return;
  // The four numbers of the rectangle are used as the thickness of each side, not as coordinates.
  const Rect b = ParseRect(*size_text);
  if (b.left <= 0 && b.top <= 0 && b.right <= 0 && b.bottom <= 0) return;
  const uint32_t color = ParseColor(c.AttributeOr("bordercolor", "")).value_or(0xFF000000);
  const Rect& r = c.rect();
  FillRect(cr, {r.left, r.top, r.right, r.top + b.top}, color);
  FillRect(cr, {r.left, r.bottom - b.bottom, r.right, r.bottom}, color);
  // The vertical sides stop short of the horizontal ones, so that a translucent colour is not laid
  // twice over the corners.
  FillRect(cr, {r.left, r.top + b.top, r.left + b.left, r.bottom - b.bottom}, color);
  FillRect(cr, {r.right - b.right, r.top + b.top, r.right, r.bottom - b.bottom}, color);
}

// Takes the first non-empty attribute in order of preference, so a skin may name only the normal
// image. Disabled wins over pushed, and pushed over hot. The result is empty when none is set.
std::string StateImage(const Control& c, const PaintState& s) {
  auto pick = [&](std::initializer_list<const char*> names) {
    for (const char* n : names) {
      if (auto v = c.GetAttribute(n); v && !v->empty()) return *v;
    }
    return std::string();
  };
  if (!c.IsEnabled()) return pick({"disabledimage", "normalimage"});
  if (s.pushed == &c) return pick({"pushedimage", "hotimage", "normalimage"});
  if (s.hot == &c) return pick({"hotimage", "normalimage"});
  return pick({"normalimage"});
}

}  // namespace

int DropList::PositionAt(Point p) const {
  if (!rect.Contains(p) || item_height <= 0) return -1;
  // With the list's top at 100, rows of 24 and first = 3, a click at y = 150 gives 3 + 50 / 24 =
  // 5.
  const int pos = first + (p.y - rect.top) / item_height;
  // The list may be taller than its remaining items; the blank part below them counts as no item.
  return pos < static_cast<int>(items.size()) ? pos : -1;
}

// The window is held by reference and must outlive the painter.
Painter::Painter(Window& window) : window_(window), images_(window.images()) {}
// Defined here because the header only forward-declares TextBlock, and destroying the cached
// blocks needs the full type.
Painter::~Painter() = default;

void Painter::PaintWindow(cairo_t* cr, Size size, const PaintState& state) {
  cairo_save(cr);
  const Rect all{0, 0, size.width, size.height};
  const Size round = ParseSize(window_.AttributeOr("roundcorner", "0,0"));
  const bool transparent = platform::EqualsNoCase(window_.AttributeOr("bktrans", "false"), "true");
  // SOURCE replaces the old pixels, alpha included, so what lies outside the rounded corners ends
  // up fully transparent. Drawing then goes back to normal blending.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  // The larger number of roundcorner is a diameter: "10,6" gives a radius of 5.
  RoundedPath(cr, all, std::max(round.width, round.height) / 2.0);
  cairo_clip(cr);
  if (!transparent) {
    SetColor(cr, 0xFFFFFFFF);
    cairo_paint(cr);
  }
  if (Control* root = window_.root()) PaintTree(cr, *root, all, state);
  // Painted after the tree so that it covers the other controls; the window's rounded clip still
  // applies to it.
  if (state.drop) PaintDropList(cr, *state.drop);
  cairo_restore(cr);
}

void Painter::PaintTree(cairo_t* cr, const Control& c, const Rect& clip, const PaintState& state) {
  const Rect visible = VisiblePart(c, clip);
  // Nothing visible here ends the whole branch: the children are not visited either.
  if (visible.empty()) return;
  // The clip is dropped again before the children are painted. They get their limit through
  // child_clip, which need not equal this control's visible part.
  cairo_save(cr);
  cairo_rectangle(cr, visible.left, visible.top, visible.width(), visible.height());
  cairo_clip(cr);
  PaintControl(cr, c, state);
  cairo_restore(cr);

  if (c.kind() == ControlKind::Combo) return;  // its children are list items
  const Rect child_clip = ChildClip(c, visible);
  for (const auto& child : c.children()) PaintTree(cr, *child, child_clip, state);
  // Drawn after the children so that they cannot cover the bar, and under the control's own clip
  // again, since the earlier one was restored.
  if (c.scroll_range() > 0) {
    cairo_save(cr);
    cairo_rectangle(cr, visible.left, visible.top, visible.width(), visible.height());
    cairo_clip(cr);
    PaintScrollBar(cr, c, state);
    cairo_restore(cr);
  }
}

// The layers go on in a fixed order: background colour, background image, state image, foreground
// image, text, border, focus frame. Each one covers those before it, so moving a step changes what
// can be seen.
void Painter::PaintControl(cairo_t* cr, const Control& c, const PaintState& state) {
  const Rect& r = c.rect();
  if (r.empty()) return;
  const ControlKind k = c.kind();
  // Background colour and image.
  if (auto bk = c.GetAttribute("bkcolor")) {
    if (auto color = ParseColor(*bk)) FillRect(cr, r, *color);
  }
  images_.Draw(cr, c.BkImage(), r);

  // State images.
  bool state_drawn = false;
  switch (k) {
    case ControlKind::Option:
    case ControlKind::CheckBox:
      if (c.IsSelected()) {
        // A selected control under the mouse tries its selected hot image, then the selected
        // image. If neither can be drawn, the images of the unselected state are used below.
        const auto hot = c.GetAttribute("selectedhotimage");
        if (state.hot == &c && hot && images_.Draw(cr, *hot, r)) {
          state_drawn = true;
        } else {
          state_drawn = images_.Draw(cr, c.AttributeOr("selectedimage", ""), r);
        }
      }
      if (!state_drawn) state_drawn = images_.Draw(cr, StateImage(c, state), r);
      break;
    case ControlKind::Button:
    case ControlKind::Combo:
    case ControlKind::Edit:
      state_drawn = images_.Draw(cr, StateImage(c, state), r);
      break;
    case ControlKind::Progress: {
      const int range = c.Maximum() - c.Minimum();
      if (range > 0) {
        // Multiplied in 64 bits, since width times value may exceed an int. A bar 200 wide with
        // range 0..100 and value 25 is filled for 50 pixels.
        const int filled = static_cast<int>(static_cast<int64_t>(r.width()) * (c.Value() - c.Minimum()) / range);
        Rect fill = r;
        // A value outside the range must not draw beyond the bar.
        fill.right = r.left + std::clamp(filled, 0, r.width());
        const std::string fore = c.AttributeOr("foreimage", "");
        if (!fore.empty() && !fill.empty()) {
          // The fill image is stretched over the done part; its corners stay.
          const ImageRef ref = ParseImageRef(fore);
          if (const Image* image = images_.Resolve(ref)) DrawImage(cr, *image, ref.source, ref.corner, fill);
        }
      }
      break;
    }
    default:
      break;
  }
  // A progress bar has already drawn this image, cut to its value; drawing it here would show the
  // bar as full.
  if (k != ControlKind::Progress) images_.Draw(cr, c.AttributeOr("foreimage", ""), r);

  // Fallback outline for a combo whose images are missing.
  if (k == ControlKind::Combo && !state_drawn) {
    SetColor(cr, state.hot == &c ? 0xFF8C8C8C : 0xFFD9D9D9);
    cairo_set_line_width(cr, 1);
    // The half-pixel offset centres the one-pixel line on whole pixels, which keeps it sharp.
    cairo_rectangle(cr, r.left + 0.5, r.top + 0.5, r.width() - 1, r.height() - 1);
    cairo_stroke(cr);
    const double ax = r.right - 15, ay = r.top + r.height() / 2.0;
    SetColor(cr, 0xFF666666);
    cairo_move_to(cr, ax - 4, ay - 2);
    cairo_line_to(cr, ax, ay + 2);
    cairo_line_to(cr, ax + 4, ay - 2);
    cairo_stroke(cr);
  }

  // Text.
  std::string text;
  // A combo shows the text of its selected item, or nothing when there is none. An edit box stays
  // blank while a native entry shows its text, or the text would appear twice.
  if (k == ControlKind::Combo) {
    if (const Control* item = c.ItemAt(c.CurrentSelection())) text = item->Text();
  } else if (k == ControlKind::Edit) {
    if (!state.NativelyDrawn(c)) text = c.Text();
  } else if (k != ControlKind::ListElement && k != ControlKind::Progress) {
    text = c.Text();
  }
  // The selection colour goes under the text, so it has to be filled first.
  if (!text.empty() && state.selected_all == &c) FillRect(cr, ControlTextArea(c), 0xFFCCE4F7);
  if (!text.empty()) PaintText(cr, c, text, ControlTextArea(c), state);
  if (k == ControlKind::Edit && state.focus == &c && !state.native_edits) {
    // Caret after the text.
    TextOptions o = ControlTextOptions(window_, c, -1);
    o.text = text;
    o.markup = false;
    o.multiline = false;
    const Rect area = ControlTextArea(c);
    // Laid out only to measure the text's width. It is a separate block because its options differ
    // from the painted one and would push that out of the cache.
    TextBlock block(cr, window_, o, area);
    // A text wider than the box leaves the caret on the last pixel column inside it.
    const int x = area.left + std::min(area.width() - 1, block.width());
    SetColor(cr, o.color);
    cairo_rectangle(cr, x, area.top + 4, 1, std::max(1, area.height() - 8));
    cairo_fill(cr);
  }
  PaintBorder(cr, c);
  // (A progress bar holds the focus only to be read out: no frame.)
  if (state.focus == &c && state.focus_visible && k != ControlKind::Edit && k != ControlKind::Progress) {
    // The keyboard focus: a dashed frame just inside the control (around
    // the focused link of a text), dark dashes on white, so that it shows
    // on light and dark controls alike.
    Rect ring{r.left + 2, r.top + 2, r.right - 2, r.bottom - 2};
    if (state.focus_link >= 0) {
      // PaintText has just stored this control's block. With no block, or an empty link rectangle,
      // the frame stays around the whole control.
      auto block = texts_.find(&c);
      const Rect link = block != texts_.end() && block->second ? block->second->LinkRect(state.focus_link) : Rect{};
      if (!link.empty()) ring = {link.left - 1, link.top - 1, link.right + 1, link.bottom + 1};
    }
    const double dash[] = {2.0, 2.0};
    cairo_save(cr);
    cairo_set_line_width(cr, 2);
    cairo_rectangle(cr, ring.left, ring.top, std::max(0, ring.width()), std::max(0, ring.height()));
    SetColor(cr, 0xFFFFFFFF);
    // The path is kept so that the dashes run along exactly the same line as the white stroke.
    cairo_stroke_preserve(cr);
    cairo_set_dash(cr, dash, 2, 0);
    SetColor(cr, 0xFF1A1A1A);
    cairo_stroke(cr);
    cairo_restore(cr);
  }
}

void Painter::PaintText(cairo_t* cr, const Control& c, const std::string& text, const Rect& area,
                        const PaintState& state) {
  // One link can be marked at a time: the link under the mouse if this control has it, otherwise
  // the focused one, or -1 for none. A change alters the options, so CachedText lays the text out
  // again.
  const int marked = state.link_control == &c ? state.hot_link : state.focus == &c ? state.focus_link : -1;
  TextOptions o = ControlTextOptions(window_, c, marked);
  o.text = text;
  CachedText(cr, c, o, area).Draw(cr);
}

// The key is the control's address, so a control has one block at a time. The returned reference
// holds only until a call for the same control with other options replaces the block.
const TextBlock& Painter::CachedText(cairo_t* cr, const Control& control, const TextOptions& options,
                                     const Rect& area) {
  std::unique_ptr<TextBlock>& block = texts_[&control];
  if (!block || !block->Matches(options, area)) block = std::make_unique<TextBlock>(cr, window_, options, area);
  return *block;
}

void Painter::PaintScrollBar(cairo_t* cr, const Control& c, const PaintState& state) {
  const Rect bar = ScrollBarRect(c);
  const Rect thumb = ScrollThumbRect(c);
  const std::vector<Attribute>* style = window_.DefaultAttributes("VScrollBar");
  // A window without defaults for the bar, or without this key, gives an empty string, which leads
  // to the plain shapes below.
  auto style_value = [&](const char* key) {
    const std::string* v = style ? FindAttribute(*style, key) : nullptr;
    return v ? *v : std::string();
  };
  if (!images_.Draw(cr, style_value("bknormalimage"), bar)) {
    FillRect(cr, bar, 0x10000000);
  }
  std::string thumb_image = style_value("thumbnormalimage");
  // A pushed thumb without its own image may still take the hot one if it is also hot, and
  // otherwise keeps the normal one.
  if (state.thumb_pushed == &c && !style_value("thumbpushedimage").empty()) {
    thumb_image = style_value("thumbpushedimage");
  } else if (state.thumb_hot == &c && !style_value("thumbhotimage").empty()) {
    thumb_image = style_value("thumbhotimage");
  }
  if (!images_.Draw(cr, thumb_image, thumb)) {
    SetColor(cr, state.thumb_pushed == &c ? 0xFF8C8C8C : (state.thumb_hot == &c ? 0xFFA8A8A8 : 0xFFC8C8C8));
    // One pixel is left free on each side and the radius is half the remaining width, which makes
    // round ends: a thumb 12 wide gives a shape 10 wide with radius 5.
    RoundedPath(cr, {thumb.left + 1, thumb.top, thumb.right - 1, thumb.bottom}, (thumb.width() - 2) / 2.0);
    cairo_fill(cr);
  }
  // The rail: the grip in the middle of the thumb, at its image's own size.
  const std::string rail = style_value(state.thumb_pushed == &c  ? "railpushedimage"
                                       : state.thumb_hot == &c    ? "railhotimage"
                                                                  : "railnormalimage");
  if (!rail.empty()) {
    const ImageRef ref = ParseImageRef(rail);
    const int side = ref.source ? ref.source->height() : thumb.width();
    // A short thumb gets no grip, as it would fill the thumb from end to end. For a thumb 40 high
    // and a grip of 12, the grip starts 14 below the thumb's top.
    if (thumb.height() > side + 4) {
      const int top = thumb.top + (thumb.height() - side) / 2;
      images_.Draw(cr, rail, {thumb.left, top, thumb.right, top + side});
    }
  }
  // The arrow buttons at both ends.
  for (const bool up : {true, false}) {
    const Rect button = ScrollButtonRect(c, up);
    if (button.empty()) continue;
    const char* pushed = up ? "button1pushedimage" : "button2pushedimage";
    const char* normal = up ? "button1normalimage" : "button2normalimage";
    const bool is_pushed = state.scroll_button_pushed == &c && state.scroll_button_up == up;
    images_.Draw(cr, style_value(is_pushed ? pushed : normal), button);
  }
}

bool PaintState::NativelyDrawn(const Control& edit) const {
  // Only an overlap with this box's text area counts; edit boxes away from the open list stay
  // native.
  return native_edits && !(drop && !drop->rect.Intersect(ControlTextArea(edit)).empty());
}

void Painter::PaintDropList(cairo_t* cr, const DropList& drop) {
  if (!drop.combo || drop.rect.empty()) return;
  const Control& combo = *drop.combo;
  FillRect(cr, drop.rect, 0xFFFFFFFF);
  const Font* font = nullptr;
  // Without an itemfont the font stays null, and TextBlock then takes the window's default.
  if (auto f = combo.GetAttribute("itemfont")) font = window_.FindFont(platform::AtoI(*f));
  const int selected = combo.CurrentSelection();
  // Counts whole rows only: a list 100 high with rows of 24 shows 4.
  const int shown = drop.ShownCount();
  for (int i = 0; i < shown; ++i) {
    const int pos = drop.first + i;
    if (pos >= static_cast<int>(drop.items.size())) break;
    // pos counts within the visible items, index within the combo. With items {0, 2, 5}, pos 1 is
    // the combo's item 2. The hot row is compared by pos, the selected one by index.
    const int index = drop.items[static_cast<size_t>(pos)];
    const Control* item = combo.ItemAt(index);
    if (!item) continue;
    const Rect row{drop.rect.left, drop.rect.top + i * drop.item_height, drop.rect.right,
                   drop.rect.top + (i + 1) * drop.item_height};
    if (pos == drop.hot) FillRect(cr, row, 0xFFE8F1FB);
    else if (index == selected) FillRect(cr, row, 0xFFF2F2F2);
    TextOptions o;
    const std::string text = item->Text();
    o.text = text;
    o.font = font;
    // The item's own colour comes before the combo's; a value that does not parse gives dark grey.
    o.color = ParseColor(item->AttributeOr("textcolor", combo.AttributeOr("itemtextcolor", ""))).value_or(0xFF333333);
    // Cached under the item rather than the combo, so that each row keeps its block and the
    // combo's own text is not displaced.
    CachedText(cr, *item, o, row.Deflate({6, 0, 6, 0})).Draw(cr);
  }
  SetColor(cr, 0xFFD9D9D9);
  cairo_set_line_width(cr, 1);
  cairo_rectangle(cr, drop.rect.left + 0.5, drop.rect.top + 0.5, drop.rect.width() - 1, drop.rect.height() - 1);
  cairo_stroke(cr);
}

}  // namespace toolkit
