// The input router of a shown window: hit testing, hover, press and click,
// links inside texts, the open combo list, scroll bars, caption drag and
// resize, and the keyboard (typing into edits, focus moves, Space and Enter).
#include <cairo.h>

#include <algorithm>
#include <vector>

#include "platform/text.h"
#include "toolkit/clip_rules.h"
#include "toolkit/layout_engine.h"
#include "toolkit/markup.h"
#include "toolkit/text_layout.h"
#include "toolkit/ui_loop.h"
#include "toolkit/window_host.h"

namespace toolkit {
namespace {

// Scroll distance of one wheel notch; positive notches scroll down.
constexpr int kWheelStep = 40;
// How far one press of a scroll bar arrow scrolls.
constexpr int kLineStep = 20;
constexpr int kDefaultItemHeight = 24;

// The kinds that take a press themselves. A press on another kind climbs to its parents, and
// ScrollFocusedText treats a focused control of another kind as a text to scroll.
bool IsClickable(const Control& c) {
  switch (c.kind()) {
    case ControlKind::Button:
    case ControlKind::Option:
    case ControlKind::CheckBox:
    case ControlKind::Combo:
    case ControlKind::Edit:
      return true;
    default:
      return false;
  }
}

// Finds the deepest control under the point, with the clip narrowing at each level. Children are
// tried last to first, so the later of two overlapping siblings wins. A combo is not searched: a
// hit on its items counts as the combo.
Control* Hit(Control& c, Point p, const Rect& clip) {
  const Rect area = VisiblePart(c, clip);
  if (!area.Contains(p)) return nullptr;
  if (c.kind() != ControlKind::Combo) {
    const Rect child_clip = ChildClip(c, area);
    const auto& children = c.children();
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
      if (Control* hit = Hit(**it, p, child_clip)) return hit;
    }
  }
  return &c;
}

// tabstop="false": a control the mouse reaches and Tab does not (the dots
// of a slideshow); tabstop="true": a text Tab stops at, to be read and
// scrolled from the keyboard (a licence).
bool IsTabStop(const Control& c) {
  if (!c.IsEnabled()) return false;
  return IsClickable(c) ? c.BoolAttribute("tabstop", true) : c.BoolAttribute("tabstop", false);
}

// The scrolling container whose scroll bar holds the point.
Control* ScrollBarAt(Control& c, Point p) {
  if (!c.IsVisible() || c.rect().empty()) return nullptr;
  // The container is tested before its children, so an outer scroll bar wins over one nested
  // beneath it.
  if (c.scroll_range() > 0 && ScrollBarRect(c).Contains(p)) return &c;
  for (const auto& child : c.children()) {
    if (Control* hit = ScrollBarAt(*child, p)) return hit;
  }
  return nullptr;
}

}  // namespace

cairo_t* WindowHost::MeasureContext() {
  // Measuring text needs a cairo context but no drawing area, so one pixel is enough; the context
  // is made on first use and kept.
  if (!measure_cr_) {
    measure_surface_ = Image::Create(1, 1);
    measure_cr_ = cairo_create(measure_surface_.surface());
  }
  return measure_cr_;
}

Control* WindowHost::ControlAt(Point p) {
  EnsureLayout();
  if (!window_->root()) return nullptr;
  return Hit(*window_->root(), p, {0, 0, size_.width, size_.height});
}

const TextBlock* WindowHost::HitText(const Control& c) {
  EnsureLayout();
  TextOptions o = ControlTextOptions(*window_, c, -1);
  if (!o.markup) return nullptr;
  const std::string text = c.Text();
  o.text = text;
  const Rect area = ControlTextArea(c);
  // One measured text is kept per control and rebuilt when its options or area no longer match, so
  // moving the mouse does not lay out the same text again. A returned block may be replaced by the
  // next call for that control.
  std::unique_ptr<TextBlock>& block = hit_texts_[&c];
  if (!block || !block->Matches(o, area)) block = std::make_unique<TextBlock>(MeasureContext(), *window_, o, area);
  return block.get();
}

int WindowHost::LinkAt(const Control& c, Point p) {
  const TextBlock* block = HitText(c);
  return block ? block->LinkAt(p) : -1;
}

