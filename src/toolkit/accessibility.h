// What assistive technology is told about a window's controls, independent
// of how it is told: each control's role, its name (its visible text, or the
// skin's "accname" attribute for controls that show none) and which
// controls stand for themselves in the accessible tree. Plain layout
// containers are left out: their children belong to the nearest control
// that is shown to assistive technology.
#pragma once

#include <string>
#include <vector>

#include "toolkit/control.h"

namespace toolkit {

// The skin attribute naming a control for screen readers.
inline constexpr const char* kAccessibleNameAttribute = "accname";

enum class AccessibleRole {
  None,         // not in the tree (a layout container, a spacer)
  PushButton,
  CheckBox,
  RadioButton,  // an option
  ComboBox,
  ListItem,     // an item of a combo
  Entry,
  Label,        // a one-line label
  Text,         // a text of several lines or with links (the licence)
  Link,         // a link inside a text
  ProgressBar,
  Panel,        // a page of a tab layout named after its heading
  Image,
};

// The skin attributes of relations: the name of the control whose text
// labels this one (a check box's text, a page's heading, a progress bar's
// status text), and of the one that describes it (a failure text beside its
// Try Again button). A page of a tab layout with either a label or its own
// accname stands in the tree as a named panel; other pages and the tab
// layouts themselves are only looked through.
inline constexpr const char* kAccessibleLabelAttribute = "acclabel";
inline constexpr const char* kAccessibleDescriptionAttribute = "accdescription";
// accrole="none": a decorative control (a logo beside the product's name)
// left out of the tree.
inline constexpr const char* kAccessibleRoleAttribute = "accrole";
// The locale of the window's texts (on the root control), "zh_CN".
inline constexpr const char* kAccessibleLocaleAttribute = "acclocale";
// The control labelling (or describing) `control` when it stands in the
// tree; nullptr otherwise.
Control* LabelOf(const Control& control, const char* attribute = kAccessibleLabelAttribute);

const char* RoleName(AccessibleRole role);

// The control's role, or None when it is not shown to assistive technology
// on its own (it may still be, as a combo's item or a tab layout's page).
AccessibleRole RoleOf(const Control& control);

// The name a screen reader speaks: the visible text without markup, trimmed
// (a combo: its selected item's; a text of several lines: its first line),
// or the skin's accname for a control that shows no text.
std::string AccessibleName(const Control& control);
// The part of the name that comes from the visible text (empty for roles
// never named by their text: images, progress bars, entries, pages).
std::string TextName(const Control& control);

// The text a text interface offers (markup removed); links are part of it.
std::string AccessibleText(const Control& control);

// Whether the control stands in the tree: visible, with a role, and for
// texts and images something to say (a text or a name).
bool IsAccessible(const Control& control);

// The accessible children of a control in document order: those of its
// descendants that stand in the tree, looking through the ones that do not.
// Of a tab layout only the selected page is looked at; a combo's children
// are its visible items. Hidden controls and everything inside them are
// left out.
std::vector<Control*> AccessibleChildren(const Control& control);

// The nearest ancestor standing in the tree; nullptr for the top level.
Control* AccessibleParent(const Control& control);

// Every control in the tree below (and with) `root` that needs a name and
// has none: buttons, check boxes, options, combos, progress bars and
// images. Hidden ones are included (they may be shown later); `root` itself
// is walked whatever it is.
std::vector<const Control*> UnnamedControls(const Control& root);

}  // namespace toolkit
