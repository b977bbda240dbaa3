#include "toolkit/window_host.h"

#include <cairo.h>
#include <glib.h>

#include "platform/text.h"
#include "toolkit/layout_engine.h"
#include "toolkit/text_layout.h"
#include "toolkit/ui_loop.h"

namespace toolkit {
namespace {

constexpr int kWheelStep = 40;
constexpr int kDefaultItemHeight = 24;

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

Control* Hit(Control& c, Point p, const Rect& clip) {
  if (!c.IsVisible() || c.rect().empty()) return nullptr;
  const Rect area = c.BoolAttribute("float", false) ? c.rect() : clip.Intersect(c.rect());
  if (!area.Contains(p)) return nullptr;
  if (c.kind() != ControlKind::Combo) {
    Rect child_clip = area;
    if (c.scroll_range() > 0) child_clip = child_clip.Intersect(ClientRect(c));
    const auto& children = c.children();
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
      if (Control* hit = Hit(**it, p, child_clip)) return hit;
    }
  }
  return &c;
}

// The scrolling container whose scroll bar holds the point.
Control* ScrollBarAt(Control& c, Point p) {
  if (!c.IsVisible() || c.rect().empty()) return nullptr;
  if (c.scroll_range() > 0 && ScrollBarRect(c).Contains(p)) return &c;
  for (const auto& child : c.children()) {
    if (Control* hit = ScrollBarAt(*child, p)) return hit;
  }
  return nullptr;
}

}  // namespace

struct WindowHost::TimerEntry {
  WindowHost* host = nullptr;
  int id = 0;
  GSource* source = nullptr;
  ~TimerEntry() {
    if (source) {
      g_source_destroy(source);
      g_source_unref(source);
    }
  }
};

void MessageTarget::Post(uint32_t msg, int64_t wparam, int64_t lparam) const {
  if (!token_) return;
  PostToUiThread([token = token_, msg, wparam, lparam] {
    if (token->host) token->host->DeliverMessage(msg, wparam, lparam);
  });
}

WindowHost::WindowHost(std::unique_ptr<Window> window)
    : window_(std::move(window)), painter_(*window_), token_(std::make_shared<MessageTarget::Token>()) {
  BindUiThread();
  CheckUiThread("creating a window");
  token_->host = this;
  const Size declared = ParseSize(window_->AttributeOr("size", "0,0"));
  size_ = {declared.width > 0 ? declared.width : 400, declared.height > 0 ? declared.height : 300};
  window_->SetChangeHandler([this](Control& c, ControlChange change) { OnChange(c, change); });
  window_->SetLayoutHook([this] { EnsureLayout(); });
}

WindowHost::~WindowHost() {
  token_->host = nullptr;
  timers_.clear();
  window_->SetChangeHandler(nullptr);
  window_->SetLayoutHook(nullptr);
  for (NestedLoop* loop : modal_loops_) loop->Quit();
  if (measure_cr_) cairo_destroy(measure_cr_);
}

bool WindowHost::SetIcon(std::span<const uint8_t> png) {
  return !Image::Decode(std::string_view(reinterpret_cast<const char*>(png.data()), png.size())).empty();
}

void WindowHost::Resize(int width, int height) {
  width = std::max(1, width);
  height = std::max(1, height);
  if (size_ == Size{width, height}) return;
  size_ = {width, height};
  needs_layout_ = true;
  CloseDropList();
  DoResize(size_);
  Invalidate();
}

void WindowHost::SizeChangedByDisplay(Size s) {
  if (s.width <= 0 || s.height <= 0 || s == size_) return;
  size_ = s;
  needs_layout_ = true;
  CloseDropList();
  Invalidate();
}

void WindowHost::Move(int x, int y) {
  position_ = {x, y};
  DoMove(position_);
}

void WindowHost::CentreOn(const WindowHost* owner) {
  Rect area;
  if (owner && owner->visible() && !owner->minimised()) {
    area = {owner->position().x, owner->position().y, owner->position().x + owner->size().width,
            owner->position().y + owner->size().height};
  } else {
    const Size screen = ScreenSize();
    area = {0, 0, screen.width, screen.height};
  }
  Move(area.left + (area.width() - size_.width) / 2, area.top + (area.height() - size_.height) / 2);
}

void WindowHost::Show(bool focus) {
  EnsureLayout();
  visible_ = true;
  minimised_ = false;
  closed_ = false;
  if (focus) focused_ = true;
  DoShow(focus);
}

