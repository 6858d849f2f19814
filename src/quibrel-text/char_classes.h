// Fixed character classes of the text library (part of the shaping module): combining marks,
// invisible format characters, word characters, complex-shaping and direction tests, and the
// Arabic presentation forms. Plain range tables; nothing allocates except the filter.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quibrel::text {

struct ArabicForms {
  char32_t isolated = 0;
  char32_t final_form = 0;
  std::optional<char32_t> initial;
  std::optional<char32_t> medial;
  bool operator==(const ArabicForms&) const = default;
};

bool is_combining_mark(char32_t c) noexcept;
bool is_invisible_format_char(char32_t c) noexcept;
// Leaves out the invisible format characters except U+200C and U+200D.
std::string strip_invisible_format(std::string_view text);
bool is_word_char(char32_t c) noexcept;
bool needs_complex_shaping(std::string_view text, bool force) noexcept;
bool is_strong_rtl(char32_t c) noexcept;
bool is_strong_ltr(char32_t c) noexcept;
bool is_rtl_paragraph(std::string_view text) noexcept;
std::optional<ArabicForms> arabic_presentation_form(char32_t c) noexcept;

// Number of ranges in the combining-mark table (for tests).
std::size_t combining_mark_range_count() noexcept;

}  // namespace quibrel::text
