#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "font_paths.h"
#include "quibrel-text/font_manager.h"
#include "quibrel-text/line_layout.h"
#include "quibrel-text/unicode_props.h"
#include "support/quibrel-text/mini_ttf.h"
#include "support/quibrel-text/temp_tree.h"

namespace quibrel::text {
namespace {

namespace fonts = test::fonts;

// The text of each line, the reading characters left out.
std::vector<std::string> line_texts(const TextLayout& l) {
  std::vector<std::string> lines(l.line_count);
  for (const PlacedGlyph& g : l.glyphs) {
    if (g.is_ruby) continue;
    if (const auto* c = std::get_if<PlacedChar>(&g.content)) append_utf8_char(lines.at(g.line), c->cp);
  }
  return lines;
}

std::u32string u32(const std::string& s) {
  const auto v = decode_utf8(s);
  return {v.begin(), v.end()};
}

LayoutOptions options(std::int32_t max_width, std::uint32_t font_size = 20) {
  LayoutOptions o;
  o.font_id = 0;
  o.font_size = font_size;
  o.ruby_size = 10;
  o.ruby_gap = 1;
  o.max_width = max_width;
  return o;
}

TextLayout lay_out(FontManager& fm, const std::string& text, const LayoutOptions& o) {
  return layout_markup(fm, tokenize_markup(text), o);
}

// Every wide character of NotoSansCJK advances exactly its size at font id 0.
class Kinsoku : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fm_ = new FontManager;
    ASSERT_TRUE(fm_->add_font_bytes("NotoSansCJK", test::read_all(fonts::kNotoSansCjk), 0, true, 0));
  }
  static void TearDownTestSuite() {
    delete fm_;
    fm_ = nullptr;
  }
  static FontManager* fm_;
};
FontManager* Kinsoku::fm_ = nullptr;

TEST_F(Kinsoku, ExactLines) {
  struct Case {
    const char* text;
    int k;  // max_width = k x 20
    bool kinsoku;
    std::vector<std::string> lines;
    std::int32_t end_x;
    std::int32_t width;
  };
  const Case cases[] = {
      {"あいうえお。", 5, true, {"あいうえ", "お。"}, 40, 80},
      {"あいうえお。", 5, false, {"あいうえお", "。"}, 20, 100},
      {"あいうえ。。", 5, true, {"あいうえ。。", ""}, 0, 120},  // hangs past 100
      {"あ。", 1, true, {"あ。", ""}, 0, 40},
      {"あいう「えお", 4, true, {"あいう", "「えお"}, 60, 60},
      {"あ（い。", 3, true, {"あ（い。", ""}, 0, 80},
      {"（あいう。", 4, true, {"（あい", "う。"}, 40, 60},
      {"あいうえ\u3000お", 4, true, {"あいうえ", "お"}, 20, 80},       // U+3000 at a full line's end: dropped
      {"あいう\u3000え", 4, true, {"あいう\u3000", "え"}, 20, 80},     // a space that fits stays in the width
      {"あいうえ。", 4, false, {"あいうえ", "。"}, 20, 80},
  };
  for (const Case& c : cases) {
    LayoutOptions o = options(c.k * 20);
    o.kinsoku = c.kinsoku;
    const TextLayout l = lay_out(*fm_, c.text, o);
    EXPECT_EQ(line_texts(l), c.lines) << c.text;
    EXPECT_EQ(l.line_count, 2u) << c.text;
    EXPECT_EQ(l.height, 40) << c.text;
    EXPECT_EQ(l.end_x, c.end_x) << c.text;
    EXPECT_EQ(l.end_y, 20) << c.text;
    EXPECT_EQ(l.width, c.width) << c.text;
  }
}

TEST_F(Kinsoku, GlyphPositionsAndSpacing) {
  LayoutOptions o = options(100);
  o.line_spacing = 3;
  o.line_gap = 2;
  o.letter_spacing = 1;
  const TextLayout l = lay_out(*fm_, "あいうえお", o);
  // Each character takes 21 px: four fit into 100.
  ASSERT_EQ(l.glyphs.size(), 5u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(l.glyphs[i].x, static_cast<std::int32_t>(21 * i));
    EXPECT_EQ(l.glyphs[i].y, 0);
    EXPECT_EQ(l.glyphs[i].advance, 20);
    EXPECT_EQ(l.glyphs[i].reveal_index, i);
  }
  EXPECT_EQ(l.glyphs[4].x, 0);
  EXPECT_EQ(l.glyphs[4].y, 25);
  EXPECT_EQ(l.glyphs[4].line, 1u);
  EXPECT_EQ(l.end_x, 21);
  EXPECT_EQ(l.end_y, 25);
  EXPECT_EQ(l.width, 84);
  EXPECT_EQ(l.height, 45);
  EXPECT_EQ(l.reveal_count, 5u);
}

