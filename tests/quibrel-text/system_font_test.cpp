#include <gtest/gtest.h>

#include <algorithm>

#include "font_paths.h"
#include "quibrel-text/font_manager.h"
#include "support/quibrel-text/dat_writer.h"
#include "support/quibrel-text/mini_ttf.h"
#include "support/quibrel-text/temp_tree.h"

namespace quibrel::text {
namespace {

namespace fonts = test::fonts;

std::vector<std::string> names(const FontManager& fm) {
  std::vector<std::string> out;
  for (const LoadedFont& f : fm.fonts) out.push_back(f.name);
  return out;
}

// The base table's files as symlinks to distinct Debian fonts.
void link_base_table(const test::TempTree& t, bool with_serif) {
  t.link("system/fonts/NotoSansCJK-Regular.ttc", fonts::kNotoSansCjk);
  t.link("product/fonts/NotoSansCJK-Regular.ttc", fonts::kNotoSansCjk);
  t.link("system_ext/fonts/NotoSansCJK-Regular.ttc", fonts::kNotoSansCjk);
  if (with_serif) t.link("system/fonts/NotoSerifCJK-Regular.ttc", fonts::kNotoSerifCjk);
  t.link("system/fonts/DroidSansFallback.ttf", fonts::kDroid);
  t.link("system/fonts/Roboto-VF.ttf", fonts::kRoboto);
  t.link("system/fonts/RobotoStatic-Regular.ttf", fonts::kDejaVuSans);
  t.link("system/fonts/Roboto-Regular.ttf", fonts::kNotoSans);
  t.link("system/fonts/NotoSans-Regular.ttf", fonts::kDejaVuSerif);
}

TEST(SystemFont, AllNineRows) {
  QBR_REQUIRE_FONTS(fonts::kDroid, fonts::kRoboto, fonts::kNotoSans);
  test::TempTree t;
  link_base_table(t, true);
  FontManager fm(t.root());
  EXPECT_EQ(names(fm), (std::vector<std::string>{"NotoSansCJK-Regular.ttc", "NotoSerifCJK-Regular.ttc",
                                                 "DroidSansFallback.ttf", "Roboto-VF.ttf"}));
  EXPECT_EQ(fm.fonts[0].style, 1);
  EXPECT_EQ(fm.fonts[1].style, 3);
  EXPECT_EQ(fm.fonts[2].style, 6);
  for (const LoadedFont& f : fm.fonts) {
    EXPECT_TRUE(f.is_lazy());
    EXPECT_FALSE(f.preferred);
    EXPECT_EQ(f.raster(), nullptr);
  }
  const auto& lazy = std::get<LazyFaceSource>(fm.fonts[0].source);
  EXPECT_TRUE(lazy.large);
  EXPECT_EQ(lazy.face_index, 0u);
  EXPECT_TRUE(fm.fonts[0].covers(0x3042));
  EXPECT_FALSE(std::get<LazyFaceSource>(fm.fonts[3].source).large);
  EXPECT_TRUE(fm.registered_paths.count(t.path("system/fonts/NotoSansCJK-Regular.ttc")));
  EXPECT_TRUE(fm.registered_paths.count(fonts::kNotoSansCjk));
  EXPECT_TRUE(fm.registered_names.count({"notosanscjk-regular.ttc", test::read_all(fonts::kNotoSansCjk).size()}));
  EXPECT_EQ(fm.load_system_fonts(), 0u);
  EXPECT_EQ(fm.fonts.size(), 4u);
}

TEST(SystemFont, WithoutSerifRow) {
  QBR_REQUIRE_FONTS(fonts::kDroid, fonts::kRoboto, fonts::kNotoSans);
  test::TempTree t;
  link_base_table(t, false);
  FontManager fm(t.root());
  EXPECT_EQ(names(fm), (std::vector<std::string>{"NotoSansCJK-Regular.ttc", "DroidSansFallback.ttf", "Roboto-VF.ttf",
                                                 "RobotoStatic-Regular.ttf", "Roboto-Regular.ttf"}));
}

TEST(SystemFont, HangulStepTriesKoreanFileLast) {
  test::TempTree t;
  t.link("system/fonts/Roboto-VF.ttf", fonts::kDejaVuSans);
  t.link("system/fonts/NotoSansKR-Regular.otf", fonts::kNotoSansCjk);
  std::vector<std::string> reads;
  test_hooks::set_font_read_observer([&](const std::string& p) { reads.push_back(p); });
  FontManager fm(t.root());
  test_hooks::set_font_read_observer(nullptr);
  ASSERT_EQ(names(fm), (std::vector<std::string>{"Roboto-VF.ttf", "NotoSansKR-Regular.otf"}));
  ASSERT_FALSE(reads.empty());
  EXPECT_EQ(reads.back(), t.path("system/fonts/NotoSansKR-Regular.otf"));
  EXPECT_TRUE(fm.fonts[1].covers(0xAC00));
}

TEST(SystemFont, CyrillicStep) {
  QBR_REQUIRE_FONTS(fonts::kNotoSans);
  test::TempTree t;
  // Sans, serif and three other rows without Cyrillic; row 8 has it.
  t.write("system/fonts/NotoSansCJK-Regular.ttc", test::write_mini_ttf(test::rect_face("Mini Sans", U"a", 10, 10, 10)));
  t.write("system/fonts/NotoSerifCJK-Regular.ttc", test::write_mini_ttf(test::rect_face("Mini Serif", U"b", 10, 10, 10)));
  t.write("system/fonts/DroidSansFallback.ttf", test::write_mini_ttf(test::rect_face("Mini 5", U"c", 10, 10, 10)));
  t.write("system/fonts/Roboto-VF.ttf", test::write_mini_ttf(test::rect_face("Mini 6", U"d", 10, 10, 10)));
  t.write("system/fonts/RobotoStatic-Regular.ttf", test::write_mini_ttf(test::rect_face("Mini 7", U"e", 10, 10, 10)));
  t.link("system/fonts/Roboto-Regular.ttf", fonts::kDejaVuSans);
  t.link("system/fonts/NotoSans-Regular.ttf", fonts::kNotoSans);
  FontManager fm(t.root());
  EXPECT_EQ(names(fm), (std::vector<std::string>{"NotoSansCJK-Regular.ttc", "NotoSerifCJK-Regular.ttc",
                                                 "DroidSansFallback.ttf", "Roboto-VF.ttf",
                                                 "RobotoStatic-Regular.ttf", "Roboto-Regular.ttf"}));
}

TEST(SystemFont, LoadFontFileRules) {
  test::TempTree t;
  FontManager fm(t.root());
  EXPECT_TRUE(fm.fonts.empty());
  test::MiniFace empty = test::rect_face("Empty", U"", 10, 10, 10);
  EXPECT_FALSE(fm.load_font_file(t.write("empty.ttf", test::write_mini_ttf(empty)), "empty.ttf", 6, false, true));
  const std::string a = t.write("a.ttf", test::write_mini_ttf(test::rect_face("A", U"abcxyz", 10, 10, 10)));
  EXPECT_TRUE(fm.load_font_file(a, "a.ttf", 6, false, true));
  EXPECT_FALSE(fm.load_font_file(t.link("b.ttf", a), "b.ttf", 6, false, true));  // same key
  EXPECT_EQ(fm.fonts.size(), 1u);
  const auto& lazy = std::get<LazyFaceSource>(fm.fonts[0].source);
  EXPECT_EQ(lazy.coverage_ranges, (std::vector<std::pair<char32_t, char32_t>>{{'a', 'c'}, {'x', 'z'}}));
  EXPECT_FALSE(fm.load_font_file(t.path("missing.ttf"), "missing.ttf", 6, false, true));
}

TEST(SystemFont, CustomAndTranslationFonts) {
  test::TempTree t;
  const std::string c1 = t.write("One Sans.ttf", test::write_mini_ttf(test::rect_face("One", U"a", 10, 10, 10)));
  FontManager fm(t.root());
  ASSERT_TRUE(fm.load_custom_font(c1));
  EXPECT_EQ(fm.font_sources().custom_font_path, c1);
  const auto events = fm.cache_events();
  ASSERT_TRUE(fm.load_custom_font(t.path("./One Sans.ttf")));  // same file: nothing happens
  EXPECT_EQ(fm.cache_events().glyph_cache_emptied, events.glyph_cache_emptied);
  auto missing = fm.load_custom_font(t.path("missing.ttf"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), CoreError::Kind::Io);
  EXPECT_EQ(fm.custom_font->name, "One Sans.ttf");
  auto junk = fm.load_custom_font(t.write("junk.ttf", std::vector<std::uint8_t>(64, 1)));
  ASSERT_FALSE(junk);
  EXPECT_EQ(junk.error().message().rfind("invalid font 'junk.ttf': ", 0), 0u);
  EXPECT_EQ(fm.custom_font->name, "One Sans.ttf");

  // Translation fonts: the custom font's file is remembered but not loaded.
  fm.load_translation_font(t.link("alias.ttf", c1));
  EXPECT_TRUE(fm.fonts.empty());
  EXPECT_EQ(fm.font_sources().translation_font_path, t.path("alias.ttf"));
  // A TrueType file registers once; the same path again empties the run cache only once.
  const std::string tr = t.write("Trans Sans.ttf", test::write_mini_ttf(test::rect_face("Trans", U"z", 10, 10, 10)));
  auto before = fm.cache_events().run_cache_emptied;
  fm.load_translation_font(tr);
  fm.load_translation_font(tr);
  EXPECT_EQ(fm.cache_events().run_cache_emptied, before + 1);
  ASSERT_EQ(fm.fonts.size(), 1u);
  EXPECT_EQ(fm.fonts[0].name, "Trans Sans.ttf");
  EXPECT_TRUE(fm.fonts[0].preferred);
  // dat and tga, any case.
  test::DatSpec dat;
  fm.load_translation_font(t.write("DEFAULT_FONT.DaT", test::write_default_font_dat(dat)));
  EXPECT_TRUE(fm.default_font);
  const std::vector<std::uint8_t> tga = {0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 1, 0, 8, 0x20, 255, 0};
  fm.load_translation_font(t.write("icons.TGA", tga));
  ASSERT_TRUE(fm.ex_font);
  EXPECT_EQ(fm.ex_font->cell_size, 1u);
  before = fm.cache_events().run_cache_emptied;
  fm.load_translation_font(std::nullopt);
  EXPECT_FALSE(fm.font_sources().translation_font_path);
  EXPECT_EQ(fm.cache_events().run_cache_emptied, before + 1);
  fm.load_translation_font(std::nullopt);
  EXPECT_EQ(fm.cache_events().run_cache_emptied, before + 1);
  // Clearing the custom font.
  ASSERT_TRUE(fm.load_custom_font(std::nullopt));
  EXPECT_FALSE(fm.custom_font);
  EXPECT_FALSE(fm.custom_font_key);
  EXPECT_FALSE(fm.font_sources().custom_font_path);
}

TEST(SystemFont, UnsafePathsAreRefused) {
  test::TempTree t;
  const std::string fifo = t.fifo("pipe.ttf");
  FontManager fm(t.root());
  for (const std::string& p : {fifo, std::string("/dev/zero")}) {
    auto r = fm.load_custom_font(p);
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error().kind(), CoreError::Kind::Io);
    EXPECT_EQ(r.error().message(), p + ": cannot be read");
    fm.load_translation_font(p);
    EXPECT_TRUE(fm.fonts.empty());
    EXPECT_EQ(load_fallback_font(p, 0), nullptr);
  }
}

}  // namespace
}  // namespace quibrel::text