void WindowHost::Hide() {
  visible_ = false;
  focused_ = false;
  CloseDropList();
  DoHide();
}

void WindowHost::Minimise() {
  minimised_ = true;
  focused_ = false;
  CloseDropList();
  DoMinimise();
}

void WindowHost::Restore() {
  minimised_ = false;
  DoRestore();
}

void WindowHost::Close(int result) {
  closed_ = true;
  result_ = result;
  Hide();
  if (!modal_loops_.empty()) modal_loops_.back()->Quit();
  if (on_close_) on_close_(result);
}

int WindowHost::RunModal(WindowHost* owner) {
  // Shown for a worker: the UI thread runs the loop while the worker waits.
  if (!OnUiThread()) {
    return static_cast<int>(RunOnUiThread([this, owner]() -> int64_t { return RunModal(owner); }));
  }
  if (QuitRequested()) return 0;
  if (owner) owner->BlockInput();
  closed_ = false;
  result_ = 0;
  DoModal(owner, true);
  Show(true);
  NestedLoop loop;
  modal_loops_.push_back(&loop);
  if (!closed_) loop.Run();
  modal_loops_.pop_back();
  if (!closed_) Hide();  // the program is quitting
  DoModal(owner, false);
  if (owner) {
    owner->UnblockInput();
    if (owner->input_enabled() && owner->visible() && !owner->minimised()) owner->Show(true);
  }
  return result_;
}

void WindowHost::BlockInput() {
  if (input_blocks_++ == 0) SetInputEnabled(false);
}

void WindowHost::UnblockInput() {
  if (input_blocks_ == 0) return;
  if (--input_blocks_ == 0) SetInputEnabled(true);
}

void WindowHost::SetInputEnabled(bool enabled) {
  if (input_enabled_ == enabled) return;
  input_enabled_ = enabled;
  if (!enabled) {
    state_.hot = state_.pushed = nullptr;
    state_.link_control = nullptr;
    state_.hot_link = -1;
    thumb_drag_ = nullptr;
    CloseDropList();
    Invalidate();
  }
  DoInputEnabled(enabled);
}

void WindowHost::PostMessage(uint32_t msg, int64_t wparam, int64_t lparam) const {
  target().Post(msg, wparam, lparam);
}

int64_t WindowHost::SendMessage(uint32_t msg, int64_t wparam, int64_t lparam) {
  if (OnUiThread()) {
    return on_message_ ? on_message_(msg, wparam, lparam) : 0;
  }
  return RunOnUiThread([token = token_, msg, wparam, lparam]() -> int64_t {
    if (!token->host || !token->host->on_message_) return 0;
    return token->host->on_message_(msg, wparam, lparam);
  });
}

void WindowHost::DeliverMessage(uint32_t msg, int64_t wparam, int64_t lparam) {
  if (on_message_) on_message_(msg, wparam, lparam);
}

int WindowHost::TimerFired(void* data) {
  auto* entry = static_cast<TimerEntry*>(data);
  WindowHost* host = entry->host;
  const int id = entry->id;
  // The handler may kill or reset this timer: `entry` is not used after it.
  if (host->on_timer_) host->on_timer_(id);
  return G_SOURCE_CONTINUE;
}

void WindowHost::SetTimer(int id, int period_ms) {
  auto entry = std::make_unique<TimerEntry>();
  entry->host = this;
  entry->id = id;
  entry->source = g_timeout_source_new(static_cast<guint>(std::max(1, period_ms)));
  g_source_set_callback(entry->source, reinterpret_cast<GSourceFunc>(&WindowHost::TimerFired), entry.get(),
                        nullptr);
  g_source_attach(entry->source, UiContext());
  timers_[id] = std::move(entry);  // a timer of that id stops here
}

void WindowHost::KillTimer(int id) { timers_.erase(id); }

void WindowHost::Invalidate() {
  dirty_ = true;
  DoInvalidate();
}

void WindowHost::EnsureLayout() {
  if (!needs_layout_) return;
  needs_layout_ = false;
  LayoutWindow(*window_, size_);
  AfterLayout();
}

void WindowHost::OnChange(Control& c, ControlChange change) {
  if (change == ControlChange::Layout) needs_layout_ = true;
  if (!c.IsVisible() || !c.IsEnabled()) {
    if (state_.hot == &c) state_.hot = nullptr;
    if (state_.pushed == &c) state_.pushed = nullptr;
    if (state_.focus == &c) state_.focus = nullptr;
    if (drop_ && drop_->combo == &c) CloseDropList();
  }
  Invalidate();
  ControlChanged(c);
}