Rect WindowHost::LinkRect(const Control& c, int link) {
  const TextBlock* block = HitText(c);
  return block ? block->LinkRect(link) : Rect{};
}

void WindowHost::UpdateHover(Point p) {
  // The old state is kept so that a mouse move which changes nothing hot causes no redraw.
  PaintState before = state_;
  int drop_hot_before = drop_ ? drop_->hot : -1;
  state_.hot = nullptr;
  state_.link_control = nullptr;
  state_.hot_link = -1;
  state_.thumb_hot = nullptr;
  // While a list is open only its rows can become hot; the controls behind it stay cold.
  if (drop_) {
    drop_->hot = drop_->PositionAt(p);
  } else if (Control* bar = window_->root() ? ScrollBarAt(*window_->root(), p) : nullptr;
             bar && ScrollThumbRect(*bar).Contains(p)) {
    state_.thumb_hot = bar;
  } else {
    // The climb lets a label inside a button make the button hot. It ends at the first clickable
    // control even when that is disabled, so nothing behind a disabled button lights up.
    for (Control* c = ControlAt(p); c; c = c->parent()) {
      // A link inside a text goes first, also inside a button's text.
      const int link = c->IsEnabled() ? LinkAt(*c, p) : -1;
      if (link >= 0) {
        state_.link_control = c;
        state_.hot_link = link;
        break;
      }
      if (IsClickable(*c)) {
        if (c->IsEnabled()) state_.hot = c;
        break;
      }
    }
  }
  if (before.hot != state_.hot || before.link_control != state_.link_control ||
      before.hot_link != state_.hot_link || before.thumb_hot != state_.thumb_hot ||
      (drop_ && drop_->hot != drop_hot_before)) {
    Invalidate();
  }
}

void WindowHost::MouseMove(Point p) {
  if (!input_enabled_) return;
  if (thumb_drag_) {
    const Rect bar = ScrollBarRect(*thumb_drag_);
    const Rect thumb = ScrollThumbRect(*thumb_drag_);
    // With a bar of 200, a thumb of 50 and a range of 600, the thumb can move 150, so dragging it
    // 30 scrolls 30 * 600 / 150 = 120. The floor of 1 prevents a division by zero. Counting from
    // the start of the drag keeps rounding errors from adding up.
    const int movable = std::max(1, bar.height() - thumb.height());
    const int y = thumb_drag_start_scroll_ +
                  (p.y - thumb_drag_start_y_) * thumb_drag_->scroll_range() / movable;
    ScrollBy(*thumb_drag_, y - thumb_drag_->scroll_y());
    return;
  }
  UpdateHover(p);
}

void WindowHost::MouseLeave() {
  // A pressed control or a thumb drag is left alone here, so that MouseUp can still finish it
  // outside the window.
  if (state_.hot || state_.link_control || state_.thumb_hot) {
    state_.hot = nullptr;
    state_.link_control = nullptr;
    state_.hot_link = -1;
    state_.thumb_hot = nullptr;
    Invalidate();
  }
}