TEST(LineBreakRules, Classes) {
  for (char32_t c : {U'(', U'[', U'{', U'\u2018', U'\u201c', U'\u3008', U'\u300a', U'\u300c', U'\u300e', U'\u3010',
                     U'\u3014', U'\uff08', U'\uff3b', U'\uff5b'})
    EXPECT_FALSE(can_end_line(c)) << std::uint32_t(c);
  for (char32_t c : {U'a', U')', U'\u300d', U'\u3042', U' '}) EXPECT_TRUE(can_end_line(c));
  for (char32_t c : u32("!),.:;?]}\u00a8\u00b0\u2026\u4edd\uffe3、。ぁっャヶ・ー！％），．／～"))
    EXPECT_TRUE(is_line_start_prohibited(c)) << std::uint32_t(c);
  for (char32_t c : u32("a(「あア漢\u3000 "))
    EXPECT_FALSE(is_line_start_prohibited(c)) << std::uint32_t(c);
}

// Latin letters 10 px wide at 20 px, 'W' 50 px, '.' 10 px; readings at 10 px take 5 px.
class LineLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    test::MiniFace f = test::rect_face("Mini Sans", u32("abcdefghijklmnopqrstuvxyz.!"), 400, 600, 500);
    f.glyphs.push_back({0, 0, 2000, 600, 2500});
    f.cmaps[0].map['W'] = static_cast<std::uint16_t>(f.glyphs.size() - 1);
    ASSERT_TRUE(fm_.add_font_bytes("Mini Sans", test::write_mini_ttf(f), 0, true, 0));
  }
  void TearDown() override { test_hooks::set_layout_scale_observer(nullptr); }
  LayoutOptions latin(std::int32_t max_width) {
    LayoutOptions o = options(max_width);
    o.font_id = 2;
    return o;
  }
  FontManager fm_;
};

TEST_F(LineLayout, LatinWrapping) {
  struct Case {
    const char* text;
    std::int32_t max_width;
    std::vector<std::string> lines;
    std::int32_t width;
  };
  const Case cases[] = {
      {"ab cd", 30, {"ab ", "cd"}, 30},                      // the space fits and counts
      {"ab cd", 25, {"ab", "cd"}, 20},                       // the space does not fit: dropped
      {"abcdefghij", 35, {"abc", "def", "ghi", "j"}, 30},    // a word longer than the line is cut
      {"aWa", 30, {"a", "W", "a"}, 50},                      // a character wider than the line stands alone
      {"ab cd ef", 0, {"ab cd ef"}, 80},                     // no wrapping
      {"ab cd.", 50, {"ab ", "cd."}, 30},                    // the full stop carries its word along
      {"ab. cd", 30, {"ab.", "cd"}, 30},
  };
  for (const Case& c : cases) {
    const TextLayout l = lay_out(fm_, c.text, latin(c.max_width));
    EXPECT_EQ(line_texts(l), c.lines) << c.text;
    EXPECT_EQ(l.width, c.width) << c.text;
  }
  // Without a width limit every character is its own atom: a full stop after a long word never
  // drags it along, and no word is cut.
  const TextLayout wide = lay_out(fm_, std::string(200, 'a'), latin(0));
  EXPECT_EQ(wide.line_count, 1u);
  EXPECT_EQ(wide.width, 2000);
}

TEST_F(LineLayout, EmptyMessagesAndLineBreaks) {
  LayoutOptions o = latin(100);
  o.line_spacing = 4;
  o.line_gap = 3;
  const TextLayout empty = lay_out(fm_, "", o);
  EXPECT_EQ(empty, (TextLayout{{}, {}, 0, 1, 0, 0, 0, 20, false}));
  const TextLayout two = lay_out(fm_, "ab\n", o);
  EXPECT_EQ(two.line_count, 2u);
  EXPECT_EQ(two.height, 20 + 7 + 20);
  EXPECT_EQ(two.end_x, 0);
  EXPECT_EQ(two.end_y, 27);
  // A line break with a wait mark stays on its line and keeps the mark in place.
  const TextLayout waited = lay_out(fm_, "ab<w>\ncd", o);
  EXPECT_EQ(line_texts(waited), (std::vector<std::string>{"ab", "cd"}));
  EXPECT_EQ(waited.waits, (std::vector<WaitMark>{{std::nullopt, 2}}));
}

