/*
 * Checks how parse_system_dat takes a binary file apart and how write_system_dat puts it together
 * again. The bytes run in a fixed order: a 16-bit version, 816 settings bytes, a middle block,
 * 32-bit globals and two byte vectors with a length before each. The middle block and the globals
 * vary in size, so many tests are about finding the framing, the place where the first length
 * stands. Input comes from the writer itself, from the RawSystemDat builder or from filled byte
 * arrays, and several parsed records are written again to compare the bytes.
 */
#include "quibrel-save/system_dat.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quibrel-core/byte_order.h"
#include "quibrel-save/save_files.h"

namespace quibrel {
namespace {

using test::Bytes;
using test::RawSystemDat;

// Stores the low byte first, so -7 becomes F9 FF FF FF. The buffer is not grown: at + 4 must not
// exceed its size.
void patch32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::int32_t i32_at(const Bytes& b, std::size_t at) { return static_cast<std::int32_t>(load_le32(&b[at])); }

// The offset is the sum of the parts before it: 2 + 816 + 1008 + 4 * 512 = 3874.
TEST(SystemDat, TheDefaultRecordIs3884BytesWithItsVectorsAt3874) {
  const SystemData d = SystemData::make_default();
  const Bytes b = write_system_dat(d);
  ASSERT_EQ(b.size(), 3884u);
  EXPECT_EQ(load_le16(b.data()), 15);
  // Settings (file offset = block offset + 2).
  const std::pair<std::size_t, std::int32_t> settings[] = {{0, 0},  {8, 0},  {16, 1},  {20, 1},  {24, -1},
                                                           {28, 50}, {32, 50}, {36, 0}, {40, -1}, {44, -1}};
  for (const auto& [offset, value] : settings) EXPECT_EQ(i32_at(b, 2 + offset), value) << offset;
  // The middle block: 100 seven times, 1 seven times, 0, 50, 100, then zeros.
  const std::int32_t middle[] = {100, 100, 100, 100, 100, 100, 100, 1, 1, 1, 1, 1, 1, 1, 0, 50, 100, 0};
  for (std::size_t i = 0; i < std::size(middle); ++i) EXPECT_EQ(i32_at(b, 818 + 4 * i), middle[i]) << i;
  EXPECT_EQ(d.middle.size(), 1008u);
  EXPECT_EQ(d.globals, std::vector<std::int32_t>(512, 0));
  // Each vector is a length of 1 in four bytes and then one zero byte, so the two take 10 bytes
  // and end the file at 3884.
  EXPECT_EQ(Bytes(b.begin() + 3874, b.end()), (Bytes{1, 0, 0, 0, 0, 1, 0, 0, 0, 0}));

  const auto back = parse_system_dat(b);
  ASSERT_TRUE(back) << back.error().fmt();
  EXPECT_EQ(*back, d);
}

// Versions 19 and 20 lie on either side of the layout change, with framings at 3874 and 7858. The
// expected vector sizes agree with text_count / 8 + 1 and file_count / 4 + 1: 17 and 9 both give
// 3, while 7 and 3 both give 1.
TEST(SystemDat, FreshRecordsOfBothLayoutsRoundTrip) {
  struct Case {
    std::uint16_t version;
    std::size_t text_count, file_count;
    std::size_t framing, read_size, seen_size;
  };
  const Case cases[] = {
      {27, 0, 0, 7858, 1, 1},
      {15, 17, 9, 3874, 3, 3},
      {20, 8, 4, 7858, 2, 2},
      {19, 7, 3, 3874, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    const SystemData d = SystemData::create(c.version, 0x4400, c.text_count, c.file_count);
    EXPECT_EQ(d.settings_i32(0), 0x4400);
    EXPECT_EQ(d.settings_i32(28), 50);
    EXPECT_EQ(d.read_bits.size(), c.read_size);
    EXPECT_EQ(d.seen_marks.size(), c.seen_size);
    const Bytes b = write_system_dat(d);
    EXPECT_EQ(load_le32(&b[c.framing]), c.read_size);
    EXPECT_EQ(b.size(), c.framing + 8 + c.read_size + c.seen_size);
    // The long layout's middle starts with the default block and is zero after it.
    EXPECT_EQ(i32_at(b, 818 + 4 * 16), 100);
    const auto back = parse_system_dat(b);
    ASSERT_TRUE(back) << back.error().fmt();
    EXPECT_EQ(*back, d);
  }
}

TEST(SystemDat, SizesVersionsAndErrors) {
  struct Case {
    const char* what;
    Bytes bytes;
    const char* error;  // nullptr: parses
  };
  Bytes v3_818(818, 0);
  v3_818[0] = 3;
  Bytes v0(4000, 0xFF);  // (zeros would frame two empty vectors at the end)
  v0[0] = 0;
  v0[1] = 0;
  Bytes v15 = v0;
  v15[0] = 15;
  Bytes v14 = v0;
  v14[0] = 14;
  // The least size is 818, the version plus the settings. In the larger files a length read from
  // the 0xFF filling is 4294967295 and cannot fit. Versions 0 and 15 then fail, while version 14
  // falls back to the legacy form.
  const Case cases[] = {
      {"empty", {}, "system.dat too small (0 B)"},
      {"817 bytes", Bytes(817, 0), "system.dat too small (817 B)"},
      {"818 bytes of version 3", v3_818, nullptr},
      {"version 0 without a framing", v0, "system.dat (ver=0x0000, 4000 B): could not locate trailing bitvectors"},
      {"version 15 without a framing", v15, "system.dat (ver=0x000f, 4000 B): could not locate trailing bitvectors"},
      {"version 14 without a framing", v14, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = parse_system_dat(c.bytes);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind(), CoreError::Kind::InvalidSave);
      EXPECT_EQ(r.error().message(), c.error);
    } else {
      ASSERT_TRUE(r) << r.error().fmt();
      EXPECT_EQ(write_system_dat(*r), c.bytes);
    }
  }
}

// In the legacy form everything after the settings is kept as one opaque tail, and the globals are
// filled with 512 zeros that do not come from the file.
TEST(SystemDat, TheLegacyFormKeepsItsTailAndWritesNothingElse) {
  Bytes file(818 + 37, 0xA5);
  file[0] = 3;
  file[1] = 0;
  const auto r = parse_system_dat(file);
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->legacy_tail);
  EXPECT_EQ(*r->legacy_tail, Bytes(37, 0xA5));
  EXPECT_EQ(r->globals, std::vector<std::int32_t>(512, 0));
  EXPECT_TRUE(r->middle.empty());
  EXPECT_TRUE(r->read_bits.empty());
  EXPECT_TRUE(r->seen_marks.empty());