void WindowHost::MouseDown(Point p) {
  if (!input_enabled_) return;
  EnsureLayout();
  // An open list takes the press wherever it lands: a row is chosen, and any other place just
  // closes the list. Combo and index are read first because CloseDropList destroys drop_.
  if (drop_) {
    const int pos = drop_->PositionAt(p);
    Control* combo = drop_->combo;
    const int index = pos >= 0 ? drop_->items[static_cast<size_t>(pos)] : -1;
    CloseDropList();
    if (index >= 0) ChooseItem(*combo, index);
    return;
  }
  if (Control* bar = window_->root() ? ScrollBarAt(*window_->root(), p) : nullptr) {
    const Rect thumb = ScrollThumbRect(*bar);
    for (const bool up : {true, false}) {
      if (ScrollButtonRect(*bar, up).Contains(p)) {
        state_.scroll_button_pushed = bar;
        state_.scroll_button_up = up;
        ScrollBy(*bar, up ? -kLineStep : kLineStep);
        Invalidate();
        return;
      }
    }
    if (thumb.Contains(p)) {
      thumb_drag_ = bar;
      thumb_drag_start_y_ = p.y;
      thumb_drag_start_scroll_ = bar->scroll_y();
      state_.thumb_pushed = bar;
      Invalidate();
    } else {
      // A press beside the thumb scrolls by one visible height, towards the pointer.
      const int page = ClientRect(*bar).height();
      ScrollBy(*bar, p.y < thumb.top ? -page : page);
    }
    return;
  }
  Control* target = nullptr;
  int link = -1;
  // The same climb as in UpdateHover, but a disabled clickable control does become the target, so
  // that the press neither reaches its parents nor starts a window drag.
  for (Control* c = ControlAt(p); c; c = c->parent()) {
    link = c->IsEnabled() ? LinkAt(*c, p) : -1;
    if (link >= 0) {
      target = c;
      break;
    }
    if (IsClickable(*c)) {
      target = c;
      break;
    }
  }
  // The press on a link is only remembered; MouseUp sends the message if it is released over the
  // same link. The focus does not move.
  if (target && link >= 0) {
    pressed_link_control_ = target;
    pressed_link_ = link;
    return;
  }
  if (target && target->IsEnabled()) {
    Press(*target);
    return;
  }
  SetFocus(nullptr);
  if (state_.selected_all) {
    state_.selected_all = nullptr;
    Invalidate();
  }
  if (target) return;  // a disabled control takes the click and does nothing
  // The sizing edge is asked first, because it may overlap the caption along the top of the
  // window.
  if (const int edge = SizeEdge(p)) {
    DoBeginResize(edge, p);
  } else if (InCaption(p)) {
    DoBeginMove(p);
  }
}

void WindowHost::MouseUp(Point p) {
  // Input may have been disabled since the press, so the pressed state is cleared without asking
  // input_enabled_; only the resulting action depends on it. Each branch ends one kind of gesture
  // begun in MouseDown.
  if (state_.scroll_button_pushed) {
    state_.scroll_button_pushed = nullptr;
    Invalidate();
    return;
  }
  if (thumb_drag_) {
    thumb_drag_ = nullptr;
    state_.thumb_pushed = nullptr;
    Invalidate();
    return;
  }
  if (pressed_link_control_) {
    Control* c = pressed_link_control_;
    const int link = pressed_link_;
    // Cleared before the message goes out, so that a handler which brings in more mouse input
    // finds no old press.
    pressed_link_control_ = nullptr;
    pressed_link_ = -1;
    if (input_enabled_ && LinkAt(*c, p) == link) window_->SendNotify(*c, "link", link);
    return;
  }
  Control* c = const_cast<Control*>(state_.pushed);
  if (!c) return;
  Release(c->rect().Contains(p));
}

// True means the press is held and Release must follow. Edits and combos act at once, on the
// press, and return false.
bool WindowHost::Press(Control& target) {
  if (target.kind() == ControlKind::Edit) {
    SetFocus(&target);
    return false;
  }
  SetFocus(nullptr);
  if (target.kind() == ControlKind::Combo) {
    OpenDropList(target);
    return false;
  }
  state_.pushed = &target;
  Invalidate();
  return true;
}

void WindowHost::Release(bool inside) {
  Control* c = const_cast<Control*>(state_.pushed);
  // The pushed look ends before Activate runs, since its handler may take long or change the
  // window. Releasing outside the control cancels the click.
  state_.pushed = nullptr;
  Invalidate();
  if (input_enabled_ && inside && c->IsShown()) window_->Activate(*c);
}

// Goes through Press and Release like a real click, so focus and messages come out the same. True
// means the click was taken, also for an edit that only gets the focus.
bool WindowHost::ClickControl(Control& control) {
  if (!input_enabled_ || !IsClickable(control) || !control.IsEnabled() || !control.IsShown()) return false;
  EnsureLayout();
  CloseDropList();
  if (Press(control)) Release(true);
  return true;
}

bool WindowHost::ChooseItem(Control& combo, int index) {
  if (!input_enabled_ || !combo.IsEnabled() || !combo.IsShown()) return false;
  CloseDropList();
  return combo.SelectItem(index);
}

bool WindowHost::TakesFocus(const Control& control) const {
  return IsTabStop(control) && !OnScreenPart(control).empty();
}

