/*
 * Checks how marked-up text is laid out as shaped runs: line breaks, run positions, reveal steps
 * and wait marks. Tests pass text and the options from request() to lay_out(); runs_of() then
 * flattens the placed runs and line_texts() joins them by line. Expected widths come from
 * measure() on the same FontManager, so they follow the face in use instead of fixed pixel
 * numbers. The fallback font state lives outside the fixture, so it is reset on both sides of each
 * test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "font_paths.h"
#include "quibrel-text/char_classes.h"
#include "quibrel-text/font_manager.h"
#include "quibrel-text/line_layout.h"
#include "quibrel-text/unicode_props.h"

namespace quibrel::text {
namespace {

namespace fonts = test::fonts;

// One placed run with the data of its glyph beside it. It owns its text, so it stays valid when
// runs_of() is called on a temporary layout.
struct RunView {
  std::uint64_t line;
  std::string text;
  std::int32_t x;
  std::int32_t y;
  std::int32_t advance;
  std::uint64_t reveal_index;
  std::uint64_t count;
};

// Glyphs that hold no run, such as icons, are skipped, so an index here can differ from the index
// in l.glyphs. Each call also checks that the runs have the layout's direction and are not ruby.
std::vector<RunView> runs_of(const TextLayout& l) {
  std::vector<RunView> out;
  for (const PlacedGlyph& g : l.glyphs) {
    const auto* r = std::get_if<PlacedRun>(&g.content);
    if (!r) continue;
    EXPECT_EQ(r->rtl, l.rtl);
    EXPECT_FALSE(g.is_ruby);
    out.push_back({g.line, r->text, g.x, g.y, g.advance, g.reveal_index, r->char_count});
  }
  return out;
}

// The text of each line, runs joined in placing order.
std::vector<std::string> line_texts(const TextLayout& l) {
  // A line without runs stays an empty string. at() throws on a line number beyond line_count, so
  // a bad number fails the test instead of writing out of bounds.
  std::vector<std::string> lines(l.line_count);
  for (const RunView& r : runs_of(l)) lines.at(r.line) += r.text;
  return lines;
}

class ShapedLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    test_hooks::reset_fallback_state();
    fm_.add_translation_font_dir(fonts::kNotoDir);
    fm_.add_translation_font_dir(fonts::kNotoCjkDir);
  }
  void TearDown() override { test_hooks::reset_fallback_state(); }
  // A max_width of 0 means no limit. With translated false the text itself has to lead to the
  // shaped path, as right-to-left letters, Thai or U+200B do in the tests below.
  LayoutOptions request(std::int32_t max_width, bool translated = true) const {
    LayoutOptions o;
    o.font_id = 2;
    o.font_size = 20;
    o.max_width = max_width;
    o.translated = translated;
    return o;
  }
  TextLayout lay_out(const std::string& text, const LayoutOptions& o) {
    return layout_markup(fm_, tokenize_markup(text), o);
  }
  // The font id and default size must stay equal to those in request(), or the expected widths no
  // longer belong to the laid out text. Right-to-left runs are measured with rtl set because
  // letters are shaped by direction.
  std::int32_t measure(const std::string& text, bool rtl = false, std::uint32_t size = 20) {
    GlyphStyle s;
    s.font_id = 2;
    s.size = size;
    return fm_.measure_run(text, s, rtl);
  }
  FontManager fm_;
};

TEST_F(ShapedLayout, ArabicIsRightAligned) {
  QBR_REQUIRE_FONTS(fonts::kNaskh);
  const std::string first = "\u0645\u0631\u062d\u0628\u0627";  // the first word, in red
  const std::string rest =
      " \u0628\u0643 \u0641\u064a \u0627\u0644\u0644\u0639\u0628\u0629 \u0627\u0644\u062c\u062f\u064a\u062f\u0629 "
      "\u0647\u0630\u0627 \u0646\u0635 \u0637\u0648\u064a\u0644 \u0644\u0644\u0627\u062e\u062a\u0628\u0627\u0631 "
      "\u0648\u0647\u0648 \u064a\u0645\u062a\u062f \u0639\u0644\u0649 \u0623\u0643\u062b\u0631 \u0645\u0646 "
      "\u0633\u0637\u0631 \u0648\u0627\u062d\u062f";
  const std::string text = "<color=#ff0000>" + first + "</color>" + rest;
  const TextLayout l = lay_out(text, request(400, false));
  ASSERT_TRUE(l.rtl);
  ASSERT_GE(l.line_count, 2u);
  std::map<std::uint64_t, std::vector<RunView>> lines;
  for (const RunView& r : runs_of(l)) lines[r.line].push_back(r);
  ASSERT_EQ(lines.size(), l.line_count);
  // The map is ordered by line, so after the loop this holds the left edge of the last line.
  std::int32_t last_x0 = 0;
  for (const auto& [line, runs] : lines) {
    std::int32_t width = 0;
    for (const RunView& r : runs) {
      EXPECT_EQ(r.advance, measure(r.text, true));
      width += r.advance;
    }
    EXPECT_LE(width, 400);
    EXPECT_EQ(runs.front().x, 400 - width) << line;
    for (std::size_t i = 1; i < runs.size(); ++i) EXPECT_EQ(runs[i].x, runs[i - 1].x + runs[i - 1].advance);
    EXPECT_EQ(runs.front().y, static_cast<std::int32_t>(line) * 24);
    last_x0 = runs.front().x;
  }
  // The red first word is the first run in text order and stands rightmost: the runs of a line
  // are placed in reverse.
  const std::vector<RunView>& top = lines[0];
  // The colour change splits the top line into exactly two runs, the red word and what follows it.
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top.back().text, first);
  EXPECT_EQ(top.back().reveal_index, 0u);
  EXPECT_EQ(top.back().x + top.back().advance, 400);
  // The first word has 5 letters with steps 0 to 4, so the run after it starts at step 5 although
  // it stands further left.
  EXPECT_EQ(top.front().reveal_index, 5u);
  // The end position lies 30 px to the left of the last line's left edge. The keep_left layout
  // below has that edge at 0 and so ends at -30.
  EXPECT_EQ(l.end_x, last_x0 - 20 - 10);
  EXPECT_EQ(l.end_y, static_cast<std::int32_t>(l.line_count - 1) * 24);
  // Each break removes one space together with its reveal step: three lines give two steps fewer
  // than there are code points.
  EXPECT_EQ(l.reveal_count, decode_utf8(first + rest).size() - (l.line_count - 1));  // the spaces at the breaks go

  LayoutOptions left = request(400, false);
  left.keep_left = true;
  const TextLayout kept = lay_out(text, left);
  std::map<std::uint64_t, std::int32_t> line_start;
  // try_emplace keeps the first entry, and the first run of a line is its leftmost, so this
  // records where each line starts.
  for (const RunView& r : runs_of(kept)) line_start.try_emplace(r.line, r.x);
  ASSERT_EQ(line_start.size(), kept.line_count);
  for (const auto& [line, x] : line_start) EXPECT_EQ(x, 0) << line;
  EXPECT_EQ(kept.end_x, -30);
}

TEST_F(ShapedLayout, TranslatedLatinLines) {
  LayoutOptions o = request(0);
  o.font_id = 4;  // the bitmap default font is replaced by an outline face
  o.line_spacing = 0;
  const TextLayout l = lay_out("Hello<font=4> world\nsecond line</font>", o);
  const std::vector<RunView> runs = runs_of(l);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(l.glyphs[0].style.font_id, 2);
  EXPECT_EQ(l.glyphs[1].style.font_id, 2);
  EXPECT_EQ(runs[0].text, "Hello world");  // the same style again: one run
  EXPECT_EQ(runs[0].advance, measure("Hello world"));
  EXPECT_EQ(runs[1].y, 24);  // at least 4 px between lines
  // The second line starts at 24 and is 20 px high: 24 + 20 = 44.
  EXPECT_EQ(l.height, 44);
  // end_x follows the last line, whereas width is that of the widest line.
  EXPECT_EQ(l.end_x, measure("second line"));
  EXPECT_EQ(l.end_y, 24);
  EXPECT_EQ(l.width, std::max(measure("Hello world"), measure("second line")));
  EXPECT_FALSE(l.rtl);
  o.line_spacing = 9;
  o.line_gap = 2;
  // Above the 4 px minimum the spacing counts in full and the gap is added to it: 20 + 9 + 2 = 31.
  EXPECT_EQ(runs_of(lay_out("a\nb", o))[1].y, 20 + 9 + 2);

  // An empty translation is one empty line.
  const TextLayout empty = lay_out("", request(100));
  EXPECT_EQ(empty.line_count, 1u);
  EXPECT_EQ(empty.height, 20);
  EXPECT_TRUE(empty.glyphs.empty());
}

TEST_F(ShapedLayout, RubyShowsItsBaseOnly) {
  const TextLayout l = lay_out("<r=yomi>kanji</r> text", request(0));
  EXPECT_EQ(line_texts(l), (std::vector<std::string>{"kanji text"}));
  // The reading takes no reveal steps: 5 letters, a space and 4 letters make 10.
  EXPECT_EQ(l.reveal_count, 10u);
}

TEST_F(ShapedLayout, ZeroWidthSpaceIsABreak) {
  // Nine letters fit but twelve do not, so a cut by width alone would come after the "i". The
  // expected break after the "f" can only come from U+200B.
  LayoutOptions o = request(measure("abcdefghi"), false);  // U+200B alone chooses this path
  const TextLayout l = lay_out("abcdef\u200bghijkl", o);
  EXPECT_EQ(line_texts(l), (std::vector<std::string>{"abcdef", "ghijkl"}));
  const std::vector<RunView> runs = runs_of(l);
  ASSERT_EQ(runs.size(), 2u);
  // U+200B takes no reveal step: the first word has steps 0 to 5, the second starts at 6, and the
  // total is 12 for 13 code points.
  EXPECT_EQ(runs[1].reveal_index, 6u);
  EXPECT_EQ(l.reveal_count, 12u);
  // Without a width limit the two words stay one run.
  EXPECT_EQ(runs_of(lay_out("abcdef\u200bghijkl", request(0, false))).size(), 1u);
}

TEST_F(ShapedLayout, SpacelessScriptIsCutBetweenClusters) {
  QBR_REQUIRE_FONTS(fonts::kThai);
  const std::string phrase =
      "\u0e2a\u0e27\u0e31\u0e2a\u0e14\u0e35\u0e04\u0e23\u0e31\u0e1a\u0e22\u0e34\u0e19\u0e14\u0e35\u0e15\u0e49"
      "\u0e2d\u0e19\u0e23\u0e31\u0e1a\u0e2a\u0e39\u0e48\u0e40\u0e01\u0e21";
  const TextLayout l = lay_out(phrase, request(60, false));
  ASSERT_GE(l.line_count, 3u);
  std::string joined;
  for (const RunView& r : runs_of(l)) {
    ASSERT_FALSE(r.text.empty());
    std::size_t pos = 0;
    // A run that began with a mark would have been cut off from the base letter the mark belongs
    // to.
    EXPECT_FALSE(is_combining_mark(decode_utf8_at(r.text, pos))) << r.text;  // never before a mark
    EXPECT_LE(r.advance, 60) << r.text;
    joined += r.text;
  }
  // With no spaces at the breaks nothing is dropped, so the runs join back to the whole phrase and
  // each code point, marks included, keeps its reveal step.
  EXPECT_EQ(joined, phrase);
  EXPECT_EQ(l.reveal_count, decode_utf8(phrase).size());
}

TEST_F(ShapedLayout, ColourTagSplitsAWord) {
  const TextLayout one = lay_out("ab<color=#ff0000>cd</color>", request(0));
  const std::vector<RunView> runs = runs_of(one);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].text, "ab");
  EXPECT_EQ(runs[1].text, "cd");
  EXPECT_EQ(runs[1].x, measure("ab"));
  EXPECT_EQ(one.glyphs[1].color, (ColorRgba{255, 0, 0, 255}));
  // The halves are measured as one text for breaking, and the line may break between them.
  const TextLayout fits = lay_out("ab<color=#ff0000>cd</color>", request(measure("abcd")));
  EXPECT_EQ(fits.line_count, 1u);
  // Three letters would fit, yet the line ends after "ab": the break goes to the colour boundary,
  // not into the middle of "cd".
  const TextLayout broken = lay_out("ab<color=#ff0000>cd</color>", request(measure("abc")));
  EXPECT_EQ(line_texts(broken), (std::vector<std::string>{"ab", "cd"}));
}

TEST_F(ShapedLayout, BreakingRules) {
  struct Case {
    const char* text;
    const char* fit;  // max_width = the measure of this text
    std::vector<std::string> lines;
    std::uint64_t reveal_count;
  };
  // Each limit is the measure of a slightly shorter text, so the line overflows by its last
  // character. In the first case 7 code points lose the space at the break, which leaves 6 steps.
  // In the third the break moves back to before "ccc.", the space stays on the first line and all
  // 12 steps remain.
  const Case cases[] = {
      {"aaa bbb", "aaa bb", {"aaa", "bbb"}, 6},            // the trailing space goes
      {"aaa<w> bbb", "aaa bb", {"aaa ", "bbb"}, 7},        // unless it carries a wait mark
      {"aaa bbb ccc.", "aaa bbb ccc", {"aaa bbb ", "ccc."}, 12},  // the full stop takes its word along
      {"aaa\u3000bbb", "aaa\u3000bb", {"aaa", "bbb"}, 6},
      {"\u3042\u3044\u3046\u3048\u3002\u3002", "\u3042\u3044\u3046\u3048\u3002", {"\u3042\u3044\u3046\u3048\u3002", "\u3002"}, 6},  // never hangs
      {"\u3042\u3044\u300c\u3046", "\u3042\u3044\u300c", {"\u3042\u3044", "\u300c\u3046"}, 4},  // the bracket moves along
  };
  for (const Case& c : cases) {
    const TextLayout l = lay_out(c.text, request(measure(c.fit)));
    EXPECT_EQ(line_texts(l), c.lines) << c.text;
    EXPECT_EQ(l.reveal_count, c.reveal_count) << c.text;
  }
  // Without kinsoku the full stop starts the next line alone.
  LayoutOptions o = request(measure("aaa bbb ccc"));
  // The break now falls exactly where the width runs out, even though a full stop then opens the
  // line.
  o.kinsoku = false;
  EXPECT_EQ(line_texts(lay_out("aaa bbb ccc.", o)), (std::vector<std::string>{"aaa bbb ccc", "."}));
}

TEST_F(ShapedLayout, IconsAndWaits) {
  LayoutOptions o = request(0);
  const TextLayout l = lay_out("<w=50>ab%2<w>cd<p>", o);
  // The icon cuts the text into two runs, which gives run, icon, run.
  ASSERT_EQ(l.glyphs.size(), 3u);
  EXPECT_EQ(l.glyphs[1].content, PlacedContent(PlacedIcon{2}));
  EXPECT_EQ(l.glyphs[1].x, measure("ab"));
  // The icon is as wide as the font size, so "cd" starts 20 px after the end of "ab".
  EXPECT_EQ(l.glyphs[1].advance, 20);
  EXPECT_EQ(l.glyphs[2].x, measure("ab") + 20);
  EXPECT_EQ(l.glyphs[2].reveal_index, 3u);
  // A wait mark holds the number of reveal steps before it. "a", "b" and the icon are steps 0 to
  // 2, so the second mark stands at 3, and the one after "cd" at 5. Only the first tag gives a
  // value; the others have none.
  EXPECT_EQ(l.waits, (std::vector<WaitMark>{{50u, 0}, {std::nullopt, 3}, {std::nullopt, 5}}));
  EXPECT_EQ(l.reveal_count, 5u);
  EXPECT_EQ(l.end_x, measure("ab") + 20 + measure("cd"));
}

}  // namespace
}  // namespace quibrel::text
