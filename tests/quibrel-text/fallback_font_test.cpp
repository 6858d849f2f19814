/*
 * Checks how text is split into runs that each have a font face able to draw it. A character is
 * classified by script, the script and locale give an ordered list of file names with face
 * indices, and split_face_runs tries the configured sources and loads faces through a shared
 * cache. That cache, the list of system fonts and the hooks are process-wide, so the fixture
 * resets them around each test. Several tests compare face pointers, which works because the cache
 * hands out the same object for the same file and index.
 */
#include <gtest/gtest.h>

#include "font_paths.h"
#include "quibrel-text/fallback_fonts.h"
#include "support/quibrel-text/temp_tree.h"

namespace quibrel::text {
namespace {

namespace fonts = test::fonts;

// Tests here must start with an empty cache; otherwise the read counts would depend on which test
// ran before.
class FallbackFont : public ::testing::Test {
 protected:
  void SetUp() override { test_hooks::reset_fallback_state(); }
  void TearDown() override {
    // Some observers hold a reference to a counter local to their test, which is gone by now. A
    // later font read would call a lambda with a dangling reference, so the hook is cleared first.
    test_hooks::set_font_read_observer(nullptr);
    test_hooks::set_system_font_root("");
    // Comes after the root change because system_font_files builds its list once and would go on
    // returning paths under the old root.
    test_hooks::reset_fallback_state();
  }
  static FontSourceSettings noto_dirs() {
    FontSourceSettings s;
    s.translation_font_dirs = {fonts::kNotoDir, fonts::kNotoCjkDir};
    // A folder that does not exist keeps fonts installed on the machine from changing the result.
    s.system_root = "/nonexistent-root";
    return s;
  }
};

TEST_F(FallbackFont, ClassifyScript) {
  struct ScriptCase {
    char32_t c;
    ScriptKind kind;
  };
  // Some of these follow the block and not the character's use: 0xFEFF, the byte order mark, lies
  // at the end of an Arabic presentation block. The combining accent 0x0301 belongs to no script
  // and is Other, as are Latin letters and emoji.
  const ScriptCase cases[] = {
      {0x0627, ScriptKind::Arabic},   {0xFEFF, ScriptKind::Arabic},    {0xFB50, ScriptKind::Arabic},
      {0x05D0, ScriptKind::Hebrew},   {0xFB1D, ScriptKind::Hebrew},    {0x0915, ScriptKind::Devanagari},
      {0x0995, ScriptKind::Bengali},  {0x0A15, ScriptKind::Gurmukhi},  {0x0A95, ScriptKind::Gujarati},
      {0x0B15, ScriptKind::Oriya},    {0x0B95, ScriptKind::Tamil},     {0x0C15, ScriptKind::Telugu},
      {0x0C95, ScriptKind::Kannada},  {0x0D15, ScriptKind::Malayalam}, {0x0D85, ScriptKind::Sinhala},
      {0x0E01, ScriptKind::Thai},     {0x0E81, ScriptKind::Lao},       {0x0F40, ScriptKind::Tibetan},
      {0x1000, ScriptKind::Myanmar},  {0x1780, ScriptKind::Khmer},     {0x1100, ScriptKind::Hangul},
      {0x3131, ScriptKind::Hangul},   {0xAC00, ScriptKind::Hangul},    {0x3042, ScriptKind::Cjk},
      {0x3105, ScriptKind::Cjk},      {0x4E00, ScriptKind::Cjk},       {0xFF21, ScriptKind::Cjk},
      {0x0041, ScriptKind::Other},    {0x0301, ScriptKind::Other},     {0x1F600, ScriptKind::Other},
  };
  for (const ScriptCase& c : cases) EXPECT_EQ(classify_script(c.c), c.kind) << std::uint32_t(c.c);
  // Hangul shares its keyword with Han because the same collections serve both; the face index
  // tells them apart.
  EXPECT_EQ(script_keyword(ScriptKind::Hangul), "cjk");
  EXPECT_EQ(script_keyword(ScriptKind::Other), "roboto");
}

TEST_F(FallbackFont, CandidateNames) {
  using V = std::vector<FontCandidate>;
  // Each candidate is a file name and a face index in that file, tried in order. The traditional
  // list begins with face 3 and falls back to face 2, while the simplified one begins with face 2
  // and ends with face 0.
  const V trad = {{"NotoSansCJK-Regular.ttc", 3}, {"NotoSansCJK-Regular.ttc", 2}, {"NotoSansCJKsc-Regular.otf", 0}};
  const V simp = {{"NotoSansCJK-Regular.ttc", 2}, {"NotoSansCJKsc-Regular.otf", 0}, {"NotoSansCJK-Regular.ttc", 0}};
  const V other = {{"NotoSansCJK-Regular.ttc", 0}, {"NotoSansCJKsc-Regular.otf", 0}};
  EXPECT_EQ(fallback_font_names(ScriptKind::Cjk, std::string("zh-TW")), trad);
  // The locale match must accept an underscore as well as a hyphen, upper case, and a bare script
  // tag such as Hans.
  EXPECT_EQ(fallback_font_names(ScriptKind::Cjk, std::string("zh_Hant")), trad);
  EXPECT_EQ(fallback_font_names(ScriptKind::Cjk, std::string("ZH-HK")), trad);
  EXPECT_EQ(fallback_font_names(ScriptKind::Cjk, std::string("zh-CN")), simp);
  EXPECT_EQ(fallback_font_names(ScriptKind::Cjk, std::string("Hans")), simp);
  // A Korean locale does not change the face used for Han characters. Face 1 is chosen by the
  // Hangul script, not by the locale.
  for (const char* l : {"ja", "ko", "en"}) EXPECT_EQ(fallback_font_names(ScriptKind::Cjk, std::string(l)), other);
  EXPECT_EQ(fallback_font_names(ScriptKind::Cjk, std::nullopt), other);
  EXPECT_EQ(fallback_font_names(ScriptKind::Hangul, std::nullopt)[0], (FontCandidate{"NotoSansCJK-Regular.ttc", 1}));
  EXPECT_EQ(fallback_font_names(ScriptKind::Arabic, std::nullopt).size(), 4u);
  EXPECT_EQ(fallback_font_names(ScriptKind::Thai, std::nullopt),
            (V{{"NotoSansThai-VF.ttf", 0}, {"NotoSansThai-Regular.ttf", 0}}));
  EXPECT_EQ(fallback_font_names(ScriptKind::Other, std::nullopt).back().file_name, "DroidSansFallback.ttf");
}

TEST_F(FallbackFont, SplitLatinAndHan) {
  QBR_REQUIRE_FONTS(fonts::kNotoSans);
  const auto runs = split_face_runs("Hello \u4e16\u754c", noto_dirs());
  ASSERT_EQ(runs.size(), 2u);
  // The space stays with the run before it, so the split falls exactly at the first Han character.
  EXPECT_EQ(runs[0].text, "Hello ");
  EXPECT_EQ(runs[1].text, "\u4e16\u754c");
  EXPECT_EQ(runs[1].face->face_index, 0u);
  EXPECT_TRUE(runs[1].face->large);
  EXPECT_FALSE(runs[0].face->large);
}

TEST_F(FallbackFont, ArabicCommaAndPunctuationStay) {
  QBR_REQUIRE_FONTS(fonts::kNaskh);
  // The Arabic comma, the space and the full stop must not start new runs, because a run boundary
  // here would divide the sentence between separate faces.
  const auto runs = split_face_runs("\u0633\u0644\u0627\u0645\u060c \u0639.", noto_dirs());
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].text, "\u0633\u0644\u0627\u0645\u060c \u0639.");
}

