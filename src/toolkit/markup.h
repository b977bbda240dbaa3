// The text markup of controls marked showhtml and of rich-text controls:
//   {f n}..{/f} font n of the window's font table, {c #rrggbb}..{/c} colour,
//   {a}..{/a} (or {a target}) link, {u}..{/u} underline, {b}..{/b} bold,
//   {i}..{/i} italic, {n} (or {n}{/n}) line break, {p}..{/p} paragraph.
// A tag that is not one of these, or a "{" without its "}", is plain text.
// A {c} whose value is not a colour keeps the colour it is in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace toolkit {

struct MarkupSpan {
  enum class Kind { Font, Color, Link, Underline, Bold, Italic };
  Kind kind = Kind::Font;
  size_t start = 0;  // byte range of MarkupText::text
  size_t end = 0;
  int font = 0;              // Kind::Font
  std::optional<uint32_t> color;  // Kind::Color (ARGB); empty: not a colour
  int link = -1;             // Kind::Link: index into MarkupText::links
};

struct MarkupLink {
  size_t start = 0;
  size_t end = 0;
  std::string target;  // the text after "a " in {a target}; may be empty
};

struct MarkupText {
  std::string text;  // the plain text, line breaks as "\n"
  std::vector<MarkupSpan> spans;
  std::vector<MarkupLink> links;
};

MarkupText ParseMarkup(std::string_view source);

}  // namespace toolkit
