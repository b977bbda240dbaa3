// A shown window's state: geometry, showing and closing, modal loops,
// window messages and timers, and rendering into the back buffer. Its input
// routing is in input_router.cpp.
#include "toolkit/window_host.h"

#include <cairo.h>
#include <glib.h>

#include "toolkit/layout_engine.h"
#include "toolkit/text_layout.h"
#include "toolkit/ui_loop.h"

namespace toolkit {

// Owns one GLib source: erasing or replacing the entry in timers_ destroys the source, which stops
// the ticks.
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

// The work holds the shared token, not the host, and looks at token->host only when it runs. A
// message still queued when the host is destroyed is therefore dropped.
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
  // Each dimension falls back on its own: a declared size of 0,250 gives 400 by 250.
  size_ = {declared.width > 0 ? declared.width : 400, declared.height > 0 ? declared.height : 300};
  window_->SetChangeHandler([this](Control& c, ControlChange change) { OnChange(c, change); });
  window_->SetLayoutHook([this] { EnsureLayout(); });
}

WindowHost::~WindowHost() {
  // Cleared first, so messages still queued find no host.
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

// Takes over a size the display has already applied, so unlike Resize it does not call DoResize.
// Empty or unchanged sizes are ignored.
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
  // An owner at x 100 and 800 wide puts a 400 wide window at 100 + (800 - 400) / 2 = 300. A window
  // larger than the area sticks out on both sides.
  Move(area.left + (area.width() - size_.width) / 2, area.top + (area.height() - size_.height) / 2);
}

void WindowHost::Show(bool focus) {
  EnsureLayout();
  visible_ = true;
  minimised_ = false;
  closed_ = false;
  if (focus) {
    focused_ = true;
    FocusDefaultControl();
  }
  DoShow(focus);
}

void WindowHost::Hide() {
  visible_ = false;
  focused_ = false;
  CloseDropList();
  DoHide();
}

// visible_ stays true here, which is why CentreOn and RunModal test minimised() as well.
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

// The result is stored before the loop is told to quit, because RunModal returns it once the loop
// ends. Only this window's innermost modal loop is ended; on_close_ runs for windows that are not
// modal too.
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
  // The owner is blocked before the window shows and unblocked after it is hidden. It is shown
  // again with focus only if no other block remains and it is visible and not minimised.
  if (owner) owner->BlockInput();
  closed_ = false;
  result_ = 0;
  DoModal(owner, true);
  Show(true);
  NestedLoop loop;
  modal_loops_.push_back(&loop);
  // A Close during Show comes before this loop is registered and cannot quit it, so closed_ is
  // tested before running.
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

// Blocks are counted: with two modal windows on one owner the count goes 1, 2, 1, 0, and input
// returns only at 0.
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
    // Hover, press and drag state would otherwise outlive the input that has to end it. Focus is
    // kept.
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
  // The token is checked on the UI thread, so a host destroyed while the call waited gives 0.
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
  // A period of zero or less becomes 1 ms.
  entry->source = g_timeout_source_new(static_cast<guint>(std::max(1, period_ms)));
  g_source_set_callback(entry->source, reinterpret_cast<GSourceFunc>(&WindowHost::TimerFired), entry.get(),
                        nullptr);
  g_source_attach(entry->source, UiContext());
  timers_[id] = std::move(entry);  // a timer of that id stops here
}

void WindowHost::KillTimer(int id) { timers_.erase(id); }

// Layout is untouched, since it is in window units; Render sees that the back buffer no longer
// fits and makes a new one.
void WindowHost::SetScale(int scale) {
  scale = std::clamp(scale, 1, 8);
  if (scale == scale_) return;
  scale_ = scale;
  Invalidate();
}

void WindowHost::Invalidate() {
  dirty_ = true;
  DoInvalidate();
}

void WindowHost::EnsureLayout() {
  if (!needs_layout_) return;
  // Cleared before the layout runs, so a call coming back through the window's layout hook returns
  // at once instead of recursing.
  needs_layout_ = false;
  LayoutWindow(*window_, size_);
  AfterLayout();
}

void WindowHost::OnChange(Control& c, ControlChange change) {
  if (change == ControlChange::Layout) needs_layout_ = true;
  // A hidden or disabled control must not stay hovered, pressed, focused or selected, nor keep its
  // drop list open.
  if (!c.IsVisible() || !c.IsEnabled()) {
    if (state_.hot == &c) state_.hot = nullptr;
    if (state_.pushed == &c) state_.pushed = nullptr;
    if (state_.focus == &c) {
      state_.focus = nullptr;
      state_.focus_link = -1;
    }
    if (state_.selected_all == &c) state_.selected_all = nullptr;
    if (drop_ && drop_->combo == &c) CloseDropList();
  }
  Invalidate();
  ControlChanged(c);
}

// Repaints only when dirty or when the buffer's size changed; otherwise the last picture is
// returned. A 400 by 300 window at scale 2 has an 800 by 600 buffer.
const Image& WindowHost::Render() {
  EnsureLayout();
  if (back_.width() != size_.width * scale_ || back_.height() != size_.height * scale_) {
    // Drawn in window units onto device pixels: crisp at any whole scale.
    back_ = Image::Create(size_.width * scale_, size_.height * scale_);
    if (!back_.empty()) cairo_surface_set_device_scale(back_.surface(), scale_, scale_);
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

// Render comes first so the image lands on an up-to-date picture. dirty_ is not set, so the image
// lasts only until the next repaint.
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
    // Grows to the box around all painted controls: (10,10,50,30) and (40,20,90,60) give
    // (10,10,90,60). One present call then covers them, cut to the window.
    area = area.empty() ? r
                        : Rect{std::min(area.left, r.left), std::min(area.top, r.top),
                               std::max(area.right, r.right), std::max(area.bottom, r.bottom)};
  }
  cairo_destroy(cr);
  cairo_surface_flush(back_.surface());
  if (!area.empty()) DoPresentNow(area.Intersect({0, 0, size_.width, size_.height}));
}

}  // namespace toolkit