Rect WindowHost::OnScreenPart(const Control& control) const {
  if (!control.IsShown()) return {};
  std::vector<const Control*> chain;
  for (const Control* c = &control; c; c = c->parent()) chain.push_back(c);
  // A control whose parents do not lead to this window's root has no place on the screen.
  if (chain.back() != window_->root()) return {};
  Rect clip{0, 0, size_.width, size_.height};
  Rect visible;
  // The walk goes from the root down because each clip depends on the visible part of the parent
  // above it. A control scrolled out of its container therefore comes out empty.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    visible = VisiblePart(**it, clip);
    if (visible.empty()) return {};
    clip = ChildClip(**it, visible);
  }
  return visible;
}

bool WindowHost::FollowLink(Control& control, int link) {
  if (!input_enabled_ || !control.IsEnabled() || !control.IsShown() || link < 0) return false;
  CloseDropList();
  window_->SendNotify(control, "link", link);
  return true;
}

void WindowHost::Wheel(Point p, int notches) {
  if (!input_enabled_ || notches == 0) return;
  EnsureLayout();
  if (drop_) {
    if (drop_->rect.Contains(p)) {
      // With 10 rows and 6 shown, the first row can be at most 4. The hot row is found anew
      // because the rows moved under a resting pointer. Outside the list, the wheel does nothing
      // while it is open.
      const int max_first = std::max(0, static_cast<int>(drop_->items.size()) - drop_->ShownCount());
      drop_->first = std::clamp(drop_->first + notches, 0, max_first);
      drop_->hot = drop_->PositionAt(p);
      Invalidate();
    }
    return;
  }
  if (Control* c = ScrollableAt(p)) ScrollBy(*c, notches * kWheelStep);
}

bool WindowHost::KeyPress(Key key, std::string_view text) {
  // From the first key on, the focus is drawn: the keyboard is in use.
  if (!state_.focus_visible) {
    state_.focus_visible = true;
    Invalidate();
  }
  // Handled before the input check, so an open list can be closed even while input is disabled;
  // ClickControl makes that check itself.
  if (key == Key::Escape) {
    if (drop_) {
      CloseDropList();
    } else if (escape_control_) {
      ClickControl(*escape_control_);
    }
    return true;  // swallowed: never closes a window by itself
  }
  if (!input_enabled_) return false;
  if (drop_ && (key == Key::Enter || key == Key::Space)) {
    Control* combo = drop_->combo;
    const int hot = drop_->hot;
    // Without a hot row, the key closes the list and chooses nothing.
    const int index = hot >= 0 && hot < static_cast<int>(drop_->items.size()) ? drop_->items[static_cast<size_t>(hot)]
                                                                              : -1;
    CloseDropList();
    if (index >= 0) ChooseItem(*combo, index);
    return true;
  }
  // Has to come before StepItem, whose result is returned for Up and Down whatever it is; a
  // focused text would otherwise never scroll with the arrows.
  if (ScrollFocusedText(key)) return true;
  if (key == Key::Up || key == Key::Down) return StepItem(key == Key::Down);
  if (key == Key::Tab || key == Key::BackTab) {
    CloseDropList();
    MoveFocus(key == Key::Tab);
    return true;
  }
  Control* focused = const_cast<Control*>(state_.focus);
  if (!focused) return false;
  if (focused->kind() != ControlKind::Edit) {
    if (key != Key::Space && key != Key::Enter) return false;
    if (state_.focus_link >= 0) return FollowLink(*focused, state_.focus_link);
    if (!TakesFocus(*focused) || !IsClickable(*focused)) return false;
    if (focused->kind() == ControlKind::Combo) {
      OpenDropList(*focused);
    } else {
      window_->Activate(*focused);
    }
    return true;
  }
  Control* edit = focused;
  if (edit->BoolAttribute("readonly", false)) return false;
  std::string value = edit->Text();
  if (key == Key::Backspace) {
    if (value.empty()) return true;
    // Steps back over UTF-8 continuation bytes to remove a whole character: for the bytes C3 A9
    // the cut moves from A9 to C3 and both go.
    size_t cut = value.size() - 1;
    while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) --cut;
    value.erase(cut);
  } else if (key == Key::Space) {
    value.append(" ");
  } else if (key == Key::Other && !text.empty()) {
    value.append(text);
  } else {
    return false;
  }
  edit->SetText(std::move(value));
  // Sent after the text is stored, so a handler reads the new value.
  window_->SendNotify(*edit, "textchanged");
  return true;
}