  // The changed global and the added byte have no place in the legacy form and are dropped on
  // writing; the changed setting does go out.
  SystemData changed = *r;
  changed.globals[5] = 99;
  changed.read_bits.push_back(1);
  changed.set_settings_i32_at_8(-7);
  Bytes expected = file;
  patch32(expected, 2 + 8, static_cast<std::uint32_t>(-7));
  EXPECT_EQ(write_system_dat(changed), expected);

  Bytes v3_818(818, 0);
  v3_818[0] = 3;
  const auto empty_tail = parse_system_dat(v3_818);
  ASSERT_TRUE(empty_tail);
  // An empty tail is still a tail. Its presence, not its length, tells the legacy form from the
  // framed one.
  ASSERT_TRUE(empty_tail->legacy_tail);
  EXPECT_TRUE(empty_tail->legacy_tail->empty());
}

TEST(SystemDat, TheKnownFramingsAreTriedInVersionOrder) {
  // Framed at 3874 with an empty first vector and a second one that itself looks like a framing.
  RawSystemDat raw;
  // The second vector starts at 3882 and reads there as length 0, then length 8, then eight bytes
  // that also end exactly at the end of the file. Taking that place as the framing would make the
  // middle block 1016 bytes instead of 1008.
  raw.seen_marks = {0, 0, 0, 0, 8, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
  const auto at_3874 = parse_system_dat(raw.build());
  ASSERT_TRUE(at_3874);
  EXPECT_EQ(at_3874->middle.size(), 1008u);
  EXPECT_EQ(at_3874->seen_marks, raw.seen_marks);

  // Framed at 7858 (empty vectors) and, inside the middle block, also at 3874.
  for (std::uint16_t version : {15, 16}) {
    SCOPED_TRACE(version);
    RawSystemDat both;
    both.version = version;
    both.middle_size = 7858 - 818 - 2048;
    Bytes b = both.build();
    ASSERT_EQ(b.size(), 7866u);
    patch32(b, 3874, 0);
    // The length at 3878 covers the rest of the file: 7866 - 3882 = 3984 bytes. Both places now
    // fit, and the version decides: 15 takes 3874 and 16 takes 7858.
    patch32(b, 3878, 7866 - 3874 - 8);
    const auto r = parse_system_dat(b);
    ASSERT_TRUE(r);
    if (version == 15) {
      EXPECT_EQ(r->middle.size(), 1008u);
      EXPECT_EQ(r->seen_marks.size(), 7866u - 3882u);
      // With the short layout the globals start at 1826, which the builder filled as part of its
      // longer middle block.
      EXPECT_EQ(r->globals[0], static_cast<std::int32_t>(load_le32(&b[1826])));
    } else {
      EXPECT_EQ(r->middle.size(), 4992u);
      EXPECT_TRUE(r->read_bits.empty());
      EXPECT_TRUE(r->seen_marks.empty());
      EXPECT_EQ(r->globals[0], 1);
    }
    EXPECT_EQ(write_system_dat(*r), b);
  }
}

TEST(SystemDat, OtherFramingsAreFoundByTheScan) {
  struct Case {
    std::uint16_t version;
    std::size_t middle, globals;
  };
  // These framings lie off the known places: a middle of 1000 bytes puts it at 818 + 1000 + 2048 =
  // 3866, and one of 3 bytes at 2869, which is not a multiple of four. Version 12 shows that a
  // framing, where there is one, goes before the legacy form, and 300 needs both version bytes.
  const Case cases[] = {{15, 0, 512}, {15, 1000, 512}, {12, 3, 512}, {21, 0, 1024}, {300, 17, 1024}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.middle);
    RawSystemDat raw;
    raw.version = c.version;
    raw.middle_size = c.middle;
    raw.middle_fill = 0xEE;
    raw.global_count = c.globals;
    raw.read_bits = {0x81, 0x42};
    raw.seen_marks = {0x0C};
    const Bytes b = raw.build();
    const auto r = parse_system_dat(b);
    ASSERT_TRUE(r) << r.error().fmt();
    EXPECT_FALSE(r->legacy_tail);
    EXPECT_EQ(r->middle, Bytes(c.middle, 0xEE));
    ASSERT_EQ(r->globals.size(), c.globals);
    EXPECT_EQ(r->globals.back(), static_cast<std::int32_t>(c.globals));
    EXPECT_EQ(r->read_bits, raw.read_bits);
    EXPECT_EQ(r->seen_marks, raw.seen_marks);
    EXPECT_EQ(write_system_dat(*r), b);
  }
}

TEST(SystemDat, EmptyVectorsAndLengthsThatRunPastTheEnd) {
  RawSystemDat empty;  // ends in eight zero bytes after the globals
  const auto r = parse_system_dat(empty.build());
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->read_bits.empty());
  EXPECT_TRUE(r->seen_marks.empty());

