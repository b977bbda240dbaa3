/*
 * Loads the configuration layout as a tree of controls, gathers the named ones' texts into labels,
 * and drops the tree on return.
 */
#include "Common/startup_session/configuration_labels.h"

#include <functional>

#include "toolkit/control.h"
#include "toolkit/layout_parser.h"

std::optional<LayoutLabels> ReadConfigurationLabels(const toolkit::Archive& skin, std::string* error) {
  toolkit::LayoutError why;
  const std::unique_ptr<toolkit::Control> root = toolkit::LoadFragment(skin, kConfigurationLayout, &why);
  if (!root) {
    if (error) *error = why.ToString();
    return std::nullopt;
  }
  LayoutLabels labels;
  // The std::function gives the lambda a name it can call itself by; unnamed controls are skipped,
  // but their children are still visited.
  const std::function<void(const toolkit::Control&)> walk = [&](const toolkit::Control& c) {
    if (!c.name().empty()) labels.emplace(c.name(), c.Text());
    for (const auto& child : c.children()) walk(*child);
  };
  walk(*root);
  return labels;
}