bool WindowHost::StepItem(bool down) {
  if (drop_) {
    const int count = static_cast<int>(drop_->items.size());
    if (count == 0) return true;
    int hot = drop_->hot;
    // With no row hot, the step starts from the selected item. Rows holding items 0, 2 and 3 with
    // item 2 selected give hot 1, and Down moves to row 2. If the selection is not among the rows,
    // row 0 becomes hot.
    if (hot < 0) {
      // From the selected item.
      const int selected = drop_->combo->CurrentSelection();
      for (int i = 0; i < count; ++i) {
        if (drop_->items[static_cast<size_t>(i)] == selected) hot = i;
      }
    }
    hot = std::clamp(hot < 0 ? 0 : hot + (down ? 1 : -1), 0, count - 1);
    drop_->hot = hot;
    // Scrolls just far enough to show the hot row: with 6 rows shown from 0, moving to row 6 makes
    // first 1.
    const int shown = std::max(1, drop_->ShownCount());
    if (hot < drop_->first) drop_->first = hot;
    if (hot >= drop_->first + shown) drop_->first = hot - shown + 1;
    Invalidate();
    return true;
  }
  Control* combo = const_cast<Control*>(state_.focus);
  if (!combo || combo->kind() != ControlKind::Combo || !TakesFocus(*combo)) return false;
  const int selected = combo->CurrentSelection();
  const int count = combo->ItemCount();
  // On a closed combo the arrows choose at once, passing over hidden items and stopping at either
  // end. The key counts as used even when nothing further can be chosen.
  for (int i = selected + (down ? 1 : -1); i >= 0 && i < count; i += down ? 1 : -1) {
    if (combo->ItemAt(i)->IsVisible()) {
      ChooseItem(*combo, i);
      break;
    }
  }
  return true;
}

bool WindowHost::ContextMenu(Point p) {
  if (!input_enabled_) return false;
  CloseDropList();
  // The nearest control marked menu="true" gets the menu, so a marked container also serves its
  // unmarked children.
  for (Control* c = ControlAt(p); c; c = c->parent()) {
    if (c->BoolAttribute("menu", false)) {
      DoContextMenu(*c, p);
      return true;
    }
  }
  return false;
}

void WindowHost::CopyText(const Control& control) {
  const std::string text = control.Text();
  // For marked-up text the clipboard gets the parsed text, not the source with its tags.
  const bool markup = control.BoolAttribute("showhtml", false) || control.kind() == ControlKind::RichEdit;
  DoSetClipboard(markup ? ParseMarkup(text).text : text);
}

void WindowHost::SelectAllText(const Control& control) {
  state_.selected_all = &control;
  Invalidate();
}

// The focus stops, in document order, with the clip their parent gives
// them: only what is inside the window's visible area; the links of a text
// after the text itself.
void WindowHost::CollectFocusable(Control& c, const Rect& clip, std::vector<FocusStop>& out) {
  const Rect visible = VisiblePart(c, clip);
  if (visible.empty()) return;
  if (IsTabStop(c)) out.push_back({&c, -1});
  if (c.IsEnabled() && HasLinks(c)) {
    // The count runs until LinkRect has no area for a number. A link scrolled out of view is left
    // out but does not end the loop, as later ones may be visible.
    for (int link = 0;; ++link) {
      const Rect r = LinkRect(c, link);
      if (r.empty()) break;
      if (!r.Intersect(visible).empty()) out.push_back({&c, link});
    }
  }
  if (c.kind() == ControlKind::Combo) return;
  const Rect child_clip = ChildClip(c, visible);
  // Of a tab layout only the selected page is entered, so Tab cannot reach controls on the others.
  const Control* page = c.kind() == ControlKind::TabLayout ? c.ItemAt(c.CurrentSelection()) : nullptr;
  for (const auto& child : c.children()) {
    if (c.kind() == ControlKind::TabLayout && child.get() != page) continue;
    CollectFocusable(*child, child_clip, out);
  }
}

