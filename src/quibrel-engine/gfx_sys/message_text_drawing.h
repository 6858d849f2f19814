// The text drawing of the sprite texts bound to the text library: the message box's font,
// colours, line settings and effect, its font manager's glyphs and UI scale.
#pragma once

#include <cstdint>
#include <string_view>

#include "quibrel-engine/gfx_sys/text_drawing.h"
#include "quibrel-text/line_layout.h"
#include "quibrel-text/text_library.h"

namespace quibrel {

class MessageTextDrawing final : public TextDrawing {
 public:
  explicit MessageTextDrawing(text::TextLibrary& library) noexcept : library_(&library) {}

  LaidOutText lay_out(std::string_view markup, std::int32_t line_width) override;
  void render(gfx::ImageSurface& target, const LaidOutText& text, std::int32_t x, std::int32_t y) override;
  TextSize measure_as_message(std::string_view markup) override;

  // The layout request of a text drawn into a sprite: the message box's sizes (at least 1 each),
  // font, colours, line spacing and encoding, lines at most `line_width` wide, no letter spacing
  // or line gap, the kinsoku rules, nothing shrunk, bold, slanted or treated as a translation.
  static text::LayoutOptions sprite_options(const text::MessageBox& box, std::int32_t line_width);

 private:
  text::TextLibrary* library_;
};

}  // namespace quibrel
