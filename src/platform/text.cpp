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

std::string MaskUrlCredentials(std::string_view text) {
  constexpr std::string_view kSeparators = " \t\r\n;,";
  std::string out;
  size_t piece_start = 0;
  while (piece_start <= text.size()) {
    size_t piece_end = text.find_first_of(kSeparators, piece_start);
    if (piece_end == std::string_view::npos) piece_end = text.size();
    std::string_view piece = text.substr(piece_start, piece_end - piece_start);
    // The user part runs from after "scheme://" to the last "@". A password
    // may hold a "/" that was never escaped: masking too much is harmless.
    const size_t scheme = piece.find("://");
    size_t authority = scheme == std::string_view::npos ? 0 : scheme + 3;
    if (scheme == std::string_view::npos) {
      // "https=user:secret@host": the list's own "name=" is kept.
      const size_t eq = piece.find('=');
      const bool named = eq != std::string_view::npos && eq > 0 &&
                         std::all_of(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(eq),
                                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
      if (named) authority = eq + 1;
    }
    const size_t last_at = piece.rfind('@');
    const size_t at = last_at == std::string_view::npos || last_at < authority ? std::string_view::npos : last_at - authority;
    if (at == std::string_view::npos) {
      out.append(piece);
    } else {
      out.append(piece.substr(0, authority)).append("***").append(piece.substr(authority + at));
    }
    if (piece_end == text.size()) break;
    out.push_back(text[piece_end]);
    piece_start = piece_end + 1;
  }
  return out;
}

}  // namespace platform
