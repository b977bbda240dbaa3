// Ending the whole process at once, as the cancel confirmation and the
// waiting window do: no destructors, no waiting for other threads.
#pragma once

namespace toolkit {

// Writes out what the diagnostic log and the standard streams still hold,
// then ends the process with `exit_code`. Any thread.
[[noreturn]] void EndProcessNow(int exit_code);

}  // namespace toolkit
