/*
 * Turns markup into a shared layout that can be drawn repeatedly, or just measures it. Both paths
 * tokenize the markup and lay it out with the library's fonts; lay_out takes its settings from
 * sprite_options, while rendering reads the effect afresh from the message box.
 */
#include "quibrel-engine/gfx_sys/message_text_drawing.h"

#include <algorithm>
#include <memory>

#include "quibrel-text/markup.h"
#include "quibrel-text/render.h"

namespace quibrel {

text::LayoutOptions MessageTextDrawing::sprite_options(const text::MessageBox& box, std::int32_t line_width) {
  text::LayoutOptions o;
  o.font_id = box.font_id;
  o.font_number = box.font_number;
  o.max_width = line_width;
  // A saved size of 0 becomes 1; larger sizes pass unchanged.
  o.font_size = std::max<std::uint32_t>(box.font_size, 1);
  o.ruby_size = std::max<std::uint32_t>(box.ruby_size, 1);
  o.color = box.dialogue_color;
  o.bk_color = box.dialogue_bk_color;
  o.line_spacing = box.line_spacing;
  o.letter_spacing = 0;
  o.line_gap = 0;
  o.ruby_gap = 1;
  o.kinsoku = true;
  o.encoding = box.encoding;
  return o;
}

LaidOutText MessageTextDrawing::lay_out(std::string_view markup, std::int32_t line_width) {
  auto layout = std::make_shared<const text::TextLayout>(text::layout_markup(
      library_->fonts, text::tokenize_markup(markup), sprite_options(library_->message_box, line_width)));
  // Read both sizes before the return moves the pointer out, which leaves `layout` null.
  const std::int32_t w = layout->width, h = layout->height;
  return LaidOutText{std::move(layout), w, h};
}

void MessageTextDrawing::render(gfx::ImageSurface& target, const LaidOutText& text, std::int32_t x, std::int32_t y) {
  // A text without a layout leaves the target untouched.
  if (!text.layout) return;
  // Every character at once (no reveal limit, so the fading frontier never shows), unclipped,
  // in the message box's effect, blended over the picture's own alpha.
  text::RenderOptions o;
  o.offset_x = x;
  o.offset_y = y;
  o.fade_chars = 1.5f;
  o.effect = library_->message_box.effect;
  o.alpha = 255;
  o.opaque_target = false;
  // The row stride is in bytes, four per pixel: a width of 800 gives 3200.
  text::render_layout(target.pixels, target.width, target.height, std::size_t{target.width} * 4, library_->fonts,
                      *text.layout, o);
}

// Uses the box's dialogue options, not sprite_options, so its size can differ from lay_out's.
TextSize MessageTextDrawing::measure_as_message(std::string_view markup) {
  const text::TextLayout layout =
      text::layout_markup(library_->fonts, text::tokenize_markup(markup), library_->message_box.dialogue_options());
  return TextSize{layout.width, layout.height};
}

}  // namespace quibrel
