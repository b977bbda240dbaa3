// printf-style formats that come from outside (the skin's progress and
// disk-space texts). Each accepts exactly the one placeholder its caller
// supplies a value for, plus "%%"; any other conversion is printed as it
// stands, so a format can never read memory or crash the program.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// What a format holds.
struct FormatShape {
  int number = 0;  // %f %F %e %E %g %G, with flags, width and precision
  int text = 0;    // %s
  int other = 0;   // any other conversion, or a lone "%" at the end
};

FormatShape InspectFormat(std::string_view format);

// Applies the first number placeholder to `value`.
std::string FormatNumber(std::string_view format, double value);
// Applies the first "%s" to `text`.
std::string FormatText(std::string_view format, std::string_view text);

}  // namespace platform
