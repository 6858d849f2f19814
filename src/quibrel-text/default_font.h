// DEFAULT_FONT.DAT: the game's bitmap default font, indexed by legacy two-byte codes, and the
// bilinear coverage scaler shared with the EX icon strip.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "quibrel-core/result.h"
#include "quibrel-core/text_encoding.h"
#include "quibrel-text/text_types.h"

namespace quibrel::text {

struct TextMetricA {
  std::int32_t tm_height = 0;
  std::int32_t tm_ascent = 0;
  std::int32_t tm_descent = 0;
  std::int32_t tm_internal_leading = 0;
  std::int32_t tm_external_leading = 0;
  std::int32_t tm_ave_char_width = 0;
  std::int32_t tm_max_char_width = 0;
  std::int32_t tm_weight = 0;
  std::int32_t tm_overhang = 0;
  std::int32_t tm_digitized_aspect_x = 0;
  std::int32_t tm_digitized_aspect_y = 0;
  std::uint8_t tm_first_char = 0;
  std::uint8_t tm_last_char = 0;
  std::uint8_t tm_default_char = 0;
  std::uint8_t tm_break_char = 0;
  std::uint8_t tm_italic = 0;
  std::uint8_t tm_underlined = 0;
  std::uint8_t tm_struck_out = 0;
  std::uint8_t tm_pitch_and_family = 0;
  std::uint8_t tm_char_set = 0;
};

// A view into the font's bytes; valid while the font lives.
struct DefaultFontGlyph {
  std::span<const std::uint8_t> bitmap;
  std::uint32_t black_box_width = 0;
  std::uint32_t black_box_height = 0;
  std::int32_t origin_x = 0;
  std::int32_t origin_y = 0;
  std::int16_t cell_inc_x = 0;
  std::int16_t cell_inc_y = 0;
};

class DefaultFont {
 public:
  static constexpr std::uint64_t kGlyphCount = 32385;
  static constexpr std::uint64_t kIndexBytes = kGlyphCount * 4;  // 129,540
  static constexpr std::uint64_t kTrailerBytes = 56;
  static constexpr std::uint64_t kMinFileBytes = kIndexBytes + kTrailerBytes;  // 129,596

  static Result<DefaultFont> parse(std::vector<std::uint8_t> bytes);

  std::optional<DefaultFontGlyph> glyph(std::uint16_t code) const noexcept;
  GlyphBitmap scaled_glyph(const DefaultFontGlyph& glyph, std::uint32_t size_px) const;

  const TextMetricA& metrics() const noexcept { return metrics_; }
  std::uint64_t glyph_count() const noexcept { return kGlyphCount; }
  const std::vector<std::uint8_t>& font_bytes() const noexcept { return bytes_; }

  // Index of a legacy code in the glyph offset index (may be >= kGlyphCount).
  static std::uint32_t code_index(std::uint16_t code) noexcept;

 private:
  std::vector<std::uint8_t> bytes_;
  TextMetricA metrics_;
};

// Legacy code of a character in the game's code page (Utf8 games use cp932).
std::optional<std::uint16_t> to_legacy_code(char32_t ch, TextEncoding encoding);

// Bilinear resampling of an 8-bit coverage bitmap; empty when any dimension is 0.
std::vector<std::uint8_t> scale_bitmap_bilinear(std::span<const std::uint8_t> src, std::uint32_t sw,
                                                std::uint32_t sh, std::uint32_t dw, std::uint32_t dh);

}  // namespace quibrel::text
