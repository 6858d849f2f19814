// Value types shared across the text library: colours, glyph images and glyph appearance.
#pragma once

#include <cstdint>
#include <vector>

#include "quibrel-core/text_encoding.h"

namespace quibrel::text {

struct ColorRgba {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 0;
  bool operator==(const ColorRgba&) const = default;
};

// One glyph or run image: 8-bit coverage, row-major, top row first.
struct GlyphBitmap {
  std::vector<std::uint8_t> coverage;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t left = 0;  // pen position to first column
  std::int32_t top = 0;   // line-cell top to first row
  std::int32_t advance = 0;
  bool operator==(const GlyphBitmap&) const = default;

  static GlyphBitmap blank(std::int32_t advance) {
    GlyphBitmap g;
    g.advance = advance;
    return g;
  }
};

// Appearance key of one character.
struct GlyphStyle {
  std::uint16_t font_id = 0;      // 0..5
  std::uint16_t font_number = 0;  // meaningful only for font_id 5
  std::uint32_t size = 16;        // pixels; 0 counts as 1
  bool bold = false;
  bool italic = false;
  TextEncoding encoding = TextEncoding::ShiftJis;
  bool operator==(const GlyphStyle&) const = default;
};

}  // namespace quibrel::text
