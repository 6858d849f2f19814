// Script values as the text window reads them: colours 0xAARRGGBB (turned into R, G, B, A bytes)
// and the quoted, escaped form of texts in trace lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "quibrel-text/text_types.h"

namespace quibrel::text_ui {

// R from bits 16..23, G 8..15, B 0..7, A the top byte, or 255 when the value is below 0x1000000.
constexpr text::ColorRgba script_color(std::uint32_t argb) noexcept {
  return {static_cast<std::uint8_t>(argb >> 16), static_cast<std::uint8_t>(argb >> 8), static_cast<std::uint8_t>(argb),
          static_cast<std::uint8_t>(argb < 0x1000000u ? 255 : argb >> 24)};
}

// The same, always opaque.
constexpr text::ColorRgba opaque_color(std::uint32_t argb) noexcept {
  return {static_cast<std::uint8_t>(argb >> 16), static_cast<std::uint8_t>(argb >> 8), static_cast<std::uint8_t>(argb),
          255};
}

// Back to 0xAARRGGBB.
constexpr std::uint32_t to_script_color(text::ColorRgba c) noexcept {
  return std::uint32_t{c.a} << 24 | std::uint32_t{c.r} << 16 | std::uint32_t{c.g} << 8 | c.b;
}

// In double quotes, with \\, \", \n, \r and \t escaped and every other control character written
// \u{hex} (lower case, no leading zeros); everything else as it is.
std::string debug_quoted(std::string_view text);

}  // namespace quibrel::text_ui
