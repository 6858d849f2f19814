/*
 * Exercises how FontManager registers faces, normalises its settings and empties its caches. Most
 * tests make small fonts in memory, call one mutator and compare the font list, the registered
 * face keys or the counters from cache_events() with what they were before. Those counters let a
 * test tell a call that changed something from one that was accepted but did nothing. The test on
 * large faces reads installed fonts instead, and file loading goes through a temporary tree.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "font_paths.h"
#include "quibrel-text/font_manager.h"
#include "support/quibrel-text/dat_writer.h"
#include "support/quibrel-text/mini_ttf.h"
#include "support/quibrel-text/temp_tree.h"

namespace quibrel::text {
namespace {

namespace fonts = test::fonts;

// The six letters share one square of `side` font units with an advance of 500, so tests can vary
// the name or the side to get a distinct face.
std::vector<std::uint8_t> mini(const std::string& name, std::int16_t side = 100) {
  return test::write_mini_ttf(test::rect_face(name, U"ABCabc", side, side, 500));
}

TEST(FontManager, AddFontBytesDeduplicates) {
  FontManager fm;
  EXPECT_TRUE(fm.fonts.empty());
  const auto bytes = mini("Foo Sans");
  ASSERT_TRUE(fm.add_font_bytes("Foo Sans", bytes, 0, true, 0));
  EXPECT_EQ(fm.fonts.size(), 1u);
  // Sampled after the first add, because a successful registration empties the glyph cache itself.
  // A face is recognised by its bytes and face index, so the same data under a new name must
  // succeed without touching the list or the counter.
  const auto glyph_empties = fm.cache_events().glyph_cache_emptied;
  ASSERT_TRUE(fm.add_font_bytes("Foo Sans again", bytes, 0, true, 0));
  EXPECT_EQ(fm.fonts.size(), 1u);
  EXPECT_EQ(fm.cache_events().glyph_cache_emptied, glyph_empties);
  // Another face index of a collection registers a second face.
  const auto ttc = test::write_mini_ttc({test::rect_face("Face A", U"A", 10, 10, 10), test::rect_face("Face B", U"B", 10, 10, 10)});
  ASSERT_TRUE(fm.add_font_bytes("c0", ttc, 0, true, 0));
  ASSERT_TRUE(fm.add_font_bytes("c1", ttc, 0, true, 1));
  // One face from "Foo Sans" plus two from the collection. fonts[2] is the collection's index 1,
  // which maps B and not A.
  EXPECT_EQ(fm.fonts.size(), 3u);
  EXPECT_TRUE(fm.fonts[2].covers('B'));
  EXPECT_FALSE(fm.fonts[2].covers('A'));
  EXPECT_TRUE(fm.fonts[1].preferred);
}

TEST(FontManager, RefusedFontCanBeRetried) {
  FontManager fm;
  std::vector<std::uint8_t> junk(300, 0x5A);
  auto r = fm.add_font_bytes("junk.ttf", junk, 0, true, 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CoreError::Kind::InvalidConfig);
  // rfind with position 0 is a prefix test, which leaves the detail after the colon free to vary.
  EXPECT_EQ(r.error().message().rfind("invalid font 'junk.ttf': ", 0), 0u);
  // A refused face must leave no key behind. Otherwise the second call would find a duplicate and
  // report success for data that never loaded.
  EXPECT_TRUE(fm.registered_faces.empty());
  EXPECT_FALSE(fm.add_font_bytes("junk.ttf", junk, 0, true, 0));
  EXPECT_TRUE(fm.fonts.empty());
}

TEST(FontManager, OnlyOneLargeFace) {
  QBR_REQUIRE_FONTS(fonts::kWqy);
  FontManager fm;
  const auto sans = test::read_all(fonts::kNotoSansCjk);
  const auto serif = test::read_all(fonts::kNotoSerifCjk);
  const auto wqy = test::read_all(fonts::kWqy);
  ASSERT_TRUE(fm.add_font_bytes("NotoSansCJK", sans, 0, true, 0));
  EXPECT_EQ(fm.large_face_count(), 1u);
  ASSERT_TRUE(fm.add_font_bytes("NotoSerifCJK", serif, 0, true, 0));
  // The second large face is accepted but not kept: the call succeeds and the list stays at one,
  // while its key is recorded, so registered_faces reaches two.
  EXPECT_EQ(fm.fonts.size(), 1u);
  EXPECT_EQ(fm.registered_faces.size(), 2u);
  EXPECT_TRUE(fm.registered_faces.count(face_key(serif, 0)));
  // TrueType with many glyphs is not "large" here.
  ASSERT_TRUE(fm.add_font_bytes("wqy", wqy, 0, true, 0));
  EXPECT_EQ(fm.fonts.size(), 2u);
  EXPECT_EQ(fm.large_face_count(), 1u);
}

TEST(FontManager, Setters) {
  struct ScaleCase {
    float before;
    float in;
    float stored;
    bool changed;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Finite input is clamped to 0.5 through 2.0, and NaN or an infinity becomes 1.0. Differences as
  // small as 0.00009 count as no change and keep the old value. The last row starts at 1.0 and
  // -inf also maps to 1.0, so nothing changes.
  const ScaleCase scales[] = {
      {1.0f, 0.3f, 0.5f, true},  {1.0f, 5.0f, 2.0f, true},    {2.0f, nan, 1.0f, true},
      {2.0f, inf, 1.0f, true},   {1.0f, 1.00005f, 1.0f, false}, {1.0f, 1.5f, 1.5f, true},
      {1.5f, 1.50009f, 1.5f, false}, {1.0f, -inf, 1.0f, false},
  };
  for (const ScaleCase& c : scales) {
    FontManager m;
    m.set_ui_scale(c.before);
    // Taken after the starting scale is set, so that the emptying caused by that call is not
    // counted.
    const CacheEvents before = m.cache_events();
    EXPECT_EQ(m.set_ui_scale(c.in), c.changed) << c.in;
    EXPECT_FLOAT_EQ(m.ui_scale(), c.stored);
    EXPECT_EQ(m.cache_events().glyph_cache_emptied > before.glyph_cache_emptied, c.changed);
  }
  FontManager fm;
  fm.set_fallback_locale(std::string("  zh-TW "));
  EXPECT_EQ(fm.font_sources().fallback_locale, std::optional<std::string>("zh-TW"));
  // The locale is stored trimmed, so setting "zh-TW" again is no change. A blank string then
  // clears it, which empties the run cache once, and the nullopt after it finds nothing left to
  // clear.
  auto runs = fm.cache_events().run_cache_emptied;
  fm.set_fallback_locale(std::string("zh-TW"));
  EXPECT_EQ(fm.cache_events().run_cache_emptied, runs);
  fm.set_fallback_locale(std::string("   "));
  EXPECT_FALSE(fm.font_sources().fallback_locale);
  EXPECT_EQ(fm.cache_events().run_cache_emptied, runs + 1);
  fm.set_fallback_locale(std::nullopt);
  EXPECT_EQ(fm.cache_events().run_cache_emptied, runs + 1);

  // Empty entries are dropped and repeated slashes collapse, so the three strings come down to one
  // path. The next call shows that a trailing slash goes too.
  fm.set_system_fallback_fonts({"/a/b.ttf", "", "/a//b.ttf"});
  EXPECT_EQ(fm.font_sources().system_fallback_fonts, (std::vector<std::string>{"/a/b.ttf"}));
  fm.set_system_fallback_fonts({"/a/b.ttf/", "/c.ttf"});
  EXPECT_EQ(fm.font_sources().system_fallback_fonts, (std::vector<std::string>{"/a/b.ttf", "/c.ttf"}));

  fm.add_translation_font_dir("/x/fonts");
  fm.add_translation_font_dir("/x//fonts/");
  EXPECT_EQ(fm.font_sources().translation_font_dirs.size(), 1u);
}

TEST(FontManager, CacheEventTable) {
  test::TempTree t;
  const std::string custom = t.write("Custom.ttf", mini("Custom Sans", 50));
  const std::string lazy = t.write("Lazy.ttf", mini("Lazy Sans", 60));
  test::DatSpec dat;
  const auto dat_bytes = test::write_default_font_dat(dat);
  // `glyph` and `run_cache` say whether that counter must rise. An ASSERT inside a lambda leaves
  // just the lambda, so the comparisons after it still run.
  struct Row {
    const char* event;
    std::function<void(FontManager&)> run;
    bool glyph;
    bool run_cache;
  };
  const Row rows[] = {
      {"clear_caches", [](FontManager& m) { m.clear_caches(); }, true, true},
      {"ui scale change", [](FontManager& m) { m.set_ui_scale(1.5f); }, true, true},
      {"ui scale same", [](FontManager& m) { m.set_ui_scale(1.0f); }, false, false},
      {"policy change", [](FontManager& m) { m.set_custom_font_policy(true); }, true, true},
      {"policy same", [](FontManager& m) { m.set_custom_font_policy(false); }, false, false},
      {"add_font_bytes", [](FontManager& m) { ASSERT_TRUE(m.add_font_bytes("Foo", mini("Foo"), 0, true, 0)); }, true, false},
      {"set_default_font", [&](FontManager& m) { ASSERT_TRUE(m.set_default_font(dat_bytes)); }, true, false},
      {"load_font_file", [&](FontManager& m) { ASSERT_TRUE(m.load_font_file(lazy, "Lazy.ttf", 6, false, true)); }, true, false},
      {"load_custom_font", [&](FontManager& m) { ASSERT_TRUE(m.load_custom_font(custom)); }, true, true},
      {"fallback fonts", [](FontManager& m) { m.set_system_fallback_fonts({"/f.ttf"}); }, false, true},
      {"locale", [](FontManager& m) { m.set_fallback_locale(std::string("ja")); }, false, true},
      {"translation dir", [](FontManager& m) { m.add_translation_font_dir("/d"); }, false, true},
      {"translation path", [&](FontManager& m) { m.load_translation_font(t.path("none.xyz")); }, false, true},
  };
  for (const Row& row : rows) {
    // Each row needs its own manager: the "same" rows repeat the values a new one starts with,
    // scale 1.0 and policy false.
    FontManager fm;
    const CacheEvents before = fm.cache_events();
    row.run(fm);
    EXPECT_EQ(fm.cache_events().glyph_cache_emptied > before.glyph_cache_emptied, row.glyph) << row.event;
    EXPECT_EQ(fm.cache_events().run_cache_emptied > before.run_cache_emptied, row.run_cache) << row.event;
  }
}

TEST(FontManager, DefaultFontAndLazyCoverage) {
  FontManager fm;
  auto bad = fm.set_default_font(std::vector<std::uint8_t>(10));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "DEFAULT_FONT.DAT too small: 10 < 129596");
  // A failed parse must not leave a half-set default font.
  EXPECT_FALSE(fm.default_font);
  // Both ends of a range belong to it, and {0x3042, 0x3042} holds a single character. The cases
  // probe just inside and just outside those ends.
  const std::vector<std::pair<char32_t, char32_t>> ranges = {{0x20, 0x7E}, {0xA0, 0xFF}, {0x3042, 0x3042}};
  struct CoverCase {
    char32_t c;
    bool covered;
  };
  const CoverCase cases[] = {{0x1F, false}, {0x20, true}, {0x7E, true}, {0x7F, false}, {0xA0, true},
                             {0x3041, false}, {0x3042, true}, {0x3043, false}, {0x10FFFF, false}};
  for (const CoverCase& c : cases) EXPECT_EQ(ranges_cover(ranges, c.c), c.covered) << std::uint32_t(c.c);
  EXPECT_FALSE(ranges_cover({}, 0x41));
}

TEST(FontManager, CustomFontKeySuppressesRegistration) {
  test::TempTree t;
  const auto bytes = mini("Custom Sans", 50);
  const std::string p = t.write("Custom Sans.ttf", bytes);
  FontManager fm;
  ASSERT_TRUE(fm.load_custom_font(p));
  ASSERT_TRUE(fm.custom_font);
  // The name comes from the file name with its extension, not from the family name "Custom Sans"
  // inside the font.
  EXPECT_EQ(fm.custom_font->name, "Custom Sans.ttf");
  EXPECT_TRUE(fm.custom_font->preferred);
  // The custom font lives in its own slot, outside the scored list.
  EXPECT_TRUE(fm.fonts.empty());
  // Adding the custom font's bytes under another name succeeds but registers nothing. Since
  // registered_faces stays empty as well, the check must look at the custom font's key separately.
  ASSERT_TRUE(fm.add_font_bytes("same", bytes, 0, true, 0));
  EXPECT_TRUE(fm.fonts.empty());
  EXPECT_TRUE(fm.registered_faces.empty());
}

}  // namespace
}  // namespace quibrel::text
