#include <gtest/gtest.h>

#include "quibrel-gfx/gfx_writers.h"
#include "quibrel-gfx/graphic_catalog.h"

namespace quibrel::gfx {
namespace {

using Bytes = std::vector<std::uint8_t>;
namespace tg = quibrel::test::gfx;

constexpr std::uint32_t kTestKey = 0x1234ABCDu;

tg::CatalogRecord rec(std::string name, std::string image = "img.ge") {
  tg::CatalogRecord r;
  r.name = std::move(name);
  r.image_file = std::move(image);
  return r;
}

TEST(GraphicCatalog, SizesAndBuckets) {
  EXPECT_FALSE(GraphicCatalog::parse(Bytes(2055), kTestKey));
  auto empty = GraphicCatalog::parse(Bytes(2056), kTestKey);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(empty->lookup("anything"), nullptr);

  // Buckets 0, 1, 2 hold later, b0, c0 at offsets 0, 132, 264. Bucket 1 is pointed at c0 with a
  // count of 2, so its second record starts at 396 and ends one byte past the end of the file.
  tg::CatalogRecord later = rec("later", "later.ge");
  later.flags = 0x4000;
  later.animation_file = "walk.ani";
  later.params[2] = -5;
  later.params[3] = 7;
  Bytes file = tg::graphic_dat({{later}, {rec("b0")}, {rec("c0")}});
  file[16 + 8] = 2;
  file[16 + 8 + 4] = 264 & 0xFF;
  file[16 + 8 + 5] = 264 >> 8;
  const Bytes partial = [] {
    Bytes b(131, 0);
    b[0] = 'p';
    return b;
  }();
  file.insert(file.end(), partial.begin(), partial.end());
  auto cat = GraphicCatalog::parse(file, kTestKey);
  ASSERT_TRUE(cat);
  EXPECT_NE(cat->lookup("later"), nullptr);
  EXPECT_NE(cat->lookup("c0"), nullptr);  // bucket 2 is still read
  EXPECT_EQ(cat->lookup("p"), nullptr);
  EXPECT_EQ(cat->lookup("b0"), nullptr);
  EXPECT_EQ(cat->size(), 2u);
  const CatalogEntry* e = cat->lookup("LATER");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->flags, 0x4000u);
  EXPECT_EQ(e->image_file, "later.ge");
  EXPECT_EQ(e->animation_file, "walk.ani");
  EXPECT_EQ(e->param(2), -5);
  EXPECT_EQ(e->param(3), 7);

