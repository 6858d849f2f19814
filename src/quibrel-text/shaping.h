// Text shaping: lines shaped with HarfBuzz across fallback faces and directions, measured or
// rendered into one coverage bitmap; and the shaping-free visual reordering with Arabic forms.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quibrel-text/char_classes.h"
#include "quibrel-text/fallback_fonts.h"
#include "quibrel-text/text_types.h"

namespace quibrel::text {

struct ShapedGlyph {
  float x_advance = 0;
  float x_offset = 0;
  float y_offset = 0;  // positive upwards
  std::uint16_t glyph_id = 0;
};

struct ShapedRun {
  std::vector<ShapedGlyph> glyphs;  // visual left-to-right order
  float total_advance = 0;
};

struct DirectionRun {
  std::string text;  // logical order
  std::size_t start = 0;
  std::size_t count = 0;
  bool rtl = false;
  bool operator==(const DirectionRun&) const = default;
};

std::optional<std::int32_t> shape_line(std::string_view text, std::uint32_t size, bool rtl,
                                       const FontSourceSettings& sources);
std::optional<GlyphBitmap> render_shaped_line(std::string_view text, std::uint32_t size, bool rtl,
                                              const FontSourceSettings& sources);
std::optional<ShapedRun> shape_with_harfbuzz(std::span<const std::uint8_t> font_bytes, std::uint32_t face_index,
                                             std::string_view text, float size, bool rtl);
std::vector<DirectionRun> split_direction_runs(std::string_view text, bool rtl);
std::vector<std::uint8_t> bidi_levels(const std::vector<char32_t>& chars, bool rtl);
std::string apply_arabic_forms(std::string_view text);
std::string reorder_visual_text(std::string_view text, bool rtl);
// The bracket mirror of c, or c itself.
char32_t mirror_bracket(char32_t c) noexcept;

namespace test_hooks {
struct ShapeCall {
  const std::uint8_t* font_bytes = nullptr;
  std::uint32_t face_index = 0;
  std::string text;
  bool rtl = false;
};
// Called for every shape_with_harfbuzz call (nullptr: none).
void set_shape_observer(std::function<void(const ShapeCall&)> observer);
}  // namespace test_hooks

}  // namespace quibrel::text