  // Length fields of 2^32 - 1 must not wrap into a framing that seems to fit.
  for (auto [read_len, seen_len] : {std::pair<std::uint32_t, std::uint32_t>{0xFFFFFFFFu, 0},
                                    {0, 0xFFFFFFFFu}, {0xFFFFFFF8u, 8}}) {
    RawSystemDat bad;
    bad.read_length = read_len;
    bad.seen_length = seen_len;
    const auto e = parse_system_dat(bad.build());
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().message(), "system.dat (ver=0x000f, 3882 B): could not locate trailing bitvectors");
  }
}

// Version 15 writes 512 globals, or 1024 once it holds that many; version 20 writes 1024 even when
// it holds 3. Surplus values are cut off and missing ones become zeros.
TEST(SystemDat, GlobalsAreWrittenByTheFiveTwelveOrTenTwentyFourRule) {
  struct Case {
    std::uint16_t version;
    std::size_t held, written;
  };
  const Case cases[] = {{15, 700, 512}, {15, 100, 512}, {15, 1024, 1024}, {15, 1500, 1024}, {20, 3, 1024}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.held);
    SystemData d = SystemData::make_default();
    d.version = c.version;
    d.globals.assign(c.held, 0);
    for (std::size_t i = 0; i < c.held; ++i) d.globals[i] = static_cast<std::int32_t>(i) - 5;
    const Bytes b = write_system_dat(d);
    EXPECT_EQ(b.size(), 818 + 1008 + 4 * c.written + 10);
    // Looks at the first and last slot written. With 700 held the last is index 511 with the value
    // 506; with 100 held it is padding and reads 0.
    for (std::size_t i : {std::size_t{0}, c.written - 1}) {
      EXPECT_EQ(i32_at(b, 1826 + 4 * i), i < c.held ? static_cast<std::int32_t>(i) - 5 : 0) << i;
    }
  }
}