TEST_F(LineLayout, WaitMarksAndIcons) {
  const TextLayout l = lay_out(fm_, "<w=100>a%3b<p><wait=7>", latin(0));
  EXPECT_EQ(l.waits, (std::vector<WaitMark>{{100u, 0}, {std::nullopt, 3}, {7u, 3}}));
  ASSERT_EQ(l.glyphs.size(), 3u);
  EXPECT_EQ(l.glyphs[1].content, PlacedContent(PlacedIcon{3}));
  EXPECT_EQ(l.glyphs[1].x, 10);
  EXPECT_EQ(l.glyphs[1].advance, 20);
  EXPECT_EQ(l.glyphs[2].x, 30);
  EXPECT_EQ(l.glyphs[2].reveal_index, 2u);
  EXPECT_EQ(l.reveal_count, 3u);
  EXPECT_EQ(l.end_x, 40);
}

TEST_F(LineLayout, StylesAndBottomAlignment) {
  LayoutOptions o = latin(0);
  o.color = {1, 2, 3, 255};
  o.bk_color = {4, 5, 6, 255};
  const TextLayout l = lay_out(fm_, "a<size=40><color=#ff0000>b</color><C#00ff00#0000ff>c</c><font=5>d</font>e", o);
  ASSERT_EQ(l.glyphs.size(), 5u);
  EXPECT_EQ(l.glyphs[0].y, 20);  // bottom-aligned with the 40 px characters
  EXPECT_EQ(l.glyphs[0].style.size, 20u);
  EXPECT_EQ(l.glyphs[1].y, 0);
  EXPECT_EQ(l.glyphs[1].style.size, 40u);
  EXPECT_EQ(l.glyphs[1].color, (ColorRgba{255, 0, 0, 255}));
  EXPECT_EQ(l.glyphs[1].bk_color, o.bk_color);
  EXPECT_EQ(l.glyphs[2].color, (ColorRgba{0, 255, 0, 255}));
  EXPECT_EQ(l.glyphs[2].bk_color, (ColorRgba{0, 0, 255, 255}));
  EXPECT_EQ(l.glyphs[3].color, o.color);
  EXPECT_EQ(l.glyphs[3].bk_color, o.bk_color);
  EXPECT_EQ(l.glyphs[3].style.font_id, 5);
  EXPECT_EQ(l.glyphs[3].style.font_number, 5);
  EXPECT_EQ(l.glyphs[4].style.font_id, 2);
  EXPECT_EQ(l.height, 40);
}

TEST_F(LineLayout, SizesFollowTheScale) {
  struct Case {
    float scale;
    const char* text;
    std::uint32_t font_size;
    std::uint32_t size;
  };
  const Case cases[] = {
      {1.0f, "<size=300>a", 20, 256},   // no 8..128 clamp at scale 1
      {1.5f, "<size=300>a", 20, 128},
      {1.5f, "a", 20, 30},
      {1.5f, "<size=12>a</size>", 20, 18},
      {1.5f, "<size=4>a", 20, 9},       // 6 x 1.5 = 9
      {0.5f, "a", 10, 8},
      {1.0f, "a", 200, 200},
      {1.0f, "a", 0, 1},
  };
  for (const Case& c : cases) {
    LayoutOptions o = latin(0);
    o.font_size = c.font_size;
    const TextLayout l = break_lines(fm_, tokenize_markup(c.text), o, c.scale);
    ASSERT_FALSE(l.glyphs.empty());
    EXPECT_EQ(l.glyphs.back().style.size, c.size) << c.text << " at " << c.scale;
  }
  // The request's sizes and line spacing scale; letter spacing, line gap and ruby gap do not.
  LayoutOptions o = latin(0);
  o.line_spacing = 3;
  o.line_gap = 2;
  o.letter_spacing = 1;
  const TextLayout l = break_lines(fm_, tokenize_markup("a\nb"), o, 1.5f);
  EXPECT_EQ(l.glyphs[1].y, 30 + 5 + 2);  // round(3 x 1.5) = 5
  EXPECT_EQ(l.end_x, 15 + 1);
  ASSERT_TRUE(fm_.set_ui_scale(1.5f));
  EXPECT_EQ(lay_out(fm_, "a", latin(0)).glyphs[0].style.size, 30u);
}

