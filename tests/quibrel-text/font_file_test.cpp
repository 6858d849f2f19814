/*
 * Checks the layer that reads font files: face names in collections, choice of a face, style from
 * a name, hashing, path comparison, guarded reading and the rasteriser face. The helpers at the
 * top write small big-endian font structures by hand, so single fields can be made wrong, while
 * MiniFace builds complete fonts whose glyph sizes are known. Bytes flow from a read or a builder
 * into parse_ttc_faces, choose_collection_face, probe_font_face or load_rasterizer_face. A few
 * tests use large installed fonts to confirm the same functions on real data.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "font_paths.h"
#include "quibrel-text/font_files.h"
#include "support/quibrel-text/mini_ttf.h"
#include "support/quibrel-text/temp_tree.h"

namespace quibrel::text {
namespace {

namespace fonts = test::fonts;

struct NameRec {
  std::uint16_t platform;
  std::uint16_t name_id;
  std::vector<std::uint8_t> bytes;
  // A value of 0 or more replaces the true byte count in the record, so the table can claim more
  // or fewer bytes than it holds. -1 writes the real length.
  std::int32_t length_override = -1;
};

// Works for ASCII alone, where the high byte of each big-endian unit is 0.
std::vector<std::uint8_t> utf16(const std::string& ascii) {
  std::vector<std::uint8_t> out;
  for (char c : ascii) {
    out.push_back(0);
    out.push_back(static_cast<std::uint8_t>(c));
  }
  return out;
}

// Keeps the low 16 bits of x and drops the rest without a check; be32 relies on this order of high
// byte first.
void be16(std::vector<std::uint8_t>& v, std::uint32_t x) {
  v.push_back(static_cast<std::uint8_t>(x >> 8));
  v.push_back(static_cast<std::uint8_t>(x));
}
void be32(std::vector<std::uint8_t>& v, std::uint32_t x) {
  be16(v, x >> 16);
  be16(v, x & 0xFFFF);
}

// A collection whose faces hold only a name table.
std::vector<std::uint8_t> names_ttc(const std::vector<std::vector<NameRec>>& faces, std::uint32_t announced = 0) {
  std::vector<std::uint8_t> out;
  out.insert(out.end(), {'t', 't', 'c', 'f'});
  be32(out, 0x00010000);
  // An announced value of 0 falls back to the real face count, so a file that claims 0 faces has
  // to be patched by the caller afterwards.
  be32(out, announced ? announced : static_cast<std::uint32_t>(faces.size()));
  const std::size_t slots = out.size();
  // Reserves one 4-byte offset per face. The offsets become known as the faces are written, so
  // each loop pass fills its own slot.
  out.resize(slots + 4 * faces.size());
  for (std::size_t i = 0; i < faces.size(); ++i) {
    const auto dir = static_cast<std::uint32_t>(out.size());
    for (int k = 0; k < 4; ++k) out[slots + 4 * i + k] = static_cast<std::uint8_t>(dir >> (24 - 8 * k));
    std::vector<std::uint8_t> table;
    be16(table, 0);
    be16(table, static_cast<std::uint32_t>(faces[i].size()));
    // Strings start after the 6-byte table header and one 12-byte record per name; with three
    // names that is 6 + 36 = 42.
    be16(table, static_cast<std::uint32_t>(6 + 12 * faces[i].size()));
    std::vector<std::uint8_t> strings;
    for (const NameRec& r : faces[i]) {
      be16(table, r.platform);
      be16(table, 1);
      be16(table, 0);
      be16(table, r.name_id);
      be16(table, r.length_override >= 0 ? static_cast<std::uint32_t>(r.length_override) : static_cast<std::uint32_t>(r.bytes.size()));
      // The string's offset is the size of the string area before it is appended, so this has to
      // run ahead of the insert below.
      be16(table, static_cast<std::uint32_t>(strings.size()));
      strings.insert(strings.end(), r.bytes.begin(), r.bytes.end());
    }
    table.insert(table.end(), strings.begin(), strings.end());
    be32(out, 0x00010000);
    be16(out, 1);
    be16(out, 16);
    be16(out, 0);
    be16(out, 0);
    out.insert(out.end(), {'n', 'a', 'm', 'e'});
    be32(out, 0);
    // The offset counts from the start of the file, not of the face. When it is computed, this
    // field and the length after it are still to be written, hence the 8 bytes.
    be32(out, static_cast<std::uint32_t>(out.size() + 8));
    be32(out, static_cast<std::uint32_t>(table.size()));
    out.insert(out.end(), table.begin(), table.end());
  }
  return out;
}

TEST(FontFile, ParseTtcFaces) {
  EXPECT_TRUE(parse_ttc_faces(test::write_mini_ttf(test::rect_face("A", U"a", 10, 10, 10))).empty());
  EXPECT_EQ(choose_collection_face(std::vector<std::uint8_t>{1, 2, 3}, false), 0u);
  EXPECT_TRUE(parse_ttc_faces(names_ttc({{{3, 4, utf16("X")}}}, 0)).size() == 1);  // 0 means "as many as given"
  auto zero = names_ttc({{{3, 4, utf16("X")}}});
  // Bytes 8 to 11 hold the big-endian face count. It was 1, so clearing the last byte is enough to
  // make it 0.
  zero[11] = 0;  // announce 0 faces
  EXPECT_TRUE(parse_ttc_faces(zero).empty());

  std::vector<std::vector<NameRec>> forty(40, std::vector<NameRec>{{3, 4, utf16("F")}});
  // Of 40 faces the first 32 are listed; the limit keeps a large count in the header from driving
  // the work.
  EXPECT_EQ(parse_ttc_faces(names_ttc(forty)).size(), 32u);

  // The full name (4) wins over the PostScript name (6), and that over the family (1). Face 2
  // disappears because one record runs past the data, although its family name is readable. An odd
  // byte length or a blank name just moves on to the next choice, and face 5 has no usable name.
  const std::vector<std::vector<NameRec>> faces = {
      {{3, 1, utf16("Family")}, {3, 4, utf16("Full Name")}, {3, 6, utf16("PS")}},
      {{3, 1, utf16("Family")}, {3, 6, utf16("PostScript")}},
      {{3, 1, utf16("Gone")}, {3, 4, utf16("Bad"), 200}},
      {{3, 4, utf16("Odd"), 3}, {3, 1, utf16("Even")}},
      {{1, 4, {'C', 'a', 'f', 0xE9}}},
      {{3, 2, utf16("Sub only")}, {2, 4, utf16("Other platform")}},
      {{3, 4, utf16("   ")}, {3, 1, utf16("  Trimmed  ")}},
  };
  // The listed indices are positions in the file, so they skip 2 and 5. In face 4 the single byte
  // 0xE9 is read as code point U+00E9.
  const std::vector<TtcFace> expected = {
      {0, "Full Name"}, {1, "PostScript"}, {3, "Even"}, {4, "Caf\xc3\xa9"}, {6, "Trimmed"}};
  EXPECT_EQ(parse_ttc_faces(names_ttc(faces)), expected);
  // Truncations anywhere never read out of bounds.
  const auto full = names_ttc(faces);
  for (std::size_t n = 0; n < full.size(); n += 3) {
    std::vector<std::uint8_t> cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
    (void)parse_ttc_faces(cut);
    (void)choose_collection_face(cut, true);
  }
  // Takes the first two bytes of each record and ignores an incomplete one at the end: with size
  // 3, byte 3 is skipped and byte 7 is left over.
  EXPECT_EQ(split_u16_records(std::vector<std::uint8_t>{1, 2, 3, 4, 5}, 2), (std::vector<std::uint16_t>{0x0102, 0x0304}));
  EXPECT_EQ(split_u16_records(std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7}, 3), (std::vector<std::uint16_t>{0x0102, 0x0405}));
}

TEST(FontFile, ChooseCollectionFace) {
  const auto noto = test::read_all(fonts::kNotoSansCjk);
  ASSERT_FALSE(noto.empty());
  const auto names = parse_ttc_faces(noto);
  ASSERT_GE(names.size(), 5u);
  EXPECT_EQ(names[0].name, "Noto Sans CJK JP");
  EXPECT_EQ(choose_collection_face(noto, false), 0u);
  // The flag moves the choice from face 0 to face 2, the index that the zh-CN locale also gets in
  // the fallback font tests.
  EXPECT_EQ(choose_collection_face(noto, true), 2u);
  // Face 0 "Tie" scores 0, face 10 "Tie Regular" scores 10 - 10 = 0: the earlier face wins.
  std::vector<test::MiniFace> faces;
  for (int i = 0; i < 11; ++i) {
    auto f = test::rect_face(i == 10 ? "Tie Regular" : (i == 0 ? "Tie" : "Tie Bold"), U"a", 10, 10, 10);
    faces.push_back(f);
  }
  EXPECT_EQ(choose_collection_face(test::write_mini_ttc(faces), false), 0u);
  // The added JP raises the score of face 10 above 0, so it now beats face 0 in spite of its
  // position.
  faces[10] = test::rect_face("Tie Regular JP", U"a", 10, 10, 10);
  EXPECT_EQ(choose_collection_face(test::write_mini_ttc(faces), false), 10u);
}

TEST(FontFile, ClassifyFontStyle) {
  struct StyleCase {
    const char* name;
    std::uint8_t style;
  };
  // The number combines two traits: 1 is plain, 2 bold, 3 serif and 4 bold serif. A slanted name
  // gives 5 whatever else it says, as "Serif Bold Oblique" shows. Medium and W6 already count as
  // bold.
  const StyleCase cases[] = {
      {"Noto Serif CJK JP", 3}, {"Hiragino Mincho W6", 4}, {"Roboto Medium", 2}, {"Roboto", 1},
      {"Noto Sans Italic", 5},  {"DejaVu Sans Bold", 2},   {"DejaVu Serif", 3}, {"Serif Bold Oblique", 5},
      {"\xe6\x98\x8e\xe6\x9c\x9d", 3}, {"SongTi Heavy", 4},  {"ume-tmo3", 3},      {"DejaVu Sans Mono", 1},
  };
  for (const StyleCase& c : cases) EXPECT_EQ(classify_font_style(c.name), c.style) << c.name;
}

TEST(FontFile, SampleHash) {
  // A plain 64-bit FNV-1a over part of a buffer. The running hash is a parameter so that two
  // windows can be chained into one result.
  auto fnv = [](const std::vector<std::uint8_t>& v, std::size_t from, std::size_t to, std::uint64_t h) {
    for (std::size_t i = from; i < to; ++i) {
      h ^= v[i];
      h *= 0x100000001b3ull;
    }
    return h;
  };
  EXPECT_EQ(sample_hash({}), 0xcbf29ce484222325ull);
  // 12288 bytes is the largest size hashed in full, equal to the 8192-byte head and the 4096-byte
  // tail together.
  std::vector<std::uint8_t> small(12288);
  for (std::size_t i = 0; i < small.size(); ++i) small[i] = static_cast<std::uint8_t>(i * 31);
  EXPECT_EQ(sample_hash(small), fnv(small, 0, small.size(), 0xcbf29ce484222325ull));
  std::vector<std::uint8_t> big(12289);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7 + 3);
  // One byte more and the windows no longer meet: the head covers 0 to 8191 and the tail 8193 to
  // 12288, which leaves byte 8192 out.
  EXPECT_EQ(sample_hash(big), fnv(big, 8193, 12289, fnv(big, 0, 8192, 0xcbf29ce484222325ull)));
  auto changed = big;
  changed[8192] ^= 0xFF;  // in no window
  EXPECT_EQ(sample_hash(changed), sample_hash(big));
  changed[8193] ^= 0xFF;
  EXPECT_NE(sample_hash(changed), sample_hash(big));
}

TEST(FontFile, NormalizeFontPathAndPaths) {
  test::TempTree t;
  const std::string p = t.write("Dir/MyFont.TTF", std::vector<std::uint8_t>(123, 1));
  EXPECT_EQ(normalize_font_path(p), (std::make_pair(std::string("myfont.ttf"), std::uint64_t{123})));
  // A link keeps its own name but reports the size of the file it points to.
  EXPECT_EQ(normalize_font_path(t.link("other/link.ttf", p)), (std::make_pair(std::string("link.ttf"), std::uint64_t{123})));
  EXPECT_FALSE(normalize_font_path(t.path("missing.ttf")));
  EXPECT_FALSE(normalize_font_path(t.path("Dir/..")));
  EXPECT_FALSE(normalize_font_path(t.path("Dir/")));
  EXPECT_FALSE(normalize_font_path(t.path("bad\xff.ttf")));
  // The compared paths do not exist, so equality has to come from the text, with doubled and
  // trailing slashes ignored. A relative path never equals an absolute one here.
  EXPECT_TRUE(font_paths_equal("/a/b.ttf", "/a//b.ttf"));
  EXPECT_TRUE(font_paths_equal("/a/b/", "/a/b"));
  EXPECT_FALSE(font_paths_equal("a/b", "/a/b"));
  EXPECT_FALSE(font_paths_equal("/a/b", "/a/c"));
  EXPECT_EQ(canonical_font_path(t.path("Dir/../Dir/MyFont.TTF")), canonical_font_path(p));
  // A path that cannot be resolved comes back unchanged, so callers still have a key for it.
  EXPECT_EQ(canonical_font_path("/no/such/file"), "/no/such/file");
}

TEST(FontFile, SafeReads) {
  test::TempTree t;
  const std::string fifo = t.fifo("pipe.ttf");
  struct ReadCase {
    std::string path;
    bool ok;
  };
  // A blocking open of a pipe without a writer would hang, and /dev/zero never ends. Both have to
  // be refused by file type, since trying to read them to the end would stall the test.
  const ReadCase cases[] = {
      {t.write("ok.ttf", {1, 2, 3}), true}, {fifo, false}, {"/dev/zero", false}, {t.root(), false},
      {t.path("missing.ttf"), false},
  };
  for (const ReadCase& c : cases) {
    auto r = read_font_file(c.path);
    EXPECT_EQ(r.has_value(), c.ok) << c.path;
    if (!r) {
      EXPECT_EQ(r.error().kind(), CoreError::Kind::Io);
      EXPECT_EQ(r.error().message(), c.path + ": cannot be read");
    }
  }
}

TEST(FontFile, CmapOverridesAndLoad) {
  // With no characters the builder leaves one glyph, so the two added below become glyphs 1 and 2
  // and the count is 3.
  test::MiniFace f = test::rect_face("Over", U"", 10, 10, 10);
  f.glyphs.push_back({0, 0, 100, 100, 500});
  f.glyphs.push_back({0, 0, 200, 200, 500});
  f.cmaps.clear();
  // The two tables disagree on purpose about 'A', while 'B' and 'C' each occur in just one. The
  // platform 0 entries end up as overrides, and the 3/1 table is what own_char_index reads.
  f.cmaps.push_back({0, 3, {{'A', 2}, {'B', 1}}});
  f.cmaps.push_back({3, 1, {{'A', 1}, {'C', 2}}});
  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(test::write_mini_ttf(f));
  auto face = load_rasterizer_face(bytes, 0, "Over");
  ASSERT_TRUE(face) << face.error().fmt();
  const RasterFace& rf = **face;
  EXPECT_EQ(rf.glyph_count(), 3u);
  EXPECT_EQ(rf.units_per_em(), 1000u);
  EXPECT_EQ(rf.ascent(), 800);
  EXPECT_FALSE(rf.has_cff());
  EXPECT_EQ(rf.own_char_index('A'), 1);
  EXPECT_EQ(rf.cmap_overrides(), (std::map<char32_t, std::uint16_t>{{'A', 2}, {'B', 1}}));
  // The override wins for 'A', which the face itself maps to 1. 'C' has no override and falls
  // through to the face's own table, and 'D' is in neither and gives 0.
  EXPECT_EQ(rf.glyph_index('A'), 2);
  EXPECT_EQ(rf.glyph_index('B'), 1);
  EXPECT_EQ(rf.glyph_index('C'), 2);
  EXPECT_EQ(rf.glyph_index('D'), 0);
  // A rectangle on the pixel grid renders as solid coverage: 100 units at 20 px / 1000 upem = 2 px.
  const RasterGlyph g = rf.render(1, 20.0f);
  EXPECT_EQ(g.width, 2u);
  EXPECT_EQ(g.height, 2u);
  EXPECT_EQ(g.xmin, 0);
  EXPECT_EQ(g.ymin, 0);
  EXPECT_EQ(g.coverage, std::vector<std::uint8_t>(4, 255));
  // 500 units * 20 / 1000 = 10 px.
  EXPECT_NEAR(g.advance, 10.0f, 1e-3);

  auto bad = load_rasterizer_face(std::make_shared<const std::vector<std::uint8_t>>(100, 7), 0, "junk.ttf");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), CoreError::Kind::InvalidConfig);
  // rfind with position 0 tests for a prefix, which leaves the reason at the end of the message
  // free to change.
  EXPECT_EQ(bad.error().message().rfind("invalid font 'junk.ttf': ", 0), 0u) << bad.error().message();
  EXPECT_FALSE(load_rasterizer_face(bytes, 3, "Over"));
  // The low 16 bits of this index are 0, so cutting it to 16 bits would wrongly load face 0.
  EXPECT_FALSE(load_rasterizer_face(bytes, 0x10000, "Over"));
}

TEST(FontFile, RealFontsProbe) {
  QBR_REQUIRE_FONTS(fonts::kWqy);
  const auto noto = test::read_all(fonts::kNotoSansCjk);
  auto info = probe_font_face(noto, 0, false);
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->has_cff);
  EXPECT_EQ(info->glyph_count, 65535u);
  const auto wqy = test::read_all(fonts::kWqy);
  auto winfo = probe_font_face(wqy, 0, true);
  ASSERT_TRUE(winfo);
  EXPECT_FALSE(winfo->has_cff);
  // Lower bounds instead of exact counts let the test pass with differing releases of the
  // installed font.
  EXPECT_GT(winfo->glyph_count, 35000u);
  EXPECT_GT(winfo->unicode.size(), 20000u);
}

TEST(FontFile, OversizedOutlineGetsNoBitmap) {
  // A 1 KB font whose glyph spans 500 em: at 60 px that would be a 30,000 x 30,000 bitmap.
  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(
      test::write_mini_ttf(test::rect_face("Huge", U"A", 32000, 32000, 100, 64)));
  auto face = load_rasterizer_face(bytes, 0, "Huge");
  ASSERT_TRUE(face) << face.error().fmt();
  const RasterGlyph big = (*face)->render(1, 60.0f);
  EXPECT_EQ(big.width, 0u);
  EXPECT_EQ(big.height, 0u);
  EXPECT_TRUE(big.coverage.empty());
  EXPECT_NEAR(big.advance, 93.75f, 1e-3);  // the advance stays
  // Up to 4096 px a side the glyph is drawn: 32000 units at 4 px / 64 upem = 2000 px.
  const RasterGlyph fits = (*face)->render(1, 4.0f);
  EXPECT_EQ(fits.width, 2000u);
  EXPECT_EQ(fits.height, 2000u);
}

}  // namespace
}  // namespace quibrel::text
