// A control of a window: one element of a layout, with its attributes kept
// as written (in order) for the renderer, its children, and the typed
// operations the program uses. Controls belong to the UI thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "toolkit/geometry.h"

namespace toolkit {

class Window;

enum class ControlKind {
  Generic,      // Control and unknown elements
  Container,
  VerticalLayout,
  HorizontalLayout,
  TabLayout,
  Label,
  Text,
  Button,
  Option,
  CheckBox,
  Combo,
  ListElement,  // a combo item (ListLabelElement)
  Edit,
  Progress,
  RichEdit,
};

// What changed, so that a host can relayout or repaint.
enum class ControlChange { Layout, Paint };

using Attribute = std::pair<std::string, std::string>;

// The value of `key` in an attribute list (names compared case-insensitively,
// the first one written wins); nullptr when it is not there.
const std::string* FindAttribute(const std::vector<Attribute>& attributes, std::string_view key);

class Control {
 public:
  Control(std::string type, int source_line = 0);
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  static ControlKind KindOf(std::string_view element);

  const std::string& type() const { return type_; }
  ControlKind kind() const { return kind_; }
  const std::string& name() const { return name_; }
  int source_line() const { return source_line_; }
  bool IsSelectable() const { return kind_ == ControlKind::Option || kind_ == ControlKind::CheckBox; }

  // Attributes, compared by name case-insensitively.
  std::optional<std::string> GetAttribute(std::string_view key) const;
  std::string AttributeOr(std::string_view key, std::string_view fallback) const;
  int IntAttribute(std::string_view key, int fallback) const;
  bool BoolAttribute(std::string_view key, bool fallback) const;
  void SetAttribute(std::string_view key, std::string value);
  const std::vector<Attribute>& attributes() const { return attributes_; }

  // Tree.
  Control* parent() const { return parent_; }
  const std::vector<std::unique_ptr<Control>>& children() const { return children_; }
  Control* AddChild(std::unique_ptr<Control> child);
  // This control or the first descendant (document order) with that name.
  Control* Find(std::string_view name);
  const Control* Find(std::string_view name) const;
  Window* window() const { return window_; }
  void AttachTo(Window* window);

  // Typed operations.
  std::string Text() const { return AttributeOr("text", ""); }
  void SetText(std::string text);
  // The name screen readers speak for a control that shows no text.
  void SetAccessibleName(std::string name);
  // A control that shows or hides something else (a button unfolding a
  // panel): whether that is shown now; nullopt for a control that does not.
  std::optional<bool> Expanded() const;
  void SetExpanded(bool expanded);
  bool IsVisible() const { return BoolAttribute("visible", true); }
  void SetVisible(bool visible);
  bool IsEnabled() const { return BoolAttribute("enabled", true); }
  void SetEnabled(bool enabled);
  int FixedHeight() const { return IntAttribute("height", 0); }
  void SetFixedHeight(int height);
  int FixedWidth() const { return IntAttribute("width", 0); }
  std::string BkImage() const { return AttributeOr("bkimage", ""); }
  void SetBkImage(std::string image);

  // Options and checkboxes. Selecting an option clears the others of its
  // group; a change of state sends "selectchanged" when `notify` is set.
  bool IsSelected() const { return BoolAttribute("selected", false); }
  void SetSelected(bool selected, bool notify = true);
  std::string Group() const { return AttributeOr("group", ""); }

  // Tab layouts (pages are the children) and combos (items are the
  // ListElement children): the current index, -1 for none.
  int CurrentSelection() const;
  // Tab layouts switch pages silently; a combo sends "itemselect" (with the
  // new and old index) when `notify` is set. False for an index out of range.
  bool SelectItem(int index, bool notify = true);
  int ItemCount() const;
  Control* ItemAt(int index) const;

  // Progress bars.
  int Value() const { return IntAttribute("value", 0); }
  void SetValue(int value);
  int Minimum() const { return IntAttribute("min", 0); }
  int Maximum() const { return IntAttribute("max", 100); }

  // Placement, set by the layout engine: the rectangle in window
  // coordinates (empty while the control is not shown) and, for a container
  // with a vertical scroll bar, how far its content is scrolled. Reading the
  // rectangle first brings a pending layout of the window up to date.
  const Rect& rect() const;
  void SetRect(const Rect& rect) { rect_ = rect; }
  int scroll_y() const { return scroll_y_; }
  void SetScrollY(int y) { scroll_y_ = y; }
  // How far the content can scroll (0: it fits, no scroll bar shown).
  int scroll_range() const { return scroll_range_; }
  void SetScrollRange(int range) { scroll_range_ = range; }
  // Whether the control and all its ancestors are visible and, for pages of
  // a tab layout, selected.
  bool IsShown() const;

 private:
  void Changed(ControlChange change);
  std::vector<Control*> Items() const;

  std::string type_;
  ControlKind kind_;
  std::string name_;
  int source_line_;
  std::vector<Attribute> attributes_;
  Control* parent_ = nullptr;
  Window* window_ = nullptr;
  std::vector<std::unique_ptr<Control>> children_;
  Rect rect_;
  int scroll_y_ = 0;
  int scroll_range_ = 0;
};

}  // namespace toolkit
