// Free space of the volume that holds a path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

struct DiskSpace {
  uint64_t available = 0;   // bytes the caller may use
  uint64_t total_free = 0;  // bytes free on the volume, reserved ones included
};

// The space of the volume of `path`'s nearest existing ancestor (the folder
// may not exist yet). A path that is not absolute has no volume: empty
// optional, as for a failing query.
std::optional<DiskSpace> DiskSpaceOf(const std::string& path);

}  // namespace platform
