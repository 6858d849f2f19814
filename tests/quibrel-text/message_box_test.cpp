#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "quibrel-text/font_manager.h"
#include "quibrel-text/message_box.h"
#include "support/quibrel-text/mini_ttf.h"

namespace quibrel::text {
namespace {

// Every character of the face, the marker included, is a box 1 em wide and 0.7 em tall that
// advances 1 em, so a glyph at size s is exactly s pixels wide.
std::vector<std::uint8_t> box_face() {
  return test::write_mini_ttf(
      test::rect_face("Box Sans", U"ABCDEFGHIJKLMNOPQRSTUVWXYZ\u25BC", 1000, 700, 1000));
}


struct Bounds {
  std::int32_t x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;
  bool empty() const { return x1 < x0; }
  std::int32_t width() const { return x1 - x0 + 1; }
};

// The pixels in which two frames differ.
Bounds difference(const Framebuffer& a, const Framebuffer& b) {
  Bounds r;
  for (std::uint32_t y = 0; y < a.height; ++y)
    for (std::uint32_t x = 0; x < a.width; ++x) {
      const std::size_t i = (std::size_t{y} * a.width + x) * 4;
      if (a.pixels[i] == b.pixels[i] && a.pixels[i + 1] == b.pixels[i + 1] && a.pixels[i + 2] == b.pixels[i + 2]) continue;
      r.x0 = std::min<std::int32_t>(r.x0, static_cast<std::int32_t>(x));
      r.x1 = std::max<std::int32_t>(r.x1, static_cast<std::int32_t>(x));
      r.y0 = std::min<std::int32_t>(r.y0, static_cast<std::int32_t>(y));
      r.y1 = std::max<std::int32_t>(r.y1, static_cast<std::int32_t>(y));
    }
  return r;
}

// The marker alone: the box drawn with and without it.
Bounds marker_bounds(MessageBox& box, FontManager& fonts) {
  Framebuffer with(1280, 720), without(1280, 720);
  box.marker_enabled = true;
  box.render(with, fonts);
  box.marker_enabled = false;
  box.render(without, fonts);
  box.marker_enabled = true;
  return difference(with, without);
}

bool any_lit(const Framebuffer& f, std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) {
  for (std::int32_t y = y0; y < y1; ++y)
    for (std::int32_t x = x0; x < x1; ++x)
      if (f.pixels[(std::size_t(y) * f.width + std::size_t(x)) * 4] != 0) return true;
  return false;
}

// Named after the type it tests; the type is text::MessageBox inside the tests.
class MessageBox : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fonts.add_font_bytes("Box Sans", box_face(), 0, true, 0)); }
  FontManager fonts;
  text::MessageBox box;
};

TEST_F(MessageBox, DefaultBox) {
  const text::MessageBox b;
  EXPECT_EQ(b.dialogue_rect, (PixelRect{280, 582, 728, 128}));
  EXPECT_EQ(b.speaker_pos, (PixelPoint{320, 536}));
  EXPECT_EQ(b.speaker_width, 400);
  EXPECT_EQ(b.font_size, 26u);
  EXPECT_EQ(b.ruby_size, 10u);
  EXPECT_EQ(pack_color(b.dialogue_color), 0xFFFFFFFFu);
  EXPECT_EQ(pack_color(b.dialogue_bk_color), 0xFF000000u);
  EXPECT_EQ(pack_color(b.speaker_color), 0xFFFFFFFFu);
  EXPECT_EQ(pack_color(b.speaker_bk_color), 0xFF000000u);
  EXPECT_EQ(pack_color(b.choice_bk_color), 0xFF000000u);
  EXPECT_EQ(b.line_spacing, 4);
  EXPECT_EQ(b.letter_spacing, 0);
  EXPECT_EQ(b.line_gap, 0);
  EXPECT_EQ(b.reveal_speed, 50u);
  EXPECT_EQ(b.marker_frame_ms, 100u);
  EXPECT_EQ(b.marker_pos, (PixelPoint{0, 0}));
  EXPECT_TRUE(b.marker_follows_text);
  EXPECT_TRUE(b.marker_enabled);
  EXPECT_EQ(b.effect, TextEffect::Outline);
  EXPECT_EQ(b.encoding, TextEncoding::ShiftJis);
  EXPECT_TRUE(b.visible);
  EXPECT_EQ(b.screen_width, 0);
  EXPECT_FALSE(b.translated);
  const RevealState& r = b.reveal;
  EXPECT_EQ(r.paused_at, std::nullopt);
  EXPECT_EQ(r.total, 0u);
  EXPECT_EQ(r.next_wait, 0u);
  EXPECT_EQ(r.chars_per_second, 45.0f);
  EXPECT_EQ(r.fade_chars, 1.5f);
  EXPECT_EQ(r.marker_step_ms, 100.0f);
  EXPECT_FALSE(r.waiting_for_click);
}

