// Free space through statvfs of the nearest existing ancestor.
#include <sys/statvfs.h>

#include "platform/disk_space.h"

namespace platform {

std::optional<DiskSpace> DiskSpaceOf(const std::string& path) {
  // An embedded NUL would end the C string early and query a different path.
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) return std::nullopt;
  std::string probe = path;
  for (;;) {
    struct statvfs st {};
    if (::statvfs(probe.c_str(), &st) == 0) {
      return DiskSpace{static_cast<uint64_t>(st.f_bavail) * st.f_frsize,
                       static_cast<uint64_t>(st.f_bfree) * st.f_frsize};
    }
    // The root is the last candidate, so the loop ends here.
    if (probe == "/") return std::nullopt;
    while (probe.size() > 1 && probe.back() == '/') probe.pop_back();
    // Each round drops one component: "/data/new/pkg/" becomes "/data/new", then "/data", until a
    // query succeeds.
    const size_t slash = probe.rfind('/');
    probe = slash == 0 ? "/" : probe.substr(0, slash);
  }
}

}  // namespace platform
