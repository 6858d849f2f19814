/*
 * Builds the escaped form byte by byte, without checking that the input is valid UTF-8.
 */
#include "quibrel-engine/text_ui_sys/ui_values.h"

#include <fmt/format.h>

namespace quibrel::text_ui {

std::string debug_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '\\': out += "\\\\"; continue;
      case '"': out += "\\\""; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\u{{{:x}}}", c);
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // U+0080..U+009F, the second block of control characters.
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[i + 1]));
      // The pair C2 85 encodes U+0085, so the second byte is already the code point, and it must
      // not be visited again.
      ++i;
    } else {
      // Other bytes from 0x80 up pass through, which keeps multi-byte characters whole.
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

}  // namespace quibrel::text_ui
