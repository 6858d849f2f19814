/*
 * Runs arbitrary bytes through the markup, colour and text direction helpers. Apart from one
 * comparison the calls just have to return, with flags drawn from the input size.
 */
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quibrel-text/char_classes.h"
#include "quibrel-text/markup.h"
#include "quibrel-text/shaping.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = quibrel::text::tokenize_markup(text);
  // Flattened tokens and directly stripped text must agree, even for malformed markup.
  if (quibrel::text::flatten_markup(parsed) != quibrel::text::strip_markup(text)) __builtin_trap();
  (void)quibrel::text::parse_markup_color(text);
  (void)quibrel::text::parse_color_pair(text);
  (void)quibrel::text::strip_invisible_format(text);
  (void)quibrel::text::is_rtl_paragraph(text);
  (void)quibrel::text::needs_complex_shaping(text, false);
  (void)quibrel::text::split_direction_runs(text, size % 2 == 1);
  (void)quibrel::text::reorder_visual_text(text, size % 3 == 1);
  (void)quibrel::text::apply_arabic_forms(text);
  return 0;
}
