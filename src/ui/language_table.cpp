/*
 * Looks up texts in the skin's language files and applies a file's accessible names to a window. A
 * lookup parses the file into a temporary tree, finds the label and fills its placeholders. The
 * index form of ApplyAccessibleNames loads a file the same way and hands the tree to the other
 * form.
 */
#include "ui/language_table.h"

#include "toolkit/accessibility.h"
#include "toolkit/layout_parser.h"
#include "toolkit/skin_package.h"
#include "toolkit/window.h"
#include "ui/text_values.h"

namespace ui {
std::string GetLanguageText(std::string_view page, std::string_view key, int index) {
  const Language& language = LanguageAt(index);
  const toolkit::Archive* skin = toolkit::SkinPackage();
  if (!skin || !*language.file) return {};
  auto tree = toolkit::LoadFragment(*skin, std::string("language\\") + language.file);
  if (!tree) return {};
  const toolkit::Control* container = tree->Find(page);
  const toolkit::Control* label = container ? container->Find(key) : nullptr;
  return label ? FillTextValues(label->Text()) : std::string();
}

void ApplyAccessibleNames(toolkit::Window& window, int index) {
  const Language& language = LanguageAt(index);
  // The window's own archive comes first, so its names come from the skin it was built from.
  const toolkit::Archive* skin = window.archive() ? window.archive() : toolkit::SkinPackage();
  if (!skin || !*language.file) return;
  if (auto tree = toolkit::LoadFragment(*skin, std::string("language\\") + language.file)) {
    ApplyAccessibleNames(window, *tree);
  }
}

void ApplyAccessibleNames(toolkit::Window& window, const toolkit::Control& language_file) {
  const toolkit::Control* names = language_file.Find(kAccessibleNamesPage);
  if (!names) return;
  // The language's locale, from the file's container of the language.
  for (const toolkit::Control* c = names; c; c = c->parent()) {
    // Walks up from the names container and stops at the nearest locale, so an inner one wins over
    // an outer one.
    if (auto locale = c->GetAttribute("locale"); locale && window.root()) {
      window.root()->SetAttribute(toolkit::kAccessibleLocaleAttribute, *locale);
      break;
    }
  }
  for (const auto& item : names->children()) {
    // Unnamed items cannot be matched to a control; names the window does not have are skipped
    // below, so one list can serve several windows.
    if (item->name().empty()) continue;
    if (toolkit::Control* target = window.FindControl(item->name())) {
      target->SetAccessibleName(FillTextValues(item->Text()));
    }
  }
}

}  // namespace ui
