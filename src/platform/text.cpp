#include "platform/text.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace platform {
namespace {

template <typename Int>
Int ParseLeadingInteger(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Accumulate as a negative number so that the minimum value fits.
  constexpr Int kMin = std::numeric_limits<Int>::min();
  Int value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const Int digit = text[i] - '0';
    if (value < (kMin + digit) / 10) {
      return negative ? kMin : std::numeric_limits<Int>::max();
    }
    value = value * 10 - digit;
  }
  if (negative) return value;
  return value == kMin ? std::numeric_limits<Int>::max() : -value;
}

}  // namespace

int32_t AtoI(std::string_view text) { return ParseLeadingInteger<int32_t>(text); }
int64_t AtoI64(std::string_view text) { return ParseLeadingInteger<int64_t>(text); }

std::string ToLowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string_view TrimEnd(std::string_view text, std::string_view chars) {
  const size_t last = text.find_last_not_of(chars);
  return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

std::string_view Trim(std::string_view text, std::string_view chars) {
  text = TrimEnd(text, chars);
  const size_t first = text.find_first_not_of(chars);
  return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

size_t Utf16Units(std::string_view utf8) {
  size_t units = 0;
  for (unsigned char c : utf8) {
    if ((c & 0xC0) != 0x80) units += (c >= 0xF0) ? 2 : 1;
  }
  return units;
}

std::string CodePointToUtf8(uint32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    if (cp >= 0xD800 && cp <= 0xDFFF) return {};
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp <= 0x10FFFF) {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

std::string MaskAddressCredentials(std::string_view address) {
  // The user part runs from after "scheme://" (or a leading "name=", or the
  // start) to the LAST "@" of the value, whatever lies between: a password
  // may hold "/", "@", ",", ";" or blanks. Masking too much is harmless.
  const size_t at = address.rfind('@');
  if (at == std::string_view::npos) return std::string(address);
  const size_t scheme = address.substr(0, at).find("://");
  size_t authority = 0;
  if (scheme != std::string_view::npos) {
    authority = scheme + 3;
  } else {
    const size_t eq = address.find('=');
    const bool named = eq != std::string_view::npos && eq > 0 && eq < at &&
                       std::all_of(address.begin(), address.begin() + static_cast<std::ptrdiff_t>(eq),
                                   [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
    if (named) authority = eq + 1;
  }
  return std::string(address.substr(0, authority)) + "***" + std::string(address.substr(at));
}

std::string MaskUrlCredentials(std::string_view text) {
  // A list cannot be split on its separators: they may be part of a
  // password. Each "scheme://" starts an authority that runs to the next
  // "://"; its user part ends at the last "@" before that. Before the first
  // "://" (or in a list without one), entries are separated by blanks, ";"
  // or ","; an entry's user part is masked up to the last "@" of the rest of
  // that stretch.
  std::string out;
  size_t from = 0;
  bool after_scheme = false;
  while (from <= text.size()) {
    const size_t next_scheme = text.find("://", from);
    const size_t stretch_end = next_scheme == std::string_view::npos ? text.size() : next_scheme;
    std::string_view stretch = text.substr(from, stretch_end - from);
    const size_t at = stretch.rfind('@');
    if (at == std::string_view::npos) {
      out.append(stretch);
    } else if (after_scheme) {
      out.append("***").append(stretch.substr(at));
    } else {
      // Which separator ends the entries before the user part cannot be
      // told from one inside a password: the stretch is masked from its
      // start (after a leading "name=").
      out.append(MaskAddressCredentials(stretch));
    }
    if (next_scheme == std::string_view::npos) break;
    out.append("://");
    from = next_scheme + 3;
    after_scheme = true;
  }
  return out;
}

}  // namespace platform
