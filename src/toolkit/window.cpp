/*
 * Keeps a built control tree with its attributes, fonts and default styles, and answers lookups by
 * searching them. A click enters through Activate, which notifies one handler and then changes the
 * control's selection; changes reported to OnControlChanged go to a second handler. Either handler
 * may be unset, and the report is then dropped.
 */
#include "toolkit/window.h"

namespace toolkit {

// The tree is attached in the body, when every member is already built, so controls never see a
// half-made window.
Window::Window(std::string layout_entry, std::vector<Attribute> attributes, std::vector<Font> fonts,
               std::map<std::string, std::vector<Attribute>, std::less<>> defaults,
               std::unique_ptr<Control> root, const Archive* archive)
    : layout_entry_(std::move(layout_entry)),
      attributes_(std::move(attributes)),
      fonts_(std::move(fonts)),
      defaults_(std::move(defaults)),
      root_(std::move(root)),
      archive_(archive),
      images_(archive) {
  if (root_) root_->AttachTo(this);
}

std::string Window::AttributeOr(std::string_view key, std::string_view fallback) const {
  const std::string* v = FindAttribute(attributes_, key);
  return v ? *v : std::string(fallback);
}

// An exact index wins at once. Otherwise the last font marked default is returned; index 0 counts
// only while no fallback is set, and without either the result is null.
const Font* Window::FindFont(int index) const {
  const Font* fallback = nullptr;
  for (const Font& f : fonts_) {
    if (f.index == index) return &f;
    if (f.is_default || (!fallback && f.index == 0)) fallback = &f;
  }
  return fallback;
}

const std::vector<Attribute>* Window::DefaultAttributes(std::string_view name) const {
  auto it = defaults_.find(name);
  return it == defaults_.end() ? nullptr : &it->second;
}

Control* Window::FindControl(std::string_view name) const {
  if (!root_ || name.empty()) return nullptr;
  return root_->Find(name);
}

std::map<std::string, std::string, std::less<>> Window::NamedTexts() const {
  std::map<std::string, std::string, std::less<>> texts;
  std::function<void(const Control&)> walk = [&](const Control& c) {
    // Parents are visited before children and emplace keeps an existing entry, so the first
    // control of a name wins.
    if (!c.name().empty()) texts.emplace(c.name(), c.Text());
    for (const auto& child : c.children()) walk(*child);
  };
  if (root_) walk(*root_);
  return texts;
}

std::vector<Control*> Window::GroupMembers(std::string_view group) const {
  std::vector<Control*> members;
  std::function<void(Control&)> walk = [&](Control& c) {
    if (c.kind() == ControlKind::Option && c.Group() == group) members.push_back(&c);
    for (const auto& child : c.children()) walk(*child);
  };
  // An empty name gives no members, so options without a group are not taken for one group.
  if (root_ && !group.empty()) walk(*root_);
  return members;
}

void Window::SendNotify(Control& sender, std::string type, int64_t wparam, int64_t lparam) {
  if (notify_) notify_(Notification{std::move(type), &sender, wparam, lparam});
}

void Window::Activate(Control& control) {
  if (!control.IsEnabled()) return;
  SendNotify(control, "click");
  if (control.kind() == ControlKind::Option) {
    // An option of a group stays selected when clicked again.
    if (!control.Group().empty()) {
      control.SetSelected(true);
    } else {
      control.SetSelected(!control.IsSelected());
    }
  } else if (control.kind() == ControlKind::CheckBox) {
    control.SetSelected(!control.IsSelected());
  }
}

void Window::OnControlChanged(Control& control, ControlChange change) {
  if (on_change_) on_change_(control, change);
}

}  // namespace toolkit
