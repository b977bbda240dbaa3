#include "toolkit/process_end.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "logging/log_setup.h"

namespace toolkit {

void EndProcessNow(int exit_code) {
  // The log's last lines are what tells afterwards why the program ended.
  logging::FlushLog();
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  _exit(exit_code);
}

}  // namespace toolkit
