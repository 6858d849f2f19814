// The games' code pages and the two conversions between them and UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quibrel {

enum class TextEncoding : std::uint8_t {
  ShiftJis = 0,  // cp932
  Gbk = 1,
  Big5 = 2,      // cp950
  Utf8 = 3,
  EucKr = 4,     // cp949
  Cp1251 = 5,
};

inline constexpr int kTextEncodingCount = 6;

// "cp932", "gbk", "big5", "utf8", "cp949", "cp1251".
std::string_view text_encoding_name(TextEncoding e) noexcept;
std::optional<TextEncoding> text_encoding_from_index(int index) noexcept;

// Language overlay / script language selection.
enum class TextLanguage : std::uint8_t {
  Default = 0,
  SimplifiedChinese = 1,
  TraditionalChinese = 2,
};

// "Default", "SimplifiedChinese", "TraditionalChinese".
std::string_view text_language_name(TextLanguage l) noexcept;
std::optional<TextLanguage> text_language_from_index(int index) noexcept;

// Bytes in a code page -> UTF-8. Cut at the first NUL (for UTF-16 BOM input: the first zero
// code unit); a leading BOM overrides the encoding; malformed input becomes U+FFFD. Never fails.
std::string decode_text(std::span<const std::uint8_t> bytes, TextEncoding enc);
std::string decode_text(std::string_view bytes, TextEncoding enc);

// UTF-8 -> bytes in a code page. A character the code page lacks becomes "&#<decimal>;".
// Invalid UTF-8 input counts as U+FFFD per bad byte. Never fails.
std::vector<std::uint8_t> encode_text(std::string_view utf8, TextEncoding enc);

// The bytes of a text for a zero-padded field of field_size bytes that must keep one zero byte:
// encode_text when that is shorter than the field, else the longest run of whole characters, each
// encoded on its own, that stays below field_size bytes. Never ends in part of a character.
std::vector<std::uint8_t> encode_text_for_field(std::string_view utf8, TextEncoding enc, std::size_t field_size);

// Strict decoding: nullopt when any byte sequence is malformed (used where a caller tries one
// code page, then another).
std::optional<std::string> decode_text_strict(std::span<const std::uint8_t> bytes, TextEncoding enc);

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes) noexcept;

// UTF-8 with every malformed sequence replaced by U+FFFD (maximal-subpart rule).
std::string sanitize_utf8(std::string_view bytes);

// Decodes one code point at `pos` (advancing it); malformed input yields U+FFFD and advances by
// the maximal subpart. Returns nullopt at the end.
std::optional<char32_t> next_code_point(std::string_view utf8, std::size_t& pos) noexcept;

// Appends the UTF-8 form of a code point (invalid ones as U+FFFD).
void append_utf8(std::string& out, char32_t cp);

}  // namespace quibrel
