// Small text helpers shared by every layer. All text is UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// Reads a number the way C's atoi does: leading blanks, an optional sign,
// decimal digits up to the first other character; no digits give 0.
// Values beyond the type's range saturate instead of overflowing.
int32_t AtoI(std::string_view text);
int64_t AtoI64(std::string_view text);

std::string ToLowerAscii(std::string_view text);
bool EqualsNoCase(std::string_view a, std::string_view b);
bool EndsWith(std::string_view text, std::string_view suffix);

// The text without the given characters (by default blanks, tabs and line
// ends) at its end, or at both ends.
inline constexpr std::string_view kBlanksAndLineEnds = " \t\r\n";
std::string_view TrimEnd(std::string_view text, std::string_view chars = kBlanksAndLineEnds);
std::string_view Trim(std::string_view text, std::string_view chars = kBlanksAndLineEnds);

// How many UTF-16 code units the UTF-8 text takes (Windows counts lengths
// and buffer sizes in them).
size_t Utf16Units(std::string_view utf8);

// The UTF-8 form of one code point; empty for a surrogate or a value beyond
// U+10FFFF.
std::string CodePointToUtf8(uint32_t code_point);

// One address with its credentials replaced by "***": everything from
// after "scheme://" (or a leading "name=") to the last "@", whatever it
// holds: "http://bob:pa,ss;x@host:8080" becomes "http://***@host:8080".
std::string MaskAddressCredentials(std::string_view address);

// The text with the credentials of every address in it replaced by "***":
// "http=http://user:secret@host:8080;https=user@host" becomes
// "http=http://***@host:8080;https=***@host". Addresses are separated by
// blanks, ";" or ",", with or without a scheme, and may follow a "name=";
// since a password may hold a separator, an address's user part is masked
// up to the last "@" before the next "scheme://" (more than one address may
// then be masked together). For logs: a password never reaches one.
std::string MaskUrlCredentials(std::string_view text);

}  // namespace platform
