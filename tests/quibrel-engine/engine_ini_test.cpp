/*
 * Exercises EngineIni against a real file in the fixture's temp folder. The tests write through
 * set or put raw bytes in place, then compare the file byte for byte or open a second EngineIni on
 * it. The second reader matters: it shows what reached the disk, while the first may answer from
 * memory.
 */
#include "quibrel-engine/engine_ini.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "engine_fixture.h"
#include "quibrel-core/file_seam.h"

namespace quibrel {
namespace {

namespace fs = std::filesystem;

class EngineIniTest : public test::EngineTest {
 protected:
  fs::path file() const { return base_ / "quibrel.ini"; }
  // Replaces the whole file. Binary mode here and in read keeps line ends unchanged, so the exact
  // comparisons hold.
  void put(const std::string& s) const { std::ofstream(file(), std::ios::binary) << s; }
  std::string read() const {
    std::ifstream in(file(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
};

TEST_F(EngineIniTest, SetWritesTheSortedSectionAndANewReaderSeesIt) {
  EngineIni ini(file());
  EXPECT_FALSE(ini.get("volume"));  // no file: empty
  // Key and value are trimmed and the key is lowercased, so this is stored as zeta=last. It lands
  // after alpha although it was set first.
  ASSERT_TRUE(ini.set("  Zeta ", " last "));
  // Only the first equals sign splits a line, so a value may contain more of them.
  ASSERT_TRUE(ini.set("alpha", "first = 1"));
  EXPECT_EQ(read(), "[quibrel]\nalpha=first = 1\nzeta=last\n");
  EngineIni again(file());
  EXPECT_EQ(again.get("ZETA"), "last");
  EXPECT_EQ(again.get("alpha"), "first = 1");
  // An empty value is stored and read back as an empty string, which differs from the no-value
  // answer for a missing key.
  ASSERT_TRUE(again.set("zeta", ""));
  EXPECT_EQ(EngineIni(file()).get("zeta"), "");
}

TEST_F(EngineIniTest, RefusedKeysAndValuesWriteNothing) {
  EngineIni ini(file());
  ASSERT_TRUE(ini.set("keep", "1"));
  const std::string before = read();
  using namespace std::string_view_literals;
  // The sv suffix keeps the zero byte: "a\0b"sv is three characters long, while a plain C string
  // would end after the a and be a valid key.
  for (std::string_view key : {""sv, "   "sv, "a=b"sv, "a\nb"sv, "a\r"sv, "[x]"sv, "a]"sv, ";c"sv, "#c"sv, "a\0b"sv}) {
    const Status s = ini.set(key, "v");
    ASSERT_FALSE(s) << key;
    EXPECT_EQ(s.error().kind(), CoreError::Kind::InvalidConfig);
  }
  for (std::string_view value : {"a\nb"sv, "a\r"sv, "a\0b"sv}) EXPECT_FALSE(ini.set("k", value));
  EXPECT_FALSE(ini.get("k"));
  EXPECT_EQ(read(), before);
}

TEST_F(EngineIniTest, OnlyAWellFormedQuibrelSectionIsKept) {
  put("\xEF\xBB\xBF; comment\n[other]\nsecret=1\n[Quibrel]\n Name = Value \nbad line\n[x=1\n");
  EngineIni ini(file());
  EXPECT_EQ(ini.get("name"), "Value");
  EXPECT_FALSE(ini.get("secret"));
  // A set rewrites the file from the kept entries alone, so the comment, the other section and the
  // bad lines disappear.
  ASSERT_TRUE(ini.set("b", "2"));
  EXPECT_EQ(read(), "[quibrel]\nb=2\nname=Value\n");

  // The explicit length of 19 is needed because the text begins with a zero byte.
  for (const std::string& malformed : {std::string("\x00\xff\xfe[quibrel\nname=1\n", 19), std::string("name=1\n"),
                                      std::string("quibrel]\nname=1")}) {
    put(malformed);
    EXPECT_FALSE(EngineIni(file()).get("name")) << malformed;
    EXPECT_TRUE(EngineIni(file()).values().empty());
  }
  // The padding alone fills the cap, so the header and the entry push the file above it. The entry
  // is well formed and comes first, so only the size can be the reason it is not read.
  put("[quibrel]\nname=1\n" + std::string(kMaxEngineIniBytes, ';'));
  EXPECT_FALSE(EngineIni(file()).get("name"));  // above the size cap
}

TEST_F(EngineIniTest, AFailedWriteKeepsTheOldValue) {
  EngineIni ini(file());
  ASSERT_TRUE(ini.set("k", "old"));
  {
    test::FileSeam seam;
    // With the rename failing, set must undo its change in memory too, both for an existing key
    // and for a new one.
    seam.fail("rename", EACCES);
    const Status s = ini.set("k", "new");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().kind(), CoreError::Kind::Io);
    EXPECT_FALSE(ini.set("fresh", "x"));
  }
  EXPECT_EQ(ini.get("k"), "old");
  EXPECT_FALSE(ini.get("fresh"));
  EXPECT_EQ(EngineIni(file()).get("k"), "old");
}

}  // namespace
}  // namespace quibrel
