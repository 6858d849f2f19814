// Line layout: a tokenised message and a layout request become placed characters, icons and
// shaped runs with their reveal steps, the wait marks of the typewriter reveal and the size of
// the block. Japanese text breaks between characters under the kinsoku rules, Latin text at
// spaces; translated, right-to-left and complex-script text goes through the shaped layout.
// Nothing here fails: every request gives a layout.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quibrel-core/text_encoding.h"
#include "quibrel-text/markup.h"
#include "quibrel-text/text_types.h"

namespace quibrel::text {

class FontManager;

// A layout request. `font_size`, `ruby_size` and `line_spacing` follow the UI scale; the other
// fields are used as given.
struct LayoutOptions {
  bool shrink_to_fit = false;  // layout_markup may take an enlarged UI scale back
  std::int32_t max_height = 0;  // height limit of shrink-to-fit, pixels
  std::uint16_t font_id = 0;    // 0..5
  std::uint16_t font_number = 0;
  std::int32_t max_width = 0;  // 0 or less: no wrapping
  std::uint32_t font_size = 26;
  std::uint32_t ruby_size = 10;
  ColorRgba color{255, 255, 255, 255};
  ColorRgba bk_color{0, 0, 0, 255};  // outline or shadow colour
  std::int32_t line_spacing = 0;
  std::int32_t letter_spacing = 0;  // after every character of the base text
  std::int32_t line_gap = 0;
  std::int32_t ruby_gap = 1;  // between a reading and its base line
  bool bold = false;
  bool italic = false;
  bool kinsoku = true;
  bool translated = false;  // a host translation: shaped layout, shrink down to 0.85
  bool keep_left = false;   // right-to-left lines are not right-aligned
  TextEncoding encoding = TextEncoding::ShiftJis;
};

// What a placed item draws.
struct PlacedChar {
  char32_t cp = 0;
  bool operator==(const PlacedChar&) const = default;
};
struct PlacedIcon {
  std::uint8_t digit = 0;  // a cell of the EX icon strip
  bool operator==(const PlacedIcon&) const = default;
};
// A piece of text drawn as one shaped run (shaped layout only).
struct PlacedRun {
  std::string text;
  std::uint64_t char_count = 0;  // reveal steps the run covers
  bool rtl = false;
  bool operator==(const PlacedRun&) const = default;
};
using PlacedContent = std::variant<PlacedChar, PlacedIcon, PlacedRun>;

struct PlacedGlyph {
  PlacedContent content;
  std::uint64_t line = 0;
  std::uint64_t reveal_index = 0;  // a run covers char_count steps from here
  GlyphStyle style;
  std::int32_t x = 0;  // top-left of the character cell
  std::int32_t y = 0;
  std::int32_t advance = 0;
  ColorRgba color;
  ColorRgba bk_color;
  bool is_ruby = false;
  bool operator==(const PlacedGlyph&) const = default;
};

struct WaitMark {
  std::optional<std::uint32_t> duration_ms;  // absent: wait for a click
  std::uint64_t reveal_index = 0;            // the reveal stops before this step
  bool operator==(const WaitMark&) const = default;
};

struct TextLayout {
  std::vector<PlacedGlyph> glyphs;  // in placing order; a ruby's reading follows its base
  std::vector<WaitMark> waits;      // in text order
  std::uint64_t reveal_count = 0;
  std::uint64_t line_count = 1;
  std::int32_t end_x = 0;  // behind the last character of the last line
  std::int32_t end_y = 0;  // top of the last line
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool rtl = false;
  bool operator==(const TextLayout&) const = default;
};

// Applies the font manager's UI scale and shrink-to-fit, then lays the text out.
TextLayout layout_markup(FontManager& fonts, const ParsedMarkup& markup, const LayoutOptions& options);
// One layout at `scale`.
TextLayout break_lines(FontManager& fonts, const ParsedMarkup& markup, const LayoutOptions& options, float scale);
// The shaped layout of translated and complex-script text; `plain` is flatten_markup(markup) and
// `options` the request already scaled by break_lines.
TextLayout layout_shaped_lines(FontManager& fonts, const ParsedMarkup& markup, std::string_view plain,
                               const LayoutOptions& options, float scale);

// False for the opening brackets, which should not end a line.
bool can_end_line(char32_t c) noexcept;
// Closing punctuation, small kana and marks that should not begin a line.
bool is_line_start_prohibited(char32_t c) noexcept;

namespace test_hooks {
// Called with the scale of every break_lines call that layout_markup makes (nullptr: none).
void set_layout_scale_observer(std::function<void(float)> observer);
}  // namespace test_hooks

}  // namespace quibrel::text
