// A shown window of the toolkit, independent of what displays it: keeps the
// window model laid out and drawn into an ARGB back buffer, turns mouse and
// keyboard input into hover, press, click, link, combo, edit and scroll
// behaviour, delivers window messages and timers on the UI thread, and runs
// modal loops. GtkHost shows it on a display, HeadlessHost renders it to an
// image and takes synthetic input.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/geometry.h"
#include "toolkit/image.h"
#include "toolkit/painter.h"
#include "toolkit/window.h"

typedef struct _GSource GSource;

namespace toolkit {

// The first message number free for the program's own messages.
inline constexpr uint32_t kMsgUser = 0x0400;
// Sent when the user asks the display to close the window (a window manager
// close); the window itself stays open unless its handler closes it.
inline constexpr uint32_t kMsgClose = 0x0010;

// Tab moves the focus forward, BackTab (Shift+Tab) backward.
enum class Key {
  Escape, Enter, Space, Backspace, Delete, Left, Right, Up, Down, Home, End, PageUp, PageDown, Tab, BackTab, Other
};

class WindowHost;
class TextBlock;
class NestedLoop;

// A handle other threads may keep to post messages to a window; posting to a
// window that is gone does nothing.
class MessageTarget {
 public:
  MessageTarget() = default;
  void Post(uint32_t msg, int64_t wparam = 0, int64_t lparam = 0) const;
  explicit operator bool() const { return static_cast<bool>(token_); }

 private:
  friend class WindowHost;
  struct Token {
    WindowHost* host = nullptr;  // read and cleared on the UI thread only
  };
  explicit MessageTarget(std::shared_ptr<Token> token) : token_(std::move(token)) {}
  std::shared_ptr<Token> token_;
};

class WindowHost {
 public:
  friend class MessageTarget;
  using MessageHandler = std::function<int64_t(uint32_t msg, int64_t wparam, int64_t lparam)>;
  using TimerHandler = std::function<void(int id)>;
  using CloseHandler = std::function<void(int result)>;

  virtual ~WindowHost();
  WindowHost(const WindowHost&) = delete;
  WindowHost& operator=(const WindowHost&) = delete;

  Window& window() const { return *window_; }
  Control* FindControl(std::string_view name) const { return window_->FindControl(name); }

  // Geometry (screen coordinates for the position).
  Size size() const { return size_; }
  Point position() const { return position_; }
  // Changes the size; the top-left corner stays where it is.
  void Resize(int width, int height);
  void Move(int x, int y);
  // Centres on the owner's rectangle, or on the screen without an owner.
  void CentreOn(const WindowHost* owner = nullptr);
  virtual Size ScreenSize() const = 0;

  virtual void SetTitle(std::string title) { title_ = std::move(title); }
  const std::string& title() const { return title_; }
  // The window icon from PNG bytes; false when they cannot be decoded.
  virtual bool SetIcon(std::span<const uint8_t> png);

  // Showing.
  void Show(bool focus = true);
  void Hide();
  void Minimise();
  void Restore();
  bool visible() const { return visible_; }
  bool minimised() const { return minimised_; }
  bool focused() const { return focused_; }

  // Closing: hides the window, ends its modal loop with `result` and tells
  // the close handler. A closed window can be shown again.
  void Close(int result);
  bool closed() const { return closed_; }
  int result() const { return result_; }
  void SetCloseHandler(CloseHandler handler) { on_close_ = std::move(handler); }
  // Shows the window and runs its own loop until it is closed; the owner
  // takes no input meanwhile and gets it back, with the focus, after the
  // last window or dialog it owns has closed. Called from another thread,
  // the UI thread runs it and the caller waits. Returns at once (with 0)
  // while the program is quitting.
  int RunModal(WindowHost* owner);
  bool in_modal_loop() const { return !modal_loops_.empty(); }

  bool input_enabled() const { return input_enabled_; }
  void SetInputEnabled(bool enabled);
  // A modal window or dialog over this one opens or closes: the window takes
  // input again only when every one that opened has closed (two boxes may be
  // open at once, one shown for a worker and one for the UI thread).
  void BlockInput();
  void UnblockInput();
  int input_blocks() const { return input_blocks_; }

  // Messages. Posting works from any thread (in posting order); sending runs
  // the handler at once on the UI thread, or waits for it from another one.
  void SetMessageHandler(MessageHandler handler) { on_message_ = std::move(handler); }
  MessageTarget target() const { return MessageTarget(token_); }
  void PostMessage(uint32_t msg, int64_t wparam = 0, int64_t lparam = 0) const;
  int64_t SendMessage(uint32_t msg, int64_t wparam = 0, int64_t lparam = 0);