TEST_F(MessageBox, RestartRule) {
  struct Case {
    std::uint32_t speed;
    const char* text;
    float chars_per_second;
    float revealed;
  };
  const Case cases[] = {
      {0, "ABCD", 12.0f, 0.0f},
      {50, "ABCD", 76.0f, 0.0f},
      {99, "ABCD", 99.0f * 1.28f + 12.0f, 0.0f},
      {100, "ABCD", 10000.0f, 5.5f},
      {250, "ABCD", 10000.0f, 5.5f},
      {50, "", 76.0f, 1.5f},
      {100, "", 10000.0f, 1.5f},
  };
  for (const Case& c : cases) {
    box.reveal_speed = c.speed;
    box.marker_frame_ms = 5;
    box.reveal.clock_ms = 900;
    box.reveal.waiting_for_click = true;
    box.start_message(fonts, "", c.text);
    const RevealState& r = box.reveal;
    EXPECT_FLOAT_EQ(r.chars_per_second, c.chars_per_second) << c.speed << " " << c.text;
    EXPECT_EQ(r.revealed, c.revealed) << c.speed << " " << c.text;
    EXPECT_EQ(r.total, std::string_view(c.text).size());
    EXPECT_EQ(r.marker_step_ms, 16.0f);
    EXPECT_EQ(r.clock_ms, 0.0f);
    EXPECT_FALSE(r.waiting_for_click);
    EXPECT_EQ(r.is_complete(), c.speed >= 100 || *c.text == 0);
  }
  // An empty dialogue is complete at once but shows no marker.
  box.reveal_speed = 50;
  box.start_message(fonts, "A", "");
  EXPECT_TRUE(box.reveal.is_complete());
  EXPECT_FALSE(box.marker_shown());
  // reset empties both texts under the same rule.
  box.start_message(fonts, "AB", "CD");
  box.reset(fonts);
  EXPECT_EQ(box.speaker, "");
  EXPECT_EQ(box.dialogue, "");
  EXPECT_TRUE(box.speaker_layout.glyphs.empty());
  EXPECT_EQ(box.reveal.revealed, 1.5f);
}

