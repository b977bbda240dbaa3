// What a package download has to tell the analytics: plain events and user
// operations. The engine sends nothing itself; whoever runs a download hands
// it these two functions (either may be empty: the report is then dropped).
// They are called on the engine's threads, in the order the reports are made.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct DownloadReports {
  std::function<void(const std::string& category, const std::string& action, const std::string& label)> event;
  std::function<void(int32_t operation_id, const std::string& action, const std::string& detail,
                     const std::string& label, const std::string& category)>
      operation;

  void Event(const std::string& category, const std::string& action, const std::string& label) const {
    if (event) event(category, action, label);
  }
  void Operation(int32_t operation_id, const std::string& action, const std::string& detail,
                 const std::string& label, const std::string& category) const {
    if (operation) operation(operation_id, action, detail, label, category);
  }
};
