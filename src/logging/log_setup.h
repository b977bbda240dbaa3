#pragma once

#include <string>

namespace logging {

// Sends INFO lines to `file_path` (appending) and, unless turned off, to
// standard output, in the form "<date time,ms>--[Thread](<id>) <message>".
// The file is created 0600 and never through a link: when it is refused, the
// lines go to standard output only, the first of them saying why, and the
// result is false.
bool ConfigureLogging(const std::string& file_path, bool to_standard_output = true);

// The built-in configuration: standard output only. Used before the package
// folder is known, and by tests.
void ResetLogging();

// Writes out every line the log still holds (before the process ends at once).
void FlushLog();

}  // namespace logging
