/*
 * Starts the installed product and lets it run on by itself, in one of two ways chosen by
 * `direct`. The direct way splits the command into program and arguments, while the other strips
 * the quotes and starts that path without arguments. Both take the working folder from the
 * command, log and report a failure with its error code, and detach from the process on success.
 */
#include "FuntionImpl/installed_product/product_launch.h"

#include <filesystem>
#include <system_error>

#include "logging/log.h"
#include "platform/process.h"
#include "platform/windows_command_line.h"
#include "telemetry/UserLogReporter.h"

namespace {

void ReportStartError(uint32_t code) {
  GetReporter()->TrackEvent("Other", "StartWindowError", std::to_string(code), false);
}

// The text after the opening quote up to and including the last separator.
std::string WorkingFolderOf(const std::string& command) {
  const size_t start = !command.empty() && command[0] == '"' ? 1 : 0;
  const size_t last = command.rfind('/');
  if (last == std::string::npos || last < start) return {};
  // `"/opt/app/run"` has start 1 and last 9, which gives "/opt/app/".
  return command.substr(start, last - start + 1);
}

}  // namespace

int StartTargetMainExe(const std::string& command, int direct) {
  if (direct != 0) {
    const std::vector<std::string> args = platform::SplitWindowsCommandLine(command);
    platform::SpawnResult started;
    if (args.empty()) {
      // Nothing to start: reported with the same code as the missing file further down.
      started.error = 2;
    } else {
      platform::SpawnRequest request;
      request.application = args[0];
      request.arguments.assign(args.begin() + 1, args.end());
      request.working_folder = WorkingFolderOf(command);
      started = platform::Spawn(request);
    }
    if (!started.process) {
      LOGI << "CreateProcess failed3 (" << started.error << ")";
      ReportStartError(started.error);
      return -1;
    }
    started.process->Detach();
    return 0;
  }

  // Drops the first and last character without looking at them, so the command must be just the
  // quoted path. The size check keeps size() - 2 from wrapping around.
  const std::string path = command.size() >= 2 ? command.substr(1, command.size() - 2) : "";
  std::error_code ec;
  // With the error code passed in, a failing check does not throw but counts as a missing file.
  if (path.empty() || !std::filesystem::exists(path, ec)) {
    LOGI << " CreateProcess failed1 (" << 2 << ")";
    ReportStartError(2);
    return -1;
  }
  // What the desktop's shell would do: a process of its own, in its own
  // session, with the signed-in user's rights.
  platform::SpawnRequest request;
  request.application = path;
  request.working_folder = WorkingFolderOf(command);
  request.new_session = true;
  request.as_desktop_user = true;
  platform::SpawnResult started = platform::Spawn(request);
  if (!started.process) {
    LOGI << " CreateProcess failed2 (" << started.error << ")";
    ReportStartError(started.error);
    return -1;
  }
  started.process->Detach();
  return 0;
}
