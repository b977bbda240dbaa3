/*
 * Reads rectangles, sizes and colours from attribute text. Rectangles and sizes share
 * ParseNumbers, which leaves absent numbers at 0 and ignores what follows the fourth; only
 * ParseColor can report bad input.
 */
#include "toolkit/geometry.h"

#include <array>

#include "platform/text.h"

namespace toolkit {
namespace {

// Up to four comma-separated numbers; returns how many were present.
int ParseNumbers(std::string_view text, std::array<int, 4>& out) {
  out = {0, 0, 0, 0};
  int count = 0;
  size_t start = 0;
  while (count < 4 && start <= text.size()) {
    const size_t comma = text.find(',', start);
    const std::string_view piece =
        text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    out[static_cast<size_t>(count++)] = platform::AtoI(piece);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return count;
}

}  // namespace

// A single number fills all four fields: "5" gives 5,5,5,5, but "1,2" gives 1,2,0,0.
Rect ParseRect(std::string_view text) {
  std::array<int, 4> n{};
  const int count = ParseNumbers(text, n);
  if (count == 1 && text.find(',') == std::string_view::npos) return {n[0], n[0], n[0], n[0]};
  return {n[0], n[1], n[2], n[3]};
}

// A single number is not repeated here: "4" gives 4 and 0.
Size ParseSize(std::string_view text) {
  std::array<int, 4> n{};
  ParseNumbers(text, n);
  return {n[0], n[1]};
}

std::optional<uint32_t> ParseColor(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (text.starts_with('#')) {
    text.remove_prefix(1);
  } else if (text.starts_with("0x") || text.starts_with("0X")) {
    text.remove_prefix(2);
  } else {
    return std::nullopt;
  }
  if (text.size() != 6 && text.size() != 8) return std::nullopt;
  uint32_t value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return std::nullopt;
    // Each digit moves the earlier ones up four bits: "1A" goes from 1 to 0x1A. Eight digits
    // exactly fill the 32 bits.
    value = (value << 4) | static_cast<uint32_t>(digit);
  }
  // Six digits get a top byte of FF, so "#FF8000" becomes 0xFFFF8000; eight digits keep their own.
  if (text.size() == 6) value |= 0xFF000000u;
  return value;
}

}  // namespace toolkit
