/*
 * Checks that the in-memory file source ignores case, slash direction, outer spaces and a leading
 * "./" when looking up a name, while listings return names as they were added.
 */
#include "quibrel-test/memory_file_source.h"

#include <gtest/gtest.h>

namespace quibrel {
namespace {

TEST(MemoryFileSource, FindsNamesCaseInsensitivelyAndReportsMisses) {
  test::MemoryFileSource fs;
  fs.add("Data/BG01.pgd", "abc");
  fs.add("sound/se.OGG", "x");
  for (const char* name : {"data/bg01.PGD", "DATA\\BG01.PGD", " ./Data/bg01.pgd"}) {
    auto r = fs.read(name);
    ASSERT_TRUE(r) << name;
    EXPECT_EQ(r->size(), 3u);
    EXPECT_TRUE(fs.exists(name));
  }
  auto miss = fs.read("Data\\Missing.PGD");
  ASSERT_FALSE(miss);
  EXPECT_EQ(miss.error().kind(), CoreError::Kind::AssetNotFound);
  // The error carries the name exactly as requested, not its normalised form.
  EXPECT_EQ(miss.error().message(), "Data\\Missing.PGD");
  // The extension matches with or without its dot and in any case.
  EXPECT_EQ(fs.list_with_extension("ogg"), std::vector<std::string>{"sound/se.OGG"});
  EXPECT_EQ(fs.list_with_extension(".PGD"), std::vector<std::string>{"Data/BG01.pgd"});
  EXPECT_EQ(fs.list().size(), 2u);
}

}  // namespace
}  // namespace quibrel