TEST_F(MessageBox, LayoutRequests) {
  box.font_id = 3;
  box.font_number = 7;
  box.font_size = 30;
  box.ruby_size = 12;
  box.line_spacing = 6;
  box.letter_spacing = 1;
  box.line_gap = 2;
  box.speaker_color = {1, 2, 3, 255};
  box.dialogue_bk_color = {4, 5, 6, 255};
  box.encoding = TextEncoding::Gbk;
  const LayoutOptions s = box.speaker_options();
  const LayoutOptions d = box.dialogue_options();
  for (const LayoutOptions* o : {&s, &d}) {
    EXPECT_EQ(o->font_id, 3);
    EXPECT_EQ(o->font_number, 7);
    EXPECT_EQ(o->font_size, 30u);
    EXPECT_EQ(o->ruby_size, 12u);
    EXPECT_EQ(o->line_spacing, 6);
    EXPECT_EQ(o->letter_spacing, 1);
    EXPECT_EQ(o->line_gap, 2);
    EXPECT_EQ(o->ruby_gap, 1);
    EXPECT_FALSE(o->bold);
    EXPECT_FALSE(o->italic);
    EXPECT_TRUE(o->kinsoku);
    EXPECT_EQ(o->encoding, TextEncoding::Gbk);
  }
  EXPECT_FALSE(s.shrink_to_fit);
  EXPECT_EQ(s.max_width, 400);
  EXPECT_EQ(s.color, (ColorRgba{1, 2, 3, 255}));
  EXPECT_TRUE(s.keep_left);
  EXPECT_TRUE(d.shrink_to_fit);
  EXPECT_EQ(d.max_height, 128);
  EXPECT_EQ(d.max_width, 728);
  EXPECT_EQ(d.bk_color, (ColorRgba{4, 5, 6, 255}));
  EXPECT_FALSE(d.keep_left);

  // Translated lines are narrowed to end 16 px before the screen's right edge, at least 64 px.
  struct Case {
    bool translated;
    std::int32_t screen_width;
    std::int32_t x;
    std::int32_t dialogue_width;
    std::int32_t speaker_width;
  };
  const Case cases[] = {
      {false, 800, 280, 728, 400},
      {true, 0, 280, 728, 400},
      {true, 1280, 280, 728, 400},
      {true, 800, 280, 504, 400},  // speaker at x 320: 800 - 320 - 16 = 464 > 400
      {true, 600, 280, 304, 264},
      {true, 300, 280, 64, 64},
      {true, 600, -50, 584, 264},  // a negative x counts as 0
      {true, INT32_MIN, 280, 64, 64},
  };
  for (const Case& c : cases) {
    box.translated = c.translated;
    box.screen_width = c.screen_width;
    box.dialogue_rect.x = c.x;
    EXPECT_EQ(box.dialogue_options().max_width, c.dialogue_width) << c.screen_width << " " << c.x;
    EXPECT_EQ(box.speaker_options().max_width, c.speaker_width) << c.screen_width << " " << c.x;
    EXPECT_EQ(box.dialogue_options().translated, c.translated);
  }

  // relayout keeps the dialogue's tokens and replaces both layouts, leaving the reveal alone.
  box = text::MessageBox{};
  box.start_message(fonts, "AB", "CD<w>E");
  box.reveal.revealed = 2;
  box.dialogue = "ABCDEFG";
  box.relayout(fonts);
  EXPECT_EQ(box.dialogue_markup, tokenize_markup("ABCDEFG"));
  EXPECT_EQ(box.dialogue_layout.reveal_count, 7u);
  EXPECT_EQ(box.reveal.total, 3u);
  EXPECT_EQ(box.reveal.revealed, 2.0f);
  EXPECT_EQ(box.speaker_layout.glyphs.size(), 2u);
}

