/*
 * Parses INI text held in memory and checks what get returns for section and key pairs, without
 * touching the disk. The tests cover line syntax, the two orders in which the bytes may be
 * decoded, and input that is empty or not text at all. The second argument of parse selects the
 * decoding order.
 */
#include "quibrel-archive/ini_file.h"

#include <gtest/gtest.h>

namespace quibrel {
namespace {

TEST(IniFile, Syntax) {
  // The input mixes CRLF, LF and a lone CR, and all three must end a line. Keys before the first
  // header belong to the section with the empty name.
  const IniFile ini = IniFile::parse(
      "top = before any section\r\n"
      "; comment = no\n"
      "# also = no\n"
      "[Graphics]\n"
      "  DEF_CG_WIDTH = 1280 \n"
      "URL=a=b=c\n"
      "noequals\n"
      "Dup=1\n"
      "dup=2\n"
      "empty=\n"
      "[ Install ]\r"
      "SAVEFOLD=\"C:\\Saves\"\r",
      false);
  struct Case {
    const char* section;
    const char* key;
    std::optional<std::string> want;
  };
  // Names match in any case and blanks around them are dropped, the value ends at the line and not
  // at a second equals sign, quotes stay, and a repeated key keeps its last value. An empty value
  // differs from an absent key.
  const Case cases[] = {
      {"", "TOP", "before any section"},
      {"graphics", "def_cg_width", "1280"},
      {"GRAPHICS", "DEF_CG_WIDTH", "1280"},
      {"graphics", "url", "a=b=c"},
      {"graphics", "noequals", std::nullopt},
      {"graphics", "dup", "2"},
      {"graphics", "empty", ""},
      {"graphics", "; comment", std::nullopt},
      {"", "; comment", std::nullopt},
      {"", "# also", std::nullopt},
      {"install", "savefold", "\"C:\\Saves\""},
      {"missing", "x", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ini.get(c.section, c.key), c.want) << c.section << "/" << c.key;
}

TEST(IniFile, DecodingOrders) {
  const std::string cp932 = "[initialize]\nPRODUCT_NAME=\x83\x65\x83\x58\x83\x67\n";  // テスト
  const std::string utf8 = "[initialize]\nPRODUCT_NAME=\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88\n";
  // The mark must be removed before parsing, or the first line would no longer start with a
  // bracket and the section would be lost.
  const std::string bom = "\xEF\xBB\xBF" + utf8;
  const std::string want = "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88";
  struct Case {
    const char* what;
    std::string bytes;
    bool alternative;
    std::string want;
  };
  const Case cases[] = {
      {"utf8, normal", utf8, false, want},
      {"cp932, normal (not utf8)", cp932, false, want},
      {"bom, normal", bom, false, want},
      {"bom, alternative", bom, true, want},
      {"cp932, alternative", cp932, true, want},
      // Valid UTF-8 that is not valid cp932 falls back to UTF-8 in the alternative order.
      {"utf8, alternative", "[initialize]\nPRODUCT_NAME=\xF0\x9F\x98\x80\n", true, "\xF0\x9F\x98\x80"},
      // Valid cp932 that is also valid UTF-8 reads as cp932 in the alternative order.
      {"both valid, alternative", "[initialize]\nPRODUCT_NAME=\xC3\xA9\n", true, "\xEF\xBE\x83\xEF\xBD\xA9"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IniFile::parse(c.bytes, c.alternative).get("initialize", "product_name"), c.want) << c.what;
  }
}

TEST(IniFile, EmptyAndBinaryInput) {
  EXPECT_TRUE(IniFile::parse("", false).empty());
  EXPECT_TRUE(IniFile::parse("\n\n;x\n", true).empty());
  // The explicit length of 9 keeps the bytes after the NUL, where a plain C string would end.
  const std::string junk("\xFF\xFE\x00\x01=\x80\x81\n[", 9);
  (void)IniFile::parse(junk, false);
  (void)IniFile::parse(junk, true);
}

}  // namespace
}  // namespace quibrel
