/*
 * Maps errno values to Windows codes with one switch; EACCES and EPERM share code 5, so the result
 * cannot always be mapped back.
 */
#include "platform/windows_error.h"

#include <cerrno>

namespace platform {

uint32_t WindowsErrorFromErrno(int error) {
  switch (error) {
    case ENOENT:
      return 2;
    case ENOTDIR:
      return 3;
    case EACCES:
    case EPERM:
      return 5;
    case ENOMEM:
      return 8;
    case ETXTBSY:
      return 32;
    case ENOEXEC:
      return 193;
    case E2BIG:
      return 206;
    default:
      return static_cast<uint32_t>(error);
  }
}

}  // namespace platform
