// A window on the display through GTK 3: an undecorated top-level window
// whose every pixel the toolkit draws, with a GTK entry placed over each
// edit box for real text editing (selection, clipboard, input methods).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "toolkit/window_host.h"

typedef struct _GtkWidget GtkWidget;
typedef union _GdkEvent GdkEvent;

namespace toolkit {

class AccessibleTree;
class Archive;
struct LayoutError;

class GtkHost : public WindowHost {
 public:
  // Whether GTK could open a display (initialises GTK once).
  static bool Available();

  // Requires Available().
  explicit GtkHost(std::unique_ptr<Window> window);
  ~GtkHost() override;

  Size ScreenSize() const override;
  void SetTitle(std::string title) override;
  bool SetIcon(std::span<const uint8_t> png) override;

  GtkWidget* toplevel() const { return window_; }
  GtkWidget* drawing_area() const { return area_; }
  // The entry over an edit control, nullptr when it has none.
  GtkWidget* EntryOf(const Control& edit) const;
  // The window's controls as assistive technology sees them, built when it
  // first asks.
  AccessibleTree& Accessibles();
  // Called after each frame was drawn on the display.
  void SetFrameHandler(std::function<void()> handler) { on_frame_ = std::move(handler); }

 protected:
  void DoShow(bool focus) override;
  void DoHide() override;
  void DoMinimise() override;
  void DoRestore() override;
  void DoMove(Point p) override;
  void DoResize(Size s) override;
  void DoInvalidate() override;
  void DoPresentNow(const Rect& area) override;
  void DoBeginMove(Point window_point) override;
  void DoBeginResize(int edge, Point window_point) override;
  void DoInputEnabled(bool enabled) override;
  void DoModal(WindowHost* owner, bool begin) override;
  void AfterLayout() override;
  void EditFocused(Control& edit) override;
  void FocusLeftEdits() override;
  void DoContextMenu(Control& control, Point p) override;
  void DoSetClipboard(const std::string& text) override;
  void ControlChanged(Control& control) override;
  void DropListChanged() override;
  void FocusMoved(Control* from, Control* to) override;

 private:
  struct Callbacks;
  friend struct Callbacks;
  void SyncEntries();
  GtkWidget* MakeEntry(Control& edit);

  GtkWidget* window_ = nullptr;
  GtkWidget* fixed_ = nullptr;
  GtkWidget* area_ = nullptr;
  std::map<Control*, GtkWidget*> entries_;
  bool syncing_ = false;
  // The last button press, for handing a drag to the window manager.
  int press_button_ = 0;
  double press_root_x_ = 0;
  double press_root_y_ = 0;
  uint32_t press_time_ = 0;
  std::function<void()> on_frame_;
  GtkWidget* menu_ = nullptr;  // the open context menu
  Control* menu_control_ = nullptr;
  GdkEvent* menu_event_ = nullptr;  // the right click that opens it
  // Without a compositor, transparent parts (round corners, a transparent
  // background) are cut out of the window's shape instead.
  // A size asked for and not yet confirmed by the display: configure
  // events with other sizes are older ones and are ignored meanwhile.
  std::optional<Size> pending_size_;
  bool hand_cursor_ = false;  // over a link
  const Control* tooltip_control_ = nullptr;
  std::unique_ptr<AccessibleTree> accessibles_;
  unsigned focus_announcement_ = 0;  // the idle call telling the focus, while pending
  bool shaped_ = false;
  bool shape_every_frame_ = false;
  Size shaped_size_;
};

// A shown window; nullptr when no display is available (the program then
// says so and ends; tests and tools make a HeadlessHost themselves).
std::unique_ptr<WindowHost> CreateWindowHost(std::unique_ptr<Window> window);
// A host of the same sort as `model`: a shown window beside a shown one, a
// headless one beside a headless one (or without a model), so that a box
// opened over a window appears where that window does.
std::unique_ptr<WindowHost> MakeHostLike(const WindowHost* model, std::unique_ptr<Window> window);
// The same for a layout of the skin package; nullptr (and `error`) when the
// layout cannot be built, nullptr without a display.
std::unique_ptr<WindowHost> OpenWindow(const Archive& skin, std::string_view layout_entry,
                                       LayoutError* error = nullptr);

}  // namespace toolkit