TEST(Reveal, Timelines) {
  // One step of a timeline: a tick of dt seconds, a click (complete) or a replacement of the text,
  // then the state it leaves.
  enum class Op { Tick, Ticks, Complete, Replace };
  struct Step {
    Op op;
    double dt;  // Tick, Ticks (ten of them)
    const char* text;  // Replace
    float revealed;
    std::optional<std::size_t> paused_at;
    bool waiting;
    bool complete;
  };
  struct Case {
    const char* name;
    std::uint32_t speed;
    const char* text;
    std::vector<Step> steps;
  };
  const std::string a38(38, 'A');
  const Case cases[] = {
      // 76 characters a second: 38 characters (39.5 with the fade) are complete after 0.52 s.
      {"speed 50", 50, a38.c_str(),
       {{Op::Ticks, 0.01, nullptr, 7.6f, std::nullopt, false, false},
        {Op::Ticks, 0.01, nullptr, 15.2f, std::nullopt, false, false},
        {Op::Ticks, 0.01, nullptr, 22.8f, std::nullopt, false, false},
        {Op::Ticks, 0.01, nullptr, 30.4f, std::nullopt, false, false},
        {Op::Ticks, 0.01, nullptr, 38.0f, std::nullopt, false, false},
        {Op::Tick, 0.01, nullptr, 38.76f, std::nullopt, false, false},
        {Op::Tick, 0.01, nullptr, 39.5f, std::nullopt, false, true},
        {Op::Tick, 0.01, nullptr, 39.5f, std::nullopt, false, true}}},
      {"speed 100", 100, a38.c_str(),
       {{Op::Tick, 0.0, nullptr, 39.5f, std::nullopt, false, true},
        {Op::Tick, 0.016, nullptr, 39.5f, std::nullopt, false, true}}},
      {"long and negative ticks", 50, a38.c_str(),
       {{Op::Tick, 0.4, nullptr, 19.0f, std::nullopt, false, false},
        {Op::Tick, -1.0, nullptr, 19.0f, std::nullopt, false, false},
        {Op::Tick, std::nan(""), nullptr, 19.0f, std::nullopt, false, false},
        {Op::Tick, 1e300, nullptr, 38.0f, std::nullopt, false, false}}},
      // 3.8 characters a tick of 50 ms; the mark at 10 is reached in the third tick and holds for
      // 500 ms, then the reveal goes on in the same frame.
      {"timed wait", 50, "AAAAAAAAAA<w=500>AAAAAAAAAA",
       {{Op::Tick, 0.05, nullptr, 3.8f, std::nullopt, false, false},
        {Op::Tick, 0.05, nullptr, 7.6f, std::nullopt, false, false},
        {Op::Tick, 0.05, nullptr, 10.0f, 10, false, false},
        {Op::Tick, 0.25, nullptr, 10.0f, 10, false, false},
        {Op::Tick, 0.2, nullptr, 10.0f, 10, false, false},
        {Op::Tick, 0.04, nullptr, 10.0f, 10, false, false},
        {Op::Tick, 0.05, nullptr, 13.8f, std::nullopt, false, false}}},
      {"click wait", 50, "AAAAAAAAAA<w>AAAAAAAAAA",
       {{Op::Tick, 0.25, nullptr, 10.0f, 10, true, false},
        {Op::Ticks, 0.25, nullptr, 10.0f, 10, true, false},
        {Op::Complete, 0, nullptr, 21.5f, std::nullopt, false, true},
        {Op::Tick, 0.25, nullptr, 21.5f, std::nullopt, false, true}}},
      // Only one mark per tick, even when the tick passes both.
      {"two marks in one tick", 50, "AA<w=10>AA<w>AAAA",
       {{Op::Tick, 0.25, nullptr, 2.0f, 2, false, false},
        {Op::Tick, 0.05, nullptr, 4.0f, 4, true, false}}},
      {"complete skips the later marks", 50, "AA<w>AA<w=100>AA<w>",
       {{Op::Tick, 0.01, nullptr, 0.76f, std::nullopt, false, false},
        {Op::Complete, 0, nullptr, 7.5f, std::nullopt, false, true},
        {Op::Ticks, 0.25, nullptr, 7.5f, std::nullopt, false, true}}},
      // A replacement at 60 % goes on at 60 % of the new text; at 95 % it completes.
      {"replace at 60 %", 50, "AAAAAAAAAAAAAAAAAAAA",
       {{Op::Tick, 12.0 / 76.0, nullptr, 12.0f, std::nullopt, false, false},
        {Op::Replace, 0, "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB", 24.0f, std::nullopt, false, false}}},
      {"replace at 95 %", 50, "AAAAAAAAAAAAAAAAAAAA",
       {{Op::Tick, 19.0 / 76.0, nullptr, 19.0f, std::nullopt, false, false},
        {Op::Replace, 0, "BBBBB", 6.5f, std::nullopt, false, true}}},
      {"replace a complete line", 50, "AAAA",
       {{Op::Complete, 0, nullptr, 5.5f, std::nullopt, false, true},
        {Op::Replace, 0, "BBBBBBBB", 9.5f, std::nullopt, false, true}}},
      {"replace before the start", 50, "AAAA",
       {{Op::Replace, 0, "BBBBBBBB", 0.0f, std::nullopt, false, false}}},
  };
  FontManager fonts;
  ASSERT_TRUE(fonts.add_font_bytes("Box Sans", box_face(), 0, true, 0));
  for (const Case& c : cases) {
    text::MessageBox box;
    box.reveal_speed = c.speed;
    box.start_message(fonts, "", c.text);
    int n = 0;
    for (const Step& s : c.steps) {
      ++n;
      switch (s.op) {
        case Op::Tick: box.reveal.tick(box.dialogue_layout, s.dt); break;
        case Op::Ticks:
          for (int i = 0; i < 10; ++i) box.reveal.tick(box.dialogue_layout, s.dt);
          break;
        case Op::Complete: box.reveal.complete(); break;
        case Op::Replace: {
          const float clock = box.reveal.clock_ms;
          box.replace_text("", s.text, false, fonts);
          EXPECT_EQ(box.reveal.clock_ms, clock) << c.name;
          break;
        }
      }
      const RevealState& r = box.reveal;
      EXPECT_NEAR(r.revealed, s.revealed, 1e-3) << c.name << " step " << n;
      EXPECT_EQ(r.paused_at, s.paused_at) << c.name << " step " << n;
      EXPECT_EQ(r.waiting_for_click, s.waiting) << c.name << " step " << n;
      EXPECT_EQ(r.is_complete(), s.complete) << c.name << " step " << n;
    }
  }
}

