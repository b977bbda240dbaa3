/*
 * Scans printf-style formats by hand and replaces at most one placeholder, copying other
 * conversions through as text. ReadSpec splits a conversion into its parts, and both InspectFormat
 * and Format advance by the length it reports, so they agree on where each conversion ends. What
 * reaches snprintf is a specification rebuilt from those parts, not the caller's string, so the
 * double passed always matches it.
 */
#include "platform/safe_format.h"

#include <cstdio>

namespace platform {
namespace {

// Wider fields than this come from a broken skin, not a real layout.
constexpr int kMaxWidth = 64;
constexpr int kMaxPrecision = 17;

// A width or precision of -1 means none was given; "%.f" has precision 0.
struct Spec {
  size_t length = 0;  // characters from '%' to the conversion, inclusive
  char conversion = 0;
  std::string flags;
  int width = -1;
  int precision = -1;
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads the conversion starting at format[i] == '%'. A conversion
// with an argument index, a '*' or a length modifier reads as "other".
Spec ReadSpec(std::string_view f, size_t i) {
  Spec s;
  size_t j = i + 1;
  while (j < f.size() && std::string_view("-+ #0").find(f[j]) != std::string_view::npos) s.flags += f[j++];
  // Clamping at each digit keeps a long run of digits from overflowing int. "%-08.2f" reads as
  // flags "-0", width 8, precision 2, conversion 'f' and length 7.
  if (j < f.size() && IsDigit(f[j])) {
    s.width = 0;
    while (j < f.size() && IsDigit(f[j])) s.width = std::min(1000, s.width * 10 + (f[j++] - '0'));
  }
  if (j < f.size() && f[j] == '.') {
    ++j;
    s.precision = 0;
    while (j < f.size() && IsDigit(f[j])) s.precision = std::min(1000, s.precision * 10 + (f[j++] - '0'));
  }
  if (j < f.size()) {
    // Whatever character stops the scan becomes the conversion: "%ld" gives 'l' with length 2, and
    // the 'd' is then plain text.
    s.conversion = f[j];
    s.length = j - i + 1;
  } else {
    s.length = f.size() - i;  // a lone '%' at the end
  }
  return s;
}

bool IsNumberConversion(char c) {
  return c == 'f' || c == 'F' || c == 'e' || c == 'E' || c == 'g' || c == 'G';
}

// Only the first wanted conversion is replaced: "%s of %s" with "a" gives "a of %s". The inserted
// value is not scanned again, so a '%' in it stays as it is.
template <typename Apply>
std::string Format(std::string_view f, bool (*wanted)(const Spec&), Apply apply) {
  std::string out;
  bool used = false;
  for (size_t i = 0; i < f.size();) {
    if (f[i] != '%') {
      out += f[i++];
      continue;
    }
    if (i + 1 < f.size() && f[i + 1] == '%') {
      out += '%';
      i += 2;
      continue;
    }
    const Spec spec = ReadSpec(f, i);
    if (!used && wanted(spec)) {
      out += apply(spec);
      used = true;
    } else {
      out.append(f.substr(i, spec.length));
    }
    i += spec.length;
  }
  return out;
}

}  // namespace

// "%5.1f%% %s %d" counts one number, one text and one other. "%5s" counts as other, because
// FormatText does not replace it either.
FormatShape InspectFormat(std::string_view f) {
  FormatShape shape;
  for (size_t i = 0; i < f.size();) {
    if (f[i] != '%') {
      ++i;
      continue;
    }
    if (i + 1 < f.size() && f[i + 1] == '%') {
      i += 2;
      continue;
    }
    const Spec spec = ReadSpec(f, i);
    if (IsNumberConversion(spec.conversion)) {
      ++shape.number;
    } else if (spec.conversion == 's' && spec.flags.empty() && spec.width < 0 && spec.precision < 0) {
      ++shape.text;
    } else {
      ++shape.other;
    }
    i += spec.length;
  }
  return shape;
}

std::string FormatNumber(std::string_view format, double value) {
  return Format(
      format, [](const Spec& s) { return IsNumberConversion(s.conversion); },
      [value](const Spec& s) {
        std::string spec = "%" + s.flags;
        if (s.width >= 0) spec += std::to_string(std::min(s.width, kMaxWidth));
        if (s.precision >= 0) spec += "." + std::to_string(std::min(s.precision, kMaxPrecision));
        spec += s.conversion;
        char buffer[512];
        const int n = std::snprintf(buffer, sizeof buffer, spec.c_str(), value);
        // snprintf returns the full length even when it had to truncate, so the count is held to
        // what the buffer can contain.
        return n < 0 ? std::string() : std::string(buffer, std::min<size_t>(static_cast<size_t>(n), sizeof buffer - 1));
      });
}

std::string FormatText(std::string_view format, std::string_view text) {
  return Format(
      format,
      [](const Spec& s) { return s.conversion == 's' && s.flags.empty() && s.width < 0 && s.precision < 0; },
      [text](const Spec&) { return std::string(text); });
}

}  // namespace platform
