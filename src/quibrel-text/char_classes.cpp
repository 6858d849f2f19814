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

// Sorted, non-overlapping.
constexpr Range kCombiningMarks[] = {
    {0x0300, 0x036F},  // general
    {0x0591, 0x05BD}, {0x05BF, 0x05BF}, {0x05C1, 0x05C2}, {0x05C4, 0x05C5}, {0x05C7, 0x05C7},  // Hebrew
    {0x0610, 0x061A}, {0x064B, 0x065F}, {0x0670, 0x0670}, {0x06D6, 0x06DC}, {0x06DF, 0x06E4},
    {0x06E7, 0x06E8}, {0x06EA, 0x06ED}, {0x08D3, 0x0903},  // Arabic (runs into Devanagari)
    {0x093A, 0x094F}, {0x0951, 0x0957}, {0x0962, 0x0963},  // Devanagari
    {0x0981, 0x0983}, {0x09BC, 0x09BC}, {0x09BE, 0x09CD}, {0x09D7, 0x09D7}, {0x09E2, 0x09E3},  // Bengali
    {0x0A01, 0x0A03}, {0x0A3C, 0x0A3C}, {0x0A3E, 0x0A4D}, {0x0A51, 0x0A51}, {0x0A70, 0x0A71},
    {0x0A75, 0x0A75},  // Gurmukhi
    {0x0A81, 0x0A83}, {0x0ABC, 0x0ABC}, {0x0ABE, 0x0ACD}, {0x0AE2, 0x0AE3},  // Gujarati
    {0x0B01, 0x0B03}, {0x0B3C, 0x0B3C}, {0x0B3E, 0x0B4D}, {0x0B55, 0x0B57}, {0x0B62, 0x0B63},  // Oriya
    {0x0B82, 0x0B82}, {0x0BBE, 0x0BCD}, {0x0BD7, 0x0BD7},  // Tamil
    {0x0C00, 0x0C04}, {0x0C3C, 0x0C3C}, {0x0C3E, 0x0C4D}, {0x0C55, 0x0C56}, {0x0C62, 0x0C63},  // Telugu
    {0x0C81, 0x0C83}, {0x0CBC, 0x0CBC}, {0x0CBE, 0x0CCD}, {0x0CD5, 0x0CD6}, {0x0CE2, 0x0CE3},  // Kannada
    {0x0D00, 0x0D03}, {0x0D3B, 0x0D3C}, {0x0D3E, 0x0D4D}, {0x0D57, 0x0D57}, {0x0D62, 0x0D63},  // Malayalam
    {0x0D81, 0x0D83}, {0x0DCA, 0x0DCA}, {0x0DCF, 0x0DDF}, {0x0DF2, 0x0DF3},  // Sinhala
    {0x0E31, 0x0E31}, {0x0E33, 0x0E3A}, {0x0E47, 0x0E4E},  // Thai
    {0x0EB1, 0x0EB1}, {0x0EB3, 0x0EBC}, {0x0EC8, 0x0ECD},  // Lao
    {0x0F18, 0x0F19}, {0x0F35, 0x0F35}, {0x0F37, 0x0F37}, {0x0F39, 0x0F39}, {0x0F71, 0x0F84},
    {0x0F86, 0x0F87}, {0x0F8D, 0x0FBC},  // Tibetan
    {0x102B, 0x103E}, {0x1056, 0x1059}, {0x105E, 0x1060}, {0x1062, 0x1064}, {0x1067, 0x106D},
    {0x1071, 0x1074}, {0x1082, 0x108D}, {0x108F, 0x108F}, {0x109A, 0x109D},  // Myanmar
    {0x17B4, 0x17D3}, {0x17DD, 0x17DD},  // Khmer
    {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x20D0, 0x20FF}, {0xFE20, 0xFE2F},  // general
};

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
  enum Join { None, Right, Dual };
  struct Entry {
    char32_t letter;
    char32_t iso;
    Join join;
  };
  static constexpr Entry kTable[] = {
      {0x0622, 0xFE81, Right}, {0x0623, 0xFE83, Right}, {0x0624, 0xFE85, Right},
      {0x0625, 0xFE87, Right}, {0x0626, 0xFE89, Dual},  {0x0627, 0xFE8D, Right},
      {0x0628, 0xFE8F, Dual},  {0x0629, 0xFE93, Right}, {0x062A, 0xFE95, Dual},
      {0x062B, 0xFE99, Dual},  {0x062C, 0xFE9D, Dual},  {0x062D, 0xFEA1, Dual},
      {0x062E, 0xFEA5, Dual},  {0x062F, 0xFEA9, Right}, {0x0630, 0xFEAB, Right},
      {0x0631, 0xFEAD, Right}, {0x0632, 0xFEAF, Right}, {0x0633, 0xFEB1, Dual},
      {0x0634, 0xFEB5, Dual},  {0x0635, 0xFEB9, Dual},  {0x0636, 0xFEBD, Dual},
      {0x0637, 0xFEC1, Dual},  {0x0638, 0xFEC5, Dual},  {0x0639, 0xFEC9, Dual},
      {0x063A, 0xFECD, Dual},  {0x0641, 0xFED1, Dual},  {0x0642, 0xFED5, Dual},
      {0x0643, 0xFED9, Dual},  {0x0644, 0xFEDD, Dual},  {0x0645, 0xFEE1, Dual},
      {0x0646, 0xFEE5, Dual},  {0x0647, 0xFEE9, Dual},  {0x0648, 0xFEED, Right},
      {0x0649, 0xFEEF, Right}, {0x064A, 0xFEF1, Dual},  {0x067E, 0xFB56, Dual},
      {0x0686, 0xFB7A, Dual},  {0x0698, 0xFB8A, Right}, {0x06A9, 0xFB8E, Dual},
      {0x06AF, 0xFB92, Dual},  {0x06CC, 0xFBFC, Dual},
  };
  if (c == 0x0621) return ArabicForms{0xFE80, 0xFE80, std::nullopt, std::nullopt};
  if (c == 0x0640) return ArabicForms{0x0640, 0x0640, 0x0640, 0x0640};
  for (const Entry& e : kTable) {
    if (e.letter != c) continue;
    if (e.join == Dual) return ArabicForms{e.iso, e.iso + 1, e.iso + 2, e.iso + 3};
    return ArabicForms{e.iso, e.iso + 1, std::nullopt, std::nullopt};
  }
  return std::nullopt;
}

}  // namespace quibrel::text
