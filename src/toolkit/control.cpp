/*
 * Keeps a control's state as text attributes and turns typed calls into reads and writes of them.
 * A setter first compares with the current value, then stores the new one through SetAttribute,
 * then calls Changed, which tells the window whether to lay out or only repaint. SetAttribute
 * itself reports nothing, so code calling it directly gets no repaint. A control that belongs to
 * no window can be changed freely: nothing is reported until AttachTo has given it one.
 */
#include "toolkit/control.h"

#include <algorithm>

#include "platform/text.h"
#include "toolkit/ui_loop.h"
#include "toolkit/window.h"

namespace toolkit {

using platform::EqualsNoCase;

// Element names match in any letter case; one missing from the table, "Control" included, becomes
// Generic.
ControlKind Control::KindOf(std::string_view e) {
  static const std::pair<std::string_view, ControlKind> kKinds[] = {
      {"Container", ControlKind::Container},     {"VerticalLayout", ControlKind::VerticalLayout},
      {"HorizontalLayout", ControlKind::HorizontalLayout},
      {"TabLayout", ControlKind::TabLayout},     {"Label", ControlKind::Label},
      {"Text", ControlKind::Text},               {"Button", ControlKind::Button},
      {"Option", ControlKind::Option},           {"CheckBox", ControlKind::CheckBox},
      {"Combo", ControlKind::Combo},             {"ListLabelElement", ControlKind::ListElement},
      {"Edit", ControlKind::Edit},               {"Progress", ControlKind::Progress},
      {"RichEdit", ControlKind::RichEdit},
  };
  for (const auto& [name, kind] : kKinds) {
    if (EqualsNoCase(name, e)) return kind;
  }
  return ControlKind::Generic;
}

// kind_ is computed from type_, which works because type_ is declared first in the class and so is
// initialised first.
Control::Control(std::string type, int source_line)
    : type_(std::move(type)), kind_(KindOf(type_)), source_line_(source_line) {}

const std::string* FindAttribute(const std::vector<Attribute>& attributes, std::string_view key) {
  for (const auto& [k, v] : attributes) {
    if (EqualsNoCase(k, key)) return &v;
  }
  return nullptr;
}

std::optional<std::string> Control::GetAttribute(std::string_view key) const {
  if (const std::string* v = FindAttribute(attributes_, key)) return *v;
  return std::nullopt;
}

std::string Control::AttributeOr(std::string_view key, std::string_view fallback) const {
  auto v = GetAttribute(key);
  return v ? *v : std::string(fallback);
}

int Control::IntAttribute(std::string_view key, int fallback) const {
  auto v = GetAttribute(key);
  return v ? platform::AtoI(*v) : fallback;
}

// The fallback serves only a missing attribute. One that is present counts as true for "true" in
// any letter case or "1", and as false for everything else, even when the fallback is true.
bool Control::BoolAttribute(std::string_view key, bool fallback) const {
  auto v = GetAttribute(key);
  if (!v) return fallback;
  return EqualsNoCase(*v, "true") || *v == "1";
}

void Control::SetAttribute(std::string_view key, std::string value) {
  // name_ mirrors the attribute so that Find need not search the list. The copy is taken before
  // the value is moved away below.
  if (EqualsNoCase(key, "name")) name_ = value;
  for (auto& [k, v] : attributes_) {
    if (EqualsNoCase(k, key)) {
      v = std::move(value);
      return;
    }
  }
  attributes_.emplace_back(std::string(key), std::move(value));
}

// The child's whole subtree gets this control's window. The returned pointer stays good when more
// children are added, since the vector moves only the owning pointers.
Control* Control::AddChild(std::unique_ptr<Control> child) {
  child->parent_ = this;
  child->AttachTo(window_);
  children_.push_back(std::move(child));
  return children_.back().get();
}

Control* Control::Find(std::string_view name) {
  return const_cast<Control*>(static_cast<const Control*>(this)->Find(name));
}

// Unlike attribute keys, names are compared with their letter case.
const Control* Control::Find(std::string_view name) const {
  if (name_ == name) return this;
  for (const auto& child : children_) {
    if (const Control* found = child->Find(name)) return found;
  }
  return nullptr;
}

void Control::AttachTo(Window* window) {
  window_ = window;
  for (auto& child : children_) child->AttachTo(window);
}

void Control::Changed(ControlChange change) {
  if (!window_) return;
  CheckUiThread("changing a control");
  window_->OnControlChanged(*this, change);
}

void Control::SetText(std::string text) {
  // A missing attribute differs from an empty text, so setting "" for the first time still stores
  // it.
  if (GetAttribute("text") == text) return;
  SetAttribute("text", std::move(text));
  // Placement never depends on a text: a repaint shows it.
  Changed(ControlChange::Paint);
}

void Control::SetAccessibleName(std::string name) {
  if (GetAttribute("accname") == name) return;
  SetAttribute("accname", std::move(name));
  Changed(ControlChange::Paint);
}

std::optional<bool> Control::Expanded() const {
  if (!GetAttribute("expanded")) return std::nullopt;
  return BoolAttribute("expanded", false);
}

void Control::SetExpanded(bool expanded) {
  // A control without the attribute yields nullopt, which equals neither value, so a first
  // SetExpanded(false) is stored and marks the control as one that expands.
  if (Expanded() == expanded) return;
  SetAttribute("expanded", expanded ? "true" : "false");
  Changed(ControlChange::Paint);
}

void Control::SetVisible(bool visible) {
  if (IsVisible() == visible) return;
  SetAttribute("visible", visible ? "true" : "false");
  Changed(ControlChange::Layout);
}

void Control::SetEnabled(bool enabled) {
  if (IsEnabled() == enabled) return;
  SetAttribute("enabled", enabled ? "true" : "false");
  Changed(ControlChange::Paint);
}

void Control::SetFixedHeight(int height) {
  // A missing height reads as 0; asking for the attribute as well lets a first SetFixedHeight(0)
  // be stored.
  if (GetAttribute("height") && FixedHeight() == height) return;
  SetAttribute("height", std::to_string(height));
  Changed(ControlChange::Layout);
}

void Control::SetBkImage(std::string image) {
  if (GetAttribute("bkimage") == image) return;
  SetAttribute("bkimage", std::move(image));
  Changed(ControlChange::Paint);
}

// The new state is stored and the rest of the group cleared before "selectchanged" goes out, so
// its receiver finds one option selected. The others are cleared with notify off: one click sends
// one notification. Options with an empty group do not affect each other.
void Control::SetSelected(bool selected, bool notify) {
  if (!IsSelectable() || IsSelected() == selected) return;
  SetAttribute("selected", selected ? "true" : "false");
  if (selected && kind_ == ControlKind::Option && window_ && !Group().empty()) {
    for (Control* other : window_->GroupMembers(Group())) {
      if (other != this) other->SetSelected(false, false);
    }
  }
  Changed(ControlChange::Paint);
  if (notify && window_) window_->SendNotify(*this, "selectchanged");
}

// Item indexes count these entries and not all children: a combo's children of other kinds are
// skipped, while each child of a tab layout is a page.
std::vector<Control*> Control::Items() const {
  std::vector<Control*> items;
  for (const auto& child : children_) {
    if (kind_ == ControlKind::TabLayout || child->kind() == ControlKind::ListElement) {
      items.push_back(child.get());
    }
  }
  return items;
}

int Control::ItemCount() const { return static_cast<int>(Items().size()); }

Control* Control::ItemAt(int index) const {
  auto items = Items();
  if (index < 0 || index >= static_cast<int>(items.size())) return nullptr;
  return items[static_cast<size_t>(index)];
}

// A missing or out-of-range index falls back to the first page for a tab layout and to -1 for a
// combo. With three entries and selectedid 5, a tab layout gives 0 and a combo -1; without entries
// both give -1.
int Control::CurrentSelection() const {
  const int count = ItemCount();
  const int sel = IntAttribute("selectedid", kind_ == ControlKind::TabLayout ? 0 : -1);
  return (sel >= 0 && sel < count) ? sel : (count > 0 && kind_ == ControlKind::TabLayout ? 0 : -1);
}

bool Control::SelectItem(int index, bool notify) {
  if (index < 0 || index >= ItemCount()) return false;
  // Read before the attribute is overwritten, since the notification carries the old index too.
  const int old = CurrentSelection();
  SetAttribute("selectedid", std::to_string(index));
  // A new page is placed; a combo only shows another item's text.
  if (old != index) Changed(kind_ == ControlKind::TabLayout ? ControlChange::Layout : ControlChange::Paint);
  // Sent even when the same item is picked again; new and old index are then equal.
  if (kind_ == ControlKind::Combo && notify && window_) {
    window_->SendNotify(*this, "itemselect", index, old);
  }
  return true;
}

const Rect& Control::rect() const {
  if (window_) window_->EnsureLayout();
  return rect_;
}

// Climbs to the root, checking at each step that the control is visible and, directly under a tab
// layout, that it is the selected page. A control deep inside an unselected page is therefore not
// shown, though its own attributes say visible.
bool Control::IsShown() const {
  for (const Control* c = this; c; c = c->parent_) {
    if (!c->IsVisible()) return false;
    const Control* p = c->parent_;
    if (p && p->kind() == ControlKind::TabLayout && p->ItemAt(p->CurrentSelection()) != c) return false;
  }
  return true;
}

void Control::SetValue(int value) {
  // std::clamp needs a lower bound no greater than the upper one. With min 50 and max 10 the upper
  // bound becomes 50, and each value ends up as 50.
  value = std::clamp(value, Minimum(), std::max(Minimum(), Maximum()));
  if (GetAttribute("value") && Value() == value) return;
  SetAttribute("value", std::to_string(value));
  Changed(ControlChange::Paint);
}

}  // namespace toolkit
