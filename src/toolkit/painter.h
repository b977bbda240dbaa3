// Draws a laid-out window into any cairo context: background colours,
// borders, background and state images, progress bars, combo boxes, edit
// boxes, texts with markup and links, scroll bars and an open combo list.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "toolkit/geometry.h"
#include "toolkit/image_ref.h"

typedef struct _cairo cairo_t;

namespace toolkit {

class Control;
class TextBlock;
class Window;
struct TextOptions;

// The open list of a combo box: its items shown in the window, above the
// other controls.
struct DropList {
  Control* combo = nullptr;
  Rect rect;                 // window coordinates
  std::vector<int> items;    // indexes of the visible items, in order
  int first = 0;             // first shown position in `items` (scrolling)
  int hot = -1;              // position in `items` under the mouse
  int item_height = 24;
  int ShownCount() const { return item_height > 0 ? rect.height() / item_height : 0; }
  // The position in `items` under the point, -1 for none.
  int PositionAt(Point p) const;
};

// Interaction state the drawing depends on.
struct PaintState {
  const Control* hot = nullptr;
  const Control* pushed = nullptr;
  const Control* focus = nullptr;
  int focus_link = -1;  // a link of the focused text holds the focus
  // Whether the focus is drawn: only once the keyboard was used, so that a
  // focus given at start or by a page change does not mark a control for
  // mouse users.
  bool focus_visible = false;
  const Control* link_control = nullptr;
  int hot_link = -1;
  bool native_edits = false;  // native entries draw the text of edit boxes
  const Control* thumb_hot = nullptr;
  const Control* thumb_pushed = nullptr;
  const DropList* drop = nullptr;
  const Control* selected_all = nullptr;  // a text whose whole text is selected
  const Control* scroll_button_pushed = nullptr;  // a scroll bar arrow held down
  bool scroll_button_up = false;
  // Whether a native entry shows this edit box's text now. Never under the
  // open list: an entry lies above the drawn window, so it would show
  // through the list and take the clicks meant for its items; the toolkit
  // draws the text itself meanwhile and the host hides the entry.
  bool NativelyDrawn(const Control& edit) const;
};

class Painter {
 public:
  explicit Painter(Window& window);
  ~Painter();

  // The whole window, client area of `size`.
  void PaintWindow(cairo_t* cr, Size size, const PaintState& state);
  // One control without its children (the carousel paints its dots this way).
  void PaintControl(cairo_t* cr, const Control& control, const PaintState& state);

  ImageResolver& images() { return images_; }

 private:
  void PaintTree(cairo_t* cr, const Control& control, const Rect& clip, const PaintState& state);
  void PaintText(cairo_t* cr, const Control& control, const std::string& text, const Rect& area,
                 const PaintState& state);
  void PaintScrollBar(cairo_t* cr, const Control& control, const PaintState& state);
  void PaintDropList(cairo_t* cr, const DropList& drop);
  // The text laid out for a control (its own text or a combo item's row),
  // laid out again only when the text, its area or its style changed.
  const TextBlock& CachedText(cairo_t* cr, const Control& control, const TextOptions& options,
                              const Rect& area);

  Window& window_;
  ImageResolver images_;
  // Laid-out texts by control (see CachedText).
  std::map<const Control*, std::unique_ptr<TextBlock>> texts_;
};

}  // namespace toolkit