Control* WindowHost::MoveFocus(bool forward) {
  EnsureLayout();
  std::vector<FocusStop> order;
  if (window_->root()) CollectFocusable(*window_->root(), {0, 0, size_.width, size_.height}, order);
  if (order.empty()) {
    SetFocus(nullptr);
    return nullptr;
  }
  // Both control and link are compared, since a text and its links are separate stops; link -1 is
  // the text itself.
  const auto at = std::find_if(order.begin(), order.end(), [&](const FocusStop& s) {
    return s.control == state_.focus && s.link == state_.focus_link;
  });
  size_t next = 0;
  if (at == order.end()) {
    next = forward ? 0 : order.size() - 1;
  } else {
    const size_t i = static_cast<size_t>(at - order.begin());
    // Wraps at both ends: with 3 stops, going back from 0 gives (0 + 3 - 1) % 3 = 2. Adding the
    // size first keeps the unsigned value from running below zero.
    next = forward ? (i + 1) % order.size() : (i + order.size() - 1) % order.size();
  }
  if (order[next].link >= 0) {
    SetFocusLink(*order[next].control, order[next].link);
  } else {
    SetFocus(order[next].control);
  }
  return order[next].control;
}

void WindowHost::SetFocusLink(Control& control, int link) {
  if (state_.focus == &control && state_.focus_link == link) return;
  // Straight to the link: the text itself never holds the focus meanwhile.
  const bool was_edit = state_.focus && state_.focus->kind() == ControlKind::Edit;
  Control* before = const_cast<Control*>(state_.focus);
  state_.focus = &control;
  state_.focus_link = link;
  Invalidate();
  // The new state is complete before the hooks run, so a host that reads the focus there finds the
  // link.
  FocusMoved(before, &control);
  if (was_edit) FocusLeftEdits();
}

bool WindowHost::ScrollFocusedText(Key key) {
  Control* text = const_cast<Control*>(state_.focus);
  if (!text || IsClickable(*text) || state_.focus_link >= 0) return false;
  Control* container = text->parent();
  while (container && container->scroll_range() <= 0) container = container->parent();
  // With nothing to scroll, the arrow and page keys are still swallowed, while Home and End are
  // passed on.
  if (!container) return key == Key::Up || key == Key::Down || key == Key::PageUp || key == Key::PageDown;
  // A page keeps one line step in view for the reader: a height of 200 scrolls by 180. In a very
  // low container it is still at least one step.
  const int page = std::max(kLineStep, ClientRect(*container).height() - kLineStep);
  switch (key) {
    case Key::Up: ScrollBy(*container, -kLineStep); break;
    case Key::Down: ScrollBy(*container, kLineStep); break;
    case Key::PageUp: ScrollBy(*container, -page); break;
    case Key::PageDown: ScrollBy(*container, page); break;
    case Key::Home: ScrollBy(*container, -container->scroll_y()); break;
    case Key::End: ScrollBy(*container, container->scroll_range() - container->scroll_y()); break;
    default: return false;
  }
  return true;
}

void WindowHost::FocusDefaultControl() {
  // A focus that can still be used is kept; the default control steps in only when there is none.
  if (state_.focus && TakesFocus(*state_.focus)) return;
  if (default_control_ && TakesFocus(*default_control_)) SetFocus(default_control_);
}

void WindowHost::SetFocus(Control* control) {
  const int link_before = state_.focus_link;
  state_.focus_link = -1;
  if (state_.focus == control) {
    // From a link of the text to the text itself.
    if (link_before >= 0) {
      Invalidate();
      FocusMoved(control, control);
    }
    return;
  }
  const bool was_edit = state_.focus && state_.focus->kind() == ControlKind::Edit;
  Control* before = const_cast<Control*>(state_.focus);
  state_.focus = control;
  Invalidate();
  FocusMoved(before, control);
  // Moving from one edit to another calls EditFocused alone; FocusLeftEdits is for a focus that
  // leaves the edits altogether.
  if (control && control->kind() == ControlKind::Edit) {
    EditFocused(*control);
  } else if (was_edit) {
    FocusLeftEdits();
  }
}

