#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quibrel-text/render.h"

namespace quibrel::text {
namespace {

PlacedGlyph placed(PlacedContent content, std::uint64_t line, std::int32_t x, std::int32_t y, std::uint64_t reveal,
                   std::int32_t advance = 10, std::uint32_t size = 20) {
  PlacedGlyph g;
  g.content = std::move(content);
  g.line = line;
  g.x = x;
  g.y = y;
  g.reveal_index = reveal;
  g.advance = advance;
  g.style.size = size;
  return g;
}

// Characters of `lines`, each line at y = 30 x its index, 10 px apart.
TextLayout char_lines(const std::vector<std::u32string>& lines) {
  TextLayout l;
  std::uint64_t r = 0;
  for (std::size_t i = 0; i < lines.size(); ++i)
    for (std::size_t k = 0; k < lines[i].size(); ++k)
      l.glyphs.push_back(placed(PlacedChar{lines[i][k]}, i, static_cast<std::int32_t>(10 * k),
                                static_cast<std::int32_t>(30 * i), r++));
  l.line_count = lines.size();
  l.reveal_count = r;
  return l;
}

struct Emitted {
  std::string text;
  std::vector<LayoutCluster> clusters;
};

std::optional<Emitted> emit(const TextLayout& l, std::int32_t ox = 0, std::int32_t oy = 0,
                            std::optional<PixelRect> clip = std::nullopt, std::optional<float> progress = std::nullopt,
                            std::optional<std::size_t> max_chars = std::nullopt, std::uint32_t canvas_w = 0,
                            std::uint32_t canvas_h = 0) {
  TextLayoutRecorder r;
  r.canvas_width = canvas_w;
  r.canvas_height = canvas_h;
  emit_layout_blocks(r, "dialogue-0", LayoutRole::Dialogue, l, ox, oy, clip, progress, max_chars);
  if (r.blocks.empty()) return std::nullopt;
  EXPECT_EQ(r.blocks.size(), 1u);
  EXPECT_EQ(r.blocks[0].block_id, "dialogue-0");
  EXPECT_EQ(r.blocks[0].writing_mode, l.rtl ? WritingMode::Rtl : WritingMode::Ltr);
  return Emitted{r.blocks[0].text, r.blocks[0].clusters};
}

TEST(LayoutBlocks, LinesJoinAsWords) {
  struct Case {
    std::vector<std::u32string> lines;
    const char* text;
  };
  const Case cases[] = {
      {{U"ab", U"cd"}, "ab cd"},
      {{U"\u3042\u3044", U"\u3046"}, "\u3042\u3044\u3046"},  // Japanese lines are joined without a space
      {{U"ab", U"\u3042"}, "ab\u3042"},
      {{U"a.", U"b"}, "a.b"},
      {{U"\u0430", U"\u0431"}, "\u0430 \u0431"},  // Cyrillic reads as words too
      {{U"1", U"2"}, "1 2"},
  };
  for (const Case& c : cases) {
    const auto e = emit(char_lines(c.lines));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->text, c.text);
  }
  const auto e = emit(char_lines({U"ab", U"cd"}), 5, 7);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->clusters, (std::vector<LayoutCluster>{{0, 1, 5, 7, 10, 20},
                                                     {1, 2, 15, 7, 10, 20},
                                                     {3, 4, 5, 37, 10, 20},
                                                     {4, 5, 15, 37, 10, 20}}));
}

TEST(LayoutBlocks, SkippedGlyphs) {
  TextLayout l = char_lines({U"abcd"});
  l.glyphs[1].is_ruby = true;
  l.glyphs.insert(l.glyphs.begin() + 2, placed(PlacedIcon{1}, 0, 20, 0, 2));
  l.glyphs[3].advance = 0;  // the box is at least 1 px wide
  l.glyphs[3].style.size = 0;
  const auto e = emit(l);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->text, "acd");
  EXPECT_EQ(e->clusters[1], (LayoutCluster{1, 2, 20, 0, 1, 1}));
  // The reveal limit and the reveal progress leave out what is not shown yet.
  EXPECT_EQ(emit(char_lines({U"abcd"}), 0, 0, std::nullopt, std::nullopt, 2)->text, "ab");
  EXPECT_EQ(emit(char_lines({U"abcd"}), 0, 0, std::nullopt, 2.5f)->text, "abc");
  EXPECT_FALSE(emit(char_lines({U"abcd"}), 0, 0, std::nullopt, 0.0f));
  EXPECT_FALSE(emit(TextLayout{}));
}

