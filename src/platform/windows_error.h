// Windows error codes for the system's error numbers: the program reports
// failures with the codes its reports and logs have always carried.
#pragma once

#include <cstdint>

namespace platform {

// The Windows error code of the same meaning as an errno value (ENOENT 2,
// ENOTDIR 3, EACCES/EPERM 5, ENOMEM 8, ETXTBSY 32, ENOEXEC 193, E2BIG 206);
// any other value is returned unchanged.
uint32_t WindowsErrorFromErrno(int error);

}  // namespace platform
