// The narrow text interface the graphics state draws layer texts through: lay a marked-up text out
// and render a layout into a picture, or measure a text as the message box would lay it out. The
// engine binds it to the text library and the text window; tests bind a measurer of their own.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "quibrel-gfx/image.h"

namespace quibrel::text {
struct TextLayout;
}  // namespace quibrel::text

namespace quibrel {

// A laid-out text: the text library's layout (kept by the layer for the host's text-layout
// export) and its overall size in pixels.
struct LaidOutText {
  std::shared_ptr<const text::TextLayout> layout;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

struct TextSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const TextSize&) const = default;
};

class TextDrawing {
 public:
  virtual ~TextDrawing() = default;
  // Tokenises `markup` and lays it out with the sprite-text settings (the text window's current
  // sizes, the message box's font, colours, line spacing and encoding), lines at most `line_width`
  // pixels wide.
  virtual LaidOutText lay_out(std::string_view markup, std::int32_t line_width) = 0;
  // Draws `text` into `target` with its top-left at (x, y): every character, no fade, alpha 255,
  // the message box's current colours and style.
  virtual void render(gfx::ImageSurface& target, const LaidOutText& text, std::int32_t x, std::int32_t y) = 0;
  // The size of `markup` laid out exactly as the message box would lay out its dialogue now: its
  // font, sizes, UI scale, line settings and text width. Nothing is drawn or kept.
  virtual TextSize measure_as_message(std::string_view markup) = 0;
};

}  // namespace quibrel
