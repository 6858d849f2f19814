// Message markup: the inline tags, "%" icon escapes and line breaks of every shown text line.
// Tokenising never fails: unreadable tags either stay text or are dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "quibrel-text/text_types.h"

namespace quibrel::text {

struct MarkupChar {
  char32_t cp = 0;
  bool operator==(const MarkupChar&) const = default;
};
struct MarkupRuby {
  std::string base;
  std::string reading;
  bool operator==(const MarkupRuby&) const = default;
};
struct MarkupIcon {
  std::uint8_t digit = 0;
  bool operator==(const MarkupIcon&) const = default;
};
struct MarkupLineBreak {
  bool operator==(const MarkupLineBreak&) const = default;
};
struct MarkupColor {
  std::optional<ColorRgba> color;  // absent: back to the default
  bool operator==(const MarkupColor&) const = default;
};
struct MarkupBkColor {
  std::optional<ColorRgba> color;
  bool operator==(const MarkupBkColor&) const = default;
};
struct MarkupColorPair {
  std::optional<ColorRgba> color;
  std::optional<ColorRgba> bk_color;
  bool reset_bk_color = false;
  bool operator==(const MarkupColorPair&) const = default;
};
struct MarkupSize {
  std::optional<std::uint32_t> size;  // 6..256; absent: back to the default
  bool operator==(const MarkupSize&) const = default;
};
inline constexpr std::uint16_t kFontReset = 0xFFFF;
struct MarkupFont {
  std::uint16_t font_id = 0;     // 0..5, or kFontReset for "/font"
  std::int16_t font_number = 0;  // the tag value's low 16 bits
  bool operator==(const MarkupFont&) const = default;
};
struct MarkupWait {
  std::optional<std::uint32_t> ms;  // absent: wait for a click
  bool operator==(const MarkupWait&) const = default;
};
struct MarkupSpeed {
  std::optional<std::uint32_t> value;
  bool operator==(const MarkupSpeed&) const = default;
};

// Alternatives in this order: Char, Ruby, Icon, LineBreak, Color, BkColor, ColorPair, Size, Font,
// Wait, Speed.
using MarkupToken = std::variant<MarkupChar, MarkupRuby, MarkupIcon, MarkupLineBreak, MarkupColor,
                                 MarkupBkColor, MarkupColorPair, MarkupSize, MarkupFont,
                                 MarkupWait, MarkupSpeed>;

struct ParsedMarkup {
  std::vector<MarkupToken> tokens;
  bool starts_with_form_feed = false;
  bool operator==(const ParsedMarkup&) const = default;
};

ParsedMarkup tokenize_markup(std::string_view text);
std::string flatten_markup(const ParsedMarkup& parsed);
std::string strip_markup(std::string_view text);

std::optional<ColorRgba> parse_markup_color(std::string_view value);
std::optional<std::pair<ColorRgba, std::optional<ColorRgba>>> parse_color_pair(std::string_view text);
// The opening tag ends just before `position`; returns the token and the byte position behind the
// closing tag.
std::optional<std::pair<MarkupRuby, std::size_t>> parse_ruby(std::string_view reading,
                                                             std::string_view text,
                                                             std::size_t position);

}  // namespace quibrel::text