  // Timers by id: setting an id that runs restarts it with the new period.
  void SetTimerHandler(TimerHandler handler) { on_timer_ = std::move(handler); }
  void SetTimer(int id, int period_ms);
  void KillTimer(int id);
  bool HasTimer(int id) const { return timers_.count(id) != 0; }

  // Drawing.
  void Invalidate();
  // Lays out now if something changed; the hosts call it before use.
  void EnsureLayout();
  // The back buffer, brought up to date; it holds scale() device pixels per
  // window unit.
  const Image& Render();
  int scale() const { return scale_; }
  // Draws a bitmap (its `source` part) straight onto the window at `dest`,
  // without a layout or repaint: the next repaint covers it again.
  void DrawImageNow(const Image& image, const Rect& source, const Rect& dest);
  // Paints these controls (without their children) straight onto the window.
  void PaintControlsNow(const std::vector<Control*>& controls);
  int paint_count() const { return paint_count_; }

  // Input in window coordinates.
  void MouseMove(Point p);
  void MouseDown(Point p);
  void MouseUp(Point p);
  void MouseLeave();
  // Positive `notches` scroll down.
  void Wheel(Point p, int notches);
  // True when the key was handled. Escape closes an open combo list, or
  // else clicks the escape control (a box's close button); it never reaches
  // the display. Tab and BackTab move the focus between the shown, enabled
  // buttons, options, checkboxes, combos and edits, the links of texts, and
  // texts marked tabstop="true" (a licence to read), all inside the window;
  // Space and Enter press the focused button, option or checkbox, follow
  // the focused link, open a focused combo's list or choose its marked item
  // (without a focused one Enter is not handled); Up and Down mark the open
  // list's items, or choose the item before or after the selected one of a
  // focused combo; Up, Down, PageUp, PageDown, Home and End scroll a focused
  // text; other keys type into a focused edit.
  bool KeyPress(Key key, std::string_view text = {});
  // The control Escape clicks (nullptr: none).
  void SetEscapeControl(Control* control) { escape_control_ = control; }
  // The control that takes the keyboard focus when the window is shown, or a
  // page of it changes, while no shown control has it (a box's default
  // button, the main window's main action); nullptr: none.
  void SetDefaultControl(Control* control) { default_control_ = control; }
  // Gives the default control the focus when no shown control has it.
  void FocusDefaultControl();
  // A right click: a control marked menu="true" under the point (or an
  // ancestor) offers its context menu, Copy and Select all. True when one
  // was offered.
  bool ContextMenu(Point p);
  // The context menu's commands on a control: Copy puts its text (without
  // markup) on the clipboard, Select all marks the whole text as selected.
  void CopyText(const Control& control);
  void SelectAllText(const Control& control);
  const Control* selected_all() const { return state_.selected_all; }
  // Moves the focus to the next (or previous) control that takes it; the
  // control now focused, nullptr when none takes it.
  Control* MoveFocus(bool forward);
  // What a mouse click on the control does, without the mouse: the same
  // checks (input taken, control enabled and shown) and the same outcome (a
  // button clicked, a checkbox toggled, a combo's list opened, an edit
  // focused). False when the click would do nothing.
  bool ClickControl(Control& control);
  // What choosing an item of a combo's open list does: the item selected,
  // with "itemselect". False when the combo takes no input.
  bool ChooseItem(Control& combo, int index);
  // Whether Tab may move the keyboard focus to the control: one that takes
  // clicks, enabled, not marked tabstop="false", and with a part inside the
  // window's visible area.
  bool TakesFocus(const Control& control) const;
  // The part of a control inside the window's visible area, with the clips
  // of its ancestors (scrolled containers) applied: what is on the screen
  // of it. Empty for a hidden control, a page not selected, or one laid out
  // beyond the window's edges (a panel folded away).
  Rect OnScreenPart(const Control& control) const;
  // What a click on a link of a markup text does: "link" with its index.
  bool FollowLink(Control& control, int link);
  // A click: press and release at the point.
  void Click(Point p) {
    MouseMove(p);
    MouseDown(p);
    MouseUp(p);
  }

  // What is where (for hosts and tests).
  Control* ControlAt(Point p);
  // The link of a markup text under the point: index, or -1.
  int LinkAt(const Control& control, Point p);
  Rect LinkRect(const Control& control, int link);
  const DropList* drop_list() const { return drop_ ? &*drop_ : nullptr; }
  const Control* hot() const { return state_.hot; }
  const Control* focus() const { return state_.focus; }
  // The link of the focused text that holds the focus; -1 for none.
  int focus_link() const { return state_.focus_link; }
  // Gives a control the keyboard focus (nullptr: none).
  void SetFocus(Control* control);
  // Gives a link of a text the keyboard focus.
  void SetFocusLink(Control& control, int link);

 protected:
  explicit WindowHost(std::unique_ptr<Window> window);

