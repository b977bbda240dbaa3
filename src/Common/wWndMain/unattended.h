// `downloader --unattended [--dir=PATH] [--lang=INDEX]`: the installation
// without a window or display, watched on standard error, ending with an
// exit status per ending (see install_flow/console_observer.h).
#pragma once

#include <optional>
#include <string>

class StartupSession;
namespace toolkit {
class Archive;
}

struct UnattendedOptions {
  std::optional<std::string> dir;  // the installation folder, as typed in the window
  std::optional<int> language;     // 0 to 19, the language combo's index
};

// True when the command line asks for the unattended mode (its first
// argument is "--unattended"); `options` then holds its switches, or `error`
// says what was not understood.
bool IsUnattendedCommandLine(int argc, char** argv);
std::optional<UnattendedOptions> ParseUnattendedCommandLine(int argc, char** argv, std::string* error);

// Runs the installation with `session` (settled here) and returns the
// process's exit status. Builds no window and no toolkit host.
int RunUnattended(StartupSession& session, const toolkit::Archive& skin, const UnattendedOptions& options);