TEST(Reveal, FadeWhilePaused) {
  TextLayout layout;
  layout.reveal_count = 20;
  layout.waits.push_back(WaitMark{500, 10});
  RevealState r;
  r.total = 20;
  r.chars_per_second = 76;
  r.revealed = 9.9f;
  r.tick(layout, 0.0025);  // 0.19 characters: passes 10 by 0.09
  EXPECT_EQ(r.paused_at, 10u);
  EXPECT_NEAR(r.fade_carry, 0.09f, 1e-4);
  EXPECT_EQ(r.wait_remaining_ms, 500.0f);
  // The frontier keeps fading in while the wait counts down, up to fade_chars.
  r.tick(layout, 0.01);
  EXPECT_NEAR(r.fade_carry, 0.85f, 1e-4);
  EXPECT_EQ(r.revealed, 10.0f);
  r.tick(layout, 0.05);
  EXPECT_EQ(r.fade_carry, 1.5f);
  EXPECT_NEAR(r.clock_ms, 62.5f, 1e-3);
  // Completing clears the pause.
  r.complete();
  EXPECT_EQ(r.revealed, 21.5f);
  EXPECT_EQ(r.fade_carry, 0.0f);
  EXPECT_EQ(r.wait_remaining_ms, 0.0f);
  EXPECT_TRUE(r.is_complete());
}

TEST_F(MessageBox, DrawsUpToThePause) {
  box.reveal_speed = 50;
  box.effect = TextEffect::None;
  box.dialogue_rect = {10, 40, 600, 100};
  box.speaker_pos = {10, 5};
  box.font_size = 20;
  box.start_message(fonts, "B", "AA<w>AA");
  for (int i = 0; i < 4; ++i) box.reveal.tick(box.dialogue_layout, 0.25);
  ASSERT_TRUE(box.reveal.waiting_for_click);
  Framebuffer f(640, 160);
  box.render(f, fonts);
  EXPECT_TRUE(any_lit(f, 10, 5, 30, 25));   // the speaker
  EXPECT_TRUE(any_lit(f, 10, 40, 50, 60));  // the first two characters
  EXPECT_FALSE(any_lit(f, 50, 40, 90, 60));  // nothing from the mark on
  EXPECT_EQ(f.pixels[3], 255);              // the frame stays opaque
  // An invisible box draws nothing.
  Framebuffer g(640, 160), black(640, 160);
  box.visible = false;
  box.render(g, fonts);
  EXPECT_TRUE(difference(g, black).empty());
}

