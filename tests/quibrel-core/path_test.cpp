/*
 * Pins how paths are brought to one comparable form and how the ASCII text helpers compare and
 * trim.
 */
#include "quibrel-core/path.h"

#include <gtest/gtest.h>

namespace quibrel {
namespace {

TEST(NormalizePath, Table) {
  // Only leading separators and "./" are removed: the inner "//" stays, and ".." is kept, not
  // resolved.
  const std::pair<const char*, const char*> cases[] = {
      {"  .\\Data\\BG01.PGD ", "data/bg01.pgd"},
      {"././a", "a"},
      {"/x//y", "x//y"},
      {"\\\\a", "a"},
      {"", ""},
      {"   ", ""},
      {"Sound/SE01.OGG", "sound/se01.ogg"},
      {"..\\up", "../up"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(normalize_path(in), want) << '"' << in << '"';
}

TEST(AsciiCase, ComparisonsIgnoreOnlyAsciiCase) {
  EXPECT_TRUE(ascii_iequals("Script.SRC", "script.src"));
  EXPECT_FALSE(ascii_iequals("\xC3\x89", "\xC3\xA9"));  // É vs é: not ASCII, byte-exact
  EXPECT_TRUE(ascii_iends_with("DATA.PAC", ".pac"));
  // The suffix is longer than the text, which must give false.
  EXPECT_FALSE(ascii_iends_with("ac", ".pac"));
  EXPECT_EQ(trim_ascii("\t a b \r\n"), "a b");
}

}  // namespace
}  // namespace quibrel