const Image& WindowHost::Render() {
  EnsureLayout();
  if (back_.width() != size_.width || back_.height() != size_.height) {
    back_ = Image::Create(size_.width, size_.height);
    dirty_ = true;
  }
  if (dirty_ && !back_.empty()) {
    cairo_t* cr = cairo_create(back_.surface());
    painter_.PaintWindow(cr, size_, state_);
    cairo_destroy(cr);
    cairo_surface_flush(back_.surface());
    ++paint_count_;
    dirty_ = false;
  }
  return back_;
}

void WindowHost::RenderTo(cairo_t* cr) {
  EnsureLayout();
  painter_.PaintWindow(cr, size_, state_);
}

void WindowHost::DrawImageNow(const Image& image, const Rect& source, const Rect& dest) {
  Render();
  if (back_.empty() || image.empty()) return;
  cairo_t* cr = cairo_create(back_.surface());
  DrawImage(cr, image, source.empty() ? std::optional<Rect>() : source, {}, dest);
  cairo_destroy(cr);
  cairo_surface_flush(back_.surface());
  DoPresentNow(dest.Intersect({0, 0, size_.width, size_.height}));
}

void WindowHost::PaintControlsNow(const std::vector<Control*>& controls) {
  Render();
  if (back_.empty()) return;
  cairo_t* cr = cairo_create(back_.surface());
  Rect area;
  for (const Control* c : controls) {
    if (!c || c->rect().empty() || !c->IsShown()) continue;
    const Rect& r = c->rect();
    cairo_save(cr);
    cairo_rectangle(cr, r.left, r.top, r.width(), r.height());
    cairo_clip(cr);
    painter_.PaintControl(cr, *c, state_);
    cairo_restore(cr);
    area = area.empty() ? r
                        : Rect{std::min(area.left, r.left), std::min(area.top, r.top),
                               std::max(area.right, r.right), std::max(area.bottom, r.bottom)};
  }
  cairo_destroy(cr);
  cairo_surface_flush(back_.surface());
  if (!area.empty()) DoPresentNow(area.Intersect({0, 0, size_.width, size_.height}));
}