  // Bucket 255 does not exist: the 8 bytes at 2056 are record data, not a bucket.
  Bytes r255 = tg::graphic_dat({{rec("only")}});
  r255[2056] = 5;  // would be the count of a 256th bucket
  cat = GraphicCatalog::parse(r255, kTestKey);
  ASSERT_TRUE(cat);
  EXPECT_EQ(cat->size(), 1u);
}

// Every byte of the record area is read at most once: buckets naming records that were read
// before skip them, so 255 buckets over the same records cost one pass (the repro's shape).
TEST(GraphicCatalog, OverlappingBucketsReadEachRecordOnce) {
  auto put = [](Bytes& b, unsigned bucket, std::uint16_t count, std::uint32_t offset) {
    b[16 + 8 * bucket] = static_cast<std::uint8_t>(count), b[17 + 8 * bucket] = static_cast<std::uint8_t>(count >> 8);
    for (int i = 0; i < 4; ++i) b[20 + 8 * bucket + static_cast<unsigned>(i)] = static_cast<std::uint8_t>(offset >> (8 * i));
  };
  std::vector<tg::CatalogRecord> many;
  for (int j = 0; j < 300; ++j) many.push_back(rec("n" + std::to_string(j), "img" + std::to_string(j)));
  Bytes same = tg::graphic_dat({many});
  for (unsigned i = 1; i < 255; ++i) put(same, i, 300, 0);
  // Buckets 0 and 1 hold r0-r3 and r4-r7; bucket 1 is moved back onto r3 with its count of 4, so
  // it skips r3 (already read) and reads r4-r6; r7 is then left to bucket 2, a copy of bucket 1's
  // old entry, whose first records were read already.
  std::vector<tg::CatalogRecord> first, second;
  for (int j = 0; j < 4; ++j) first.push_back(rec("r" + std::to_string(j)));
  for (int j = 4; j < 8; ++j) second.push_back(rec("r" + std::to_string(j)));
  Bytes moved = tg::graphic_dat({first, second});
  put(moved, 1, 4, 3 * 132);
  put(moved, 2, 4, 4 * 132);
  struct Case {
    const char* name;
    Bytes file;
    std::size_t entries;
    std::vector<std::string> present;
  };
  const std::vector<Case> cases = {
      {"255 buckets over 300 records", same, 300, {"n0", "n299"}},
      {"a bucket moved onto read records", moved, 8, {"r0", "r3", "r4", "r6", "r7"}},
  };
  for (const Case& c : cases) {
    auto cat = GraphicCatalog::parse(c.file, kTestKey);
    ASSERT_TRUE(cat) << c.name;
    EXPECT_EQ(cat->size(), c.entries) << c.name;
    for (const std::string& n : c.present) EXPECT_NE(cat->lookup(n), nullptr) << c.name << ": " << n;
  }
  ASSERT_NE(GraphicCatalog::parse(same, kTestKey)->lookup("n7"), nullptr);
  EXPECT_EQ(GraphicCatalog::parse(same, kTestKey)->lookup("n7")->image_file, "img7");
}

TEST(GraphicCatalog, KeysAndNames) {
  std::vector<std::vector<tg::CatalogRecord>> buckets(255);
  buckets[3] = {rec("BG01", "first.ge")};
  buckets[200] = {rec("bg01", "second.ge"), rec(std::string(32, 'N'), "long.ge"), rec("\x82\xA0", "sjis.ge")};
  auto cat = GraphicCatalog::parse(tg::graphic_dat(buckets), kTestKey);
  ASSERT_TRUE(cat);
  EXPECT_EQ(cat->size(), 3u);
  ASSERT_NE(cat->lookup("Bg01"), nullptr);
  EXPECT_EQ(cat->lookup("Bg01")->image_file, "second.ge");  // the last record wins
  EXPECT_EQ(cat->lookup("bg01 "), nullptr);
  EXPECT_EQ(cat->lookup("./bg01"), nullptr);
  ASSERT_NE(cat->lookup(std::string(32, 'n')), nullptr);
  EXPECT_EQ(cat->lookup(std::string(32, 'n'))->name.size(), 32u);
  // cp932 bytes are not UTF-8: each invalid byte becomes U+FFFD.
  EXPECT_EQ(cat->lookup("\x82\xA0"), nullptr);
  ASSERT_NE(cat->lookup("\xEF\xBF\xBD\xEF\xBF\xBD"), nullptr);
}

TEST(GraphicCatalog, CatalogName) {
  const std::vector<std::pair<Bytes, std::string>> cases = {
      {{'a', 'b', 0, 'c'}, "ab"},
      {{0xE3, 0x81, 0x82}, "\xE3\x81\x82"},
      {{0xE3, 0x81}, "\xEF\xBF\xBD"},           // truncated sequence: one replacement
      {{0xC0, 0x80}, "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong lead byte, then a stray continuation
      {{0xED, 0xA0, 0x80}, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {{'x', 0xFF, 'y'}, "x\xEF\xBF\xBDy"},
  };
  for (const auto& [bytes, want] : cases) EXPECT_EQ(catalog_name(bytes), want);
}

TEST(GraphicCatalog, ScrambleRotations) {
  // The test scrambler rotates the low byte right by (k + 4) mod 8 after the XOR: check the
  // words at 16, 20, 32 and 36 (k = 0, 1, 4, 5 -> rotations 4, 5, 0, 1).
  Bytes f(2056, 0);
  for (std::size_t at : {16u, 20u, 32u, 36u}) f[at] = 0x01;
  Bytes s = f;
  tg::scramble_catalog(s, 0);
  EXPECT_EQ(s[0], '$');
  EXPECT_EQ(s[16], 0x10);  // 0x01 ror 4
  EXPECT_EQ(s[20], 0x08);  // ror 5
  EXPECT_EQ(s[32], 0x01);  // ror 0
  EXPECT_EQ(s[36], 0x80);  // ror 1
}

TEST(GraphicCatalog, ScrambledFiles) {
  std::vector<std::vector<tg::CatalogRecord>> buckets(2);
  buckets[1] = {rec("Scene01", "bg/scene01.pgd")};
  const Bytes plain = tg::graphic_dat(buckets);
  for (std::uint32_t key : {kTestKey, kDefaultDataScrambleKey}) {
    Bytes s = plain;
    tg::scramble_catalog(s, key);
    // The test scrambler is the inverse of the data-file descrambler.
    Bytes via_script = plain;
    scramble_data_file(via_script, key);
    EXPECT_EQ(s, via_script);
    auto cat = GraphicCatalog::parse(s, key);
    ASSERT_TRUE(cat);
    ASSERT_NE(cat->lookup("scene01"), nullptr);
    EXPECT_EQ(cat->lookup("scene01")->image_file, "bg/scene01.pgd");
    // The caller's bytes are not changed.
    EXPECT_EQ(s[0], '$');
  }
  // The default key is the build setting's.
  Bytes d = plain;
  tg::scramble_catalog(d, kDefaultDataScrambleKey);
  auto cat = GraphicCatalog::parse(d);
  ASSERT_TRUE(cat);
  EXPECT_EQ(cat->size(), 1u);
  // A wrong key gives garbage records, never a failure.
  EXPECT_TRUE(GraphicCatalog::parse(d, kDefaultDataScrambleKey ^ 0x01010101u));
}

}  // namespace
}  // namespace quibrel::gfx
