// Glyph drawing: a laid-out text into RGBA pixels with the typewriter reveal (a pause limit, a
// fading frontier and a growing clip over shaped runs), an outline or shadow, and the icons of the
// EX sheet; and the same layout as a block of character boxes for the text-layout export.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "quibrel-core/framebuffer.h"
#include "quibrel-text/layout_export.h"
#include "quibrel-text/line_layout.h"
#include "quibrel-text/text_types.h"

namespace quibrel::text {

class FontManager;

// A rectangle in target pixels; x + width and y + height saturate at the i32 limits.
struct PixelRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const PixelRect&) const = default;
};

// The outline or shadow drawn behind every glyph in its second colour.
enum class TextEffect : std::uint8_t { None = 0, Outline = 1, Shadow = 2, OutlineShadow = 3 };

struct RenderOptions {
  std::optional<std::size_t> max_chars;  // glyphs at or beyond this reveal step are not drawn
  std::optional<float> reveal_progress;  // revealed characters, fractional
  std::int32_t offset_x = 0;
  std::int32_t offset_y = 0;
  std::optional<PixelRect> clip;
  float fade_chars = 0;        // width of the fading frontier in characters; 0.01 or less: none
  bool opaque_target = false;  // the target's alpha stays 255
  TextEffect effect = TextEffect::None;
  std::uint8_t alpha = 255;  // 0 draws nothing
};

// R in bits 0-7, G 8-15, B 16-23, A 24-31.
constexpr std::uint32_t pack_color(ColorRgba c) noexcept {
  return std::uint32_t{c.r} | std::uint32_t{c.g} << 8 | std::uint32_t{c.b} << 16 | std::uint32_t{c.a} << 24;
}

// Targets are RGBA rows of `stride` bytes; pixel (x, y) starts at stride * y + 4 * x. Nothing is
// written outside `pixels`.
void render_layout(std::span<std::uint8_t> pixels, std::uint32_t width, std::uint32_t height, std::size_t stride,
                   FontManager& fonts, const TextLayout& layout, const RenderOptions& options);
void render_layout(Framebuffer& target, FontManager& fonts, const TextLayout& layout, const RenderOptions& options);

// Draws `glyph` with its top-left at (x + left, y + top): first the effect in `effect_color`,
// then the coverage in `color`.
void blit_glyph(std::span<std::uint8_t> pixels, std::uint32_t width, std::uint32_t height, std::size_t stride,
                const GlyphBitmap& glyph, std::int32_t x, std::int32_t y, std::uint32_t color,
                std::uint32_t effect_color, TextEffect effect, std::uint8_t alpha, const std::optional<PixelRect>& clip,
                bool opaque_target);

// Source-over of one pixel at byte `index`; nothing when the pixel does not fit or a is 0.
void blend_glyph_pixel(std::span<std::uint8_t> pixels, std::size_t index, std::uint8_t r, std::uint8_t g,
                       std::uint8_t b, std::uint8_t a, bool opaque_target);

// Records the layout's visible text as one block of `recorder`, with the boxes the drawing would
// fill at the same offsets, clip and reveal.
void emit_layout_blocks(TextLayoutRecorder& recorder, std::string_view block_id, LayoutRole role,
                        const TextLayout& layout, std::int32_t offset_x, std::int32_t offset_y,
                        const std::optional<PixelRect>& clip, std::optional<float> reveal_progress,
                        std::optional<std::size_t> max_chars);

}  // namespace quibrel::text