  // What the display does. Called on the UI thread.
  virtual void DoShow(bool focus) = 0;
  virtual void DoHide() = 0;
  virtual void DoMinimise() = 0;
  virtual void DoRestore() = 0;
  virtual void DoMove(Point p) = 0;
  virtual void DoResize(Size s) = 0;
  virtual void DoInvalidate() = 0;
  // Puts the given part of the back buffer on the display, at its next frame
  // at the latest.
  virtual void DoPresentNow(const Rect& area) = 0;
  virtual void DoBeginMove(Point window_point) = 0;
  // edge: bit 1 left, 2 top, 4 right, 8 bottom.
  virtual void DoBeginResize(int edge, Point window_point) = 0;
  virtual void DoInputEnabled(bool enabled) { (void)enabled; }
  // The layout changed (native children such as edit entries follow it).
  virtual void AfterLayout() {}
  // An edit got the keyboard focus (a click or a focus move).
  virtual void EditFocused(Control& edit) { (void)edit; }
  // The keyboard focus left the edits for a drawn control, or for none.
  virtual void FocusLeftEdits() {}
  // Shows the context menu of `control` at the point; its items call
  // CopyText and SelectAllText.
  virtual void DoContextMenu(Control& control, Point p) {
    (void)control;
    (void)p;
  }
  // Puts a text on the system clipboard.
  virtual void DoSetClipboard(const std::string& text) { (void)text; }
  // The keyboard focus moved between drawn controls (either may be null).
  virtual void FocusMoved(Control* from, Control* to) {
    (void)from;
    (void)to;
  }
  // A control of the window changed (after the host took note of it).
  virtual void ControlChanged(Control& control) { (void)control; }
  // A combo's list opened or closed (native children it covers make way).
  virtual void DropListChanged() {}
  // A modal loop with that owner begins (true) or ends (false).
  virtual void DoModal(WindowHost* owner, bool begin) {
    (void)owner;
    (void)begin;
  }

  // The size changed on the display (the user resized the window).
  void SizeChangedByDisplay(Size s);
  void PositionChangedByDisplay(Point p) { position_ = p; }
  // The display's scale factor (2 on a 200 % monitor).
  void SetScale(int scale);
  void FocusChanged(bool focused) { focused_ = focused; }
  PaintState& paint_state() { return state_; }

 private:
  void OnChange(Control& control, ControlChange change);
  // The two halves of a click on a control that takes clicks; Press is
  // true when the control is now pushed and waits for its Release.
  bool Press(Control& target);
  void Release(bool inside);
  void CloseDropList();
  void OpenDropList(Control& combo);
  // Up and Down on an open list or a focused combo.
  bool StepItem(bool down);
  // Up, Down, PageUp, PageDown, Home and End on a focused text: its
  // scrolling container scrolls.
  bool ScrollFocusedText(Key key);
  struct FocusStop {
    Control* control;
    int link;
  };
  void CollectFocusable(Control& c, const Rect& clip, std::vector<FocusStop>& out);
  Control* ScrollableAt(Point p);
  void ScrollBy(Control& container, int dy);
  void UpdateHover(Point p);
  bool InCaption(Point p) const;
  int SizeEdge(Point p) const;
  cairo_t* MeasureContext();
  // The control's text laid out for hit testing (kept while it is unchanged).
  const TextBlock* HitText(const Control& control);
  void DeliverMessage(uint32_t msg, int64_t wparam, int64_t lparam);
  static int TimerFired(void* data);

  std::unique_ptr<Window> window_;
  Painter painter_;
  std::shared_ptr<MessageTarget::Token> token_;
  Size size_;
  Point position_;
  std::string title_;
  bool visible_ = false;
  bool minimised_ = false;
  bool focused_ = false;
  bool closed_ = false;
  int result_ = 0;
  bool input_enabled_ = true;
  int scale_ = 1;
  bool needs_layout_ = true;
  bool dirty_ = true;
  int paint_count_ = 0;
  Image back_;
  Image measure_surface_;
  cairo_t* measure_cr_ = nullptr;
  std::map<const Control*, std::unique_ptr<TextBlock>> hit_texts_;

  PaintState state_;
  std::optional<DropList> drop_;
  Control* pressed_link_control_ = nullptr;
  int pressed_link_ = -1;
  Control* thumb_drag_ = nullptr;
  int thumb_drag_start_y_ = 0;
  int thumb_drag_start_scroll_ = 0;

  Control* escape_control_ = nullptr;
  Control* default_control_ = nullptr;

  MessageHandler on_message_;
  TimerHandler on_timer_;
  CloseHandler on_close_;
  struct TimerEntry;
  std::map<int, std::unique_ptr<TimerEntry>> timers_;
  std::vector<NestedLoop*> modal_loops_;
  int input_blocks_ = 0;
};

}  // namespace toolkit
