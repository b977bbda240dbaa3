// Starting the installed product from the finish page.
#pragma once

#include <string>

// Starts the product whose executable `command` names, in double quotes.
// With `direct` not 0 the product is started straight from the downloader
// (the command split as Windows splits a command line, in the executable's
// folder); with 0 it is started detached, as the desktop user when the
// downloader runs elevated on that user's behalf. 0 when started, -1 after
// logging the failure and reporting "Other" / "StartWindowError".
int StartTargetMainExe(const std::string& command, int direct);
