/*
 * Works out how the toolkit's control tree is presented to accessibility clients: which controls
 * appear, with what role and name, and under which parent. RoleOf is the base of it all. A control
 * with role None is generally transparent: Collect puts its descendants in its place, and
 * AccessibleParent skips it on the way up. Names depend on roles, and IsAccessible depends on
 * both, so a change in RoleOf reaches every other answer. Nothing is cached; each call reads the
 * controls as they are now.
 */
#include "toolkit/accessibility.h"

#include <functional>

#include "toolkit/markup.h"
#include "toolkit/window.h"

namespace toolkit {
namespace {

std::string Trim(std::string_view s) {
  const char* const space = " \t\r\n";
  const size_t first = s.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  const size_t last = s.find_last_not_of(space);
  return std::string(s.substr(first, last - first + 1));
}

bool HasMarkup(const Control& c) {
  return c.kind() == ControlKind::RichEdit || c.BoolAttribute("showhtml", false);
}

bool IsPage(const Control& c) { return c.parent() && c.parent()->kind() == ControlKind::TabLayout; }

bool IsImage(const Control& c) { return c.kind() == ControlKind::Generic && !c.BkImage().empty(); }

// A blank attribute counts as absent, so callers need to test only for an empty result.
std::string OwnName(const Control& c) {
  if (auto name = c.GetAttribute(kAccessibleNameAttribute); name && !Trim(*name).empty()) return Trim(*name);
  return {};
}

// If the tab layout has no control at its current selection, each of its pages counts as
// unselected.
bool IsUnselectedPage(const Control& c) {
  const Control* tabs = c.parent();
  return tabs && tabs->kind() == ControlKind::TabLayout && tabs->ItemAt(tabs->CurrentSelection()) != &c;
}

bool IsDecorative(const Control& c) {
  const auto role = c.GetAttribute(kAccessibleRoleAttribute);
  return role && Trim(*role) == "none";
}

// Appends in tree order. An exposed child is added without descending, since its own children come
// from a separate AccessibleChildren call. A child without a role is replaced by its descendants,
// except a list element, which is dropped with its subtree. A child that has a role but is not
// accessible, such as a label without text, is dropped in the same way.
void Collect(const Control& c, std::vector<Control*>& out) {
  for (const auto& child : c.children()) {
    if (!child->IsVisible() || IsUnselectedPage(*child)) continue;
    if (IsAccessible(*child)) {
      out.push_back(child.get());
    } else if (RoleOf(*child) == AccessibleRole::None && child->kind() != ControlKind::ListElement) {
      Collect(*child, out);
    }
  }
}

}  // namespace

const char* RoleName(AccessibleRole role) {
  switch (role) {
    case AccessibleRole::None: return "none";
    case AccessibleRole::PushButton: return "push button";
    case AccessibleRole::CheckBox: return "check box";
    case AccessibleRole::RadioButton: return "radio button";
    case AccessibleRole::ComboBox: return "combo box";
    case AccessibleRole::ListItem: return "list item";
    case AccessibleRole::Entry: return "entry";
    case AccessibleRole::Label: return "label";
    case AccessibleRole::Text: return "text";
    case AccessibleRole::Link: return "link";
    case AccessibleRole::ProgressBar: return "progress bar";
    case AccessibleRole::Panel: return "panel";
    case AccessibleRole::Image: return "image";
  }
  return "none";
}

// Looks the name up in the control's own window. The result is null for a blank name, a control
// without a window, a name that leads back to `c`, or a label that is itself not accessible.
Control* LabelOf(const Control& c, const char* attribute) {
  const auto name = c.GetAttribute(attribute);
  if (!name || Trim(*name).empty() || !c.window()) return nullptr;
  Control* label = c.window()->FindControl(Trim(*name));
  return label && label != &c && IsAccessible(*label) ? label : nullptr;
}

AccessibleRole RoleOf(const Control& c) {
  // The order of tests matters: the decorative mark overrides every kind, and the page test
  // overrides the kind of the page. A Button placed directly in a TabLayout is therefore a panel
  // or nothing, not a push button.
  if (IsDecorative(c)) return AccessibleRole::None;
  if (IsPage(c)) {
    // The label attribute only has to be present here; it is not resolved. A page whose label
    // cannot be found is thus still a Panel, with an empty name.
    const bool named = !OwnName(c).empty() || c.GetAttribute(kAccessibleLabelAttribute);
    return named ? AccessibleRole::Panel : AccessibleRole::None;
  }
  switch (c.kind()) {
    case ControlKind::Button: return AccessibleRole::PushButton;
    case ControlKind::CheckBox: return AccessibleRole::CheckBox;
    case ControlKind::Option: return AccessibleRole::RadioButton;
    case ControlKind::Combo: return AccessibleRole::ComboBox;
    case ControlKind::ListElement:
      return c.parent() && c.parent()->kind() == ControlKind::Combo ? AccessibleRole::ListItem : AccessibleRole::None;
    case ControlKind::Edit: return AccessibleRole::Entry;
    case ControlKind::Label: return AccessibleRole::Label;
    case ControlKind::Text:
      return c.BoolAttribute("multiline", false) ? AccessibleRole::Text : AccessibleRole::Label;
    case ControlKind::RichEdit: return AccessibleRole::Text;
    case ControlKind::Progress: return AccessibleRole::ProgressBar;
    case ControlKind::Generic: return IsImage(c) ? AccessibleRole::Image : AccessibleRole::None;
    default: return AccessibleRole::None;
  }
}

// A combo box reads as its selected item, or as empty when there is none. For controls with markup
// the parsed plain text is returned, not the source.
std::string AccessibleText(const Control& c) {
  if (c.kind() == ControlKind::Combo) {
    const Control* item = c.ItemAt(c.CurrentSelection());
    return item ? AccessibleText(*item) : std::string();
  }
  const std::string text = c.Text();
  return HasMarkup(c) ? ParseMarkup(text).text : text;
}

// Shown text wins over the attribute: a button that shows "OK" and carries the accessible name
// "Confirm" is named "OK". The label is a last resort, and for panels only.
std::string AccessibleName(const Control& c) {
  std::string name = TextName(c);
  if (name.empty()) name = OwnName(c);
  if (name.empty() && RoleOf(c) == AccessibleRole::Panel) {
    if (const Control* heading = LabelOf(c)) name = AccessibleName(*heading);
  }
  return name;
}

std::string TextName(const Control& c) {
  switch (RoleOf(c)) {
    case AccessibleRole::Text: {
      // A long text is named by its first line (a heading); the text
      // interface reads the rest.
      const std::string text = Trim(AccessibleText(c));
      // Trimming the whole text first keeps leading blank lines from producing an empty name: "\n
      // Terms \nMore" gives "Terms". Without a line break find() returns npos and substr takes
      // everything.
      return Trim(std::string_view(text).substr(0, text.find('\n')));
    }
    // These roles get no name from their text, so AccessibleName goes on to the attribute. What a
    // user typed into an entry is its content, not its name.
    case AccessibleRole::Image:
    case AccessibleRole::ProgressBar:
    case AccessibleRole::Entry:
    case AccessibleRole::Panel:
    case AccessibleRole::None:
      return {};
    default:
      return Trim(AccessibleText(c));
  }
}

// Static content without a name has nothing to announce and is hidden. Interactive controls stay
// exposed even when unnamed; UnnamedControls is the means to find them.
bool IsAccessible(const Control& c) {
  if (!c.IsVisible()) return false;
  switch (RoleOf(c)) {
    case AccessibleRole::None: return false;
    case AccessibleRole::Label:
    case AccessibleRole::Text:
    case AccessibleRole::Image:
      return !AccessibleName(c).empty();
    default: return true;
  }
}

std::vector<Control*> AccessibleChildren(const Control& c) {
  std::vector<Control*> out;
  // A combo box lists its items through ItemAt and filters them by visibility alone, bypassing
  // Collect.
  if (c.kind() == ControlKind::Combo) {
    for (int i = 0; i < c.ItemCount(); ++i) {
      if (Control* item = c.ItemAt(i); item->IsVisible()) out.push_back(item);
    }
  } else {
    Collect(c, out);
  }
  return out;
}

// Counterpart of Collect's flattening: the nearest ancestor with a role is the parent, and null
// means that there is none up to the root.
Control* AccessibleParent(const Control& c) {
  for (Control* p = c.parent(); p; p = p->parent()) {
    if (RoleOf(*p) != AccessibleRole::None) return p;
  }
  return nullptr;
}

// Unlike Collect, the walk also enters hidden controls and unselected pages, so one call covers
// the whole tree. It reports unnamed images too, which IsAccessible would hide. The pointers refer
// to controls that the tree still owns.
std::vector<const Control*> UnnamedControls(const Control& root) {
  std::vector<const Control*> out;
  std::function<void(const Control&)> walk = [&](const Control& c) {
    switch (RoleOf(c)) {
      case AccessibleRole::PushButton:
      case AccessibleRole::CheckBox:
      case AccessibleRole::RadioButton:
      case AccessibleRole::ComboBox:
      case AccessibleRole::Entry:
      case AccessibleRole::ProgressBar:
      case AccessibleRole::Image:
        if (AccessibleName(c).empty()) out.push_back(&c);
        break;
      default:
        break;
    }
    for (const auto& child : c.children()) walk(*child);
  };
  walk(root);
  return out;
}

}  // namespace toolkit