TEST_F(FallbackFont, LocaleChoosesCjkFace) {
  struct LocaleCase {
    std::optional<std::string> locale;
    std::uint32_t face;
  };
  // The same two Han characters are used with each locale, so the face index can differ for no
  // other reason than the locale.
  const LocaleCase cases[] = {{std::string("zh-TW"), 3}, {std::string("zh-CN"), 2}, {std::nullopt, 0}};
  for (const LocaleCase& c : cases) {
    FontSourceSettings s = noto_dirs();
    s.fallback_locale = c.locale;
    const auto runs = split_face_runs("\u6f22\u5b57", s);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].face->face_index, c.face) << c.locale.value_or("-");
  }
  const auto hangul = split_face_runs("\ud55c\uad6d\uc5b4", noto_dirs());
  ASSERT_EQ(hangul.size(), 1u);
  EXPECT_EQ(hangul[0].face->face_index, 1u);
}

TEST_F(FallbackFont, CombiningMarkAtStartFindsItsOwnFace) {
  QBR_REQUIRE_FONTS(fonts::kNotoSans);
  // There is no earlier run for the accent to join, so it has to open one, and the letter after it
  // then stays in that run.
  const auto runs = split_face_runs("\u0301a", noto_dirs());
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].text, "\u0301a");
}

TEST_F(FallbackFont, SourcesAndDrops) {
  FontSourceSettings s;
  s.system_root = "/nonexistent-root";
  EXPECT_TRUE(split_face_runs("abc", s).empty());
  // The first path does not exist and must be passed over without ending the search.
  s.system_fallback_fonts = {"/nonexistent/x.ttf", fonts::kDejaVuSans};
  // With no face for it, a character joins the run in progress. At the start there is none, so it
  // is dropped; in the second call the same character sits after "ab" and is kept.
  auto runs = split_face_runs("\u4e00ab", s);  // the Han character finds no face and is dropped
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].text, "ab");
  runs = split_face_runs("ab\u4e00c", s);  // no face for Han: stays with the run
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].text, "ab\u4e00c");
  // The custom font comes first.
  s.custom_font_path = fonts::kDejaVuMono;
  runs = split_face_runs("ab", s);
  ASSERT_EQ(runs.size(), 1u);
  // Both fonts can draw these letters, so the pointer shows which source was asked first.
  EXPECT_EQ(runs[0].face, load_fallback_font(fonts::kDejaVuMono, 0));
}

