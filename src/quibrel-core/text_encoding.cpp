// Code-page names, UTF-8/UTF-16 helpers and the BOM / NUL rules. The legacy code pages themselves
// go through legacy_converter.h, which is the only place that knows the converter backend.
#include "quibrel-core/text_encoding.h"

#include <fmt/format.h>

#include <array>

#include "quibrel-core/legacy_converter.h"

namespace quibrel {

std::string_view text_encoding_name(TextEncoding e) noexcept {
  static constexpr std::array<std::string_view, kTextEncodingCount> kNames = {
      "cp932", "gbk", "big5", "utf8", "cp949", "cp1251"};
  const auto i = static_cast<std::size_t>(e);
  // A value beyond the table, which a cast can produce, is named cp932 instead of reading past the
  // array.
  return i < kNames.size() ? kNames[i] : std::string_view("cp932");
}

std::optional<TextEncoding> text_encoding_from_index(int index) noexcept {
  // The range is tested before the cast because the enum is one byte wide: 256 would otherwise
  // wrap to 0 and pass as cp932.
  if (index < 0 || index >= kTextEncodingCount) return std::nullopt;
  return static_cast<TextEncoding>(index);
}

std::string_view text_language_name(TextLanguage l) noexcept {
  switch (l) {
    case TextLanguage::Default: return "Default";
    case TextLanguage::SimplifiedChinese: return "SimplifiedChinese";
    case TextLanguage::TraditionalChinese: return "TraditionalChinese";
  }
  return "Default";
}

std::optional<TextLanguage> text_language_from_index(int index) noexcept {
  if (index < 0 || index > 2) return std::nullopt;
  return static_cast<TextLanguage>(index);
}

void append_utf8(std::string& out, char32_t cp) {
  // Surrogates and values above 0x10FFFF are replaced first, so the branches below only see values
  // that UTF-8 can carry. 0xD800 comes out as EF BF BD.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    // U+20AC, for example: 0x20AC >> 12 is 2, giving E2; the middle six bits are 0x02, giving 82;
    // the low six are 0x2C, giving AC.
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Each call made before the end moves pos forward by at least one byte and returns a value. The
// loops in is_valid_utf8 and sanitize_utf8 rely on both: they dereference the result unchecked and
// would otherwise not end.
std::optional<char32_t> next_code_point(std::string_view s, std::size_t& pos) noexcept {
  if (pos >= s.size()) return std::nullopt;
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  int need = 0;
  char32_t cp = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  // C0 and C1 are left out because they could only start overlong forms of ASCII; they fall
  // through to the single-byte replacement below.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1; cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2; cp = b0 & 0x0F;
    // After E0, a second byte below A0 would spell a value under 0x800 in too many bytes. After
    // ED, one above 9F would give a surrogate.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3; cp = b0 & 0x07;
    // After F0, a second byte below 90 would be an overlong form of a value under 0x10000. After
    // F4, one above 8F would exceed 0x10FFFF.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    ++pos;
    return 0xFFFD;
  }
  std::size_t p = pos + 1;
  for (int i = 0; i < need; ++i, ++p) {
    // A sequence cut off by the end of the text counts as one replacement: E2 82 alone gives a
    // single U+FFFD and leaves pos at the end.
    if (p >= s.size()) {
      pos = p;
      return 0xFFFD;
    }
    const auto b = static_cast<unsigned char>(s[p]);
    const unsigned char l = i == 0 ? lo : 0x80, h = i == 0 ? hi : 0xBF;
    // For E2 41 this stops at 41, so the result is U+FFFD followed by a normal 'A' on the next
    // call.
    if (b < l || b > h) {
      pos = p;  // maximal subpart: the bad byte starts the next sequence
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  pos = p;
  return cp;
}

bool is_valid_utf8(std::string_view bytes) noexcept {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t start = pos;
    const auto cp = next_code_point(bytes, pos);
    // The length alone does not settle it: F0 90 80 without its fourth byte also consumes three
    // bytes, hence the test of the lead byte too.
    if (*cp == 0xFFFD) {
      // A literal U+FFFD is three bytes EF BF BD; anything else was a replacement.
      if (!(pos - start == 3 && static_cast<unsigned char>(bytes[start]) == 0xEF)) return false;
    }
  }
  return true;
}

std::string sanitize_utf8(std::string_view bytes) {
  std::string out;
  // Only a starting capacity: a single bad byte grows to the three bytes of U+FFFD, so the result
  // can be longer than the input.
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) append_utf8(out, *next_code_point(bytes, pos));
  return out;
}

namespace {

std::string decode_utf16(std::span<const std::uint8_t> b, bool little) {
  std::string out;
  // An odd last byte is not part of any unit; it is reported after the loop, unless a zero unit
  // ended the text earlier.
  const std::size_t units = b.size() / 2;
  auto unit = [&](std::size_t i) -> char32_t {
    return little ? static_cast<char32_t>(b[2 * i] | (b[2 * i + 1] << 8))
                  : static_cast<char32_t>((b[2 * i] << 8) | b[2 * i + 1]);
  };
  std::size_t i = 0;
  for (; i < units; ++i) {
    const char32_t u = unit(i);
    if (u == 0) return out;  // cut at the first zero code unit
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 < units) {
        const char32_t v = unit(i + 1);
        if (v >= 0xDC00 && v <= 0xDFFF) {
          // D83D DE00, for example, gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra ++i
          // skips the low half, which would otherwise be read again as unpaired.
          append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
          ++i;
          continue;
        }
      }
      // A high surrogate without its partner is replaced alone; the unit after it is not consumed
      // and is decoded in its own right.
      append_utf8(out, 0xFFFD);
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, u);
    }
  }
  if (b.size() % 2 != 0) append_utf8(out, 0xFFFD);
  return out;
}

