// General Unicode properties used by the text library (White_Space, Alphabetic, Numeric) and the
// UTF-8 helpers its scanners share.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quibrel::text {

// Version of the Unicode Character Database the tables were generated from.
const char* unicode_version() noexcept;

// White_Space: U+0009-000D, U+0020, U+0085, U+00A0, U+1680, U+2000-200A, U+2028, U+2029,
// U+202F, U+205F, U+3000.
bool is_white_space(char32_t c) noexcept;
// Derived property Alphabetic.
bool is_alphabetic(char32_t c) noexcept;
// General category Nd, Nl or No.
bool is_numeric(char32_t c) noexcept;
inline bool is_alphanumeric(char32_t c) noexcept { return is_alphabetic(c) || is_numeric(c); }

// Decodes one character at `pos` and advances past it. A byte that does not start a well-formed
// sequence decodes as U+FFFD and advances by one byte. `pos` must be below s.size().
char32_t decode_utf8_at(std::string_view s, std::size_t& pos) noexcept;
std::vector<char32_t> decode_utf8(std::string_view s);
void append_utf8_char(std::string& out, char32_t c);
std::string encode_utf8(const std::vector<char32_t>& cps);

// Trims White_Space characters from both ends.
std::string_view trim_white_space(std::string_view s) noexcept;

}  // namespace quibrel::text
