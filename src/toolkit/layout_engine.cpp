/*
 * Gives the controls of a window their rectangles, working down the tree. LayoutWindow starts at
 * the root; LayoutControl stores a control's rectangle, picks a strategy by kind, and the helpers
 * call LayoutControl again for the children they place. A scrolling vertical layout first stores
 * its scroll range and offset on the control, and ClientRect and the scroll bar functions then
 * work from that stored state, so their results are only as current as the last layout pass.
 */
#include "toolkit/layout_engine.h"

#include <algorithm>

#include "platform/text.h"
#include "toolkit/control.h"
#include "toolkit/window.h"

namespace toolkit {
namespace {

bool IsFloat(const Control& c) { return c.BoolAttribute("float", false); }
Rect Padding(const Control& c) { return ParseRect(c.AttributeOr("padding", "0,0,0,0")); }
Rect Inset(const Control& c) { return ParseRect(c.AttributeOr("inset", "0,0,0,0")); }

// List elements count as absent even when visible: the linear and fill layouts clear their
// rectangles and reserve no room for them.
bool TakesPart(const Control& c) { return c.IsVisible() && c.kind() != ControlKind::ListElement; }

// Empties the rectangles of a whole branch, so positions from an earlier pass do not linger on
// controls that are no longer placed.
void ClearSubtree(Control& c) {
  c.SetRect({});
  for (const auto& child : c.children()) ClearSubtree(*child);
}

bool WantsScrollBar(const Control& c) { return c.BoolAttribute("vscrollbar", false); }

// Takes pos relative to the parent's full rectangle, ignoring inset and scroll offset. A fixed
// size applies only where pos gives no extent: with the parent at 100,50, pos 10,20,0,0 and fixed
// width 30, the shifted rectangle has left 110 and right 100, so right becomes 140.
void PlaceFloat(Control& child, const Control& parent) {
  const Rect pos = ParseRect(child.AttributeOr("pos", "0,0,0,0"));
  const Rect& p = parent.rect();
  Rect r = pos.Offset(p.left, p.top);
  if (child.FixedWidth() > 0 && r.width() <= 0) r.right = r.left + child.FixedWidth();
  if (child.FixedHeight() > 0 && r.height() <= 0) r.bottom = r.top + child.FixedHeight();
  LayoutControl(child, r);
}

// Lays out a vertical or horizontal list of children in `area`. Returns the
// size the content needs along the main axis.
int LayoutLinear(Control& parent, const Rect& area, bool vertical, int scroll) {
  const int childpadding = parent.IntAttribute("childpadding", 0);
  const int available = vertical ? area.height() : area.width();
  int fixed = 0;
  int adjustables = 0;
  int counted = 0;
  for (const auto& child : parent.children()) {
    if (!TakesPart(*child) || IsFloat(*child)) continue;
    const Rect m = Padding(*child);
    const int size = vertical ? child->FixedHeight() : child->FixedWidth();
    if (size <= 0) {
      ++adjustables;
      fixed += vertical ? m.top + m.bottom : m.left + m.right;
    } else {
      fixed += size + (vertical ? m.top + m.bottom : m.left + m.right);
    }
    ++counted;
  }
  if (counted > 1) fixed += (counted - 1) * childpadding;
  // With 100 available, 10 fixed and 4 adjustable children, expand is 90 / 4 = 22 and remainder is
  // 2, so the children get 22, 22, 22 and 24. When the fixed part exceeds the area, both values
  // are 0.
  const int expand = adjustables > 0 ? std::max(0, (available - fixed) / adjustables) : 0;
  int remainder = adjustables > 0 ? std::max(0, available - fixed - expand * adjustables) : 0;

  int pos = (vertical ? area.top : area.left) - scroll;
  int needed = 0;
  bool first = true;
  for (const auto& child : parent.children()) {
    if (!TakesPart(*child)) {
      ClearSubtree(*child);
      continue;
    }
    if (IsFloat(*child)) continue;  // placed after the flow
    const Rect m = Padding(*child);
    int main = vertical ? child->FixedHeight() : child->FixedWidth();
    if (main <= 0) {
      main = expand;
      // adjustables now counts down, so this loop must skip the same children as the measuring
      // loop, or the remainder goes astray.
      if (--adjustables == 0) main += remainder;  // the last one takes what division left
    }
    int cross = vertical ? child->FixedWidth() : child->FixedHeight();
    const int cross_available =
        vertical ? area.width() - m.left - m.right : area.height() - m.top - m.bottom;
    if (cross <= 0) cross = cross_available;
    if (!first) {
      pos += childpadding;
      needed += childpadding;
    }
    first = false;
    Rect r;
    if (vertical) {
      r = {area.left + m.left, pos + m.top, area.left + m.left + std::max(0, cross),
           pos + m.top + std::max(0, main)};
      pos += m.top + main + m.bottom;
      needed += m.top + main + m.bottom;
    } else {
      r = {pos + m.left, area.top + m.top, pos + m.left + std::max(0, main),
           area.top + m.top + std::max(0, cross)};
      pos += m.left + main + m.right;
      needed += m.left + main + m.right;
    }
    LayoutControl(*child, r);
  }
  // Floats use the parent's rectangle, so they neither move with scroll nor add to needed.
  for (const auto& child : parent.children()) {
    if (TakesPart(*child) && IsFloat(*child)) PlaceFloat(*child, parent);
  }
  return needed;
}

// The height the children of a vertical layout need (fixed heights only).
int ContentHeight(const Control& parent) {
  const int childpadding = parent.IntAttribute("childpadding", 0);
  int total = 0;
  int counted = 0;
  for (const auto& child : parent.children()) {
    if (!TakesPart(*child) || IsFloat(*child)) continue;
    const Rect m = Padding(*child);
    // Auto-height children add only their margins, as in LayoutLinear's fixed sum, so they shrink
    // to nothing before a scroll bar appears.
    total += std::max(0, child->FixedHeight()) + m.top + m.bottom;
    ++counted;
  }
  if (counted > 1) total += (counted - 1) * childpadding;
  return total;
}

}  // namespace

int ScrollBarWidth(const Control& container) {
  int width = 0;
  if (const Window* w = container.window()) {
    if (const auto* defaults = w->DefaultAttributes("VScrollBar")) {
      if (const std::string* v = FindAttribute(*defaults, "width")) width = platform::AtoI(*v);
    }
  }
  return width > 0 ? width : 9;
}

Rect ClientRect(const Control& c) {
  Rect area = c.rect().Deflate(Inset(c));
  // The range must be stored before this runs, since it decides whether the bar takes room. The
  // max keeps the area from inverting when the bar is wider than it.
  if (c.scroll_range() > 0) area.right = std::max(area.left, area.right - ScrollBarWidth(c));
  return area;
}

Rect ScrollBarRect(const Control& c) {
  if (c.scroll_range() <= 0) return {};
  const Rect inner = c.rect().Deflate(Inset(c));
  return {inner.right - ScrollBarWidth(c), inner.top, inner.right, inner.bottom};
}

bool HasScrollButtons(const Control& c) {
  const Window* w = c.window();
  const auto* defaults = w ? w->DefaultAttributes("VScrollBar") : nullptr;
  return defaults && FindAttribute(*defaults, "button1normalimage") &&
         FindAttribute(*defaults, "button2normalimage");
}

Rect ScrollButtonRect(const Control& c, bool up) {
  const Rect bar = ScrollBarRect(c);
  if (bar.empty() || !HasScrollButtons(c)) return {};
  // Square arrow buttons at both ends, while the bar is tall enough for them.
  const int side = std::min(bar.width(), bar.height() / 3);
  if (side <= 0) return {};
  return up ? Rect{bar.left, bar.top, bar.right, bar.top + side}
            : Rect{bar.left, bar.bottom - side, bar.right, bar.bottom};
}

Rect ScrollTrackRect(const Control& c) {
  Rect track = ScrollBarRect(c);
  if (track.empty()) return {};
  if (const Rect up = ScrollButtonRect(c, true); !up.empty()) track.top = up.bottom;
  if (const Rect down = ScrollButtonRect(c, false); !down.empty()) track.bottom = down.top;
  return track;
}

Rect ScrollThumbRect(const Control& c) {
  const Rect bar = ScrollTrackRect(c);
  if (bar.empty()) return {};
  const int track = bar.height();
  const int content = track + c.scroll_range();
  // For a track of 200 and a range of 300, the thumb is 200 * 200 / 500 = 80 high; at scroll_y 150
  // it sits (200 - 80) * 150 / 300 = 60 below the track's top. The lower bound is min(20, track)
  // because std::clamp needs its bounds in order.
  const int thumb = std::clamp(track * track / std::max(1, content), std::min(20, track), track);
  const int top = bar.top + static_cast<int>(static_cast<int64_t>(track - thumb) * c.scroll_y() /
                                             std::max(1, c.scroll_range()));
  return {bar.left, top, bar.right, top + thumb};
}

void LayoutControl(Control& control, const Rect& rect) {
  control.SetRect(rect);
  const Rect inner = rect.Deflate(Inset(control));
  switch (control.kind()) {
    case ControlKind::VerticalLayout: {
      if (WantsScrollBar(control)) {
        const int content = ContentHeight(control);
        const int range = std::max(0, content - inner.height());
        // Order matters: ClientRect reads the range to leave room for the bar, and the offset is
        // clamped again because the range may have shrunk, for example to 50 while scroll_y is
        // still 80.
        control.SetScrollRange(range);
        control.SetScrollY(std::clamp(control.scroll_y(), 0, range));
        LayoutLinear(control, ClientRect(control), true, control.scroll_y());
      } else {
        LayoutLinear(control, inner, true, 0);
      }
      break;
    }
    case ControlKind::HorizontalLayout:
      LayoutLinear(control, inner, false, 0);
      break;
    case ControlKind::TabLayout: {
      Control* selected = control.ItemAt(control.CurrentSelection());
      for (const auto& child : control.children()) {
        // A hidden selected page is cleared like the others; if ItemAt yields null, no child
        // matches and all pages are cleared.
        if (child.get() == selected && child->IsVisible()) {
          const Rect m = Padding(*child);
          Rect r = inner.Deflate(m);
          if (child->FixedWidth() > 0) r.right = r.left + child->FixedWidth();
          if (child->FixedHeight() > 0) r.bottom = r.top + child->FixedHeight();
          LayoutControl(*child, r);
        } else {
          ClearSubtree(*child);
        }
      }
      break;
    }
    case ControlKind::Combo:
    case ControlKind::ListElement:
      for (const auto& child : control.children()) ClearSubtree(*child);
      break;
    default: {
      // Container, the window's root and any other element: every child
      // fills the inner area (within its margins, from the top-left when
      // it has a fixed size).
      for (const auto& child : control.children()) {
        if (!TakesPart(*child)) {
          ClearSubtree(*child);
        } else if (IsFloat(*child)) {
          PlaceFloat(*child, control);
        } else {
          Rect r = inner.Deflate(Padding(*child));
          if (child->FixedWidth() > 0) r.right = r.left + child->FixedWidth();
          if (child->FixedHeight() > 0) r.bottom = r.top + child->FixedHeight();
          LayoutControl(*child, r);
        }
      }
      break;
    }
  }
}

// Starting at 0,0 puts the rectangles in client coordinates. Without a root nothing happens.
void LayoutWindow(Window& window, Size client) {
  if (Control* root = window.root()) LayoutControl(*root, {0, 0, client.width, client.height});
}

}  // namespace toolkit