// A new record has no settings bytes at all. Reading from it gives 0, and the first setter grows
// the block to its full 816 bytes.
TEST(SystemDat, SettersGrowTheBlockAndStoreTheirValue) {
  SystemData d;
  d.set_settings_i32_at_8(-3);
  ASSERT_EQ(d.settings.size(), 816u);
  EXPECT_EQ(d.settings_i32(8), -3);
  d.settings.resize(8);
  d.set_settings_i32_at_16(1);
  EXPECT_EQ(d.settings.size(), 816u);
  EXPECT_EQ(d.settings_i32(8), 0);  // cut off by the resize, grown back as zeros
  EXPECT_EQ(d.settings_i32(16), 1);
  d.set_settings_i32_at_32(100);
  d.set_settings_i32_at_36(1 << 30);
  EXPECT_EQ(d.settings_i32(32), 100);
  EXPECT_EQ(d.settings_i32(36), 1 << 30);
  // 812 is the last offset where four bytes still fit, as 812 + 4 = 816.
  d.set_settings_i32(812, 9);
  EXPECT_EQ(d.settings_i32(812), 9);
  d.set_settings_i32(813, 9);  // past the block: ignored
  EXPECT_EQ(d.settings.size(), 816u);
  EXPECT_EQ(SystemData{}.settings_i32(0), 0);
}

// The block in memory may have another length, but the file has a fixed slot at bytes 2 to 817. A
// longer block is cut and a shorter one padded with zeros, so that the parts after it do not move.
TEST(SystemDat, WritingKeepsOnly816SettingsBytes) {
  SystemData d = SystemData::make_default();
  d.settings.assign(900, 0x11);
  const Bytes long_block = write_system_dat(d);
  d.settings.assign(3, 0x11);
  const Bytes short_block = write_system_dat(d);
  ASSERT_EQ(long_block.size(), short_block.size());
  EXPECT_EQ(long_block[817], 0x11);
  EXPECT_EQ(long_block[818], 100);  // the middle follows at once
  // The three held bytes fill positions 2 to 4, and the padding begins at 5.
  EXPECT_EQ(short_block[4], 0x11);
  EXPECT_EQ(short_block[5], 0);
}

}  // namespace
}  // namespace quibrel
