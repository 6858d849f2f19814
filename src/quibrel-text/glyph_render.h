// Glyph rendering helpers of the font manager: outline rasterising with the ascent and advance
// rules, synthetic bold and slant, and the placeholder box.
#pragma once

#include <cstdint>

#include "quibrel-text/font_files.h"
#include "quibrel-text/text_types.h"

namespace quibrel::text {

// East Asian wide and fullwidth forms.
bool is_wide_char(char32_t c) noexcept;
GlyphBitmap rasterize_glyph(const RasterFace& face, std::uint16_t glyph, char32_t c, std::uint32_t size,
                            std::uint16_t font_id);
void embolden_bitmap(GlyphBitmap& bitmap);
void slant_bitmap(GlyphBitmap& bitmap);
GlyphBitmap placeholder_glyph(char32_t c, std::uint32_t size);

}  // namespace quibrel::text