TEST_F(MessageBox, DialogueClip) {
  struct Case {
    bool translated;
    bool rtl;
    float scale;
    PixelRect rect;
    PixelRect clip;
    std::uint32_t font_size = 26;
  };
  // Below the rectangle a quarter of the font size is left for descenders (7 px at 26).
  const Case cases[] = {
      {false, false, 1.0f, {280, 582, 728, 128}, {280, 582, 728, 135}},
      {false, false, 1.01f, {280, 582, 728, 128}, {280, 582, 728, 135}},
      {false, false, 1.0f, {10, 20, 300, 40}, {10, 20, 300, 50}, 40},
      {false, false, 1.0f, {10, 20, 300, 40}, {10, 20, 300, 42}, 8},
      {true, false, 1.0f, {10, 20, 300, 40}, {6, 12, 308, 64}, 64},
      {false, false, 1.0f, {0, 0, 100, INT32_MAX}, {0, 0, 100, INT32_MAX}},
      {true, false, 1.0f, {280, 582, 728, 128}, {276, 574, 736, 144}},
      {false, true, 1.0f, {280, 582, 728, 128}, {276, 574, 736, 144}},
      {false, false, 1.02f, {280, 582, 728, 128}, {276, 574, 736, 144}},
      {true, false, 1.0f, {2, 3, 100, 50}, {0, 0, 108, 61}},
      {true, false, 1.0f, {0, 0, INT32_MAX, INT32_MAX}, {0, 0, INT32_MAX, INT32_MAX}},
  };
  for (const Case& c : cases) {
    box.translated = c.translated;
    box.dialogue_layout.rtl = c.rtl;
    box.dialogue_rect = c.rect;
    box.font_size = c.font_size;
    EXPECT_EQ(box.dialogue_clip(c.scale), c.clip) << c.translated << c.rtl << c.scale << " " << c.font_size;
  }
}

// A line as tall as the box keeps the descender that hangs below its cell: here a glyph reaching
// 400 units (8 px at 20) below the baseline at 800 units (16 px), 4 px past the box.
TEST(MessageBoxDescenders, TheLastLineKeepsItsDescenders) {
  test::MiniFace face = test::rect_face("Tail Sans", U"g", 600, 900, 1000);
  face.glyphs[1].y0 = -400;
  FontManager fonts;
  ASSERT_TRUE(fonts.add_font_bytes("Tail Sans", test::write_mini_ttf(face), 0, true, 0));
  text::MessageBox box;
  box.effect = TextEffect::None;
  box.marker_enabled = false;
  box.dialogue_rect = {10, 40, 200, 20};
  box.font_size = 20;
  box.start_message(fonts, "", "g");
  box.reveal.complete();
  Framebuffer f(240, 80);
  box.render(f, fonts);
  EXPECT_TRUE(any_lit(f, 10, 40, 40, 60));
  EXPECT_TRUE(any_lit(f, 10, 60, 40, 64));   // below the box
  EXPECT_FALSE(any_lit(f, 0, 64, 240, 80));  // the glyph ends there
}

TEST_F(MessageBox, MarkerBobs) {
  box.reveal_speed = 100;
  box.effect = TextEffect::None;
  box.start_message(fonts, "", "ABC");
  ASSERT_TRUE(box.marker_shown());
  box.reveal.tick(box.dialogue_layout, 0.05);
  const Bounds base = marker_bounds(box, fonts);
  ASSERT_FALSE(base.empty());
  // Behind the last character (3 x 26 px) plus 2, at the line's top.
  EXPECT_EQ(base.x0, 280 + 78 + 2);
  EXPECT_EQ(base.width(), 19);  // 3 x 26 / 4
  const int expected[] = {2, 3, 2, 0, 2};
  for (int step : expected) {
    box.reveal.tick(box.dialogue_layout, 0.1);
    const Bounds b = marker_bounds(box, fonts);
    EXPECT_EQ(b.y0 - base.y0, step) << box.reveal.clock_ms;
    EXPECT_EQ(b.x0, base.x0);
  }
  // Phases of odd clocks: negative and NaN give 0, beyond u64 gives 3.
  struct Phase {
    float clock;
    float step;
    std::int32_t bob;
  };
  // 1e30 / 16 and 1e30 / 1e-10 lie beyond u64 (phase 3).
  const Phase phases[] = {{-150, 100, 0}, {std::nanf(""), 100, 0}, {1e30f, 16, 2}, {1e30f, 1e-10f, 2},
                          {399.9f, 100, 2}, {700, 100, 2}, {INFINITY, 100, 2}};
  for (const Phase& p : phases) {
    box.reveal.clock_ms = p.clock;
    box.reveal.marker_step_ms = p.step;
    EXPECT_EQ(box.marker_bob(), p.bob) << p.clock << " / " << p.step;
  }
}

