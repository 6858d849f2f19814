/*
 * Checks the code point classes and UTF-8 helpers that text layout builds on, mostly through small
 * tables that pair an input with its expected answer. Many rows sit on either side of a range
 * edge, so that a range one code point too long or too short shows up. Other rows mark where a
 * class departs from what a general Unicode property would suggest. The tests keep no state
 * between them.
 */
#include <gtest/gtest.h>

#include "quibrel-text/char_classes.h"
#include "quibrel-text/unicode_props.h"

namespace quibrel::text {
namespace {

struct CpCase {
  char32_t cp;
  bool expected;
};

TEST(CharClass, CombiningMarks) {
  // Pins the size of the range table, so splitting, merging or adding a range means changing this
  // number as well.
  EXPECT_EQ(combining_mark_range_count(), 87u);
  const CpCase cases[] = {
      {0x0300, true},  {0x036F, true},  {0x0370, false}, {0x0900, true},  {0x0903, true},
      {0x093A, true},  {0x0904, false}, {0x09C5, true},  {0x09BE, true},  {0x0E31, true},
      {0x0E32, false}, {0x05BE, false}, {0x05BF, true},  {0x17DD, true},  {0xFE2F, true},
      {0x0041, false}, {0x1D165, false}, {0xE0100, false}, {0x10FFFF, false},
  };
  // The cast to an integer makes a failure print the code point as a hex number.
  for (const CpCase& c : cases) EXPECT_EQ(is_combining_mark(c.cp), c.expected) << std::hex << std::uint32_t(c.cp);
  // Nothing above 0xFFFF counts as a combining mark here, not even 0x1D165 or 0xE0100. The step of
  // 0x101 also moves the low byte by one each time, so the samples do not all fall on the same
  // place within a block.
  for (char32_t c = 0x10000; c < 0x110000; c += 0x101) EXPECT_FALSE(is_combining_mark(c));
}

TEST(CharClass, InvisibleAndStrip) {
  const CpCase invisible[] = {
      {0x00AD, true}, {0x061C, true}, {0x200B, true}, {0x200C, true}, {0x200D, true}, {0x200F, true},
      {0x202A, true}, {0x202E, true}, {0x2060, true}, {0x2064, true}, {0x2065, false}, {0x2066, true},
      {0x2069, true}, {0xFEFF, true}, {0x202F, false}, {0x0020, false},
  };
  for (const CpCase& c : invisible) EXPECT_EQ(is_invisible_format_char(c.cp), c.expected) << std::hex << std::uint32_t(c.cp);
  // Stripping is narrower than the class tested above: 0x200C and 0x200D are invisible format
  // characters but are kept. 0x202F and 0x2065 stay because they are not in the class.
  EXPECT_EQ(strip_invisible_format("a\u200Bb\uFEFFc\u200Dd\u200Ce\u202Ff\u2065g\u00AD"),
            "abc\u200Dd\u200Ce\u202Ff\u2065g");
  // The text is decoded and encoded again, so a stray byte 0xFF comes out as U+FFFD, three bytes
  // long.
  EXPECT_EQ(strip_invisible_format("a\xff"), "a\xef\xbf\xbd");
  EXPECT_EQ(strip_invisible_format(""), "");
}

TEST(CharClass, WordChars) {
  // A word character is not simply an alphabetic one: 0x3042 and 0x4E00 are alphabetic in the
  // property test below but are refused here, as are Thai, Khmer and Myanmar letters. Hangul is
  // accepted. Of the curly single quotes only the right one, 0x2019, counts, because it also
  // serves as an apostrophe.
  const CpCase cases[] = {
      {0x0061, true},  {0x0031, true},  {0x00E9, true},  {0x0301, true},  {0x200C, true},
      {0x200D, true},  {0x0027, true},  {0x2019, true},  {0x002D, true},  {0x005F, true},
      {0x002E, false}, {0x002C, false}, {0x2018, false}, {0x3042, false}, {0x30A2, false},
      {0x4E00, false}, {0x0E01, false}, {0xFF76, false}, {0x1000, false}, {0x17A0, false},
      {0xAC00, true},  {0xA000, true},  {0x0020, false}, {0x200B, false}, {0x0009, false},
      {0x00A0, false}, {0x3000, false}, {0x0085, false}, {0x0660, true},  {0x2160, true},
  };
  for (const CpCase& c : cases) EXPECT_EQ(is_word_char(c.cp), c.expected) << std::hex << std::uint32_t(c.cp);
}

TEST(CharClass, ComplexShaping) {
  struct TextCase {
    const char* text;
    bool force;
    bool expected;
  };
  // The force flag wins even for empty text. Without it a single character is enough, such as the
  // combining accent in the "cafe" row. 0xFE70 triggers shaping but 0xFEFF, the byte order mark at
  // the end of the same block, does not.
  const TextCase cases[] = {
      {"", false, false},           {"", true, true},
      {"\u05D0", false, true},      {"\uFB1D", false, true},
      {"\uFE70", false, true},      {"\uFEFF", false, false},
      {"\u3042\u4E00", false, false}, {"cafe\u0301", false, true},
      {"plain", false, false},      {"\u0E01", false, true},
      {"\u1780", false, true},      {"abc", true, true},
  };
  for (const TextCase& c : cases) EXPECT_EQ(needs_complex_shaping(c.text, c.force), c.expected) << c.text;
}

TEST(CharClass, StrongDirections) {
  struct DirCase {
    char32_t cp;
    bool rtl;
    bool ltr;
  };
  // Rows with both flags false have no strong direction. That covers digits of either script, most
  // of the punctuation listed and marks such as 0x064B. The invisible mark 0x200F is also treated
  // as not strong here.
  const DirCase cases[] = {
      {0x05D0, true, false},  {0x0627, true, false},  {0x0660, false, false}, {0x06F5, false, false},
      {0x0600, false, false}, {0x060C, false, false}, {0x066B, false, false}, {0x066D, true, false},
      {0x064B, false, false}, {0x200C, false, false}, {0x200F, false, false}, {0xFB1D, true, false},
      {0xFEFE, true, false},  {0xFEFF, false, false}, {0x0041, false, true},  {0x0030, false, false},
      {0x00AA, false, true},  {0x00D7, false, false}, {0x3042, false, true},  {0x4E00, false, true},
      {0xAC00, false, true},  {0xFF21, false, true},  {0xFF10, false, false}, {0x0021, false, false},
      {0x0901, false, false}, {0x0905, false, true},
  };
  for (const DirCase& c : cases) {
    EXPECT_EQ(is_strong_rtl(c.cp), c.rtl) << std::hex << std::uint32_t(c.cp);
    EXPECT_EQ(is_strong_ltr(c.cp), c.ltr) << std::hex << std::uint32_t(c.cp);
  }
}

TEST(CharClass, RtlParagraph) {
  struct TextCase {
    const char* text;
    bool expected;
  };
  // The first deciding character settles the direction, and without one the answer is false. Kana
  // and Han do not decide, although is_strong_ltr accepts them: in the last row 0x4E00 is passed
  // over and the Hebrew letter comes before "abc", so the result is true.
  const TextCase cases[] = {
      {"\u3042\u3044\u0627\u0644", true},
      {"abc \u05D0\u05D1", false},
      {"abc 123", false},
      {"", false},
      {"123 \u05D0", true},
      {"\u4E00\u05D0 abc", true},
  };
  for (const TextCase& c : cases) EXPECT_EQ(is_rtl_paragraph(c.text), c.expected) << c.text;
}

TEST(CharClass, ArabicPresentationForms) {
  // The order is isolated, final, initial, medial. Letters that do not join to the following one
  // have no initial or medial form, so those two are empty and a caller must check them before
  // use.
  EXPECT_EQ(arabic_presentation_form(0x0644), (ArabicForms{0xFEDD, 0xFEDE, 0xFEDF, 0xFEE0}));
  EXPECT_EQ(arabic_presentation_form(0x0627), (ArabicForms{0xFE8D, 0xFE8E, std::nullopt, std::nullopt}));
  EXPECT_EQ(arabic_presentation_form(0x0621), (ArabicForms{0xFE80, 0xFE80, std::nullopt, std::nullopt}));
  EXPECT_EQ(arabic_presentation_form(0x0640), (ArabicForms{0x0640, 0x0640, 0x0640, 0x0640}));
  EXPECT_EQ(arabic_presentation_form(0x06CC), (ArabicForms{0xFBFC, 0xFBFD, 0xFBFE, 0xFBFF}));
  EXPECT_EQ(arabic_presentation_form(0x0698), (ArabicForms{0xFB8A, 0xFB8B, std::nullopt, std::nullopt}));
  EXPECT_EQ(arabic_presentation_form(0x0628)->isolated, 0xFE8Fu);
  EXPECT_EQ(arabic_presentation_form(0x0633)->isolated, 0xFEB1u);
  EXPECT_EQ(arabic_presentation_form(0x064A)->medial, 0xFEF4u);
  // Being in the Arabic block is not enough: 0x063B and 0x063F lie there and still give no forms.
  for (char32_t c : {0x0041u, 0x063Bu, 0x063Fu, 0x064Bu, 0x0660u}) EXPECT_FALSE(arabic_presentation_form(c));
}

TEST(UnicodeProps, WhiteSpaceList) {
  const char32_t ws[] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2005,
                         0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t c : ws) EXPECT_TRUE(is_white_space(c)) << std::hex << std::uint32_t(c);
  for (char32_t c : {0x08u, 0x0Eu, 0x1Fu, 0x21u, 0x200Bu, 0x180Eu, 0xFEFFu, 0x2060u})
    EXPECT_FALSE(is_white_space(c)) << std::hex << std::uint32_t(c);
  int count = 0;
  // The list above names only 17 members, so this walk over the whole code space catches any extra
  // one by its total. Each true adds 1.
  for (char32_t c = 0; c < 0x110000; ++c) count += is_white_space(c);
  EXPECT_EQ(count, 25);
  EXPECT_EQ(trim_white_space("\u3000 a b\t\u00A0"), "a b");
  // Trimming returns the original bytes, so the invalid 0xFF survives, unlike in
  // strip_invisible_format.
  EXPECT_EQ(trim_white_space(" \xff "), "\xff");
}

TEST(UnicodeProps, AlphabeticAndNumeric) {
  // The properties are tied to one Unicode version; moving to another may change the expectations
  // in these tests.
  EXPECT_STREQ(unicode_version(), "15.0.0");
  // Some combining marks are alphabetic, such as 0x0345 and 0x05B0, while the accent 0x0301 in the
  // next list is not.
  for (char32_t c : {0x41u, 0x7Au, 0xE9u, 0x0345u, 0x093Eu, 0x05B0u, 0x0E31u, 0x3042u, 0x4E00u, 0xAC00u, 0x1F130u})
    EXPECT_TRUE(is_alphabetic(c)) << std::hex << std::uint32_t(c);
  for (char32_t c : {0x30u, 0x0301u, 0x2019u, 0x20u, 0x0660u})
    EXPECT_FALSE(is_alphabetic(c)) << std::hex << std::uint32_t(c);
  // Numeric covers more than decimal digits: Roman numerals, fractions and circled numbers count,
  // but the Han character for one, 0x4E00, does not.
  for (char32_t c : {0x30u, 0x39u, 0x0660u, 0x06F5u, 0x2160u, 0x3007u, 0xB2u, 0xBDu, 0x2460u, 0xFF10u})
    EXPECT_TRUE(is_numeric(c)) << std::hex << std::uint32_t(c);
  for (char32_t c : {0x41u, 0x2Du, 0x4E00u}) EXPECT_FALSE(is_numeric(c)) << std::hex << std::uint32_t(c);
}

TEST(UnicodeProps, Utf8DecodingIsBytewise) {
  EXPECT_EQ(decode_utf8("a\xe3\x81\x82"), (std::vector<char32_t>{'a', 0x3042}));
  // Each bad byte gives its own U+FFFD, so a sequence cut off after two bytes yields two, not one.
  EXPECT_EQ(decode_utf8("\xe3\x81"), (std::vector<char32_t>{0xFFFD, 0xFFFD}));
  // An overlong form of '/' must not decode to the slash. The encoded surrogate in the next check
  // is refused in the same way, with three replacements for its three bytes.
  EXPECT_EQ(decode_utf8("\xc0\xaf"), (std::vector<char32_t>{0xFFFD, 0xFFFD}));
  EXPECT_EQ(decode_utf8("\xed\xa0\x80"), (std::vector<char32_t>{0xFFFD, 0xFFFD, 0xFFFD}));
  EXPECT_EQ(decode_utf8("\xf0\x9f\x98\x80"), (std::vector<char32_t>{0x1F600}));
  EXPECT_EQ(encode_utf8({0x41, 0x3042, 0x1F600}), "A\xe3\x81\x82\xf0\x9f\x98\x80");
}

}  // namespace
}  // namespace quibrel::text
