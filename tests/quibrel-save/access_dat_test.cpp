/*
 * Checks the access.dat codec, the marking of names in its list, and its path through a save
 * folder. A list of name and flags entries is turned into 33-byte records, scrambled with a key,
 * and read back with the same encoding and key. Most tests work on bytes in memory; the last one
 * goes through real files, where the folder supplies the encoding. Lengths that do not divide by
 * 33 must fail with InvalidSave, while wrong keys or encodings still parse and merely give other
 * names.
 */
#include "quibrel-save/access_dat.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quibrel-save/save_files.h"

namespace quibrel {
namespace {

using test::Bytes;
using test::TempGameDir;

TEST(AccessDat, LengthsThatAreNoWholeRecordsAreRefused) {
  struct Case {
    std::size_t size;
    const char* error;  // nullptr: that many entries
  };
  // 34 and 32 lie one byte either side of a single record, and 66 gives 66 / 33 = 2 entries. Zero
  // bytes are a valid empty list, not an error.
  const Case cases[] = {{0, nullptr}, {33, nullptr}, {66, nullptr}, {34, "access.dat length 34 is not a multiple of 33"},
                        {32, "access.dat length 32 is not a multiple of 33"}, {1, "access.dat length 1 is not a multiple of 33"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    // The filler is arbitrary, since the length alone decides between success and failure here.
    const auto r = parse_access_dat(Bytes(c.size, 0x5A), TextEncoding::ShiftJis);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind(), CoreError::Kind::InvalidSave);
      EXPECT_EQ(r.error().message(), c.error);
    } else {
      ASSERT_TRUE(r);
      EXPECT_EQ(r->size(), c.size / 33);
    }
  }
  EXPECT_TRUE(write_access_dat({}, TextEncoding::ShiftJis).empty());
}

TEST(AccessDat, TheWholeFileIsScrambledWordByWordFromItsFirstByte) {
  // Worked out by hand for the key 0x12345678: word k is XORed with the key and its low byte then
  // rotated right by (k + 4) mod 8; the flags byte after the eighth word stays as it is.
  constexpr std::uint32_t kKey = 0x12345678;
  // 'A' makes word 0 0x00000041; XOR with the key gives 0x12345639, and its low byte 0x39 rotated
  // right by 4 is 0x93. Word 1 is zero, so it becomes the key, with 0x78 rotated right by 5 to
  // 0xC3. Words are stored low byte first.
  const Bytes b = write_access_dat({{"A", 0xA7}}, TextEncoding::ShiftJis, kKey);
  ASSERT_EQ(b.size(), 33u);
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 8), (Bytes{0x93, 0x56, 0x34, 0x12, 0xC3, 0x56, 0x34, 0x12}));
  // Word 4 rotates by 0: the key itself.
  EXPECT_EQ(Bytes(b.begin() + 16, b.begin() + 20), (Bytes{0x78, 0x56, 0x34, 0x12}));
  EXPECT_EQ(b[32], 0xA7);

  const auto back = parse_access_dat(b, TextEncoding::ShiftJis, kKey);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, (std::vector<AccessEntry>{{"A", 0xA7}}));
  // With the build's key the same name reads differently: the key is the caller's.
  const auto other = parse_access_dat(b, TextEncoding::ShiftJis);
  // A wrong key is not detected: parsing succeeds, the name is garbled, and the unscrambled flags
  // byte survives.
  ASSERT_TRUE(other);
  EXPECT_NE((*other)[0].name, "A");
  EXPECT_EQ((*other)[0].flags, 0xA7);
}