TEST_F(MessageBox, MarkerOnlyOnceTheLineWaits) {
  box.start_message(fonts, "", "AB<w>CD");
  EXPECT_FALSE(box.marker_shown());
  box.reveal.tick(box.dialogue_layout, 0.25);
  EXPECT_TRUE(box.reveal.waiting_for_click);
  EXPECT_TRUE(box.marker_shown());
  box.reveal.waiting_for_click = false;
  box.reveal.paused_at.reset();
  EXPECT_FALSE(box.marker_shown());
  box.reveal.complete();
  EXPECT_TRUE(box.marker_shown());
  box.marker_enabled = false;
  EXPECT_FALSE(box.marker_shown());
}

TEST_F(MessageBox, MarkerSize) {
  struct Case {
    std::uint32_t font_size;
    float scale;
    std::uint32_t size;
  };
  const Case cases[] = {
      {26, 1.5f, 29}, {8, 1.0f, 10}, {26, 1.0f, 19}, {14, 1.0f, 10}, {15, 1.0f, 11}, {0, 1.0f, 10},
      {26, 1.00009f, 19}, {200, 1.0f, 150}, {200, 1.5f, 96}, {4, 0.5f, 10}, {26, 0.5f, 10},
  };
  for (const Case& c : cases) {
    box.font_size = c.font_size;
    EXPECT_EQ(box.marker_size(c.scale), c.size) << c.font_size << " at " << c.scale;
  }
  // Drawn: 29 px wide at scale 1.5 and font size 26, 10 px at font size 8.
  box.effect = TextEffect::None;
  box.reveal_speed = 100;
  for (const Case& c : {Case{26, 1.5f, 29}, Case{8, 1.0f, 10}}) {
    fonts.set_ui_scale(c.scale);
    box.font_size = c.font_size;
    box.start_message(fonts, "", "A");
    const Bounds b = marker_bounds(box, fonts);
    EXPECT_EQ(b.width(), static_cast<std::int32_t>(c.size)) << c.font_size;
  }
}

TEST_F(MessageBox, MarkerPlace) {
  struct Case {
    bool follows;
    bool rtl;
    bool translated;
    std::int32_t rect_x;
    std::int32_t end_x;
    PixelPoint at;
  };
  // Dialogue at y 600, its last line at 30, font size 26, line gap 1, line spacing 2 (counted as 4).
  const Case cases[] = {
      {true, false, false, 280, 100, {380, 630}},
      {true, false, false, 0, 5, {5, 630}},            // left to right: never moved
      {true, true, false, 0, 5, {702, 661}},           // 0 + 728 - 26
      {true, true, false, 0, 7, {702, 661}},
      {true, true, false, 0, 8, {8, 630}},             // beyond 7: stays
      {true, true, false, 10, -3, {712, 661}},
      {true, true, true, 0, 5, {558, 661}},            // narrowed: 600 - 0 - 16 = 584, minus 26
      {true, true, false, -800, 0, {8, 661}},          // at least 8
      {false, true, false, 0, 5, {-7, 9}},             // the fixed place
  };
  for (const Case& c : cases) {
    box.marker_follows_text = c.follows;
    box.marker_pos = {-7, 9};
    box.translated = c.translated;
    box.screen_width = 600;
    box.font_size = 26;
    box.line_gap = 1;
    box.line_spacing = 2;
    box.dialogue_rect = {c.rect_x, 600, 728, 128};
    box.dialogue_layout.rtl = c.rtl;
    box.dialogue_layout.end_x = c.end_x;
    box.dialogue_layout.end_y = 30;
    EXPECT_EQ(box.marker_origin(), c.at) << c.rect_x << " " << c.end_x << " " << c.rtl << c.translated;
  }
  // Small font sizes count as 16 for the right-to-left place.
  box.font_size = 10;
  box.translated = false;
  box.dialogue_rect = {0, 600, 728, 128};
  box.dialogue_layout.end_x = 0;
  box.marker_follows_text = true;
  EXPECT_EQ(box.marker_origin(), (PixelPoint{712, 600 + 30 + 10 + 1 + 4}));
}

}  // namespace
}  // namespace quibrel::text
