// Between the process handles and the code that starts children: how a
// started child becomes a Process.
#pragma once

#include <sys/types.h>

#include "platform/process.h"

namespace platform {

// A pidfd of `pid` (close-on-exec), or -1 with errno set.
int PidFdOpen(pid_t pid);

struct ProcessAccess {
  static Process Make(int pid, int pidfd) { return Process(pid, pidfd); }
};

}  // namespace platform
