/*
 * Checks the PAC table readers against archives made by the test writer and against bytes set by
 * hand, so that a mistake shared by writer and reader does not go unseen. Both versions use
 * 40-byte records: 32 bytes of name, then offset and size, 4 bytes each. The damage tests alter
 * single bytes of a good archive and compare the complete error text.
 */
#include "quibrel-archive/pac.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quibrel-archive/pac_writer.h"

namespace quibrel {
namespace {

using test::to_bytes;

TEST(PacTable, WriterAndReadersAgreeForBothVersions) {
  for (PacVersion v : {PacVersion::V1, PacVersion::V2}) {
    const auto bytes = test::write_pac(v, {{"bg\\title.pgd", to_bytes("abc")}, {"\xE3\x81\x82.txt", to_bytes("")}});
    ASSERT_TRUE(bytes);
    EXPECT_EQ(detect_pac_version(*bytes), v);
    auto size = pac_table_size(*bytes, bytes->size(), "t.pac");
    ASSERT_TRUE(size);
    // Two records of 40 bytes follow a header of 12 bytes in V2 or 2 bytes in V1, giving 92 or 82.
    EXPECT_EQ(*size, (v == PacVersion::V2 ? 12u : 2u) + 80u);
    auto table = read_pac_table(*bytes, bytes->size(), "t.pac");
    ASSERT_TRUE(table) << table.error().fmt();
    EXPECT_EQ(table->version, v);
    ASSERT_EQ(table->entries.size(), 2u);
    EXPECT_EQ(table->entries[0].name, "bg\\title.pgd");
    EXPECT_EQ(table->entries[0].size, 3u);
    // The first file's data starts right after the table, so offsets count from the start of the
    // archive.
    EXPECT_EQ(table->entries[0].offset, *size);
    EXPECT_EQ(std::string(bytes->begin() + table->entries[0].offset, bytes->begin() + table->entries[0].offset + 3),
              "abc");
    EXPECT_EQ(table->entries[1].name, "\xE3\x81\x82.txt");  // stored as cp932, read back as UTF-8
    EXPECT_EQ(table->entries[1].size, 0u);
  }
}

TEST(PacTable, HandMadeV1Bytes) {
  // count 1, name "a", offset 42, size 2, then "hi".
  std::vector<std::uint8_t> b(42, 0);
  b[0] = 1;
  b[2] = 'a';
  // The record starts at 2, so its offset field is at 2 + 32 = 34 and its size field at 38. The
  // data begins at 42, the end of the table.
  b[34] = 42;
  b[38] = 2;
  b.push_back('h');
  b.push_back('i');
  auto table = read_pac_v1_table(b, b.size(), "h.pac");
  ASSERT_TRUE(table);
  ASSERT_EQ(table->entries.size(), 1u);
  EXPECT_EQ(table->entries[0].name, "a");
  EXPECT_EQ(table->entries[0].offset, 42u);
  EXPECT_EQ(table->entries[0].size, 2u);
}

TEST(PacTable, DamagedTablesAreRefused) {
  // The sizes in the messages follow from this file: 12 bytes of header, 40 of record and 4 of
  // data make 56, with the data at offset 52.
  const auto good = *test::write_pac(PacVersion::V2, {{"a.txt", to_bytes("aaaa")}});
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::string message;
  };
  auto with = [&](auto edit) {
    auto b = good;
    edit(b);
    return b;
  };
  // The edits hit the high bytes of little-endian fields. Byte 11 turns the count into 0xFF000001,
  // whose table needs more bytes than 32 bits can express. An offset of 52 plus a size of
  // 4294967295 would wrap round to 51 in 32 bits and seem to fit, so the sum has to be made in a
  // wider type.
  const std::vector<Case> cases = {
      {"empty file", {}, "invalid archive (t.pac): truncated header"},
      {"one byte", {1}, "invalid archive (t.pac): truncated header"},
      {"v2 header cut", {'P', 'A', 'C', ' ', 0, 0}, "invalid archive (t.pac): truncated header"},
      {"empty name", with([](auto& b) { b[12] = 0; }), "invalid archive (t.pac): entry 0 has an empty name"},
      {"offset past end", with([](auto& b) { b[12 + 35] = 1; }),
       "invalid archive (t.pac): entry 0 (offset 16777268, size 4) ends past the file (56 bytes)"},
      {"huge count", with([](auto& b) { b[11] = 0xFF; }),
       "invalid archive (t.pac): table of 4278190081 entries needs 171127603252 bytes, file has 56"},
      {"size overflow", with([](auto& b) { b[12 + 36] = 0xFF; b[12 + 37] = 0xFF; b[12 + 38] = 0xFF; b[12 + 39] = 0xFF; }),
       "invalid archive (t.pac): entry 0 (offset 52, size 4294967295) ends past the file (56 bytes)"},
  };
  for (const Case& c : cases) {
    auto size = pac_table_size(c.bytes, c.bytes.size(), "t.pac");
    auto table = read_pac_table(c.bytes, c.bytes.size(), "t.pac");
    ASSERT_FALSE(table.has_value()) << c.what;
    EXPECT_EQ(table.error().fmt(), c.message) << c.what;
    // pac_table_size may succeed where only a record is bad; when it does fail, it must give the
    // same message as the full reader.
    if (!size) {
      EXPECT_EQ(size.error().fmt(), c.message) << c.what;
    }
  }
}

TEST(PacTable, ThirtyTwoByteNameWithoutNul) {
  std::vector<std::uint8_t> b(2 + 40, 0);
  b[0] = 1;
  for (int i = 0; i < 32; ++i) b[2 + i] = 'n';
  // The empty entry starts at 42, exactly the end of the file, which is still within bounds.
  b[34] = 42;
  auto table = read_pac_v1_table(b, b.size(), "n.pac");
  ASSERT_TRUE(table);
  EXPECT_EQ(table->entries[0].name, std::string(32, 'n'));
}

// The writer keeps room for a closing NUL, so 31 bytes fit and 32 do not, although the reader
// accepts a name that fills the field.
TEST(PacWriter, RefusesNamesThatDoNotFit) {
  EXPECT_FALSE(test::write_pac(PacVersion::V1, {{std::string(32, 'x'), {}}}));
  EXPECT_FALSE(test::write_pac(PacVersion::V1, {{"", {}}}));
  EXPECT_TRUE(test::write_pac(PacVersion::V1, {{std::string(31, 'x'), {}}}));
}

}  // namespace
}  // namespace quibrel
