/*
 * Parses HTTP header text through string views, so the name and value of a split line last only as
 * long as the caller's text. The range parser works from the left with two small helpers that take
 * off what they match, and a mismatch at any step gives an empty result.
 */
#include "CLibcurlTool/ContentRange.h"

#include <charconv>

#include "platform/text.h"

namespace http_answer {

namespace {

// A run of decimal digits at the start of `text`, taken off it.
std::optional<int64_t> TakeNumber(std::string_view& text) {
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars accepts a leading minus sign, hence the test for negative values; a number too
  // large for int64_t sets error.
  if (error != std::errc() || end == text.data() || value < 0) return std::nullopt;
  text.remove_prefix(static_cast<size_t>(end - text.data()));
  return value;
}

bool TakeChar(std::string_view& text, char wanted) {
  if (text.empty() || text.front() != wanted) return false;
  text.remove_prefix(1);
  return true;
}

}  // namespace

std::optional<HeaderLine> SplitHeaderLine(std::string_view line) {
  const auto colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const std::string_view name = platform::Trim(line.substr(0, colon));
  // A status line such as "HTTP/1.1 200 OK: x" has a colon too, but the blanks in its name part
  // rule it out.
  if (name.empty() || name.find(' ') != std::string_view::npos) return std::nullopt;
  return HeaderLine{name, platform::Trim(line.substr(colon + 1))};
}

std::optional<ContentRange> ParseContentRange(std::string_view value) {
  std::string_view text = platform::Trim(value);
  constexpr std::string_view kUnit = "bytes";
  if (text.size() <= kUnit.size() || !platform::EqualsNoCase(text.substr(0, kUnit.size()), kUnit)) return std::nullopt;
  text.remove_prefix(kUnit.size());
  if (text.front() != ' ') return std::nullopt;
  text = platform::Trim(text);
  ContentRange range;
  const auto first = TakeNumber(text);
  if (!first || !TakeChar(text, '-')) return std::nullopt;
  const auto last = TakeNumber(text);
  if (!last || *last < *first || !TakeChar(text, '/')) return std::nullopt;
  range.first = *first;
  range.last = *last;
  if (text == "*") return range;
  const auto total = TakeNumber(text);
  if (!total || !text.empty()) return std::nullopt;
  range.total = *total;
  return range;
}

}  // namespace http_answer
