// read_pe_cursor_resources over programs made by the PE writer.
#include <gtest/gtest.h>

#include "cursor_fixtures.h"
#include "quibrel-archive/pe_writer.h"

namespace quibrel {
namespace {

using test::Bytes;
using test::PeFault;
using test::PeResource;
using test::PeSpec;
namespace tg = test::gfx;

// Low byte first, as PE resources store numbers. Bits above the lower 16 are dropped, so values
// must stay below 65536.
void put16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}

// RT_CURSOR data: the hotspot, then the image.
Bytes cursor_resource(std::uint16_t hx, std::uint16_t hy, const Bytes& image) {
  Bytes b;
  put16(b, hx);
  put16(b, hy);
  b.insert(b.end(), image.begin(), image.end());
  return b;
}

// Entry of a cursor group, with fields in file order. The height covers colour and mask rows
// together, so a 32 x 32 cursor is written as {32, 64, ...}. The id is the resource name of the
// RT_CURSOR that holds the image.
struct GroupEntry {
  std::uint16_t width, height, bits, id;
};
Bytes group_resource(const std::vector<GroupEntry>& entries) {
  Bytes b;
  put16(b, 0);
  put16(b, 2);
  put16(b, static_cast<std::uint32_t>(entries.size()));
  for (const GroupEntry& e : entries) {
    put16(b, e.width);
    put16(b, e.height);
    put16(b, 1);
    put16(b, e.bits);
    // The byte size of the image is left at 0. The tests still expect these cursors to be found,
    // so the reader may not depend on this field.
    for (int i = 0; i < 4; ++i) b.push_back(0);
    put16(b, e.id);
  }
  return b;
}

// One grey for the whole picture, so a test can identify the chosen cursor from rgba[0] alone.
Bytes flat_dib(std::uint32_t side, std::uint8_t shade) {
  return tg::cursor_dib({.width = side, .rows = side, .bits = 32, .pixels = test::flat(side, side, shade, shade, shade)});
}

// RT_CURSOR 1 in two languages (the later one, shade 40, counts), RT_CURSOR 2, a group choosing
// between them, an animated cursor and a named type holding a cursor group to skip.
std::vector<PeResource> full_set() {
  // The group lists the small cursor first, so picking by position would give shade 50. The group
  // under the named type refers to cursor 2, which exists, so reading that type by mistake would
  // add a third result.
  return {
      {.type = 1, .name = 1, .language = 0x409, .data = cursor_resource(1, 2, flat_dib(8, 30))},
      {.type = 1, .name = 1, .language = 0x411, .data = cursor_resource(3, 4, flat_dib(8, 40))},
      {.type = 1, .name = 2, .data = cursor_resource(0, 0, flat_dib(4, 50))},
      {.type = 12, .name = 100, .data = group_resource({{4, 8, 32, 2}, {32, 64, 32, 1}})},
      {.type = 21, .name = 7, .data = tg::ani_file({.icons = {test::flat_cur(4, 4, 60), test::flat_cur(4, 4, 70)}})},
      {.type = 0, .type_name = "CURSORS", .name = 1, .data = group_resource({{32, 64, 32, 2}})},
  };
}

TEST(PeCursors, AnimatedFirstThenGroups) {
  // PE32 and PE32+ have optional headers of different layout, which puts the resource directory
  // entry at different offsets. Both must lead to the same cursors.
  for (bool plus : {false, true}) {
    const auto got = read_pe_cursor_resources(test::write_pe({.pe32_plus = plus, .resources = full_set()}));
    // The animated cursor comes first although type 21 follows type 12 in the resource list, so
    // the order of results is not the order of types.
    ASSERT_EQ(got.size(), 2u) << plus;
    ASSERT_EQ(got[0].size(), 2u);
    EXPECT_EQ(got[0][0].rgba[0], 60);
    EXPECT_EQ(got[0][1].rgba[0], 70);
    ASSERT_EQ(got[1].size(), 1u);
    EXPECT_EQ(got[1][0].rgba[0], 40);  // the 32 x 32 entry, in the later language
    // Hotspot (3, 4) is stored in the first four bytes of the later language's data. The earlier
    // language has (1, 2), so this also shows that hotspot and picture come from the same
    // resource.
    EXPECT_EQ(got[1][0].hotspot_x, 3);
    EXPECT_EQ(got[1][0].hotspot_y, 4);
    EXPECT_EQ(got[1][0].duration_ms, 0u);
  }
}

TEST(PeCursors, GroupScoring) {
  // Both images are 4 x 4 at 32 bits, so any preference between them can only come from the group
  // entries.
  const std::vector<PeResource> cursors = {
      {.type = 1, .name = 1, .data = cursor_resource(0, 0, flat_dib(4, 10))},
      {.type = 1, .name = 2, .data = cursor_resource(0, 0, flat_dib(4, 20))},
  };
  struct Case {
    const char* what;
    std::vector<GroupEntry> entries;
    std::uint8_t shade;
  };
  // Size 0 differs here from a .cur directory. A width of 0 counted as 1 is 31 away from 32 and
  // beats 100, which is 68 away; counted as 256 it would lose. A bit count of 0 ties with 1, so
  // the earlier entry wins. Id 9 names no resource, so its better score must not stop the search.
  const Case cases[] = {
      {"deeper wins", {{32, 64, 4, 1}, {48, 96, 32, 2}}, 20},
      {"nearer 32 x 32 wins", {{16, 32, 32, 1}, {32, 64, 32, 2}}, 20},
      {"equal: the earlier", {{32, 64, 32, 1}, {32, 64, 32, 2}}, 10},
      {"width 0 counts as 1, not 256", {{0, 64, 32, 1}, {100, 200, 32, 2}}, 10},
      {"bit count 0 counts as 1", {{32, 64, 0, 1}, {32, 64, 1, 2}}, 10},
      {"missing cursor resource skipped", {{32, 64, 32, 9}, {8, 16, 1, 2}}, 20},
  };
  for (const Case& c : cases) {
    auto res = cursors;
    res.push_back({.type = 12, .name = 1, .data = group_resource(c.entries)});
    const auto got = read_pe_cursor_resources(test::write_pe({.with_version = false, .resources = res}));
    ASSERT_EQ(got.size(), 1u) << c.what;
    EXPECT_EQ(got[0][0].rgba[0], c.shade) << c.what;
  }
}

TEST(PeCursors, FaultsGiveNothing) {
  const std::vector<PeResource> one = {
      {.type = 1, .name = 1, .data = cursor_resource(0, 0, flat_dib(4, 10))},
      {.type = 12, .name = 1, .data = group_resource({{4, 8, 32, 1}})},
  };
  // The same resources without a fault do give a cursor, so the empty results below come from the
  // faults and not from the fixture.
  ASSERT_EQ(read_pe_cursor_resources(test::write_pe({.with_version = false, .resources = one})).size(), 1u);
  for (PeFault fault : {PeFault::UnmappedDataRva, PeFault::DataPastEnd, PeFault::ResourcesOutsideRaw}) {
    for (bool plus : {false, true}) {
      const Bytes pe = test::write_pe({.pe32_plus = plus, .with_version = false, .resources = one, .fault = fault});
      EXPECT_TRUE(read_pe_cursor_resources(pe).empty()) << static_cast<int>(fault) << " " << plus;
    }
  }
  // Headers that do not lead to a resource tree.
  const Bytes good = test::write_pe({.with_version = false, .resources = one});
  Bytes no_mz = good;
  // The PE signature is at 0x40 in these files. Byte 24 from there starts the magic of the
  // optional header, and byte 20 its size. A size of 100 ends before the resource entry, which
  // begins 112 bytes into a PE32 optional header.
  no_mz[0] = 'X';
  Bytes no_pe = good;
  no_pe[0x40] = 'X';
  Bytes bad_magic = good;
  bad_magic[0x40 + 24] = 0x0C;
  Bytes short_optional = good;
  short_optional[0x40 + 20] = 100;
  for (const Bytes& b : {no_mz, no_pe, bad_magic, short_optional, Bytes(good.begin(), good.begin() + 300)}) {
    EXPECT_TRUE(read_pe_cursor_resources(b).empty());
  }
}

TEST(PeCursors, EntriesPerDirectoryAreBounded) {
  // The version resource is left out below so that the root holds just the padding and types 1 and
  // 12. With 2046 padding entries the group is number 2046 + 2 = 2048; one more pushes it past the
  // limit.
  const std::vector<PeResource> one = {
      {.type = 1, .name = 1, .data = cursor_resource(0, 0, flat_dib(4, 10))},
      {.type = 12, .name = 1, .data = group_resource({{4, 8, 32, 1}})},
  };
  // The group type is the last root entry: entry 2048 is read, entry 2049 is not.
  EXPECT_EQ(read_pe_cursor_resources(test::write_pe({.with_version = false, .resources = one, .root_padding_entries = 2046}))
                .size(),
            1u);
  EXPECT_TRUE(
      read_pe_cursor_resources(test::write_pe({.with_version = false, .resources = one, .root_padding_entries = 2047}))
          .empty());
}

TEST(PeCursors, SharedDirectoriesAndLoopsFinish) {
  // The result without repeats or loops is the reference for the damaged trees below.
  const auto well_formed = read_pe_cursor_resources(test::write_pe({.resources = full_set()}));
  ASSERT_EQ(well_formed.size(), 2u);
  // Every entry below the root repeated 2048 times at one directory: each directory is walked
  // once (the repeats fill the 2048 entries read, so the later language is not reached).
  const auto shared = read_pe_cursor_resources(test::write_pe({.resources = full_set(), .entry_repeat = 2048}));
  ASSERT_FALSE(shared.empty());
  EXPECT_EQ(shared.front(), well_formed.front());
  EXPECT_EQ(shared.back().size(), 1u);
  // The cursor of the group is still found, but with the first language (shade 30) and not the
  // later one (shade 40), because the repeats used up the entries that may be read.
  EXPECT_EQ(shared.back()[0].rgba[0], 30);
  const auto two = read_pe_cursor_resources(test::write_pe({.resources = full_set(), .entry_repeat = 2}));
  ASSERT_FALSE(two.empty());
  EXPECT_EQ(two.front(), well_formed.front());
  const auto loop = read_pe_cursor_resources(test::write_pe({.resources = full_set(), .fault = PeFault::LoopToRoot}));
  // A tree that leads back to its root must neither hang the walk nor change the result: no cursor
  // is lost or listed twice.
  EXPECT_EQ(loop, well_formed);
}

}  // namespace
}  // namespace quibrel
