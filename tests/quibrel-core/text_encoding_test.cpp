/*
 * Checks conversion between code pages and UTF-8 in both directions. The plain functions always
 * give a result here: malformed input decodes to U+FFFD, and a character the target code page
 * lacks is encoded as a decimal reference. The strict decoder returns no value for malformed input
 * instead. The last tests cover names, index lookup and use from several threads.
 */
#include "quibrel-core/text_encoding.h"

#include <gtest/gtest.h>

#include <thread>

namespace quibrel {
namespace {

std::vector<std::uint8_t> bytes(std::initializer_list<int> v) {
  std::vector<std::uint8_t> out;
  for (int b : v) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

struct RoundTrip {
  TextEncoding enc;
  const char* text;
  std::vector<std::uint8_t> encoded;
};

TEST(TextEncoding, RoundTripsEveryCodePage) {
  const RoundTrip cases[] = {
      {TextEncoding::ShiftJis, "日本語～①", bytes({0x93, 0xFA, 0x96, 0x7B, 0x8C, 0xEA, 0x81, 0x60, 0x87, 0x40})},
      {TextEncoding::Gbk, "中文简体", bytes({0xD6, 0xD0, 0xCE, 0xC4, 0xBC, 0xF2, 0xCC, 0xE5})},
      {TextEncoding::Big5, "中文繁體", bytes({0xA4, 0xA4, 0xA4, 0xE5, 0xC1, 0x63, 0xC5, 0xE9})},
      {TextEncoding::EucKr, "한국어", bytes({0xC7, 0xD1, 0xB1, 0xB9, 0xBE, 0xEE})},
      {TextEncoding::EucKr, "갂", bytes({0x81, 0x41})},
      {TextEncoding::Cp1251, "Привет", bytes({0xCF, 0xF0, 0xE8, 0xE2, 0xE5, 0xF2})},
      {TextEncoding::Utf8, "a😀b", bytes({'a', 0xF0, 0x9F, 0x98, 0x80, 'b'})},
  };
  for (const auto& c : cases) {
    // Both directions are checked, so a row needs a text that maps one to one; a byte-order mark
    // or a zero byte would not come back.
    EXPECT_EQ(decode_text(c.encoded, c.enc), c.text) << text_encoding_name(c.enc);
    EXPECT_EQ(encode_text(c.text, c.enc), c.encoded) << text_encoding_name(c.enc) << " " << c.text;
  }
}

TEST(TextEncoding, DecodeRules) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> in;
    TextEncoding enc;
    const char* want;
  };
  // A byte-order mark overrides the given encoding and is dropped from the result. Text ends at
  // the first zero unit, which in UTF-16 takes two zero bytes, so 41 00 is still "A". After a
  // broken sequence decoding goes on: C3 28 gives U+FFFD and then "(".
  const Case cases[] = {
      {"backslash stays in cp932", bytes({'a', 0x5C, 'b'}), TextEncoding::ShiftJis, "a\\b"},
      {"NUL cuts", bytes({'a', 'b', 0, 'c'}), TextEncoding::ShiftJis, "ab"},
      {"NUL first", bytes({0, 'a'}), TextEncoding::Gbk, ""},
      {"empty", bytes({}), TextEncoding::Big5, ""},
      {"UTF-8 BOM overrides", bytes({0xEF, 0xBB, 0xBF, 0xE4, 0xB8, 0xAD}), TextEncoding::ShiftJis, "中"},
      {"UTF-16LE BOM", bytes({0xFF, 0xFE, 0x41, 0x00, 0x42, 0x00}), TextEncoding::ShiftJis, "AB"},
      {"UTF-16BE BOM", bytes({0xFE, 0xFF, 0x00, 0x41, 0x4E, 0x2D}), TextEncoding::Cp1251, "A中"},
      {"UTF-16 cut at zero unit", bytes({0xFF, 0xFE, 0x41, 0x00, 0x00, 0x00, 0x42, 0x00}), TextEncoding::Utf8, "A"},
      {"odd UTF-16 tail", bytes({0xFF, 0xFE, 0x41, 0x00, 0x42}), TextEncoding::Utf8, "A\xEF\xBF\xBD"},
      {"lone lead byte at end", bytes({'a', 0x81}), TextEncoding::ShiftJis, "a\xEF\xBF\xBD"},
      {"invalid UTF-8", bytes({0xC3, 0x28}), TextEncoding::Utf8, "\xEF\xBF\xBD("},
      {"truncated 3-byte UTF-8 is one replacement", bytes({0xE4, 0xB8, 'x'}), TextEncoding::Utf8, "\xEF\xBF\xBDx"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_text(c.in, c.enc), c.want) << c.what;
}

TEST(TextEncoding, EncodeUnrepresentableAsReference) {
  EXPECT_EQ(encode_text("한", TextEncoding::ShiftJis), bytes({'&', '#', '5', '4', '6', '2', '0', ';'}));
  const std::string s = "a😀b";
  // One reference covers the whole code point: U+1F600 is 128512, not two surrogate numbers.
  const auto out = encode_text(s, TextEncoding::Gbk);
  EXPECT_EQ(std::string(out.begin(), out.end()), "a&#128512;b");
  const auto mixed = encode_text("日한", TextEncoding::ShiftJis);
  EXPECT_EQ(mixed, bytes({0x93, 0xFA, '&', '#', '5', '4', '6', '2', '0', ';'}));
  // Invalid UTF-8 counts as U+FFFD per bad byte.
  const auto bad = encode_text("\xC3(", TextEncoding::ShiftJis);
  // U+FFFD has no Shift-JIS form either, so it comes out as reference 65533.
  EXPECT_EQ(std::string(bad.begin(), bad.end()), "&#65533;(");
}

TEST(TextEncoding, StrictDecodingRefusesMalformedInput) {
  EXPECT_EQ(decode_text_strict(bytes({0x93, 0xFA}), TextEncoding::ShiftJis), std::optional<std::string>("日"));
  EXPECT_FALSE(decode_text_strict(bytes({0x93}), TextEncoding::ShiftJis));
  EXPECT_FALSE(decode_text_strict(bytes({0xC3, 0x28}), TextEncoding::Utf8));
}

TEST(TextEncoding, NamesAndIndices) {
  // The order is that of the indices, so index 3 must give "utf8".
  const char* names[] = {"cp932", "gbk", "big5", "utf8", "cp949", "cp1251"};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(text_encoding_name(*text_encoding_from_index(i)), names[i]);
  EXPECT_FALSE(text_encoding_from_index(6));
  EXPECT_FALSE(text_encoding_from_index(-1));
  EXPECT_EQ(text_language_name(TextLanguage::SimplifiedChinese), "SimplifiedChinese");
}

TEST(TextEncodingThreads, ConvertersWorkOnSeveralThreads) {
  std::vector<std::thread> threads;
  // Four threads may count at once, hence the atomic; the total is checked only after all have
  // joined.
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        if (decode_text(bytes({0x93, 0xFA}), TextEncoding::ShiftJis) != "日") ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace quibrel
