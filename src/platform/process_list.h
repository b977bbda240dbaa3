// The running processes of the machine, as a snapshot in ascending id order.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {

struct ProcessEntry {
  int pid = 0;
  std::string exe_name;  // file name of the executable, without its folder
};

// Every process whose executable name can be read. Empty optional when the
// process list itself cannot be read.
std::optional<std::vector<ProcessEntry>> ListProcesses();

}  // namespace platform
