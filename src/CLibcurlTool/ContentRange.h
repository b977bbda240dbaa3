// The one reader of HTTP header lines in the transfer layer: a line split
// into its name and value, and a Content-Range value taken apart.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace http_answer {

// "Name: value\r\n" -> name and value without the blanks around them; the
// name is as the server spelled it (compare with EqualsNoCase). Nothing for
// a line without a colon (a status line, the blank line ending the header).
struct HeaderLine {
  std::string_view name;
  std::string_view value;
};
std::optional<HeaderLine> SplitHeaderLine(std::string_view line);

// "bytes FIRST-LAST/TOTAL" (RFC 9110): the unit is matched in any case and
// TOTAL may be "*" (unknown, -1). Whether TOTAL fits the range is the
// caller's question. Nothing when the value has another shape,
// when a number does not fit or when LAST < FIRST.
struct ContentRange {
  int64_t first = 0;
  int64_t last = 0;
  int64_t total = -1;
};
std::optional<ContentRange> ParseContentRange(std::string_view value);

}  // namespace http_answer
