/*
 * Copies the text byte by byte, swapping five markup characters for entities, so multi-byte UTF-8
 * sequences pass through unchanged.
 */
#include "markup_escape.h"

namespace services {

std::string MarkupEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace services
