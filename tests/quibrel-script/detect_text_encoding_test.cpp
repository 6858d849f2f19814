/*
 * Writes text pools in a known code page and checks which one detect_text_encoding picks from the
 * bytes. The caller passes the page found so far, and this is also the answer when the bytes do
 * not settle the matter, so cases differ in that starting page as well as in the pool. Detection
 * has no error result: an empty, foreign or damaged file still gets an answer.
 */
#include <gtest/gtest.h>

#include "quibrel-asm/writers.h"
#include "quibrel-script/data_tables.h"

namespace quibrel {
namespace {

constexpr std::uint32_t kKey = 0x2468ACE1u;

qasm::Bytes pool(const std::vector<std::string>& texts, TextEncoding enc, std::optional<std::uint32_t> key = {}) {
  return qasm::write_text_dat(texts, {}, enc, key).bytes;
}

TEST(DetectTextEncoding, PicksTheCodePageOfThePool) {
  const std::vector<std::string> japanese = {"ﾃｽﾄ 1、こんにちは", "ゲームを始めます"};
  const std::vector<std::string> chinese = {"你好，世界。今天天气很好。", "我们开始游戏吧"};
  const std::vector<std::string> ascii = {"Hello", "World"};
  struct Case {
    const char* what;
    qasm::Bytes file;
    TextEncoding so_far;
    TextEncoding expected;
  };
  // Where a change is expected, the starting page is a wrong one, so returning the input unchanged
  // cannot pass.
  const Case cases[] = {
      {"cp932 pool", pool(japanese, TextEncoding::ShiftJis), TextEncoding::Gbk, TextEncoding::ShiftJis},
      {"gbk pool", pool(chinese, TextEncoding::Gbk), TextEncoding::ShiftJis, TextEncoding::Gbk},
      {"utf8 pool", pool(japanese, TextEncoding::Utf8), TextEncoding::ShiftJis, TextEncoding::Utf8},
      {"ascii keeps gbk", pool(ascii, TextEncoding::ShiftJis), TextEncoding::Gbk, TextEncoding::Gbk},
      {"ascii keeps cp932", pool(ascii, TextEncoding::ShiftJis), TextEncoding::ShiftJis, TextEncoding::ShiftJis},
      // Kana and kanji without half-width forms decode in both: a tie keeps the given page.
      {"tie", pool({"ゲームを始めます"}, TextEncoding::ShiftJis), TextEncoding::Gbk, TextEncoding::Gbk},
      {"scrambled gbk pool", pool(chinese, TextEncoding::Gbk, kKey), TextEncoding::ShiftJis, TextEncoding::Gbk},
      {"empty file", {}, TextEncoding::Gbk, TextEncoding::Gbk},
      {"not a text file", qasm::Bytes{0xFF, 0xFE, 0x00}, TextEncoding::ShiftJis, TextEncoding::ShiftJis},
  };
  for (const Case& c : cases) {
    // The key goes along with plain files too and must not disturb them.
    EXPECT_EQ(detect_text_encoding(c.file, c.so_far, kKey), c.expected) << c.what;
  }
}

TEST(DetectTextEncoding, MalformedHeaderStillAnswers) {
  qasm::Bytes b = pool({"你好，世界。今天天气很好。"}, TextEncoding::Gbk);
  // The count becomes 65535, whose offsets alone would need 262140 bytes. The one real offset, 20,
  // then counts as pool data, but its bytes are all below 0x80.
  b[4] = 0xFF;  // a text count beyond the file: the whole body is taken as the pool
  b[5] = 0xFF;
  EXPECT_EQ(detect_text_encoding(b, TextEncoding::ShiftJis), TextEncoding::Gbk);
}

}  // namespace
}  // namespace quibrel