Control* WindowHost::ScrollableAt(Point p) {
  for (Control* c = ControlAt(p); c; c = c->parent()) {
    if (c->scroll_range() > 0) return c;
  }
  return nullptr;
}

void WindowHost::ScrollBy(Control& container, int dy) {
  const int y = std::clamp(container.scroll_y() + dy, 0, container.scroll_range());
  // At either end nothing moves, which spares a new layout and a redraw.
  if (y == container.scroll_y()) return;
  container.SetScrollY(y);
  // The children's rectangles depend on the scroll position, so the container is laid out again in
  // its own rectangle before the host's AfterLayout hook runs.
  LayoutControl(container, container.rect());
  AfterLayout();
  Invalidate();
}

void WindowHost::OpenDropList(Control& combo) {
  DropList d;
  d.combo = &combo;
  for (int i = 0; i < combo.ItemCount(); ++i) {
    if (combo.ItemAt(i)->IsVisible()) d.items.push_back(i);
  }
  if (d.items.empty()) return;
  d.item_height = std::max(8, combo.IntAttribute("itemheight", kDefaultItemHeight));
  const Size box = ParseSize(combo.AttributeOr("dropboxsize", "0,150"));
  const Rect& r = combo.rect();
  const int width = box.width > 0 ? box.width : r.width();
  int height = std::min(box.height > 0 ? box.height : 150, static_cast<int>(d.items.size()) * d.item_height);
  const int below = size_.height - r.bottom;
  const int above = r.top;
  int top = r.bottom;
  // Opens upwards only if the list does not fit below and there is more room above. Ten rows of 24
  // are capped at 150; with 100 below and 300 above, the height becomes 150 - 150 % 24 = 144, six
  // whole rows ending at the combo's top.
  if (height > below && above > below) {
    height = std::min(height, above);
    height -= height % d.item_height;
    top = r.top - height;
  } else {
    height = std::min(height, below);
    height -= height % d.item_height;
  }
  if (height < d.item_height) height = d.item_height;  // at least one row
  d.rect = {r.left, top, r.left + width, top + height};
  const int selected = combo.CurrentSelection();
  for (size_t i = 0; i < d.items.size(); ++i) {
    if (d.items[i] == selected) {
      // Puts the selected row first as far as the end of the list allows: row 8 of 10 with 6 shown
      // gives first 4.
      d.first = std::clamp(static_cast<int>(i), 0,
                           std::max(0, static_cast<int>(d.items.size()) - d.ShownCount()));
    }
  }
  drop_ = std::move(d);
  // Points into drop_, so it is set after the move and cleared again in CloseDropList.
  state_.drop = &*drop_;
  DropListChanged();
  window_->SendNotify(combo, "dropdown");
  Invalidate();
}

void WindowHost::CloseDropList() {
  if (!drop_) return;
  drop_.reset();
  state_.drop = nullptr;
  DropListChanged();
  Invalidate();
}

bool WindowHost::InCaption(Point p) const {
  const auto text = window_->AttributeOr("caption", "");
  if (text.empty()) return false;
  const Rect c = ParseRect(text);
  // Left, top and right are insets from the window's sides, but bottom is measured from the top:
  // "0,0,0,30" is a strip 30 high across the whole width.
  return p.x >= c.left && p.x < size_.width - c.right && p.y >= c.top && p.y < c.bottom;
}

int WindowHost::SizeEdge(Point p) const {
  const auto text = window_->AttributeOr("sizebox", "");
  if (text.empty()) return 0;
  const Rect b = ParseRect(text);
  // The bits add up at corners: with "4,4,4,4" in a window of 400x300, the point (398, 2) gives 4
  // + 2 = 6, top right. 0 means no edge.
  int edge = 0;
  if (p.x < b.left) edge |= 1;
  if (p.y < b.top) edge |= 2;
  if (p.x >= size_.width - b.right) edge |= 4;
  if (p.y >= size_.height - b.bottom) edge |= 8;
  return edge;
}

}  // namespace toolkit
