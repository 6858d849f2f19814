// Text sprites (drawn and measured through the text drawing: the test double, then the text
// library with a DejaVu face) and the two script-timed effect timers.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>

#include "gfx_call_harness.h"
#include "quibrel-engine/gfx_sys/message_text_drawing.h"
#include "quibrel-gfx/image_compare.h"
#include "quibrel-text/markup.h"

namespace quibrel {
namespace {

using C = SyscallControl;
using test::GfxCall;
using test::GfxHarness;
using test::state_digest;

const C kDone = C::continue_void();
constexpr const char* kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

GfxCall call(std::string_view name, std::vector<std::int32_t> args, std::vector<std::string> texts = {"hello"}) {
  return GfxCall{name, std::move(args), "2", {}, std::move(texts)};
}

// ---- text sprites, with the test double ----

TEST(SpriteText, SpTextMakesACanvasThatFitsTheTextAndDrawTextNeedsTheLayer) {
  GfxHarness h(320, 240);
  EXPECT_EQ(h.call(call("sp_text", {4, 0, 3, 5})), kDone);
  // "hello": 50 x 20 at (3, 5), plus 8.
  const Layer& l = h.layer(4);
  EXPECT_EQ(l.created_canvas, (std::pair<std::uint32_t, std::uint32_t>{61, 33}));
  EXPECT_FALSE(l.visible);
  ASSERT_EQ(l.texts.size(), 1u);
  EXPECT_EQ(std::pair(l.texts[0].x, l.texts[0].y), std::pair(3, 5));
  EXPECT_EQ(test::argb_at(*h.sprite(4)->source, 3, 5), 0xFFFFFFFFu);
  EXPECT_EQ(test::argb_at(*h.sprite(4)->source, 52, 24), 0xFFFFFFFFu);
  EXPECT_EQ(test::argb_at(*h.sprite(4)->source, 53, 24), 0u);
  // Lines as wide as the screen; the fifth argument of the later eras is not read.
  EXPECT_EQ(h.text.line_widths, std::vector<std::int32_t>{320});
  h.call(call("sp_text", {4, 0, 0, 0, 77}));
  EXPECT_EQ(h.layer(4).texts.size(), 2u);
  // draw_text on a missing layer draws nothing; on an existing one it draws and records.
  std::string before = state_digest(h.gfx);
  EXPECT_EQ(h.call(call("draw_text", {9, 0, 0, 0})), kDone);
  EXPECT_EQ(state_digest(h.gfx), before);
  EXPECT_EQ(h.call(call("draw_text", {4, 0, 1, 1})), kDone);
  EXPECT_EQ(h.layer(4).texts.size(), 3u);
  // The text is TEXT.DAT's (an operand past the table gives the empty text).
  h.call(call("sp_text", {6, 1, 0, 0}, {"ab", "abcd"}));
  EXPECT_EQ(h.layer(6).created_canvas, (std::pair<std::uint32_t, std::uint32_t>{48, 28}));
  h.call(call("sp_text", {7, 5, 2, 2}, {"ab"}));
  EXPECT_EQ(h.layer(7).created_canvas, (std::pair<std::uint32_t, std::uint32_t>{10, 10}));
  // Without a text drawing the text sprites do nothing and measure 0.
  h.drawing = nullptr;
  before = state_digest(h.gfx);
  EXPECT_EQ(h.call(call("sp_text", {8, 0, 0, 0})), kDone);
  EXPECT_EQ(h.call(call("draw_text", {4, 0, 0, 0})), kDone);
  EXPECT_EQ(h.call(call("sp_text_get_size", {0})), C::return_value(0));
  EXPECT_EQ(state_digest(h.gfx), before);
}

TEST(SpriteText, SpTextMakesNoCanvasPastThePictureBudget) {
  GfxHarness h(320, 240);
  const std::string before = state_digest(h.gfx);
  h.call(call("sp_text", {4, 0, INT32_MAX, 0}));
  h.call(call("sp_text", {4, 0, 9000, 9000}));
  EXPECT_EQ(state_digest(h.gfx), before);
}

TEST(SpriteText, TextGetSizePacksTheMessageBoxLayout) {
  struct Case {
    std::int32_t char_width, line_height;
    std::string text;
    std::uint32_t packed;
  };
  const std::vector<Case> cases = {
      {14, 40, std::string(50, 'x'), 700u * 65536 + 40},
      {20000, 40, "abcd", 0xFFFFu << 16 | 40},  // 80000 wide
      {0x8000, 7, "a", 0x8000u << 16 | 7},      // negative as the script's i32
      {14, 70000, "ab", 28u << 16 | 0xFFFF},
      {-5, -9, "ab", 0},
      {14, 40, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " " + std::to_string(c.char_width));
    GfxHarness h(320, 240);
    h.text.message_char_width = c.char_width;
    h.text.message_line_height = c.line_height;
    const std::string before = state_digest(h.gfx);
    EXPECT_EQ(h.call(call("sp_text_get_size", {0}, {c.text})), C::return_value(static_cast<std::int32_t>(c.packed)));
    // Measured as the message box lays out: nothing drawn, nothing laid out as a sprite text.
    EXPECT_EQ(h.text.measured, std::vector<std::string>{c.text});
    EXPECT_TRUE(h.text.line_widths.empty());
    EXPECT_EQ(state_digest(h.gfx), before);
  }
}

// ---- text sprites, with the text library ----

TEST(SpriteText, TheTextLibraryDrawsInsideTheLaidOutBoxAndKeepsTheLayout) {
  if (!std::filesystem::exists(kDejaVuSans)) GTEST_SKIP() << "font not installed: " << kDejaVuSans;
  GfxHarness h(320, 240);
  h.files.add("DejaVuSans.ttf", test::tg::read_file(kDejaVuSans));
  text::TextLibrary library;
  auto bytes = h.files.read("DejaVuSans.ttf");
  ASSERT_TRUE(bytes);
  ASSERT_TRUE(library.fonts.add_font_bytes("DejaVu Sans", std::move(*bytes), 0, true, 0));
  library.message_box.effect = text::TextEffect::None;
  MessageTextDrawing drawing(library);
  h.drawing = &drawing;
  // A line without descenders: the laid-out box is one cell of the font size tall, and the tails
  // of letters such as "q" reach below it (into the canvas margin).
  EXPECT_EQ(h.call(call("sp_text", {5, 0, 4, 6}, {"Hello World"})), kDone);
  const Layer& l = h.layer(5);
  ASSERT_EQ(l.texts.size(), 1u);
  ASSERT_NE(l.texts[0].layout, nullptr);
  const text::TextLayout& layout = *l.texts[0].layout;
  EXPECT_EQ(layout, text::layout_markup(library.fonts, text::tokenize_markup("Hello World"),
                                        MessageTextDrawing::sprite_options(library.message_box, 320)));
  EXPECT_EQ(layout.glyphs.size(), 11u);
  ASSERT_GT(layout.width, 0);
  ASSERT_GT(layout.height, 0);
  const gfx::ImageSurface& img = *h.sprite(5)->source;
  EXPECT_EQ(img.width, static_cast<std::uint32_t>(layout.width + 4 + 8));
  EXPECT_EQ(img.height, static_cast<std::uint32_t>(layout.height + 6 + 8));
  std::size_t drawn = 0;
  for (std::uint32_t y = 0; y < img.height; ++y) {
    for (std::uint32_t x = 0; x < img.width; ++x) {
      if (img.row(y)[x * 4 + 3] == 0) continue;
      ++drawn;
      ASSERT_TRUE(x >= 4 && y >= 6 && x < 4u + layout.width && y < 6u + layout.height) << x << "," << y << " in " << layout.width << "x" << layout.height << " lines " << layout.line_count;
    }
  }
  EXPECT_GT(drawn, 100u);
  // Measured as the message box lays out its dialogue: its own text width and settings.
  library.message_box.dialogue_rect.width = 60;
  const text::TextLayout as_message =
      text::layout_markup(library.fonts, text::tokenize_markup("Hello World"), library.message_box.dialogue_options());
  EXPECT_GT(as_message.line_count, 1u);
  EXPECT_EQ(h.call(call("sp_text_get_size", {0}, {"Hello World"})),
            C::return_value(as_message.width << 16 | as_message.height));
}

// ---- the timers ----

struct TimerStep {
  std::string_view name;
  std::vector<std::int32_t> args;
  EffectTimer particle;  // after the call
  EffectTimer wind;
  C answer = kDone;
};

TEST(SpriteTimers, StartAdvancePollAndStop) {
  const EffectTimer off{};
  const std::vector<std::vector<TimerStep>> scripts = {
      // No timer yet: the polls report done, the advances change nothing.
      {{"sys_03_6f", {}, off, off, C::return_value(1)},
       {"sys_03_73", {}, off, off, C::return_value(1)},
       {"sys_03_6e", {40}, off, off},
       {"sys_03_72", {40}, off, off}},
      // Five arguments: duration 1; not done until the script sets elapsed to 1.
      {{"sp_particle_init", {0, 0, 0, 0, 0}, {true, 0, 1}, off},
       {"sys_03_6f", {}, {true, 0, 1}, off, C::return_value(0)},
       {"sys_03_6e", {1}, {true, 1, 1}, off},
       {"sys_03_6f", {}, {true, 1, 1}, off, C::return_value(1)},
       {"sys_03_6e", {}, {true, 0, 1}, off},
       {"sys_03_70", {}, {false, 0, 1}, off},
       {"sys_03_6f", {}, {false, 0, 1}, off, C::return_value(1)},
       {"sys_03_6e", {9}, {false, 0, 1}, off}},
      // a5 plus a6 (seven arguments or more), saturating; negative parts count 0; restarts.
      {{"sp_particle_init", {0, 0, 0, 0, 0, 100, 50, 0, 0, 0, 0, 0}, {true, 0, 150}, off},
       {"sys_03_6e", {149}, {true, 149, 150}, off},
       {"sys_03_6f", {}, {true, 149, 150}, off, C::return_value(0)},
       {"sp_particle_init", {0, 0, 0, 0, 0, 100, 50}, {true, 0, 150}, off},
       {"sp_particle_init", {0, 0, 0, 0, 0, 100}, {true, 0, 100}, off},
       {"sp_particle_init", {0, 0, 0, 0, 0, INT32_MAX, INT32_MAX}, {true, 0, INT32_MAX}, off},
       {"sp_particle_init", {0, 0, 0, 0, 0, -5, 30}, {true, 0, 30}, off},
       {"sp_particle_init", {0, 0, 0, 0, 0, -5, -30}, {true, 0, 1}, off},
       // Signed comparisons: a negative elapsed is not done.
       {"sys_03_6e", {-5}, {true, -5, 1}, off},
       {"sys_03_6f", {}, {true, -5, 1}, off, C::return_value(0)}},
      // The wind: max(a4, a5) within 1 .. 5000.
      {{"sp_hole_wind_init", {0, 0, 0, 0, 9000, 0}, off, {true, 0, 5000}},
       {"sp_hole_wind_init", {0, 0, 0, 0, 0, 0}, off, {true, 0, 1}},
       {"sp_hole_wind_init", {0, 0, 0, 0, 10, 300}, off, {true, 0, 300}},
       {"sp_hole_wind_init", {0, 0, 0, 0, 70}, off, {true, 0, 70}},
       {"sp_hole_wind_init", {0, 0, 0, 0}, off, {true, 0, 1}},
       {"sp_hole_wind_init", {0, 0, 0, 0, -70, -1}, off, {true, 0, 1}},
       {"sys_03_72", {69}, off, {true, 69, 1}},
       {"sys_03_73", {}, off, {true, 69, 1}, C::return_value(1)},
       {"sp_hole_wind_init", {0, 0, 0, 0, 70, 0}, off, {true, 0, 70}},
       {"sys_03_73", {}, off, {true, 0, 70}, C::return_value(0)},
       {"sys_03_70", {}, off, {true, 0, 70}},
       {"sys_03_74", {}, off, {false, 0, 70}},
       {"sys_03_73", {}, off, {false, 0, 70}, C::return_value(1)}},
      {{"sys_03_7a", {5}, off, off, C::return_value(0)}, {"sys_03_7a", {}, off, off, C::return_value(0)}},
  };
  const auto same = [](const EffectTimer& a, const EffectTimer& b) {
    return a.active == b.active && a.elapsed == b.elapsed && a.duration == b.duration;
  };
  for (const auto& script : scripts) {
    GfxHarness h;
    for (const TimerStep& s : script) {
      SCOPED_TRACE(fmt::format("{} {}", s.name, fmt::join(s.args, ", ")));
      EXPECT_EQ(h.call(call(s.name, s.args)), s.answer);
      EXPECT_TRUE(same(h.gfx.particle_timer, s.particle));
      EXPECT_TRUE(same(h.gfx.wind_timer, s.wind));
    }
  }
}

TEST(SpriteTimers, SkippingReportsDoneAndTheFrameUpdateNeverAdvancesThem) {
  GfxHarness h;
  h.call(call("sp_particle_init", {0, 0, 0, 0, 0, 500}));
  h.call(call("sp_hole_wind_init", {0, 0, 0, 0, 500}));
  for (int i = 0; i < 10; ++i) h.advance(1000);
  EXPECT_EQ(h.gfx.particle_timer.elapsed, 0);
  EXPECT_EQ(h.gfx.wind_timer.elapsed, 0);
  EXPECT_EQ(h.call(call("sys_03_6f", {})), C::return_value(0));
  h.skipping = true;
  EXPECT_EQ(h.call(call("sys_03_6f", {})), C::return_value(1));
  EXPECT_EQ(h.call(call("sys_03_73", {})), C::return_value(1));
  // Polling changes nothing, skipping or not.
  EXPECT_TRUE(h.gfx.particle_timer.active);
  EXPECT_EQ(h.gfx.particle_timer.elapsed, 0);
}

}  // namespace
}  // namespace quibrel
