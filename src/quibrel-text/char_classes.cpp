#include "quibrel-text/char_classes.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "quibrel-text/unicode_props.h"

namespace quibrel::text {
namespace {

struct Range {
  char32_t first;
  char32_t last;
};
enum Join { None, Right, Dual };
struct ArabicEntry {
  char32_t letter;
  char32_t iso;  // isolated form; the others follow it
  Join join;
};
#include "quibrel-text/char_class_tables.inc"


bool in(char32_t c, char32_t a, char32_t b) { return c >= a && c <= b; }

bool is_ascii_digit_like(char32_t c) {
  return in(c, 0x30, 0x39) || in(c, 0x660, 0x669) || in(c, 0x6F0, 0x6F9) || in(c, 0xFF10, 0xFF19);
}

bool is_cjk_undecisive(char32_t c) {
  return in(c, 0x3040, 0x30FF) || in(c, 0x3400, 0x9FFF) || in(c, 0xF900, 0xFAFF) || in(c, 0xFF66, 0xFF9F);
}

}  // namespace

std::size_t combining_mark_range_count() noexcept { return std::size(kCombiningMarks); }

bool is_combining_mark(char32_t c) noexcept {
  if (c < 0x0300 || c > 0xFFFF) return false;
  const Range* end = std::end(kCombiningMarks);
  const Range* it = std::lower_bound(std::begin(kCombiningMarks), end, c,
                                     [](const Range& r, char32_t v) { return r.last < v; });
  return it != end && it->first <= c;
}

bool is_invisible_format_char(char32_t c) noexcept {
  return c == 0x00AD || c == 0x061C || in(c, 0x200B, 0x200F) || in(c, 0x202A, 0x202E) ||
         in(c, 0x2060, 0x2064) || in(c, 0x2066, 0x2069) || c == 0xFEFF;
}

std::string strip_invisible_format(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t c = decode_utf8_at(text, pos);
    if (is_invisible_format_char(c) && c != 0x200C && c != 0x200D) continue;
    if (c == 0xFFFD && pos - start == 1 && static_cast<std::uint8_t>(text[start]) >= 0x80) {
      append_utf8_char(out, c);  // invalid byte: written as U+FFFD
    } else {
      out.append(text.substr(start, pos - start));
    }
  }
  return out;
}

bool is_word_char(char32_t c) noexcept {
  if (c == 0x20 || c == 0x200B || in(c, 0x09, 0x0D)) return false;
  if (c >= 0x85 && (is_white_space(c) || in(c, 0x3040, 0x30FF))) return false;
  if (in(c, 0x3400, 0x9FFF) || in(c, 0xF900, 0xFAFF) || in(c, 0xFF66, 0xFF9F) ||
      in(c, 0x0E00, 0x0EFF) || in(c, 0x1780, 0x17FF) || in(c, 0x19E0, 0x19FF) ||
      in(c, 0xA9E0, 0xA9FF) || in(c, 0xAA60, 0xAA7F) || in(c, 0x1000, 0x109F))
    return false;
  if (is_combining_mark(c) || c == 0x200C || c == 0x200D) return true;
  if (is_alphanumeric(c)) return true;
  return c == 0x27 || c == 0x2D || c == 0x5F || c == 0x2019;
}

bool needs_complex_shaping(std::string_view text, bool force) noexcept {
  if (force) return true;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = decode_utf8_at(text, pos);
    if (in(c, 0x0590, 0x05FF) || in(c, 0x0600, 0x06FF) || in(c, 0x0750, 0x077F) ||
        in(c, 0x0860, 0x08FF) || in(c, 0x0900, 0x0EFF) || in(c, 0x0F00, 0x0FFF) ||
        in(c, 0x1000, 0x109F) || in(c, 0x1780, 0x17FF) || in(c, 0xFB1D, 0xFDFF) ||
        in(c, 0xFE70, 0xFEFE) || is_combining_mark(c))
      return true;
  }
  return false;
}

bool is_strong_rtl(char32_t c) noexcept {
  if (c < 0x0590) return false;
  if (is_combining_mark(c) || is_invisible_format_char(c) || is_ascii_digit_like(c)) return false;
  if (in(c, 0x0600, 0x0605) || c == 0x060C || c == 0x066B || c == 0x066C) return false;
  return in(c, 0x0590, 0x05FF) || in(c, 0x0606, 0x060B) || in(c, 0x060D, 0x066A) ||
         in(c, 0x066D, 0x08FF) || in(c, 0xFB1D, 0xFDFF) || in(c, 0xFE70, 0xFEFE);
}

bool is_strong_ltr(char32_t c) noexcept {
  if (is_combining_mark(c) || is_invisible_format_char(c) || is_strong_rtl(c)) return false;
  return in(c, 'A', 'Z') || in(c, 'a', 'z') || c == 0xAA || c == 0xB5 || c == 0xBA ||
         in(c, 0xC0, 0xD6) || in(c, 0xD8, 0xF6) || in(c, 0xF8, 0x2AF) || in(c, 0x370, 0x3FF) ||
         in(c, 0x400, 0x52F) || in(c, 0x530, 0x58F) || in(c, 0x900, 0x13FF) ||
         in(c, 0x1780, 0x17FF) || in(c, 0x1E00, 0x1FFF) || in(c, 0x3040, 0x30FF) ||
         in(c, 0x3400, 0x9FFF) || in(c, 0xAC00, 0xD7AF) || in(c, 0xF900, 0xFAFF) ||
         in(c, 0xFF21, 0xFF3A) || in(c, 0xFF41, 0xFF5A) || in(c, 0xFF66, 0xFFDC);
}

bool is_rtl_paragraph(std::string_view text) noexcept {
  bool any_rtl = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (is_strong_rtl(decode_utf8_at(text, pos))) {
      any_rtl = true;
      break;
    }
  }
  if (!any_rtl) return false;
  pos = 0;
  while (pos < text.size()) {
    const char32_t c = decode_utf8_at(text, pos);
    if (is_strong_rtl(c)) return true;
    if (is_strong_ltr(c) && !is_cjk_undecisive(c)) return false;
  }
  return true;
}

std::optional<ArabicForms> arabic_presentation_form(char32_t c) noexcept {
  if (c == 0x0621) return ArabicForms{0xFE80, 0xFE80, std::nullopt, std::nullopt};
  if (c == 0x0640) return ArabicForms{0x0640, 0x0640, 0x0640, 0x0640};
  for (const ArabicEntry& e : kArabicLetters) {
    if (e.letter != c) continue;
    if (e.join == Dual) return ArabicForms{e.iso, e.iso + 1, e.iso + 2, e.iso + 3};
    return ArabicForms{e.iso, e.iso + 1, std::nullopt, std::nullopt};
  }
  return std::nullopt;
}

}  // namespace quibrel::text