TEST_F(LineLayout, ShrinkToFit) {
  std::vector<float> scales;
  test_hooks::set_layout_scale_observer([&](float s) { scales.push_back(s); });
  LayoutOptions o = latin(0);
  o.shrink_to_fit = true;
  o.max_height = 1;
  ASSERT_TRUE(fm_.set_ui_scale(2.0f));
  lay_out(fm_, "ab", o);
  ASSERT_EQ(scales.size(), 9u);  // at most 8 retries
  EXPECT_EQ(scales[0], 2.0f);
  EXPECT_EQ(scales[1], 1.84f);
  EXPECT_EQ(scales[2], 1.6928f);
  EXPECT_EQ(scales[3], 1.557376f);
  for (std::size_t i = 1; i < scales.size(); ++i) EXPECT_EQ(scales[i], scales[i - 1] * 0.92f);

  struct Case {
    float ui_scale;
    bool translated;
    std::int32_t max_height;
    bool shrink;
    std::vector<float> scales;
  };
  const Case cases[] = {
      {1.1f, false, 1, true, {1.1f, 1.1f * 0.92f, 1.0f}},                           // floor 1.0
      {1.1f, true, 1, true, {1.1f, 1.1f * 0.92f, 1.1f * 0.92f * 0.92f, 1.1f * 0.92f * 0.92f * 0.92f, 0.85f}},
      {2.0f, false, 30, true, {2.0f, 1.84f, 1.6928f}},                              // 34 <= 36: fits
      {2.0f, false, 1, false, {2.0f}},                                              // not asked for
      {0.5f, false, 1, true, {0.5f}},                                               // only an enlarged scale
      {1.00005f, false, 1, true, {1.0f}},                                           // scale 1
  };
  for (const Case& c : cases) {
    scales.clear();
    fm_.set_ui_scale(c.ui_scale);
    o.translated = c.translated;
    o.max_height = c.max_height;
    o.shrink_to_fit = c.shrink;
    lay_out(fm_, "ab", o);
    EXPECT_EQ(scales, c.scales) << c.ui_scale << " " << c.max_height;
  }
}

TEST_F(LineLayout, Ruby) {
  LayoutOptions o = latin(0);
  o.ruby_size = 10;
  o.ruby_gap = 2;
  // Base "a" 10 px, reading "xyzv" 20 px: centred at -5, clamped to 0. Then base "c" at x 20 with
  // the 15 px reading "xyz": 20 + floor(-5 / 2) = 17. Then two base characters under three.
  const TextLayout l = lay_out(fm_, "<r=xyzv>a</r>b<r=xyz>c</r><r=xyz>de</r>", o);
  std::vector<std::pair<std::int32_t, std::uint64_t>> reading;  // x, reveal index
  std::vector<std::int32_t> base_x;
  for (const PlacedGlyph& g : l.glyphs) {
    if (g.is_ruby) {
      reading.emplace_back(g.x, g.reveal_index);
      EXPECT_EQ(g.y, 0);
      EXPECT_EQ(g.style.size, 10u);
      EXPECT_EQ(g.style.font_id, 0);
      EXPECT_EQ(g.advance, 5);
    } else {
      base_x.push_back(g.x);
      EXPECT_EQ(g.y, 12);  // below the ruby band of 10 + 2
    }
  }
  EXPECT_EQ(base_x, (std::vector<std::int32_t>{0, 10, 20, 30, 40}));
  EXPECT_EQ(reading, (std::vector<std::pair<std::int32_t, std::uint64_t>>{
                         {0, 0}, {5, 0}, {10, 0}, {15, 0}, {17, 2}, {22, 2}, {27, 2}, {32, 3}, {37, 3}, {42, 4}}));
  EXPECT_EQ(l.reveal_count, 5u);
  EXPECT_EQ(l.height, 32);
  EXPECT_EQ(l.end_y, 12);
  EXPECT_EQ(l.width, 50);
  // A reading sticking out at the end counts in the width; a small ruby size keeps a 6 px reading
  // style but a band of the request's size.
  o.ruby_size = 2;
  o.ruby_gap = 0;
  const TextLayout tail = lay_out(fm_, "<r=xyzvxyzv>a</r>", o);
  EXPECT_EQ(tail.glyphs.back().style.size, 6u);
  EXPECT_EQ(tail.glyphs.front().y, 2);
  EXPECT_EQ(tail.width, 8 * 3);
  // The ruby atom is as wide as its reading for breaking.
  o.ruby_size = 10;
  const TextLayout wrapped = lay_out(fm_, "ab<r=xyzvxyzv>c</r>", [&] {
    LayoutOptions w = o;
    w.max_width = 50;
    return w;
  }());
  EXPECT_EQ(line_texts(wrapped), (std::vector<std::string>{"ab", "c"}));
}

}  // namespace
}  // namespace quibrel::text
