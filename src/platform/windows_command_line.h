// Windows command lines read the way Windows programs read them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Splits a command line into arguments the way Windows programs receive them
// (CommandLineToArgvW): the first argument ends at the closing quote when it
// starts with one, else at the first blank, and takes backslashes literally;
// in the others, 2n backslashes before a quote give n backslashes and open or
// close quoting, 2n+1 give n backslashes and a literal quote, and a quote
// right after a closing quote is literal. An empty or blank line gives no
// arguments.
std::vector<std::string> SplitWindowsCommandLine(std::string_view command_line);

// `argument` in quotes, written so that SplitWindowsCommandLine reads it back
// as exactly one argument (not as the first one): a quote inside becomes \",
// the backslashes before a quote or before the closing quote are doubled.
// Appended to a switch ("/DIR=" + QuoteWindowsArgument(folder)) it gives the
// switch with the whole value.
std::string QuoteWindowsArgument(std::string_view argument);

}  // namespace platform