TEST(AccessDat, NamesAreCutToThirtyOneBytesAtACharacterBoundary) {
  const std::string hira = "\xE3\x81\x82";  // one character: 2 bytes in cp932, 3 in UTF-8
  auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  struct Case {
    std::string name;
    TextEncoding encoding;
    std::string stored;
  };
  const Case cases[] = {
      {std::string(31, 'a'), TextEncoding::ShiftJis, std::string(31, 'a')},
      {std::string(32, 'b'), TextEncoding::ShiftJis, std::string(31, 'b')},
      {std::string(80, 'c'), TextEncoding::Utf8, std::string(31, 'c')},
      {repeat(hira, 15), TextEncoding::ShiftJis, repeat(hira, 15)},   // 30 bytes
      {repeat(hira, 16), TextEncoding::ShiftJis, repeat(hira, 15)},   // 32 bytes: one character dropped
      {"x" + repeat(hira, 16), TextEncoding::ShiftJis, "x" + repeat(hira, 15)},  // 31 bytes kept
      {repeat(hira, 11), TextEncoding::Utf8, repeat(hira, 10)},       // 33 bytes: 30 kept
      {"", TextEncoding::ShiftJis, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The second entry proves that a long name is cut inside its own record and does not spill
    // into the one after it.
    const std::vector<AccessEntry> list = {{c.name, 3}, {"NEXT", 1}};
    const Bytes b = write_access_dat(list, c.encoding);
    ASSERT_EQ(b.size(), 66u);
    const auto back = parse_access_dat(b, c.encoding);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, (std::vector<AccessEntry>{{c.stored, 3}, {"NEXT", 1}}));
  }
}

TEST(AccessDat, MarkingMatchesAsciiCaseOnlyAndAppendsInCapitals) {
  struct Case {
    const char* what;
    std::vector<AccessEntry> before;
    const char* name;
    std::uint8_t flags;
    std::vector<AccessEntry> after;
  };
  // Flags are ORed into a match, so 4 marked with 3 becomes 7. A matched entry keeps its spelling;
  // a name that is appended gets ASCII capitals, which leaves the bytes of a non-ASCII letter
  // untouched.
  const Case cases[] = {
      {"empty list", {}, "scene01.ogg", 3, {{"SCENE01.OGG", 3}}},
      {"listed in capitals", {{"SCENE01.OGG", 4}}, "scene01.ogg", 3, {{"SCENE01.OGG", 7}}},
      {"first match wins", {{"a", 0}, {"A", 0}}, "A", 1, {{"a", 1}, {"A", 0}}},
      {"length differs", {{"ab", 1}}, "abc", 2, {{"ab", 1}, {"ABC", 2}}},
      {"no Unicode folding", {{"\xC3\x84", 1}}, "\xC3\xA4", 2, {{"\xC3\x84", 1}, {"\xC3\xA4", 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<AccessEntry> list = c.before;
    mark_access_name(list, c.name, c.flags);
    EXPECT_EQ(list, c.after);
  }
}

TEST(AccessDat, LoadsAndSavesThroughTheSaveFolderInItsCodePage) {
  TempGameDir dir;
  SaveFolder folder{dir.path(), 0, TextEncoding::ShiftJis};
  const auto none = load_access_dat(folder);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  const std::vector<AccessEntry> list = {{"\xE7\x94\xBB\xE5\x83\x8F.png", 3}, {"BG01.PNG", 1}};  // 画像.png
  // An existing file in capitals must be reused by the save, so that no second access.dat appears
  // beside it.
  dir.write("Save/ACCESS.DAT", "");
  ASSERT_TRUE(save_access_dat(folder, list));
  EXPECT_EQ(folder.change_count, 1u);
  EXPECT_EQ(test::folder_names(dir.path() / "Save"), std::vector<std::string>{"ACCESS.DAT"});
  const auto bytes = test::read_file_bytes(dir.path() / "Save" / "ACCESS.DAT");
  ASSERT_TRUE(bytes);
  // The name is stored in cp932: two bytes a character.
  const auto plain_name = parse_access_dat(*bytes, TextEncoding::Utf8);
  // Reading cp932 bytes as UTF-8 does not fail, so only the differing name reveals which encoding
  // was written.
  ASSERT_TRUE(plain_name);
  EXPECT_NE((*plain_name)[0].name, list[0].name);
  const auto back = load_access_dat(folder);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, list);

  dir.write("Save/ACCESS.DAT", Bytes(40, 0));
  const auto bad = load_access_dat(folder);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "access.dat length 40 is not a multiple of 33");
}

}  // namespace
}  // namespace quibrel
