/*
 * Turns tagged text into plain text plus byte ranges in one left-to-right scan. An opening tag
 * adds a span with an open end and remembers it on a stack; its closing tag fills in the end.
 * Links also get an entry of their own, which the span refers to by index. Ranges still open at
 * the end of the source are cut to the text's length.
 */
#include "toolkit/markup.h"

#include "platform/text.h"
#include "toolkit/geometry.h"

namespace toolkit {
namespace {

struct Open {
  MarkupSpan::Kind kind;
  size_t span_index;
};

// Matching is case-sensitive, and kind is written only on success.
bool KindOfTag(std::string_view name, MarkupSpan::Kind& kind) {
  if (name == "f") kind = MarkupSpan::Kind::Font;
  else if (name == "c") kind = MarkupSpan::Kind::Color;
  else if (name == "a") kind = MarkupSpan::Kind::Link;
  else if (name == "u") kind = MarkupSpan::Kind::Underline;
  else if (name == "b") kind = MarkupSpan::Kind::Bold;
  else if (name == "i") kind = MarkupSpan::Kind::Italic;
  else return false;
  return true;
}

}  // namespace

MarkupText ParseMarkup(std::string_view src) {
  MarkupText out;
  std::vector<Open> open;
  // Closes the latest open span of this kind even when others opened after it, so ranges may
  // overlap: "{b}x{i}y{/b}z{/i}" gives bold 0-2 and italic 1-3.
  auto close_innermost = [&](MarkupSpan::Kind kind) {
    for (size_t k = open.size(); k-- > 0;) {
      if (open[k].kind != kind) continue;
      MarkupSpan& span = out.spans[open[k].span_index];
      span.end = out.text.size();
      if (kind == MarkupSpan::Kind::Link) out.links[static_cast<size_t>(span.link)].end = span.end;
      open.erase(open.begin() + static_cast<std::ptrdiff_t>(k));
      return true;
    }
    return false;
  };
  auto new_line = [&] { out.text += '\n'; };

  size_t i = 0;
  while (i < src.size()) {
    const char ch = src[i];
    if (ch != '{') {
      out.text += ch;
      ++i;
      continue;
    }
    const size_t close = src.find('}', i + 1);
    if (close == std::string_view::npos) {
      out.text.append(src.substr(i));
      break;
    }
    std::string_view tag = src.substr(i + 1, close - i - 1);
    const bool closing = tag.starts_with('/');
    if (closing) tag.remove_prefix(1);
    const size_t blank = tag.find(' ');
    const std::string_view name = tag.substr(0, blank);
    std::string_view arg = blank == std::string_view::npos ? std::string_view() : tag.substr(blank + 1);
    while (!arg.empty() && arg.front() == ' ') arg.remove_prefix(1);

    bool handled = true;
    MarkupSpan::Kind kind;
    if (name == "n") {
      if (!closing) new_line();
    } else if (name == "p") {
      // Breaks only when not already at a line start: "A{p}B{/p}{p}C{/p}" becomes "A\nB\nC".
      if (!closing && !out.text.empty() && out.text.back() != '\n') new_line();
      if (closing) new_line();
    } else if (KindOfTag(name, kind)) {
      if (closing) {
        // A closing tag with nothing to close is dropped from the text.
        close_innermost(kind);
      } else {
        MarkupSpan span;
        span.kind = kind;
        span.start = out.text.size();
        span.end = std::string::npos;
        if (kind == MarkupSpan::Kind::Font) span.font = platform::AtoI(arg);
        if (kind == MarkupSpan::Kind::Color) span.color = ParseColor(arg);
        if (kind == MarkupSpan::Kind::Link) {
          span.link = static_cast<int>(out.links.size());
          out.links.push_back({span.start, std::string::npos, std::string(arg)});
        }
        open.push_back({kind, out.spans.size()});
        out.spans.push_back(span);
      }
    } else {
      handled = false;
    }
    if (handled) {
      i = close + 1;
    } else {
      // Only the brace is consumed, so a tag inside the rejected part is still found: "{x{b}"
      // yields the text "{x" and opens bold.
      out.text += ch;  // not a tag: the "{" is text
      ++i;
    }
  }
  // A paragraph's closing break at the very end adds no empty line.
  while (!out.text.empty() && out.text.back() == '\n' && src.ends_with("{/p}")) {
    out.text.pop_back();
    break;
  }
  for (MarkupSpan& span : out.spans) span.end = std::min(span.end, out.text.size());
  for (MarkupLink& link : out.links) link.end = std::min(link.end, out.text.size());
  return out;
}

}  // namespace toolkit