TEST_F(FallbackFont, CacheSharesFacesAndRemembersFailures) {
  test::TempTree t;
  const std::string alias = t.link("alias.ttf", fonts::kDejaVuSans);
  const auto a = load_fallback_font(fonts::kDejaVuSans, 0);
  ASSERT_TRUE(a);
  // A link and a path with a trailing slash lead to the same face, so the cache key is not the
  // path as given.
  EXPECT_EQ(load_fallback_font(alias, 0), a);
  EXPECT_EQ(load_fallback_font(std::string(fonts::kDejaVuSans) + "/", 0), a);
  int reads = 0;
  test_hooks::set_font_read_observer([&](const std::string&) { ++reads; });
  EXPECT_EQ(load_fallback_font(t.path("missing.ttf"), 0), nullptr);
  EXPECT_EQ(load_fallback_font(t.path("missing.ttf"), 0), nullptr);
  // The second request is answered from the remembered failure. Without that, each character
  // lacking a font could touch the disk again.
  EXPECT_EQ(reads, 1);
  EXPECT_TRUE(font_covers(*a, 'A'));
  EXPECT_FALSE(font_covers(*a, 0x4E00));
}

TEST_F(FallbackFont, SecondLargeFaceEvictsFirst) {
  int reads = 0;
  test_hooks::set_font_read_observer([&](const std::string&) { ++reads; });
  // Only one large face is kept at a time, so loading the serif collection pushes this one out.
  // The repeated load just below must still come from the cache, which keeps the count at 1.
  const auto sans = load_fallback_font(fonts::kNotoSansCjk, 0);
  ASSERT_TRUE(sans && sans->large);
  EXPECT_EQ(load_fallback_font(fonts::kNotoSansCjk, 0), sans);
  EXPECT_EQ(reads, 1);
  const auto serif = load_fallback_font(fonts::kNotoSerifCjk, 0);
  ASSERT_TRUE(serif && serif->large);
  EXPECT_EQ(reads, 2);
  const auto again = load_fallback_font(fonts::kNotoSansCjk, 0);  // read and loaded anew
  EXPECT_EQ(reads, 3);
  // The comparison is meaningful because sans is still held here: its memory cannot have been
  // reused for the new face.
  EXPECT_NE(again, sans);
  EXPECT_TRUE(font_covers(*sans, 0x3042));  // the evicted face stays valid for its holder
}

TEST_F(FallbackFont, SystemFontFilesThroughSeam) {
  test::TempTree t;
  // The extension must come last, in any letter case, and have a name before it, so the .bak file,
  // the bare .ttf and the .woff are left out. The folder named dir.ttf is left out because it is
  // no regular file.
  for (const char* n : {"Font.TTF.bak", ".ttf", "Noto.OTC", "a.ttf", "b.Otf", "c.woff"})
    t.write(std::string("system/fonts/") + n, {1});
  t.write("product/fonts/z.ttc", {1});
  std::filesystem::create_directories(t.path("system_ext/fonts/dir.ttf"));
  test_hooks::set_system_font_root(t.root());
  test_hooks::reset_fallback_state();
  // The list is sorted by path in byte order: product comes before system, and the capital N
  // before the lower-case names.
  EXPECT_EQ(system_font_files(),
            (std::vector<std::string>{t.path("product/fonts/z.ttc"), t.path("system/fonts/Noto.OTC"),
                                      t.path("system/fonts/a.ttf"), t.path("system/fonts/b.Otf")}));
  t.write("system/fonts/later.ttf", {1});
  EXPECT_EQ(system_font_files().size(), 4u);  // built once
}

TEST_F(FallbackFont, DeviceFoldersAndKeywordSearch) {
  QBR_REQUIRE_FONTS(fonts::kRoboto, fonts::kThai);
  test::TempTree t;
  t.link("system/fonts/Roboto-VF.ttf", fonts::kRoboto);
  // This name matches neither Thai candidate listed in CandidateNames, so it can be found only by
  // searching the file names.
  t.link("system/fonts/MyThaiFont.ttf", fonts::kThai);
  t.link("system/fonts/NotoSansCJK-Regular.ttc", fonts::kNotoSansCjk);
  // Both roots have to point at the tree: the hook serves the list of system files, the setting
  // the folders where candidate names are looked up.
  test_hooks::set_system_font_root(t.root());
  FontSourceSettings s;
  s.system_root = t.root();
  // Latin from the device folder candidates; Thai through the keyword search.
  auto runs = split_face_runs("a\u0e01", s);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].face, load_fallback_font(t.path("system/fonts/Roboto-VF.ttf"), 0));
  EXPECT_EQ(runs[1].face, load_fallback_font(t.path("system/fonts/MyThaiFont.ttf"), 0));
  // A Hangul Jamo that only the CJK face has: found through the last resort (Cjk candidates).
  runs = split_face_runs("\u3131", s);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].face->face_index, 1u);
}

}  // namespace
}  // namespace quibrel::text
