/*
 * Checks the steps from raw text to a drawn line: bidi levels and direction runs, Arabic forms and
 * visual order, HarfBuzz shaping, then measuring and rendering over a list of fallback fonts. The
 * Bidi tests are pure text functions and need no font. The Shaping fixture limits the fallback
 * fonts to the files a test names and resets shared state around it. ShapedGeometry builds a tiny
 * font of plain rectangles, so that pixel positions can be worked out by hand.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "font_paths.h"
#include "quibrel-text/shaping.h"
#include "quibrel-text/unicode_props.h"
#include "support/quibrel-text/mini_ttf.h"
#include "support/quibrel-text/temp_tree.h"

namespace quibrel::text {
namespace {

namespace fonts = test::fonts;

// Turns UTF-8 into code points, so that expected presentation forms can be written as numbers.
std::u32string u32(const std::string& s) {
  auto v = decode_utf8(s);
  return {v.begin(), v.end()};
}

TEST(Bidi, DirectionRuns) {
  struct RunCase {
    const char* text;
    bool rtl;
    std::vector<DirectionRun> runs;
  };
  // Start and length count code points, not bytes: each Hebrew letter is two bytes in UTF-8 but
  // one here. Runs are listed in visual order from the left, so with a right-to-left base "cd" at
  // 3 comes before the Hebrew at 0. Digits form left-to-right runs, and in the fourth case " 12 "
  // keeps the two Hebrew letters apart.
  const RunCase cases[] = {
      {"a \u05d0\u05d1 b", false, {{"a ", 0, 2, false}, {"\u05d0\u05d1", 2, 2, true}, {" b", 4, 2, false}}},
      {"\u05d0\u05d1 cd", true, {{"cd", 3, 2, false}, {"\u05d0\u05d1 ", 0, 3, true}}},
      {"\u05d0 12 a", true, {{"12 a", 2, 4, false}, {"\u05d0 ", 0, 2, true}}},
      {"x \u05d0 12 \u05d1 y", false,
       {{"x ", 0, 2, false}, {"\u05d0", 2, 1, true}, {" 12 ", 3, 4, false}, {"\u05d1", 7, 1, true}, {" y", 8, 2, false}}},
      {"plain", false, {{"plain", 0, 5, false}}},
      {"", false, {}},
      {"ab", true, {{"ab", 0, 2, false}}},
  };
  for (const RunCase& c : cases) EXPECT_EQ(split_direction_runs(c.text, c.rtl), c.runs) << c.text;
}

TEST(Bidi, Levels) {
  // Left-to-right text in a right-to-left base has level 2. Neutrals between two such letters join
  // them, whereas the outer spaces in the next case fall back to the base level 1.
  EXPECT_EQ(bidi_levels(decode_utf8("a ! b"), true), (std::vector<std::uint8_t>{2, 2, 2, 2, 2}));
  EXPECT_EQ(bidi_levels(decode_utf8(" a "), true), (std::vector<std::uint8_t>{1, 2, 1}));
  EXPECT_EQ(bidi_levels(decode_utf8("a 1"), false), (std::vector<std::uint8_t>{0, 0, 0}));
  // A mark takes the class of its base.
  EXPECT_EQ(bidi_levels(decode_utf8("\u05d0\u05b0 a"), false), (std::vector<std::uint8_t>{1, 1, 0, 0}));
  // A long neutral run (a game line of punctuation) resolves in one pass: between two RTL
  // letters it is RTL, between RTL and LTR it takes the base direction.
  const std::string neutrals(200000, '<');
  const auto between_rtl = bidi_levels(decode_utf8("\u05d0" + neutrals + "\u05d1"), false);
  ASSERT_EQ(between_rtl.size(), neutrals.size() + 2);
  EXPECT_TRUE(std::all_of(between_rtl.begin(), between_rtl.end(), [](std::uint8_t l) { return l == 1; }));
  const auto mixed = bidi_levels(decode_utf8("\u05d0" + neutrals + "b"), true);
  EXPECT_EQ(mixed.front(), 1);
  EXPECT_EQ(mixed[1], 1);
  // Index 0 is the Hebrew letter, so this is the last neutral, right before the "b".
  EXPECT_EQ(mixed[neutrals.size()], 1);
  EXPECT_EQ(mixed.back(), 2);
  // The leading neutrals take the base direction and form one run; the Hebrew letter is the
  // second.
  EXPECT_EQ(split_direction_runs(neutrals + "\u05d0", false).size(), 2u);
}

TEST(Bidi, ReorderVisualText) {
  struct ReorderCase {
    const char* text;
    bool rtl;
    const char* visual;
  };
  // Brackets are mirrored only at right-to-left levels. In the second case the "(" lies between
  // two Hebrew letters and turns into ")", while the final ")" has the left-to-right base level
  // and stays as it is. In the third the final ")" takes the base direction, moves to the left end
  // and becomes "(".
  const ReorderCase cases[] = {
      {"(\u05d0)", true, "(\u05d0)"},
      {"\u05d0(\u05d1)", false, "\u05d1)\u05d0)"},
      {"a(b)", true, "(a(b"},
      {"\u300c\u05d0\u300d", true, "\u300c\u05d0\u300d"},
      {"\u3010\u05d0\u3011", true, "\u3011\u05d0\u3010"},
      {"abc\u200b", false, "abc"},
      {"\u05d0\u05b0\u05d1", false, "\u05d1\u05d0\u05b0"},  // the mark stays after its base
  };
  for (const ReorderCase& c : cases) EXPECT_EQ(reorder_visual_text(c.text, c.rtl), c.visual) << c.text;
  EXPECT_EQ(mirror_bracket(0xFF3B), 0xFF3Du);
  EXPECT_EQ(mirror_bracket(0xFF5D), 0xFF5Bu);
  // This bracket is left out of the mirroring, which is why the U+3010 pair above comes out
  // swapped.
  EXPECT_EQ(mirror_bracket(0x3010), 0x3010u);
}

TEST(Bidi, ArabicForms) {
  // Six letters give five code points because lam and alef merge into one ligature. Alef does not
  // join to the letter after it, so the first lam takes its initial form and the last letter its
  // isolated one.
  EXPECT_EQ(u32(apply_arabic_forms("\u0627\u0644\u0633\u0644\u0627\u0645")), (std::u32string{0xFE8D, 0xFEDF, 0xFEB4, 0xFEFC, 0xFEE1}));
  // The forms depend on neighbours in reading order, so they are chosen first and the result is
  // then reversed.
  EXPECT_EQ(u32(reorder_visual_text("\u0627\u0644\u0633\u0644\u0627\u0645", true)),
            (std::u32string{0xFEE1, 0xFEFC, 0xFEB4, 0xFEDF, 0xFE8D}));
  EXPECT_EQ(u32(apply_arabic_forms("\u0644\u0627")), (std::u32string{0xFEFB}));
  // The joiner U+200D gives beh its initial form with no letter after it, and U+200C in the next
  // case keeps two behs isolated. Neither character is left in the output.
  EXPECT_EQ(u32(apply_arabic_forms("\u0628\u200d")), (std::u32string{0xFE91}));
  EXPECT_EQ(u32(apply_arabic_forms("\u0628\u200c\u0628")), (std::u32string{0xFE8F, 0xFE8F}));
  // The vowel mark does not stop the ligature; it is placed after it. Between two behs, further
  // below, it does not stop the joining either.
  EXPECT_EQ(u32(apply_arabic_forms("\u0644\u064e\u0623")), (std::u32string{0xFEF7, 0x064E}));
  EXPECT_EQ(u32(apply_arabic_forms("\u0628\u0644\u0625")), (std::u32string{0xFE91, 0xFEFA}));
  EXPECT_EQ(u32(apply_arabic_forms("\u0628\u064e\u0628")), (std::u32string{0xFE91, 0x064E, 0xFE90}));
  EXPECT_EQ(apply_arabic_forms("abc"), "abc");
}

class Shaping : public ::testing::Test {
 protected:
  void SetUp() override { test_hooks::reset_fallback_state(); }
  void TearDown() override {
    // An observer may capture a test's local variables by reference, so it must not stay set once
    // that test has ended.
    test_hooks::set_shape_observer(nullptr);
    test_hooks::reset_fallback_state();
  }
  // Only the listed files are meant to serve as fallback fonts, whatever the machine has
  // installed. An empty list leaves a line without a face.
  static FontSourceSettings with_fonts(std::vector<std::string> files) {
    FontSourceSettings s;
    s.system_fallback_fonts = std::move(files);
    s.system_root = "/nonexistent-root";
    return s;
  }
  // The glyph the font maps to a code point without any shaping, or 0 if the font does not load.
  static std::uint16_t cmap_glyph(const char* path, char32_t c) {
    auto f = load_fallback_font(path, 0);
    return f ? f->face->glyph_index(c) : 0;
  }
};

TEST_F(Shaping, ArabicJoiningAndVisualOrder) {
  QBR_REQUIRE_FONTS(fonts::kNaskh);
  auto face = load_fallback_font(fonts::kNaskh, 0);
  ASSERT_TRUE(face);
  auto run = shape_with_harfbuzz(*face->bytes, 0, "\u0628\u0628", 20.0f, true);
  ASSERT_TRUE(run);
  ASSERT_EQ(run->glyphs.size(), 2u);
  // Glyphs come in visual order: the second beh, in its final form, is leftmost, and the first, in
  // its initial form, follows.
  EXPECT_EQ(run->glyphs[0].glyph_id, cmap_glyph(fonts::kNaskh, 0xFE90));
  EXPECT_EQ(run->glyphs[1].glyph_id, cmap_glyph(fonts::kNaskh, 0xFE91));
  // These ids belong to this particular font file and change if the font is replaced.
  EXPECT_EQ(run->glyphs[0].glyph_id, 36);
  EXPECT_EQ(run->glyphs[1].glyph_id, 38);
  float sum = 0;
  for (const auto& g : run->glyphs) sum += g.x_advance;
  EXPECT_FLOAT_EQ(run->total_advance, sum);

  auto lam_alef = shape_with_harfbuzz(*face->bytes, 0, "\u0644\u0627", 20.0f, true);
  ASSERT_TRUE(lam_alef);
  ASSERT_EQ(lam_alef->glyphs.size(), 2u);
  for (const auto& g : lam_alef->glyphs) {
    // Neither glyph may be the plain one for its letter, which shows that both were replaced in
    // shaping.
    EXPECT_NE(g.glyph_id, cmap_glyph(fonts::kNaskh, 0x0644));
    EXPECT_NE(g.glyph_id, cmap_glyph(fonts::kNaskh, 0x0627));
  }
}

TEST_F(Shaping, IndicAndThai) {
  QBR_REQUIRE_FONTS(fonts::kDevanagari, fonts::kThai);
  auto deva = load_fallback_font(fonts::kDevanagari, 0);
  ASSERT_TRUE(deva);
  auto run = shape_with_harfbuzz(*deva->bytes, 0, "\u0915\u093f", 24.0f, false);
  ASSERT_TRUE(run);
  ASSERT_EQ(run->glyphs.size(), 2u);
  // The vowel sign is typed after the consonant but drawn to its left, so the consonant comes
  // second.
  EXPECT_EQ(run->glyphs[1].glyph_id, cmap_glyph(fonts::kDevanagari, 0x0915));
  EXPECT_NE(run->glyphs[0].glyph_id, cmap_glyph(fonts::kDevanagari, 0x0915));
  auto thai = load_fallback_font(fonts::kThai, 0);
  ASSERT_TRUE(thai);
  auto t = shape_with_harfbuzz(*thai->bytes, 0, "\u0e01\u0e34", 24.0f, false);
  ASSERT_TRUE(t);
  ASSERT_EQ(t->glyphs.size(), 2u);
  EXPECT_GT(t->glyphs[0].x_advance, 0.0f);
  // The vowel stands above the consonant and must not move the pen.
  EXPECT_EQ(t->glyphs[1].x_advance, 0.0f);
}

TEST_F(Shaping, RightToLeftRunAcrossTwoFacesReversesFaceOrder) {
  QBR_REQUIRE_FONTS(fonts::kNaskh);
  std::vector<test_hooks::ShapeCall> calls;
  test_hooks::set_shape_observer([&](const test_hooks::ShapeCall& c) { calls.push_back(c); });
  const auto s = with_fonts({fonts::kNaskh, fonts::kDejaVuSans});
  auto adv = shape_line("\u0628\u05d1", 20, true, s);  // beh (Naskh), then bet (only DejaVu here)
  ASSERT_TRUE(adv);
  ASSERT_EQ(calls.size(), 2u);
  // The text after the change of face stands further left, so it is shaped first.
  EXPECT_EQ(calls[0].text, "\u05d1");
  // This compares addresses, so it relies on repeated loads of one font sharing the same bytes.
  EXPECT_EQ(calls[0].font_bytes, load_fallback_font(fonts::kDejaVuSans, 0)->bytes->data());
  EXPECT_EQ(calls[1].text, "\u0628");
  EXPECT_TRUE(calls[0].rtl && calls[1].rtl);
}

TEST_F(Shaping, EmptyAndFailingLines) {
  const auto s = with_fonts({fonts::kDejaVuSans});
  EXPECT_EQ(shape_line("", 20, false, s), 0);
  // Characters without any visible form give a width of 0, which is a success; a missing glyph or
  // font gives no value at all.
  EXPECT_EQ(shape_line("\u200b\ufeff", 20, false, s), 0);
  EXPECT_EQ(render_shaped_line("\u200b", 20, false, s), GlyphBitmap{});
  EXPECT_FALSE(shape_line("\u4e00", 20, false, with_fonts({})));
  EXPECT_FALSE(render_shaped_line("abc", 20, false, with_fonts({})));
  // Size 0 is treated as size 1.
  EXPECT_EQ(shape_line("a", 0, false, s), shape_line("a", 1, false, s));
}

class ShapedGeometry : public Shaping {
 protected:
  void SetUp() override {
    Shaping::SetUp();
    test::MiniFace f = test::rect_face("Geo", U"", 0, 0, 0);
    // The cmap below refers to glyphs by position, so the order of these lines matters. At 20 px
    // one font unit is 0.02 px: 200 x 500 units make 4 x 10 px, and an advance of 300 makes 6.
    f.glyphs.push_back({0, 0, 200, 500, 300});    // A: 4 x 10 px at 20 px, advance 6
    f.glyphs.push_back({100, 0, 300, 300, 400});  // B: 4 x 6 px from x 2, advance 8
    f.glyphs.push_back({0, 0, 200, 500, 0});      // C: like A, no advance
    f.cmaps[0].map = {{'A', 1}, {'B', 2}, {'C', 3}};
    path_ = tree_.write("geo.ttf", test::write_mini_ttf(f));
  }
  test::TempTree tree_;
  std::string path_;
};

TEST_F(ShapedGeometry, CroppedTwoGlyphLine) {
  const auto s = with_fonts({path_});
  EXPECT_EQ(shape_line("AB", 20, false, s), 14);
  auto g = render_shaped_line("AB", 20, false, s);
  ASSERT_TRUE(g);
  // pad_x 10, top_pad 18, baseline 18 + 17 = 35: A at x 10..13, y 25..34; B at x 18..21, y 29..34.
  EXPECT_EQ(g->width, 12u);
  // The bitmap is cropped to the ink, here rows 25 to 34. top is the first inked row less the
  // padding: 25 - 18 = 7. In the same way left is 10 - 10 = 0.
  EXPECT_EQ(g->height, 10u);
  EXPECT_EQ(g->left, 0);
  EXPECT_EQ(g->top, 7);
  EXPECT_EQ(g->advance, 14);
  // Coordinates are relative to the crop, 10 columns and 25 rows less than on the canvas: B starts
  // at column 8 and row 4, and columns 4 to 7 are the gap.
  auto at = [&](int x, int y) { return g->coverage[static_cast<std::size_t>(y) * g->width + x]; };
  EXPECT_EQ(at(0, 0), 255);
  EXPECT_EQ(at(4, 9), 0);
  EXPECT_EQ(at(8, 4), 255);
  EXPECT_EQ(at(8, 3), 0);
  EXPECT_EQ(at(11, 9), 255);
}

TEST_F(ShapedGeometry, OverlapKeepsMaximumAndWideLinesAreCut) {
  const auto s = with_fonts({path_});
  auto g = render_shaped_line("CA", 20, false, s);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->width, 4u);
  // C has no advance, so A lands exactly on top of it. The 4 x 10 = 40 pixels stay at 255 instead
  // of being added up.
  EXPECT_EQ(g->coverage, std::vector<std::uint8_t>(40, 255));
  const std::string wide(700, 'A');
  auto w = render_shaped_line(wide, 20, false, s);
  ASSERT_TRUE(w);
  // The advance still counts all 700 letters, 700 x 6 = 4200, though not all of them are drawn.
  EXPECT_EQ(w->advance, 4200);
  EXPECT_EQ(w->left, 0);
  // The ink runs from x 10 to 4093, which is 4084 columns. The next letter would start at 4096,
  // just outside the canvas.
  EXPECT_EQ(w->width, 4084u);  // the last glyph inside the 4096 canvas covers x 4090..4093
}

}  // namespace
}  // namespace quibrel::text
