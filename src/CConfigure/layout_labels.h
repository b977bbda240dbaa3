// The texts of a configuration layout's labels by name, as the window that
// holds the layout collects them: what the product configuration and the
// maker's identity read, without a window of their own.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

using LayoutLabels = std::map<std::string, std::string, std::less<>>;

// The text of the label `name`; empty when there is none.
inline std::string LabelText(const LayoutLabels& labels, std::string_view name) {
  const auto found = labels.find(name);
  return found != labels.end() ? found->second : std::string();
}
