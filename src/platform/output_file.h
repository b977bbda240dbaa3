// Files a tool writes for its user (a branded program, preview images): the
// bytes go into a fresh temporary file made beside the result with
// O_CREAT|O_EXCL|O_NOFOLLOW (never an existing name, never through a link
// someone planted there), are flushed, get their mode through the open
// descriptor, and the temporary is then renamed over the result. A link
// found at the result's own name is replaced, not followed.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Writes `bytes` to `path` as described above with mode `mode`; false, with
// the reason in `error`, when any step fails (nothing is left behind then).
bool WriteOutputFile(const std::string& path, std::string_view bytes, unsigned mode, std::string* error);

}  // namespace platform