TEST(LayoutBlocks, CanvasAndClip) {
  // Line 2 lies below a 100 x 40 canvas; the text of the others keeps its order.
  const TextLayout l = char_lines({U"ab", U"cd", U"ef"});
  const auto below = emit(l, 0, 0, std::nullopt, std::nullopt, std::nullopt, 100, 40);
  ASSERT_TRUE(below);
  EXPECT_EQ(below->text, "ab cd");
  const auto moved = emit(l, 0, -25, std::nullopt, std::nullopt, std::nullopt, 100, 40);  // line 0 above
  EXPECT_EQ(moved->text, "cd ef");
  const auto left = emit(l, -15, 0, std::nullopt, std::nullopt, std::nullopt, 100, 100);  // "a", "c", "e" off
  EXPECT_EQ(left->text, "b d f");
  EXPECT_EQ(emit(l, 0, 0, std::nullopt, std::nullopt, std::nullopt, 0, 40)->text, "ab cd ef");  // no canvas test
  const auto clipped = emit(l, 0, 0, PixelRect{10, 30, 100, 30});
  EXPECT_EQ(clipped->text, "d");
  EXPECT_EQ(clipped->clusters, (std::vector<LayoutCluster>{{0, 1, 10, 30, 10, 20}}));
  EXPECT_EQ(emit(l, 0, 0, PixelRect{0, 0, 11, 21})->text, "ab");  // boxes touching the clip by 1 px
  EXPECT_FALSE(emit(l, 0, 0, PixelRect{0, 0, 0, 100}));
}

TEST(LayoutBlocks, RunClusters) {
  // e + U+0301, x + ZWJ, y, U+200B (dropped), z: four clusters over 40 px.
  TextLayout l;
  l.glyphs.push_back(placed(PlacedRun{"e\u0301x\u200dy\u200bz", 6, false}, 0, 100, 50, 0, 40));
  const auto all = emit(l);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->text, "e\u0301x\u200dyz");
  EXPECT_EQ(all->clusters, (std::vector<LayoutCluster>{{0, 3, 100, 50, 10, 20},
                                                       {3, 7, 110, 50, 10, 20},
                                                       {7, 8, 120, 50, 10, 20},
                                                       {8, 9, 130, 50, 10, 20}}));
  // Three of six characters shown: ceil(0.5 x 4) = 2 clusters; right to left from the right edge.
  l.rtl = true;
  std::get<PlacedRun>(l.glyphs[0].content).rtl = true;
  const auto half = emit(l, 0, 0, std::nullopt, 3.0f);
  ASSERT_TRUE(half);
  EXPECT_EQ(half->text, "e\u0301x\u200d");
  EXPECT_EQ(half->clusters, (std::vector<LayoutCluster>{{0, 3, 130, 50, 10, 20}, {3, 7, 120, 50, 10, 20}}));
  EXPECT_EQ(emit(l, 0, 0, std::nullopt, 0.5f)->clusters.size(), 1u);  // at least one cluster
  EXPECT_FALSE(emit(l, 0, 0, std::nullopt, std::nullopt, 0));
  // A narrow run gives clusters at least 1 px wide.
  l.glyphs[0].advance = 2;
  EXPECT_EQ(emit(l)->clusters[3], (LayoutCluster{8, 9, 98, 50, 1, 20}));
}

TEST(LayoutBlocks, RunsOnNewLines) {
  TextLayout l;
  l.glyphs.push_back(placed(PlacedRun{"one", 3, false}, 0, 0, 0, 0, 30));
  l.glyphs.push_back(placed(PlacedRun{"two", 3, false}, 1, 0, 24, 3, 30));
  l.glyphs.push_back(placed(PlacedRun{"\u05d0", 1, false}, 2, 0, 48, 6, 30));  // letters below U+2FFF
  l.glyphs.push_back(placed(PlacedRun{"\u3042", 1, false}, 3, 0, 72, 7, 30));
  const auto e = emit(l);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->text, "one two \u05d0\u3042");
  // A run whose clusters all lie outside still takes its word-break space and counts as appended:
  // the character after it on the same line gets no second space.
  TextLayout mixed;
  mixed.glyphs.push_back(placed(PlacedChar{'a'}, 0, 0, 0, 0));
  mixed.glyphs.push_back(placed(PlacedRun{"xy", 2, false}, 1, 50, 30, 1, 20));
  mixed.glyphs.push_back(placed(PlacedChar{'b'}, 1, 0, 30, 3));
  EXPECT_EQ(emit(mixed, 0, 0, PixelRect{0, 0, 40, 100})->text, "a b");
  EXPECT_EQ(emit(mixed)->text, "a xyb");
}

}  // namespace
}  // namespace quibrel::text