cairo_t* WindowHost::MeasureContext() {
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
  PaintState before = state_;
  int drop_hot_before = drop_ ? drop_->hot : -1;
  state_.hot = nullptr;
  state_.link_control = nullptr;
  state_.hot_link = -1;
  state_.thumb_hot = nullptr;
  if (drop_) {
    drop_->hot = drop_->PositionAt(p);
  } else if (Control* bar = window_->root() ? ScrollBarAt(*window_->root(), p) : nullptr;
             bar && ScrollThumbRect(*bar).Contains(p)) {
    state_.thumb_hot = bar;
  } else {
    for (Control* c = ControlAt(p); c; c = c->parent()) {
      if (IsClickable(*c)) {
        if (c->IsEnabled()) state_.hot = c;
        break;
      }
      const int link = LinkAt(*c, p);
      if (link >= 0) {
        state_.link_control = c;
        state_.hot_link = link;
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
    const int movable = std::max(1, bar.height() - thumb.height());
    const int y = thumb_drag_start_scroll_ +
                  (p.y - thumb_drag_start_y_) * thumb_drag_->scroll_range() / movable;
    ScrollBy(*thumb_drag_, y - thumb_drag_->scroll_y());
    return;
  }
  UpdateHover(p);
}

void WindowHost::MouseLeave() {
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
  if (drop_) {
    const int pos = drop_->PositionAt(p);
    Control* combo = drop_->combo;
    const int index = pos >= 0 ? drop_->items[static_cast<size_t>(pos)] : -1;
    CloseDropList();
    if (index >= 0) combo->SelectItem(index);
    return;
  }
  if (Control* bar = window_->root() ? ScrollBarAt(*window_->root(), p) : nullptr) {
    const Rect thumb = ScrollThumbRect(*bar);
    if (thumb.Contains(p)) {
      thumb_drag_ = bar;
      thumb_drag_start_y_ = p.y;
      thumb_drag_start_scroll_ = bar->scroll_y();
      state_.thumb_pushed = bar;
      Invalidate();
    } else {
      const int page = ClientRect(*bar).height();
      ScrollBy(*bar, p.y < thumb.top ? -page : page);
    }
    return;
  }
  Control* target = nullptr;
  int link = -1;
  for (Control* c = ControlAt(p); c; c = c->parent()) {
    if (IsClickable(*c)) {
      target = c;
      break;
    }
    link = LinkAt(*c, p);
    if (link >= 0) {
      target = c;
      break;
    }
  }
  if (target && link >= 0) {
    pressed_link_control_ = target;
    pressed_link_ = link;
    return;
  }
  if (target && target->IsEnabled()) {
    if (target->kind() == ControlKind::Edit) {
      state_.focus = target;
      Invalidate();
      EditFocused(*target);
      return;
    }
    state_.focus = nullptr;
    if (target->kind() == ControlKind::Combo) {
      OpenDropList(*target);
      return;
    }
    state_.pushed = target;
    Invalidate();
    return;
  }
  if (state_.focus) {
    state_.focus = nullptr;
    Invalidate();
  }
  if (target) return;  // a disabled control takes the click and does nothing
  if (const int edge = SizeEdge(p)) {
    DoBeginResize(edge, p);
  } else if (InCaption(p)) {
    DoBeginMove(p);
  }
}

void WindowHost::MouseUp(Point p) {
  if (thumb_drag_) {
    thumb_drag_ = nullptr;
    state_.thumb_pushed = nullptr;
    Invalidate();
    return;
  }
  if (pressed_link_control_) {
    Control* c = pressed_link_control_;
    const int link = pressed_link_;
    pressed_link_control_ = nullptr;
    pressed_link_ = -1;
    if (input_enabled_ && LinkAt(*c, p) == link) window_->SendNotify(*c, "link", link);
    return;
  }
  Control* c = const_cast<Control*>(state_.pushed);
  if (!c) return;
  state_.pushed = nullptr;
  Invalidate();
  if (input_enabled_ && c->rect().Contains(p) && c->IsShown()) window_->Activate(*c);
}

void WindowHost::Wheel(Point p, int notches) {
  if (!input_enabled_ || notches == 0) return;
  EnsureLayout();
  if (drop_) {
    if (drop_->rect.Contains(p)) {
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
  if (key == Key::Escape) {
    CloseDropList();
    return true;  // swallowed: never closes a window
  }
  if (key == Key::Enter) return false;
  if (!input_enabled_) return false;
  Control* edit = const_cast<Control*>(state_.focus);
  if (!edit || edit->kind() != ControlKind::Edit || edit->BoolAttribute("readonly", false)) return false;
  std::string value = edit->Text();
  if (key == Key::Backspace) {
    if (value.empty()) return true;
    size_t cut = value.size() - 1;
    while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) --cut;
    value.erase(cut);
  } else if (key == Key::Other && !text.empty()) {
    value.append(text);
  } else {
    return false;
  }
  edit->SetText(std::move(value));
  window_->SendNotify(*edit, "textchanged");
  return true;
}

Control* WindowHost::ScrollableAt(Point p) {
  for (Control* c = ControlAt(p); c; c = c->parent()) {
    if (c->scroll_range() > 0) return c;
  }
  return nullptr;
}

void WindowHost::ScrollBy(Control& container, int dy) {
  const int y = std::clamp(container.scroll_y() + dy, 0, container.scroll_range());
  if (y == container.scroll_y()) return;
  container.SetScrollY(y);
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
      d.first = std::clamp(static_cast<int>(i), 0,
                           std::max(0, static_cast<int>(d.items.size()) - d.ShownCount()));
    }
  }
  drop_ = std::move(d);
  state_.drop = &*drop_;
  window_->SendNotify(combo, "dropdown");
  Invalidate();
}

void WindowHost::CloseDropList() {
  if (!drop_) return;
  drop_.reset();
  state_.drop = nullptr;
  Invalidate();
}

bool WindowHost::InCaption(Point p) const {
  const auto text = window_->AttributeOr("caption", "");
  if (text.empty()) return false;
  const Rect c = ParseRect(text);
  return p.x >= c.left && p.x < size_.width - c.right && p.y >= c.top && p.y < c.bottom;
}

int WindowHost::SizeEdge(Point p) const {
  const auto text = window_->AttributeOr("sizebox", "");
  if (text.empty()) return 0;
  const Rect b = ParseRect(text);
  int edge = 0;
  if (p.x < b.left) edge |= 1;
  if (p.y < b.top) edge |= 2;
  if (p.x >= size_.width - b.right) edge |= 4;
  if (p.y >= size_.height - b.bottom) edge |= 8;
  return edge;
}

}  // namespace toolkit