std::span<const std::uint8_t> cut_at_nul(std::span<const std::uint8_t> b) {
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (b[i] == 0) return b.first(i);
  }
  return b;
}

}  // namespace

std::string decode_text(std::span<const std::uint8_t> bytes, TextEncoding enc) {
  // The UTF-16 marks must be tested before the cut at a zero byte: in UTF-16 an 'A' is 41 00, so
  // the cut would drop nearly all of the text.
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) return decode_utf16(bytes.subspan(2), true);
  if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) return decode_utf16(bytes.subspan(2), false);
  auto b = cut_at_nul(bytes);
  if (b.size() >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
    b = b.subspan(3);
    enc = TextEncoding::Utf8;
  }
  if (b.empty()) return {};
  if (enc == TextEncoding::Utf8) {
    return sanitize_utf8(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
  }
  // Pure ASCII is returned byte for byte whatever the code page, so the converter is called only
  // when a byte of 0x80 or above is present.
  bool all_ascii = true;
  for (auto c : b) {
    if (c >= 0x80) { all_ascii = false; break; }
  }
  if (all_ascii) {
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
  }
  // If the converter yields nothing even in lenient mode, the caller gets an empty string, not an
  // error.
  return legacy_decode(b, enc, /*strict=*/false).value_or(std::string());
}

std::string decode_text(std::string_view bytes, TextEncoding enc) {
  return decode_text(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), enc);
}

// Unlike decode_text, this neither cuts at a NUL nor looks for a BOM: in UTF-8 mode valid bytes
// come back exactly as given, mark and zeros included.
std::optional<std::string> decode_text_strict(std::span<const std::uint8_t> bytes, TextEncoding enc) {
  if (enc == TextEncoding::Utf8) {
    std::string_view sv(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!is_valid_utf8(sv)) return std::nullopt;
    return std::string(sv);
  }
  return legacy_decode(bytes, enc, /*strict=*/true);
}

std::vector<std::uint8_t> encode_text(std::string_view utf8, TextEncoding enc) {
  if (enc == TextEncoding::Utf8) return {utf8.begin(), utf8.end()};
  bool all_ascii = true;
  for (char c : utf8) {
    if (static_cast<unsigned char>(c) >= 0x80) { all_ascii = false; break; }
  }
  if (all_ascii) return {utf8.begin(), utf8.end()};
  // Malformed input is repaired first, so the converter receives well-formed UTF-8.
  const std::string clean = is_valid_utf8(utf8) ? std::string(utf8) : sanitize_utf8(utf8);
  return legacy_encode(clean, enc);
}

std::vector<std::uint8_t> encode_text_for_field(std::string_view utf8, TextEncoding enc, std::size_t field_size) {
  std::vector<std::uint8_t> bytes = encode_text(utf8, enc);
  // Strictly less, so one zero byte still fits: a field of 8 takes at most 7 bytes of text.
  if (bytes.size() < field_size) return bytes;
  bytes.clear();
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    const std::size_t start = pos;
    if (!next_code_point(utf8, pos)) break;
    const std::vector<std::uint8_t> one = encode_text(utf8.substr(start, pos - start), enc);
    // With a field of 4 and three characters of two bytes each, the first is kept (2 < 4) and the
    // second stops the loop (2 + 2 >= 4), leaving 2 bytes. A field size of 0 stops at the first
    // character and gives no bytes.
    if (bytes.size() + one.size() >= field_size) break;
    bytes.insert(bytes.end(), one.begin(), one.end());
  }
  return bytes;
}

}  // namespace quibrel
