/*
 * Checks which face FontManager draws a character with, the size and advance of the result, and
 * what its glyph and run caches hold. Most fonts are synthetic, with a different square size per
 * face, so the width of a bitmap reveals the face that was chosen. Other tests use installed fonts
 * for shaping, fixed pitch and lazy loading. The fixture resets the fallback state and the trace
 * variable around each test, because both live outside the managers a test creates.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "font_paths.h"
#include "quibrel-text/font_manager.h"
#include "quibrel-text/glyph_render.h"
#include "support/quibrel-text/dat_writer.h"
#include "support/quibrel-text/mini_ttf.h"
#include "support/quibrel-text/temp_tree.h"

namespace quibrel::text {
namespace {

namespace fonts = test::fonts;

GlyphStyle style(std::uint16_t font_id, std::uint32_t size = 20) {
  GlyphStyle s;
  s.font_id = font_id;
  s.size = size;
  return s;
}

// Squares of `side` px at 20 px (upem 1000: 50 units a pixel) for A-Z.
std::vector<std::uint8_t> square_font(const std::string& name, int side, const std::u32string& extra = U"") {
  // For side 4 the square is 200 units, and 200 * 20 / 1000 = 4 px. The units are cast to 16 bits,
  // so `side` must not exceed 655.
  return test::write_mini_ttf(test::rect_face(name, U"ABCDEFGHIJKLMNOPQRSTUVWXYZ" + extra,
                                              static_cast<std::int16_t>(side * 50), static_cast<std::int16_t>(side * 50), 600));
}

class Glyph : public ::testing::Test {
 protected:
  // Resets before the test as well as after it, so a QUIBREL_TRACE set in the calling shell cannot
  // change the captured output.
  void SetUp() override {
    test_hooks::reset_fallback_state();
    ::unsetenv("QUIBREL_TRACE");
  }
  void TearDown() override {
    ::unsetenv("QUIBREL_TRACE");
    test_hooks::reset_fallback_state();
  }
};

TEST_F(Glyph, BitmapHelpers) {
  GlyphBitmap one{{200}, 1, 1, 2, 3, 5};
  // Emboldening spreads the coverage one pixel to the right and adds a column for it, but keeps
  // the advance, so synthetic bold does not shift the text after it.
  embolden_bitmap(one);
  EXPECT_EQ(one.coverage, (std::vector<std::uint8_t>{200, 200}));
  EXPECT_EQ(one.width, 2u);
  EXPECT_EQ(one.left, 2);
  EXPECT_EQ(one.advance, 5);
  GlyphBitmap col;
  col.width = 10;
  col.height = 20;
  col.coverage.assign(200, 0);
  for (int y = 0; y < 20; ++y) col.coverage[y * 10] = 255;
  slant_bitmap(col);
  // The extra columns are ceil(20 * 0.21) = 5. Each row moves right by its distance from the
  // bottom row times 0.21, rounded: for the top row 19 * 0.21 = 3.99, which gives 4.
  EXPECT_EQ(col.width, 15u);
  EXPECT_EQ(col.coverage[0 * 15 + 4], 255);   // top row moved by 4
  EXPECT_EQ(col.coverage[19 * 15 + 0], 255);  // bottom row not moved
  EXPECT_EQ(col.coverage[10 * 15 + 2], 255);  // (19 - 10) * 0.21 = 1.89 -> 2
  // With no pixels there is nothing to widen, so both helpers must leave the bitmap and its
  // advance as they were.
  GlyphBitmap empty;
  empty.advance = 3;
  embolden_bitmap(empty);
  slant_bitmap(empty);
  EXPECT_EQ(empty, GlyphBitmap::blank(3));
}

TEST_F(Glyph, Placeholder) {
  struct BoxCase {
    char32_t c;
    std::uint32_t size;
    std::int32_t advance;
    std::uint32_t w, h;
  };
  // The narrow rows fit an advance of six tenths of the size, rounded down and at least 4: size 8
  // gives 4.8, so 4. The wide character takes the full size. The box is 2 px smaller than the
  // advance and the size, again at least 4 each way, which is why size 0 still draws something.
  const BoxCase cases[] = {{0xE000, 20, 12, 10, 18}, {0x4E00, 20, 20, 18, 18}, {0xE000, 4, 4, 4, 4},
                           {0xE000, 0, 4, 4, 4},     {0xE000, 8, 4, 4, 6}};
  for (const BoxCase& c : cases) {
    const GlyphBitmap g = placeholder_glyph(c.c, c.size);
    EXPECT_EQ(g.advance, c.advance) << c.size;
    EXPECT_EQ(g.width, c.w);
    EXPECT_EQ(g.height, c.h);
    EXPECT_EQ(g.left, 1);
    EXPECT_EQ(g.top, 1);
  }
  const GlyphBitmap g = placeholder_glyph(0xE000, 20);
  // The unsigned product wraps, and its low 24 bits fill the inside of the box, so the pattern
  // depends on the code point. Around it lie a solid border and an empty ring, one pixel each.
  const std::uint32_t h = 0xE000u * 0x1E3779B1u;
  for (std::uint32_t y = 0; y < g.height; ++y)
    for (std::uint32_t x = 0; x < g.width; ++x) {
      const std::uint8_t v = g.coverage[y * g.width + x];
      if (x == 0 || y == 0 || x == g.width - 1 || y == g.height - 1) EXPECT_EQ(v, 255);
      else if (x == 1 || y == 1 || x == g.width - 2 || y == g.height - 2) EXPECT_EQ(v, 0);
      else EXPECT_EQ(v, ((h >> ((3 * x + 5 * y) % 24)) & 1) ? 0xC0 : 0);
    }
  const GlyphBitmap small = placeholder_glyph(0xE000, 4);
  // At 4 x 4 the border and the ring use up all the pixels, so no pattern shows.
  EXPECT_EQ(small.coverage, (std::vector<std::uint8_t>{255, 255, 255, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 255, 255, 255}));
}

TEST_F(Glyph, BlanksTabsAndWithoutFaces) {
  FontManager fm;
  // A space is half the size, rounded down and at least 1, so sizes 0, 1 and 3 all give 1. The
  // ideographic space takes the full size.
  EXPECT_EQ(fm.render_glyph(0x20, style(0, 1)), GlyphBitmap::blank(1));
  EXPECT_EQ(fm.render_glyph(0x20, style(0, 3)), GlyphBitmap::blank(1));
  EXPECT_EQ(fm.render_glyph(0x20, style(0, 0)), GlyphBitmap::blank(1));
  EXPECT_EQ(fm.render_glyph(0x3000, style(0, 24)), GlyphBitmap::blank(24));
  EXPECT_EQ(fm.render_glyph(0xA0, style(0, 20)), GlyphBitmap::blank(10));
  EXPECT_EQ(fm.render_glyph(0x0A, style(0, 20)), GlyphBitmap::blank(10));
  // A tab is twice the size, while combining marks and joiners take no room.
  EXPECT_EQ(fm.measure_char(0x09, style(0, 16)), 32);
  EXPECT_EQ(fm.measure_char(0x0301, style(0, 16)), 0);
  EXPECT_EQ(fm.measure_char(0x200D, style(0, 16)), 0);
  EXPECT_EQ(fm.measure_char(0x3000, style(0, 16)), 16);
  EXPECT_EQ(fm.measure_char(0xE000, style(0, 20)), 12);
  // Unlike the line feed above, this control character gets a box.
  EXPECT_EQ(fm.render_glyph(0x0001, style(0, 20)), placeholder_glyph(1, 20));
}

TEST_F(Glyph, MissingGlyphTrace) {
  ::setenv("QUIBREL_TRACE", "0", 1);
  FontManager fm;
  testing::internal::CaptureStderr();
  fm.render_glyph(0xE000, style(0));
  fm.render_glyph(0xE000, style(0));
  fm.render_glyph(0x0001, style(0));
  fm.render_glyph(0x200B, style(0));
  std::string err = testing::internal::GetCapturedStderr();
  // The variable counts as set even with the value "0". The repeated character is reported once,
  // and neither the control character nor the zero-width space is reported.
  EXPECT_EQ(err, "[quibrel-trace] missing glyph U+E000\n");
  // Clearing lets U+E000 be reported again, which the next capture relies on.
  fm.clear_caches();
  ::setenv("QUIBREL_TRACE", "", 1);
  testing::internal::CaptureStderr();
  fm.render_glyph(0xE000, style(0));
  fm.render_glyph(0x10FFFD, style(0));
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[quibrel-trace] missing glyph U+E000\n[quibrel-trace] missing glyph U+10FFFD\n");
  ::unsetenv("QUIBREL_TRACE");
  // Without this, the silence below could come from the earlier report instead of from the unset
  // variable.
  fm.clear_caches();
  testing::internal::CaptureStderr();
  fm.render_glyph(0xE000, style(0));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(Glyph, FaceChoiceByFontId) {
  FontManager fm;
  // Faces 0 to 3 draw squares of 2, 4, 6 and 8 px, and just the first two have 'z'.
  ASSERT_TRUE(fm.add_font_bytes("Foo Serif", square_font("Foo Serif", 2, U"z"), 0, true, 0));
  ASSERT_TRUE(fm.add_font_bytes("Foo Sans", square_font("Foo Sans", 4, U"z"), 0, true, 0));
  ASSERT_TRUE(fm.add_font_bytes("Foo Sans Bold", square_font("Foo Sans Bold", 6), 0, true, 0));
  ASSERT_TRUE(fm.add_font_bytes("Foo Mono", square_font("Foo Mono", 8), 0, true, 0));
  struct ChoiceCase {
    std::uint16_t font_id;
    std::uint16_t number;
    char32_t c;
    std::uint32_t width, height;
  };
  // The height tells a synthetic change from another face: 3 x 2 is the 2 px serif square with one
  // emboldened column, since no face has a 3 px square.
  const ChoiceCase cases[] = {
      {3, 0, 'A', 2, 2},  // serif
      {2, 0, 'A', 4, 4},  // sans
      {1, 0, 'A', 3, 2},  // serif with synthetic bold
      {0, 0, 'A', 8, 8},  // monospace keyword preferred, serif avoided
      {5, 7, 'A', 6, 6},  // face 7 - 5 = 2
      {5, 7, 'z', 4, 4},  // face 2 lacks 'z': scored
      {5, 2, 'A', 2, 2},  // numbers below 5 mean face 0
  };
  for (const ChoiceCase& c : cases) {
    GlyphStyle s = style(c.font_id);
    s.font_number = c.number;
    const GlyphBitmap g = fm.render_glyph(c.c, s);
    EXPECT_EQ(g.width, c.width) << "font id " << c.font_id << " number " << c.number;
    EXPECT_EQ(g.height, c.height) << "font id " << c.font_id;
  }
  // A bold request drawn with a bold face is not emboldened again.
  GlyphStyle bold = style(2);
  bold.bold = true;
  // The bold face is 6 px wide; a second emboldening would make it 7.
  EXPECT_EQ(fm.render_glyph('A', bold).width, 6u);
}

TEST_F(Glyph, ItalicByNameIsNotSlanted) {
  FontManager fm;
  // Both managers hold the same 4 px square, so any difference in width comes from the slant.
  // "Italic" in the name is what marks this face as already slanted.
  ASSERT_TRUE(fm.add_font_bytes("Foo Sans Italic", square_font("Foo Sans Italic", 4), 0, true, 0));
  GlyphStyle s = style(2);
  s.italic = true;
  EXPECT_EQ(fm.render_glyph('A', s).width, 4u);
  FontManager plain;
  ASSERT_TRUE(plain.add_font_bytes("Foo Sans", square_font("Foo Sans", 4), 0, true, 0));
  EXPECT_EQ(plain.render_glyph('A', s).width, 4u + 1u);  // ceil(4 * 0.21) = 1 extra column
}

TEST_F(Glyph, CacheKeys) {
  FontManager fm;
  ASSERT_TRUE(fm.add_font_bytes("Foo Sans", square_font("Foo Sans", 4), 0, true, 0));
  GlyphStyle a = style(0);
  a.font_number = 7;
  GlyphStyle b = a;
  b.font_number = 8;
  fm.render_glyph('A', a);
  fm.render_glyph('A', b);
  // The font number matters to the key for font id 5 alone among the ids tried here. With id 0 the
  // numbers 7 and 8 share an entry; with id 5 they add two, making three.
  EXPECT_EQ(fm.glyph_cache_size(), 1u);
  a.font_id = b.font_id = 5;
  fm.render_glyph('A', a);
  fm.render_glyph('A', b);
  EXPECT_EQ(fm.glyph_cache_size(), 3u);
  GlyphStyle enc = style(0);
  // The encoding is part of the key, even where the picture would be the same.
  enc.encoding = TextEncoding::Utf8;
  fm.render_glyph('A', enc);
  EXPECT_EQ(fm.glyph_cache_size(), 4u);
  GlyphStyle bold_by_id = style(1);
  GlyphStyle bold_flag = style(1);
  bold_flag.bold = true;
  fm.render_glyph('A', bold_by_id);
  fm.render_glyph('A', bold_flag);
  // Id 1 already implies bold, so setting the flag as well leads to the same entry and the count
  // rises by one, not two.
  EXPECT_EQ(fm.glyph_cache_size(), 5u);
}

TEST_F(Glyph, CacheCapacity) {
  FontManager fm;
  // Each size is a key of its own, so this fills the cache exactly. The blank character needs no
  // face.
  for (std::uint32_t size = 1; size <= 4096; ++size) fm.render_glyph(0x3000, style(0, size));
  EXPECT_EQ(fm.glyph_cache_size(), 4096u);
  fm.render_glyph(0x3000, style(0, 5000));
  // Going past the limit empties the whole cache before the new entry is stored; entries are not
  // evicted one at a time.
  EXPECT_EQ(fm.glyph_cache_size(), 1u);
}

TEST_F(Glyph, FixedPitch) {
  FontManager fm;
  test::MiniFace f = test::rect_face("Pitch Sans", U"", 0, 0, 0);
  f.glyphs.push_back({0, 0, 500, 500, 1250});  // 'A': advance 30 at 24 px
  f.glyphs.push_back({0, 0, 500, 500, 625});   // U+4E00: advance 15 at 24 px
  // Glyph 0 is already taken, so the two glyphs pushed above are 1 and 2.
  f.cmaps[0].map = {{'A', 1}, {0x4E00, 2}};
  ASSERT_TRUE(fm.add_font_bytes("Pitch Sans", test::write_mini_ttf(f), 0, true, 0));
  struct PitchCase {
    std::uint16_t font_id;
    char32_t c;
    std::int32_t advance;
  };
  // Ids 0, 1 and 4 force the advance to the size, both downwards (30 to 24) and upwards (15 to
  // 24). Ids 2, 3 and 5 show the font's own advance.
  const PitchCase cases[] = {{0, 'A', 24}, {1, 'A', 24}, {4, 'A', 24}, {2, 'A', 30}, {3, 'A', 30}, {5, 'A', 30},
                             {0, 0x4E00, 24}, {4, 0x4E00, 24}, {2, 0x4E00, 15}};
  for (const PitchCase& c : cases)
    EXPECT_EQ(fm.render_glyph(c.c, style(c.font_id, 24)).advance, c.advance) << c.font_id << " " << std::uint32_t(c.c);
  // top = round(ascent 800 * 24 / 1000 = 19.2) - (0 + 12)
  EXPECT_EQ(fm.render_glyph('A', style(2, 24)).top, 7);
}

TEST_F(Glyph, FixedPitchWithNotoCjk) {
  FontManager fm;
  ASSERT_TRUE(fm.add_font_bytes("NotoSansCJK", test::read_all(fonts::kNotoSansCjk), 0, true, 0));
  const RasterFace* face = fm.fonts[0].raster();
  ASSERT_TRUE(face);
  for (char32_t c : {U'\u3042', U'\u4e00', U'\uff01'}) {
    for (std::uint16_t id : {0, 1, 4}) EXPECT_EQ(fm.render_glyph(c, style(id, 24)).advance, 24);
    const float own = face->render(face->glyph_index(c), 24.0f).advance;
    // Id 2 keeps the face's own advance, rounded to whole pixels and at least 1.
    EXPECT_EQ(fm.render_glyph(c, style(2, 24)).advance, std::max(1, static_cast<int>(std::lround(own))));
  }
}

TEST_F(Glyph, DefaultFontAndCustomFontPolicy) {
  test::TempTree t;
  test::DatSpec dat;
  dat.tm_height = 20;
  dat.tm_ascent = 16;
  test::DatGlyph g;
  g.width = 3;
  g.height = 5;
  g.origin_y = 10;
  g.inc_x = 9;
  // One grey value for each of the 3 x 5 pixels. The widths 3, 4 and 6 then identify the bitmap
  // font, the registered face and the custom font.
  g.grey.assign(15, 64);
  dat.glyphs[0x41] = g;
  FontManager fm;
  ASSERT_TRUE(fm.add_font_bytes("Foo Sans", square_font("Foo Sans", 4), 0, true, 0));
  ASSERT_TRUE(fm.set_default_font(test::write_default_font_dat(dat)));
  EXPECT_EQ(fm.render_glyph('A', style(4)).width, 3u);  // bitmap font first for id 4
  EXPECT_EQ(fm.render_glyph('A', style(2)).width, 4u);  // registered face for the others
  EXPECT_EQ(fm.render_glyph('B', style(4)).width, 4u);  // missing in the bitmap font
  ASSERT_TRUE(fm.load_custom_font(t.write("Custom Sans.ttf", square_font("Custom Sans", 6))));
  // Loading a custom font does not displace the bitmap font for id 4; that takes the policy below.
  EXPECT_EQ(fm.render_glyph('A', style(4)).width, 3u);
  EXPECT_EQ(fm.render_glyph('A', style(2)).width, 6u);  // custom font beats scored faces
  // The change must empty the glyph cache, or the 3 px 'A' just cached for id 4 would be returned
  // again.
  fm.set_custom_font_policy(true);
  EXPECT_EQ(fm.render_glyph('A', style(4)).width, 6u);
  // With no face at all, the default font serves any id.
  FontManager bare;
  ASSERT_TRUE(bare.set_default_font(test::write_default_font_dat(dat)));
  EXPECT_EQ(bare.render_glyph('A', style(0)).width, 3u);
}

TEST_F(Glyph, RunsAndMarks) {
  FontManager fm;
  test::MiniFace f = test::rect_face("Mark Sans", U"", 0, 0, 0);
  // Boxes are in font units from the baseline, 50 to a pixel at 20 px.
  f.glyphs.push_back({0, 0, 500, 500, 1000});   // 'a': 10 x 10, advance 20
  f.glyphs.push_back({0, 600, 300, 800, 0});    // U+0301: 6 x 4 above
  f.cmaps[0].map = {{'a', 1}, {0x0301, 2}};
  ASSERT_TRUE(fm.add_font_bytes("Mark Sans", test::write_mini_ttf(f), 0, true, 0));
  const GlyphBitmap run = fm.render_run("a\u0301", style(2), false);
  EXPECT_EQ(run.advance, 20);
  // The mark is centred on the base's advance: (20 - 6) / 2 = 7. It therefore ends at 7 + 6 = 13,
  // past the 10 px of the letter, and widens the run.
  ASSERT_EQ(run.width, 13u);
  EXPECT_EQ(run.left, 0);
  EXPECT_EQ(run.top, 0);
  for (std::uint32_t x = 0; x < run.width; ++x)
    EXPECT_EQ(run.coverage[x], (x >= 7 && x < 13) ? 255 : 0) << x;  // the mark, 7 px right of the pen
  EXPECT_EQ(fm.run_cache_size(), 1u);
  EXPECT_EQ(fm.render_run("a\u0301", style(2), false), run);
  EXPECT_EQ(fm.measure_run("aa", style(2), false), 40);
  EXPECT_EQ(fm.run_cache_size(), 1u);  // measuring never inserts
  // A run of nothing but invisible characters yields an empty bitmap and takes no cache entry.
  EXPECT_EQ(fm.render_run("\u200b\ufeff", style(2), false), GlyphBitmap{});
  EXPECT_EQ(fm.run_cache_size(), 1u);
  EXPECT_EQ(fm.measure_run("\u200b", style(2), false), 0);
  // A composed run longer than 4096 px is cut; its advance stays whole.
  const GlyphBitmap wide = fm.render_run(std::string(300, 'a'), style(2), false);
  // 300 letters of 20 px each.
  EXPECT_EQ(wide.advance, 6000);
  EXPECT_EQ(wide.width, 4096u);
  EXPECT_EQ(wide.coverage.size(), 4096u * wide.height);
}

TEST_F(Glyph, ShapedFallbackForSingleCharacters) {
  FontManager fm;
  fm.set_system_fallback_fonts({fonts::kDejaVuSans});
  const GlyphBitmap g = fm.render_glyph(0x05D0, style(2, 24));  // no registered face: shaped fallback
  EXPECT_GT(g.width, 0u);
  EXPECT_GT(g.height, 0u);
  EXPECT_NE(g, placeholder_glyph(0x05D0, 24));
  // Measured before any render, so the width has to come from shaping and not from a cached run.
  EXPECT_GT(fm.measure_run("\u05d0\u05d1", style(2, 24), true), 0);
  const GlyphBitmap shaped = fm.render_run("\u05d0\u05d1", style(2, 24), true);
  EXPECT_GT(shaped.width, 0u);
  EXPECT_EQ(fm.measure_run("\u05d0\u05d1", style(2, 24), true), shaped.advance);  // from the run cache
}

TEST_F(Glyph, CachedPlaceholderSurvivesFallbackSettings) {
  FontManager fm;
  const GlyphBitmap before = fm.render_glyph(0x05D0, style(2, 24));
  EXPECT_EQ(before, placeholder_glyph(0x05D0, 24));
  fm.set_system_fallback_fonts({fonts::kDejaVuSans});
  fm.set_fallback_locale(std::string("he"));
  // Changing the fallback fonts or locale empties the run cache but not the glyph cache, so the
  // placeholder stays until clear_caches() drops it.
  EXPECT_EQ(fm.render_glyph(0x05D0, style(2, 24)), before);
  fm.clear_caches();
  EXPECT_NE(fm.render_glyph(0x05D0, style(2, 24)), before);
}

TEST_F(Glyph, LazyFacesLoadOnUseAndUnload) {
  FontManager fm;
  ASSERT_TRUE(fm.load_font_file(fonts::kDejaVuSans, "DejaVuSans.ttf", 6, false, true));
  // Registering a lazy face does not load it. raster() stays null until a glyph is drawn from it,
  // and clear_caches() unloads it again while keeping the registration, so the next draw can bring
  // it back.
  EXPECT_EQ(fm.fonts[0].raster(), nullptr);
  EXPECT_GT(fm.render_glyph('A', style(2)).width, 0u);
  EXPECT_NE(fm.fonts[0].raster(), nullptr);
  fm.clear_caches();
  EXPECT_EQ(fm.fonts[0].raster(), nullptr);
  EXPECT_GT(fm.render_glyph('A', style(2)).width, 0u);
  EXPECT_NE(fm.fonts[0].raster(), nullptr);
}

TEST_F(Glyph, OneLargeLazyFaceAtATime) {
  QBR_REQUIRE_FONTS(fonts::kWqy, fonts::kDroidFull);
  FontManager fm;
  ASSERT_TRUE(fm.load_font_file(fonts::kWqy, "wqy-microhei.ttc", 6, false, true));
  ASSERT_TRUE(fm.load_font_file(fonts::kDroidFull, "DroidSansFallbackFull.ttf", 6, false, true));
  // std::get throws if the source is not lazy, so these lines check the kind of source as well as
  // the flag. Two large faces are needed for the unloading below.
  ASSERT_TRUE(std::get<LazyFaceSource>(fm.fonts[0].source).large);
  ASSERT_TRUE(std::get<LazyFaceSource>(fm.fonts[1].source).large);
  fm.render_glyph(0x4E00, style(2));
  EXPECT_NE(fm.fonts[0].raster(), nullptr);
  GlyphStyle second = style(5);
  // With font id 5, number 6 selects face 6 - 5 = 1, which forces the second font although the
  // first could serve too.
  second.font_number = 6;
  fm.render_glyph(0x4E01, second);
  EXPECT_NE(fm.fonts[1].raster(), nullptr);
  // Loading one large lazy face unloads the other, so at most one of the two is in memory.
  EXPECT_EQ(fm.fonts[0].raster(), nullptr);
}

}  // namespace
}  // namespace quibrel::text
