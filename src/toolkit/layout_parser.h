// Builds windows and layout fragments from the XML layouts of the skin
// package. Known elements: Window, Font, Default, Include and the controls
// (VerticalLayout, HorizontalLayout, TabLayout, Container, Label, Text,
// Button, Option, CheckBox, Combo with ListLabelElement items, Edit,
// Progress, RichEdit, Control). Unknown elements and attributes are kept.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/control.h"
#include "toolkit/window.h"

namespace toolkit {

class Archive;

struct LayoutError {
  std::string entry;  // the package entry at fault
  int line = 0;       // 0 when the entry is missing or the line is unknown
  std::string message;
  std::string ToString() const;
};

// A window's layout, with its Include elements resolved from the package.
std::unique_ptr<Window> LoadWindow(const Archive& archive, std::string_view entry,
                                   LayoutError* error = nullptr);

// A layout fragment (a language file): the tree of its root element.
std::unique_ptr<Control> LoadFragment(const Archive& archive, std::string_view entry,
                                      LayoutError* error = nullptr);
std::unique_ptr<Control> ParseFragment(std::string_view xml, std::string_view entry_name,
                                       LayoutError* error = nullptr);

// Parses an attribute list as written in a Default's value or an image
// reference: name="value" or name='value' pairs separated by blanks.
std::vector<Attribute> ParseAttributeList(std::string_view text);

}  // namespace toolkit
