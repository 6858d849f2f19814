// Group 2 as scripts call it: the rows of the window set-up, the road of a message, the tips, and
// the dispatcher's rules around every call.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include <fmt/ranges.h>

#include "quibrel-engine/text_ui_harness.h"
#include "quibrel-engine/text_ui_sys/ui_values.h"
#include "quibrel-gfx/gfx_writers.h"

namespace quibrel {
namespace {

using C = SyscallControl;
using Kind = TextUiEffect::Kind;
using test::TextProgram;
using test::TextUiHarness;
using Bytes = std::vector<std::uint8_t>;

// The three answers that most checks compare with: go on without a value, wait at the same script
// point for a key or click, and end the frame.
const C kVoid = C::continue_void();
const C kPause = C::pause_at_current_ip(WaitKind::key_or_click());
const C kYield = C::yield_frame();

// Takes 64 bits so that colours above 0x7FFFFFFF can be written as hex, then narrows to the
// script's signed 32 bits: 0x80112233 becomes "-2146360781".
std::string n(std::int64_t v) { return std::to_string(static_cast<std::int32_t>(v)); }

// The writer is given four bytes per pixel, so 4 x 2 makes 32 bytes, and a file with 24 bits. The
// colour does not matter to the tests, only the size does.
Bytes solid_bmp(std::int32_t w, std::int32_t h) {
  Bytes px;
  for (std::int32_t i = 0; i < w * h; ++i) px.insert(px.end(), {90, 80, 70, 255});
  return test::gfx::bmp_file(w, h, 24, px);
}

// The frame picture "base" (4 x 2), listed in graphic.dat as "win" with the offset (7, -3).
void add_frame_picture(TextUiHarness& h) {
  // A script name takes two steps to reach this file: the program's file table turns "frame" into
  // "win", and the catalogue turns "win" into base.bmp. Tests that want the picture need both the
  // program's table and this call.
  h.game_files.add("base.bmp", solid_bmp(4, 2));
  test::gfx::CatalogRecord r;
  r.name = "win";
  r.image_file = "base.bmp";
  r.params[2] = 7;
  r.params[3] = -3;
  h.ui.catalog = *gfx::GraphicCatalog::parse(test::gfx::graphic_dat({{r}}));
}

// Drops the payloads so that a test can compare the order of effects in one go and then look at
// single payloads by index.
std::vector<Kind> kinds(const std::vector<TextUiEffect>& fx) {
  std::vector<Kind> k;
  for (const TextUiEffect& e : fx) k.push_back(e.kind);
  return k;
}

// ---- one row at a time ----

struct Row {
  const char* what;
  std::string call;
  std::vector<std::string> args;
  C answer;
  // Whether the call has to move the change counter. Calls that only answer a question expect
  // false.
  bool bumps;
  // May be null when the answer and the counter say enough; run_rows tests it before calling.
  std::function<void(const TextUiState&)> check;
  // Optional preparation of the window. It has a default, so that rows which start from a fresh
  // window can leave it out.
  std::function<void(TextUiHarness&)> before = nullptr;
};

// Each row gets its own harness, so rows cannot influence one another and may stand in any order.
// The preparation runs before the counter is read; otherwise its own changes could be taken for
// those of the call.
void run_rows(const std::vector<Row>& rows) {
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    TextUiHarness h;
    if (r.before) r.before(h);
    const std::uint64_t counter = h.ui.change_counter;
    TextProgram p;
    p.files = {{"frame", "win"}, {"missing", "nothing"}};
    EXPECT_EQ(h.call(r.call, r.args, p), r.answer);
    EXPECT_EQ(h.ui.change_counter != counter, r.bumps);
    if (r.check) r.check(h.ui);
  }
}

TEST(TextSyscalls, WindowSetUpRows) {
  // Checks the stored box and the rectangle in use together. It also serves the text_init_ex rows
  // with a zero width or only three arguments, which must leave the default {64, 344, 512, 120}
  // although the counter still moves.
  const auto rect = [](const TextUiState& ui, PixelRect want) {
    EXPECT_EQ(ui.box_rects[0], want);
    EXPECT_EQ(ui.message_box.dialogue_rect, want);
  };
  run_rows({
      {"text_init 200", "text_init", {"200", "1", "2", "101", "5", "6", "7", "0"}, kVoid, true,
       [&](const TextUiState& ui) {
         EXPECT_EQ(ui.message_box.font_size, 128u);
         // The ruby size goes with the font size, but within narrower limits: font 128 gives 18,
         // 20 gives 10, and 8 gives 8.
         EXPECT_EQ(ui.message_box.ruby_size, 18u);
         // The width 101 is raised to 104, while 120 in the next row stays as it is. The height 5
         // rises to the minimum of 16.
         rect(ui, {1, 2, 104, 16});
         EXPECT_EQ(ui.message_box.speaker_pos, (text::PixelPoint{6, 7}));
       }},
      {"text_init 20", "text_init", {"20", "0", "0", "120", "40"}, kVoid, true,
       [&](const TextUiState& ui) {
         EXPECT_EQ(ui.message_box.font_size, 20u);
         EXPECT_EQ(ui.message_box.ruby_size, 10u);
         rect(ui, {0, 0, 120, 40});
         EXPECT_EQ(ui.message_box.speaker_pos, (text::PixelPoint{80, 300}));  // fewer than 7 arguments
       }},
      {"text_init 6", "text_init", {"6"}, kVoid, true,
       [&](const TextUiState& ui) {
         EXPECT_EQ(ui.message_box.font_size, 8u);
         EXPECT_EQ(ui.message_box.ruby_size, 8u);
         // Absent arguments count as 0, so position and size are both 0 and the minimum of 16 x 16
         // applies.
         rect(ui, {0, 0, 16, 16});
       }},
      {"text_init without arguments, window shown again", "text_init", {}, kVoid, true,
       [&](const TextUiState& ui) {
         // An absent size is 0 and rises to 8, as 6 does. The call also ends a script's hiding,
         // even when it is given nothing to set.
         EXPECT_EQ(ui.message_box.font_size, 8u);
         EXPECT_FALSE(ui.text_hidden);
         EXPECT_TRUE(ui.message_box.visible);
       },
       [](TextUiHarness& h) {
         h.ui.text_hidden = true;
         h.ui.message_box.visible = false;
       }},
      {"text_init in the novel mode", "text_init", {"24", "3", "4", n(INT32_MAX)}, kVoid, true,
       [&](const TextUiState& ui) { rect(ui, {3, 4, INT32_MAX, 16}); },
       [](TextUiHarness& h) { h.ui.display_mode = DisplayMode::VisualNovel; }},
      {"text_set_rect speaker", "text_set_rect", {"1", "11", "12", "5"}, kVoid, true,
       [](const TextUiState& ui) {
         EXPECT_EQ(ui.message_box.speaker_pos, (text::PixelPoint{11, 12}));
         // The width 5 rises to 16. With 1 as its first argument the call moves the speaker only,
         // so the message box keeps its default.
         EXPECT_EQ(ui.message_box.speaker_width, 16);
         EXPECT_EQ(ui.box_rects[0], (PixelRect{64, 344, 512, 120}));
       }},
      {"text_set_rect box", "text_set_rect", {"0", "11", "12", "300", "17"}, kVoid, true,
       [&](const TextUiState& ui) { rect(ui, {11, 12, 300, 17}); }},
      {"text_set_rect box in the novel mode", "text_set_rect", {"2", "11", "12"}, kVoid, true,
       [](const TextUiState& ui) {
         EXPECT_EQ(ui.box_rects[0], (PixelRect{11, 12, 16, 16}));
         // In the novel mode the call stores the box for later and leaves the rectangle in use
         // alone. text_init differs: its novel mode row expects both to change.
         EXPECT_EQ(ui.message_box.dialogue_rect, (PixelRect{1, 1, 1, 1}));
       },
       [](TextUiHarness& h) {
         h.ui.display_mode = DisplayMode::VisualNovel;
         // A rectangle that no call would produce, given the minimum of 16, so an unwanted write
         // to it is noticed.
         h.ui.message_box.dialogue_rect = {1, 1, 1, 1};
       }},
      {"text_init_ex", "text_init_ex", {"5", "6", "10", "40"}, kVoid, true,
       [&](const TextUiState& ui) { rect(ui, {5, 6, 16, 40}); }},
      {"text_init_ex without a size", "text_init_ex", {"5", "6", "0", "40"}, kVoid, true,
       [&](const TextUiState& ui) { rect(ui, {64, 344, 512, 120}); }},
      {"text_init_ex with three arguments", "text_init_ex", {"5", "6", "10"}, kVoid, true,
       [&](const TextUiState& ui) { rect(ui, {64, 344, 512, 120}); }},
      {"sys_02_19", "sys_02_19", {"3", "4", "10"}, kVoid, true,
       [](const TextUiState& ui) {
         EXPECT_EQ(ui.message_box.speaker_pos, (text::PixelPoint{3, 4}));
         // The minimum here is 32, twice that of text_set_rect for the same field.
         EXPECT_EQ(ui.message_box.speaker_width, 32);
       }},
      {"set_text_mode novel", "set_text_mode", {"1"}, kVoid, true,
       [](const TextUiState& ui) {
         EXPECT_EQ(ui.display_mode, DisplayMode::VisualNovel);
         // Switching the mode selects between two stored boxes: index 1 for the novel mode, index
         // 0 for the adv mode.
         EXPECT_EQ(ui.message_box.dialogue_rect, ui.box_rects[1]);
       }},
      {"set_text_mode without argument", "set_text_mode", {}, kVoid, true,
       [](const TextUiState& ui) {
         // The absent argument counts as 0, which is the adv mode.
         EXPECT_EQ(ui.display_mode, DisplayMode::Adv);
         EXPECT_EQ(ui.message_box.dialogue_rect, ui.box_rects[0]);
       },
       [](TextUiHarness& h) { h.ui.display_mode = DisplayMode::VisualNovel; }},
      {"text_init_visualnovelmode", "text_init_visualnovelmode", {"1", "2", "40", "8"}, kVoid, true,
       [](const TextUiState& ui) {
         // Width and height have a minimum of 32: the 8 is raised, the 40 stays.
         EXPECT_EQ(ui.box_rects[1], (PixelRect{1, 2, 40, 32}));
         EXPECT_EQ(ui.message_box.dialogue_rect, (PixelRect{1, 2, 40, 32}));
       },
       [](TextUiHarness& h) { h.ui.display_mode = DisplayMode::VisualNovel; }},
      {"text_init_visualnovelmode in the adv mode", "text_init_visualnovelmode", {}, kVoid, true,
       [](const TextUiState& ui) {
         EXPECT_EQ(ui.box_rects[1], (PixelRect{0, 0, 32, 32}));
         // The novel box is stored in both modes, but it reaches the message box only while the
         // novel mode is on.
         EXPECT_EQ(ui.message_box.dialogue_rect, ui.box_rects[0]);
       }},
      {"text_set_icon_mode", "text_set_icon_mode", {"0"}, kVoid, true,
       [](const TextUiState& ui) { EXPECT_FALSE(ui.message_box.marker_follows_text); }},
      {"text_set_icon_animation_time", "text_set_icon_animation_time", {"9", "40"}, kVoid, true,
       [](const TextUiState& ui) { EXPECT_EQ(ui.message_box.marker_frame_ms, 40u); }},
      {"text_set_icon_animation_time short", "text_set_icon_animation_time", {"9"}, kVoid, true,
       [](const TextUiState& ui) { EXPECT_EQ(ui.message_box.marker_frame_ms, 16u); }},
      {"text_window_set_alpha", "text_window_set_alpha", {"300"}, kVoid, true,
       [](const TextUiState& ui) {
         EXPECT_EQ(ui.window_alpha, 255);
         // Without a second argument the alpha in use follows the stored one at once, after the
         // clamp from 300 to 255.
         EXPECT_EQ(ui.fade_alpha, 255.0f);
       },
       [](TextUiHarness& h) { h.ui.fade_alpha = 3; }},
      {"text_window_set_alpha without the fade", "text_window_set_alpha", {"-4", "0"}, kVoid, true,
       [](const TextUiState& ui) {
         EXPECT_EQ(ui.window_alpha, 0);
         // A second argument of 0 stores the alpha without touching the one in use, so the 3 from
         // the preparation stays. The stored value is clamped from -4 to 0.
         EXPECT_EQ(ui.fade_alpha, 3.0f);
       },
       [](TextUiHarness& h) { h.ui.fade_alpha = 3; }},
      {"text_window_set_alpha while hidden", "text_window_set_alpha", {"100", "1"}, kVoid, true,
       [](const TextUiState& ui) {
         EXPECT_EQ(ui.window_alpha, 100);
         // Although the second argument asks for it, a hidden window keeps alpha 0; otherwise
         // setting the alpha would bring it back into view.
         EXPECT_EQ(ui.fade_alpha, 0.0f);
       },
       [](TextUiHarness& h) {
         h.ui.text_hidden = true;
         h.ui.fade_alpha = 0;
       }},
      {"text_uninit", "text_uninit", {}, kVoid, true,
       [](const TextUiState& ui) {
         EXPECT_FALSE(ui.base_frame || ui.base_frame_stem);
         EXPECT_TRUE(ui.icons.empty());
         // With the icons gone, the built-in marker has to be switched on again, or nothing would
         // mark the wait for a click.
         EXPECT_TRUE(ui.message_box.marker_enabled);
         EXPECT_TRUE(ui.speaker.empty() && ui.dialogue_raw.empty());
         // The box is hidden but keeps its text; only the window's own strings are emptied.
         // text_clear, in the next row, empties both.
         EXPECT_EQ(ui.message_box.dialogue, "kept");
         EXPECT_FALSE(ui.message_box.visible);
       },
       [](TextUiHarness& h) {
         h.ui.base_frame_stem = "x";
         h.ui.base_frame = gfx::share(gfx::ImageSurface::filled(1, 1, 0));
         h.ui.icons[0] = {};
         h.ui.message_box.marker_enabled = false;
         h.ui.speaker = "s";
         h.ui.dialogue_raw = "d";
         h.ui.message_box.dialogue = "kept";
       }},
      {"text_clear", "text_clear", {}, kVoid, true,
       [](const TextUiState& ui) {
         EXPECT_TRUE(ui.speaker.empty() && ui.dialogue_raw.empty());
         EXPECT_TRUE(ui.message_box.dialogue.empty() && ui.message_box.speaker.empty());
       },
       [](TextUiHarness& h) {
         h.ui.speaker = "s";
         h.ui.dialogue_raw = "d";
         // Goes through start_message so that the box holds a properly laid out message, not just
         // two strings set by hand.
         h.ui.message_box.start_message(h.ui.fonts, "S", "D");
       }},
      {"text_get_time", "text_get_time", {}, C::return_value(50), false, nullptr},
      {"is_text_visible", "is_text_visible", {}, C::return_value(1), false, nullptr},
      {"is_text_visible while the host hides it", "is_text_visible", {}, C::return_value(0), false, nullptr,
       [](TextUiHarness& h) { h.ui.host_hidden = true; }},
      {"is_text_visible while the script hides it", "is_text_visible", {}, C::return_value(0), false, nullptr,
       [](TextUiHarness& h) { h.ui.text_hidden = true; }},
      {"enable_voice_cut", "enable_voice_cut", {"7"}, kVoid, true,
       [](const TextUiState& ui) { EXPECT_TRUE(ui.voice_cut); }},
      {"is_voice_cut", "is_voice_cut", {}, C::return_value(1), false, nullptr,
       [](TextUiHarness& h) { h.ui.voice_cut = true; }},
      {"sys_02_1c", "sys_02_1c", {"4", n(0x7F102030), n(0x405060)}, kVoid, true,
       [](const TextUiState& ui) {
         ASSERT_EQ(ui.color_slots.count(4), 1u);
         // The top byte is ignored here: 0x7F102030 still gets alpha 255. Compare
         // text_set_paint_color, which uses that byte.
         EXPECT_EQ(ui.color_slots.at(4), (TextColorSlot{{0x10, 0x20, 0x30, 255}, {0x40, 0x50, 0x60, 255}, 0}));
       }},
      {"sys_02_1c replaces a slot", "sys_02_1c", {}, kVoid, true,
       [](const TextUiState& ui) {
         // Without arguments slot 0 becomes black on black. The old 9 turns into 0, which shows
         // that the slot is replaced as a whole and not merged.
         EXPECT_EQ(ui.color_slots.at(0), (TextColorSlot{{0, 0, 0, 255}, {0, 0, 0, 255}, 0}));
       },
       [](TextUiHarness& h) { h.ui.color_slots[0] = {{1, 2, 3, 4}, {5, 6, 7, 8}, 9}; }},
      {"text_set_line_interval", "text_set_line_interval", {"9", "2", "3"}, C::return_value(4), false,
       [](const TextUiState& ui) {
         // An exception among the rows: the call changes three fields and answers with a value,
         // yet the change counter stays where it was.
         EXPECT_EQ(ui.message_box.line_spacing, 9);
         EXPECT_EQ(ui.message_box.letter_spacing, 2);
         EXPECT_EQ(ui.message_box.line_gap, 3);
       }},
      {"text_animation_set_mode off", "text_animation_set_mode", {}, kVoid, true,
       [](const TextUiState& ui) { EXPECT_EQ(ui.message_box.reveal.fade_chars, 0.0f); }},
      {"text_animation_set_mode on", "text_animation_set_mode", {"1"}, kVoid, true,
       [](const TextUiState& ui) { EXPECT_EQ(ui.message_box.reveal.fade_chars, 1.0f); }},
      {"text_animation_set_mode width", "text_animation_set_mode", {"1", "40", "0"}, kVoid, true,
       [](const TextUiState& ui) { EXPECT_EQ(ui.message_box.reveal.fade_chars, 10.0f); }},
      {"text_animation_set_mode narrow", "text_animation_set_mode", {"1", "0"}, kVoid, true,
       [](const TextUiState& ui) { EXPECT_EQ(ui.message_box.reveal.fade_chars, 1.0f); }},
      {"text_animation_set_mode zero", "text_animation_set_mode", {"0", "5"}, kVoid, true,
       [](const TextUiState& ui) { EXPECT_EQ(ui.message_box.reveal.fade_chars, 0.0f); }},
      {"a row that does nothing", "text_set_instant", {"1"}, kVoid, true, nullptr},
      {"another", "02:42", {}, kVoid, true, nullptr},
      {"a row that answers 0", "text_get_current", {}, C::return_value(0), false, nullptr},
      {"another", "02:40", {"1", "2"}, C::return_value(0), false, nullptr},
      {"beyond the last number", "02:44", {}, C::continue_with(0), true, nullptr},
      {"far beyond", "02:ffff", {"1"}, C::continue_with(0), true, nullptr},
      {"a button call", "08:31", {}, C::continue_with(0), true, nullptr},
      {"a history call", "0e:1a", {}, C::continue_with(0), true, nullptr},
  });
}

// The call answers with the previous fill packed as 0xAARRGGBB, or 0 when there was none, so a
// script can put it back later. The calls form a chain in which each answer depends on the colour
// set before it.
TEST(TextSyscalls, PaintColorReturnsTheFillBefore) {
  TextUiHarness h;
  std::uint64_t counter = h.ui.change_counter;
  // A top byte of 0 stands for opaque, so 0x00336699 is stored with alpha 255. The next call
  // returns 0xFF336699, the stored form and not the argument.
  EXPECT_EQ(h.call("text_set_paint_color", {n(0x00336699)}), C::return_value(0));
  EXPECT_TRUE(h.ui.box_fill);
  EXPECT_EQ(h.ui.box_fill_color, (text::ColorRgba{0x33, 0x66, 0x99, 255}));
  EXPECT_GT(h.ui.change_counter, counter);  // the fill shows at once
  EXPECT_EQ(h.call("text_set_paint_color", {n(0x80112233)}), C::return_value(static_cast<std::int32_t>(0xFF336699u)));
  // A top byte other than 0 is taken as the alpha itself.
  EXPECT_EQ(h.ui.box_fill_color, (text::ColorRgba{0x11, 0x22, 0x33, 0x80}));
  // An absent colour is 0, and 0 removes the fill instead of painting black.
  EXPECT_EQ(h.call("text_set_paint_color", {}), C::return_value(static_cast<std::int32_t>(0x80112233u)));
  EXPECT_FALSE(h.ui.box_fill);
  counter = h.ui.change_counter;
  // With no fill left the answer is 0, not the last colour that was used.
  EXPECT_EQ(h.call("text_set_paint_color", {"0"}), C::return_value(0));
  EXPECT_FALSE(h.ui.box_fill);
}

TEST(TextSyscalls, FontColorTakesTheAlphaRule) {
  TextUiState ui(64, 48, TextEncoding::Utf8);
  ui.set_font_color(0x00336699, 0x80102030);
  EXPECT_EQ(ui.message_box.dialogue_color, (text::ColorRgba{0x33, 0x66, 0x99, 255}));
  EXPECT_EQ(ui.message_box.dialogue_bk_color, (text::ColorRgba{0x10, 0x20, 0x30, 0x80}));
  ui.set_font_color(0xFFFFFF, 0x1000000);
  // 0xFFFFFF has a top byte of 0 and turns opaque. 0x1000000 has a top byte of 1, the smallest
  // that is used as it stands, and gives black with alpha 1.
  EXPECT_EQ(ui.message_box.dialogue_color, (text::ColorRgba{255, 255, 255, 255}));
  EXPECT_EQ(ui.message_box.dialogue_bk_color, (text::ColorRgba{0, 0, 0, 1}));
}

TEST(TextSyscalls, TextSpeed) {
  struct Case {
    std::int32_t arg;
    std::int32_t stored;
    // The expected rate follows speed * 1.28 + 12 below 100, so 50 gives 76 and 0 gives 12. From
    // 100 on it is a fixed 10000.
    float rate;
    // Whether the call also finishes the message on screen. That happens for 100 and more, not for
    // 99, however fast that is.
    bool completes;
  };
  const Case cases[] = {{100, 100, 10000.0f, true}, {101, 100, 10000.0f, true}, {-5, 0, 12.0f, false},
                        {50, 50, 76.0f, false},     {99, 99, 99 * 1.28f + 12, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    TextUiHarness h;
    // A message has to be part way through its reveal, or finishing it would leave no trace. The
    // assertion after this line makes sure of that.
    h.ui.message_box.start_message(h.ui.fonts, "", "A long line that reveals.");
    ASSERT_FALSE(h.ui.message_box.reveal.is_complete());
    EXPECT_EQ(h.call("text_set_speed", {n(c.arg)}), kVoid);
    EXPECT_EQ(h.ui.text_speed, c.stored);
    EXPECT_EQ(h.ui.message_box.reveal_speed, static_cast<std::uint32_t>(c.stored));
    EXPECT_FLOAT_EQ(h.ui.message_box.reveal.chars_per_second, c.rate);
    EXPECT_EQ(h.ui.message_box.reveal.is_complete(), c.completes);
    ASSERT_EQ(h.effects.size(), 1u);
    // The effect carries the clamped speed, so the host saves 100 for an argument of 101.
    EXPECT_EQ(h.effects[0], (TextUiEffect{Kind::SaveTextSpeed, 0, c.stored, {}}));
    // text_get_time answers with the stored speed, as the row in the table above does with the
    // default of 50.
    EXPECT_EQ(h.call("text_get_time", {}), C::return_value(c.stored));
  }
  // The engine's own setter keeps the argument's rule: 100 or more completes.
  TextUiState ui(64, 48, TextEncoding::Utf8);
  ui.set_text_speed(250);
  EXPECT_EQ(ui.text_speed, 100);
  EXPECT_EQ(ui.message_box.reveal.chars_per_second, 10000.0f);
}

TEST(TextSyscalls, BaseFramePositions) {
  struct Case {
    std::vector<std::string> args;
    // Empty for the names that lead to no picture; the frame before it must then be gone too.
    std::optional<Point> at;  // none: no frame
  };
  // Given for both x and y, this value asks for the picture's own offset, (7, -3). Given for x
  // alone it is an ordinary number, so with y 6 the frame really goes to x 0x0FFFFFFF. A -1 has
  // the same meaning as y, or as x when no y is given.
  const std::string own = n(0x0FFFFFFF);
  const Case cases[] = {
      {{"#frame", "-1"}, Point{7, -3}},
      {{"#frame", own, own}, Point{7, -3}},
      {{"#frame", "5"}, Point{5, 0}},
      {{"#frame"}, Point{0, 0}},
      {{"#frame", "5", "-1"}, Point{7, -3}},
      {{"#frame", "5", "6", "0"}, Point{5, 6}},
      {{"#frame", own, "6"}, Point{0x0FFFFFFF, 6}},
      {{"#missing", "5", "6"}, std::nullopt},
      {{"none", "5", "6"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.args, ",")));
    TextUiHarness h;
    add_frame_picture(h);
    // An earlier frame's name, so that the failing rows show it being cleared and not merely
    // absent from the start.
    h.ui.base_frame_stem = "old";
    TextProgram p;
    p.files = {{"frame", "win"}, {"missing", "nothing"}};
    EXPECT_EQ(h.call("text_set_base", c.args, p), kVoid);
    if (!c.at) {
      EXPECT_FALSE(h.ui.base_frame_stem);
      EXPECT_FALSE(h.ui.base_frame);
      continue;
    }
    ASSERT_TRUE(h.ui.base_frame);
    EXPECT_EQ(h.ui.base_frame->width, 4u);
    // The stem is the name from the program's file table, not the name of the image file that the
    // catalogue leads to.
    EXPECT_EQ(h.ui.base_frame_stem, std::optional<std::string>("win"));
    EXPECT_EQ(h.ui.base_frame_pos, *c.at);
  }
}

// Steps through one window in order: the marker position of one call is what the next check relies
// on, so the calls cannot be reordered.
TEST(TextSyscalls, IconsAndTheMarker) {
  TextUiHarness h;
  add_frame_picture(h);
  TextProgram p;
  p.files = {{"frame", "win"}, {"missing", "nothing"}};
  // The click-wait icon with its cell size, then at the picture's own position.
  EXPECT_EQ(h.call("text_set_icon", {"0", "#frame", "8", "9"}, p), kVoid);
  ASSERT_EQ(h.ui.icons.count(0), 1u);
  // The same two arguments serve as the cell size and as the marker's position, hence 8 and 9 in
  // both places.
  EXPECT_EQ(h.ui.icons.at(0).cell_width, 8u);
  EXPECT_EQ(h.ui.icons.at(0).cell_height, 9u);
  // An icon at index 0 takes the place of the built-in marker.
  EXPECT_FALSE(h.ui.message_box.marker_enabled);
  EXPECT_EQ(h.ui.message_box.marker_pos, (text::PixelPoint{8, 9}));
  h.call("text_set_icon", {"0", "#frame", "-1", "2"}, p);
  // With -1 as x the picture's offset (7, -3) is used, and the cell width becomes 7 along with the
  // marker's x.
  EXPECT_EQ(h.ui.icons.at(0).cell_width, 7u);
  EXPECT_EQ(h.ui.message_box.marker_pos, (text::PixelPoint{7, -3}));
  h.call("text_set_icon", {"0", "#frame", "3", "-1"}, p);
  EXPECT_EQ(h.ui.message_box.marker_pos, (text::PixelPoint{7, -3}));
  h.call("text_set_icon", {"0", "#frame", "3"}, p);  // a3 = -1 counts only with four arguments
  // Three arguments leave y absent, so it is 0, and x keeps the given 3.
  EXPECT_EQ(h.ui.message_box.marker_pos, (text::PixelPoint{3, 0}));
  // Another index leaves the marker's place; a picture that does not load changes no icon.
  h.call("text_set_icon", {"2", "#frame", "1", "1"}, p);
  // Index 2 is added next to index 0. Only index 0 belongs to the click-wait marker, so the
  // position from the call before stays.
  EXPECT_EQ(h.ui.icons.size(), 2u);
  EXPECT_EQ(h.ui.message_box.marker_pos, (text::PixelPoint{3, 0}));
  // Removed by hand so that the next check shows whether a failed load creates an entry.
  h.ui.icons.erase(0);
  h.call("text_set_icon", {"0", "#missing", "4", "5"}, p);
  EXPECT_EQ(h.ui.icons.count(0), 0u);
  EXPECT_TRUE(h.ui.message_box.marker_enabled);  // the built-in marker again
  // The position is taken even though the picture failed to load; the built-in marker then stands
  // there.
  EXPECT_EQ(h.ui.message_box.marker_pos, (text::PixelPoint{4, 5}));
}

TEST(TextSyscalls, HideShowAndTheButtonGroup) {
  struct Case {
    const char* what;
    const char* call;
    std::string fade_ms;
    bool skip_mode, ctrl;
    bool hidden, visible, fading;
    // The alpha expected directly after the call. A fade has not moved yet, so it still shows the
    // starting 200, while an immediate show jumps to the window alpha 120 and an immediate hide to
    // 0.
    float alpha;
  };
  // A fading hide keeps the box visible, because it must still be drawn while it fades. Skip mode
  // or a held Ctrl turns the 300 ms into an immediate hide, and a negative time counts as no fade.
  const Case cases[] = {
      {"hide at once", "text_hide", "0", false, false, true, false, false, 0.0f},
      {"hide with a fade", "text_hide", "300", false, false, true, true, true, 200.0f},
      {"hide while skipping", "text_hide", "300", true, false, true, false, false, 0.0f},
      {"hide with Ctrl held", "text_hide", "300", false, true, true, false, false, 0.0f},
      {"show at once", "text_show", "-5", false, false, false, true, false, 120.0f},
      {"show with a fade", "text_show", "250", false, false, false, true, true, 200.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TextUiHarness h;
    h.ui.fade_alpha = 200;
    h.ui.window_alpha = 120;
    h.ui.windows[4].initialized = true;
    h.ui.windows[4].shown = !c.hidden;
    h.ui.text_button_group = 4;
    h.skip_mode = c.skip_mode;
    if (c.ctrl) h.input.held = key_flag::kCtrl;
    EXPECT_EQ(h.call(c.call, {c.fade_ms}), kYield);
    EXPECT_EQ(h.ui.text_hidden, c.hidden);
    EXPECT_EQ(h.ui.message_box.visible, c.visible);
    EXPECT_EQ(h.ui.fade_alpha, c.alpha);
    EXPECT_EQ(h.ui.fade_duration_ms > 0, c.fading);
    if (c.fading) {
      // The fade starts from the alpha in use, not from the window alpha, so a change of direction
      // half way would not jump.
      EXPECT_EQ(h.ui.fade_from, 200.0f);
      EXPECT_EQ(h.ui.fade_elapsed_ms, 0.0f);
    }
    EXPECT_EQ(h.ui.windows[4].shown, !c.hidden);
  }
  // text_set_btn: unlocks the group and shows it with the text.
  TextUiHarness h;
  // The group has to be initialized for the call to show or hide it; the last step of this test
  // covers the other case.
  h.ui.windows[3].initialized = true;
  h.ui.windows[3].locked = true;
  h.ui.windows[3].lock_ms = 50;
  EXPECT_EQ(h.call("text_set_btn", {"3"}), kVoid);
  EXPECT_EQ(h.ui.text_button_group, std::optional<std::size_t>(3));
  EXPECT_FALSE(h.ui.windows[3].locked);
  EXPECT_EQ(h.ui.windows[3].lock_ms, 0.0);
  EXPECT_TRUE(h.ui.windows[3].shown);
  // With the text hidden, attaching the group hides it too, so the buttons do not float without
  // their window.
  h.ui.text_hidden = true;
  h.call("text_set_btn", {"3"});
  EXPECT_FALSE(h.ui.windows[3].shown);
  // 16 and -1 are outside the groups. They detach the current one and do not leave the old number
  // in place.
  h.call("text_set_btn", {"16"});
  EXPECT_FALSE(h.ui.text_button_group);
  h.call("text_set_btn", {"-1"});
  EXPECT_FALSE(h.ui.text_button_group);
  // Set by hand against the rule, to show that an uninitialized group is remembered as the text's
  // group but its shown state is left alone.
  h.ui.windows[5].shown = true;
  h.call("text_set_btn", {"5"});  // not initialized: not shown or hidden
  EXPECT_EQ(h.ui.text_button_group, std::optional<std::size_t>(5));
  EXPECT_TRUE(h.ui.windows[5].shown);
}

// ---- the road of a message ----

TextProgram talk(std::string code) {
  // The common program of the message tests; only the code differs between them.
  TextProgram p;
  // Ids follow the order from 0: s is 0, x is 1, y is 2 and empty is 3. The tests below rely on
  // these numbers, so new texts belong at the end. The explicit 0xFFFFFFFF of neg reads as -1 in
  // signed 32 bits.
  p.texts = {{"s", "Sora"}, {"x", "X <color=#ff0000>red</color>"}, {"y", "Y"}, {"empty", ""}, {"neg", "minus", 0xFFFFFFFFu}};
  p.files = {{"v1", "voice01"}, {"v2", "voice02"}, {"blank", ""}};
  p.code = std::move(code);
  return p;
}

// Writes one message call with the arguments in the order voice, speaker, line.
std::string msg(std::string_view call, std::string voice, std::string speaker, std::string line) {
  std::vector<std::string> args{std::move(voice), std::move(speaker), std::move(line)};
  // text_a and text_wa take three arguments, the other message calls a fourth, which is 0 here.
  if (call != "text_a" && call != "text_wa") args.push_back("0");
  return test::call_line(call, args);
}

TEST(TextSyscalls, SpeakerThenAppendedLineAndTwoBacklogEntries) {
  TextUiHarness h;
  h.load(talk(msg("text", "none", "#s", "#x") + msg("text_a", "none", "none", "#y")));
  h.frame();  // the first call pauses at its script point
  ASSERT_EQ(h.answers, (std::vector<C>{kPause}));
  // Releases the pause by hand, as a click would, so that the next frame runs the second call.
  ASSERT_TRUE(h.vm().pop_script_point());
  h.frame();
  ASSERT_EQ(h.answers, (std::vector<C>{kPause, kPause}));
  EXPECT_EQ(h.ui.message_box.speaker, "Sora");
  // text_a joins with a line feed and keeps the colour tags, since the box holds the raw text.
  // With no speaker given, the one from the first call stays.
  EXPECT_EQ(h.ui.message_box.dialogue, "X <color=#ff0000>red</color>\nY");
  EXPECT_EQ(h.ui.speaker, "Sora");
  ASSERT_EQ(h.ui.backlog.size(), 2u);
  EXPECT_EQ(h.ui.backlog.at(0).raw_text, "X <color=#ff0000>red</color>");
  EXPECT_EQ(h.ui.backlog.at(0).rendered_text, "X red");
  // Each call leaves an entry of its own, and the second holds the joined text, not just the added
  // line. Its id is that of the added line, 2.
  EXPECT_EQ(h.ui.backlog.at(1).raw_text, "X <color=#ff0000>red</color>\nY");
  EXPECT_EQ(h.ui.backlog.at(1).speaker, "Sora");
  EXPECT_EQ(h.ui.backlog.at(1).text_id, std::optional<std::int32_t>(2));
  // The last message is the joined text without tags, under the id of the newest line.
  EXPECT_EQ(h.ui.last_message, (std::optional<LastMessage>(LastMessage{"Sora", "X red\nY", 2})));
  EXPECT_EQ(h.ui.message_counter, 2u);
  // The last-message effect carries the fetched line alone.
  EXPECT_EQ(h.effects.back(), (TextUiEffect{Kind::SetLastMessage, 0, 0, "Y"}));
}

TEST(TextSyscalls, JoiningForms) {
  struct Case {
    const char* what;
    std::string code;
    std::string dialogue;
    // The number of entries after the whole program. It shows whether the second call counted as a
    // message.
    std::size_t backlog;
  };
  // The first message is shown with text_w because it does not wait for a click. An empty text_cat
  // and text_vn_br add no entry: the former leaves the box as it was, the latter changes only the
  // text in it.
  const Case cases[] = {
      {"text_cat joins without a separator", msg("text_w", "none", "#s", "#x") + msg("text_cat", "none", "none", "#y"),
       "X <color=#ff0000>red</color>Y", 2},
      {"text_cat of nothing shows nothing new", msg("text_w", "none", "#s", "#y") + msg("text_cat", "none", "none", "#empty"),
       "Y", 1},
      {"text_wa joins with a line feed", msg("text_w", "none", "#s", "#y") + msg("text_wa", "none", "none", "#y"), "Y\nY", 2},
      {"a plain text replaces", msg("text_w", "none", "#s", "#x") + msg("text_w", "none", "none", "#y"), "Y", 2},
      {"the novel mode joins every message",
       test::call_line("set_text_mode", {"1"}) + msg("text_w", "none", "#s", "#x") + msg("text_w", "none", "none", "#y"),
       "X <color=#ff0000>red</color>\nY", 2},
      {"text_vn_br adds a line feed", msg("text_w", "none", "#s", "#y") + test::call_line("text_vn_br", {}), "Y\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TextUiHarness h;
    h.load(talk(c.code));
    // Three frames are enough for the longest program here; the shorter ones have already ended by
    // then.
    for (int i = 0; i < 3; ++i) h.frame();
    EXPECT_EQ(h.ui.message_box.dialogue, c.dialogue);
    EXPECT_EQ(h.ui.backlog.size(), c.backlog);
  }
  // text_a keeps the speaker only when it gives none.
  TextUiHarness h;
  h.load(talk(msg("text_w", "none", "#s", "#y") + msg("text_wa", "none", "#y", "#y")));
  for (int i = 0; i < 2; ++i) h.frame();
  // A speaker given with the appended line replaces the old one.
  EXPECT_EQ(h.ui.speaker, "Y");
}

TEST(TextSyscalls, ResultsByNumberAndSkipping) {
  struct Case {
    const char* what;
    std::string call;
    // The ways to skip, and whether the line had been read. Ctrl and a history skip work on unread
    // lines too; skip mode needs the line to be read or skip_unread to be on; skip_unread alone
    // does nothing.
    bool ctrl, history_skip, skip_mode, skip_unread, read_before;
    C answer;
  };
  const Case cases[] = {
      {"text", "text", false, false, false, false, false, kPause},
      {"text_w", "text_w", false, false, false, false, false, kYield},
      {"text_a", "text_a", false, false, false, false, false, kPause},
      {"text_wa", "text_wa", false, false, false, false, false, kYield},
      {"text_n", "text_n", false, false, false, false, false, kPause},
      {"text_cat", "text_cat", false, false, false, false, false, kPause},
      {"text_h", "02:3e", false, false, false, false, false, kPause},
      {"text_wh", "02:3f", false, false, false, false, false, kYield},
      {"Ctrl held", "text", true, false, false, false, false, kYield},
      {"a history skip", "text", false, true, false, false, false, kYield},
      {"skip mode, unread", "text", false, false, true, false, false, kPause},
      {"skip mode, read", "text", false, false, true, false, true, kYield},
      {"skip mode, unread allowed", "text", false, false, true, true, false, kYield},
      {"unread allowed, no skip mode", "text", false, false, false, true, false, kPause},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TextUiHarness h;
    if (c.ctrl) h.input.held = key_flag::kCtrl;
    h.skip_mode = c.skip_mode;
    h.skip_unread = c.skip_unread;
    // 2 is the id of the text y, the line that the program shows.
    if (c.read_before) h.read_ids.insert(2);
    TextProgram p = talk(msg(c.call, "none", "#s", "#y"));
    p.history_skip = c.history_skip;
    const std::uint64_t counter = h.ui.change_counter;
    EXPECT_EQ(h.run_one(p), c.answer);
    // A yield means a skip only for calls that would otherwise pause. text_w, text_wa and 02:3f
    // yield in any case and must not finish the reveal, so they are taken out.
    const bool skipped = c.answer == kYield && c.call != "text_w" && c.call != "text_wa" && c.call != "02:3f";
    EXPECT_EQ(h.ui.message_box.reveal.is_complete(), skipped);
    // Showing the message moves the counter by one, and finishing its reveal for the skip moves it
    // a second time.
    EXPECT_EQ(h.ui.change_counter - counter, skipped ? 2u : 1u);  // the skip bumps once more
    EXPECT_EQ(h.ui.current_line_already_read, c.read_before);
  }
}

TEST(TextSyscalls, TheSameLineTwiceIsReadAndSkipped) {
  // Both runs share one harness, because the read mark set by the first has to be there when the
  // second looks for it.
  TextUiHarness h;
  h.skip_mode = true;
  EXPECT_EQ(h.run_one(talk(msg("text", "none", "#s", "#y"))), kPause);
  EXPECT_FALSE(h.ui.current_line_already_read);
  // Skip mode was on in the first run as well. What turns the pause into a yield is the read mark
  // for id 2.
  EXPECT_EQ(h.run_one(talk(msg("text", "none", "#s", "#y"))), kYield);
  EXPECT_TRUE(h.ui.current_line_already_read);
  EXPECT_TRUE(h.ui.message_box.reveal.is_complete());
  EXPECT_TRUE(h.ui.backlog.newest()->read);
}

TEST(TextSyscalls, VoicesReadMarksAndEffectOrder) {
  TextUiHarness h;
  // text_voice_play, then a message with its own voice, then one without: each message takes the
  // voice started before it as its cue, once.
  h.load(talk(test::call_line("text_voice_play", {"#v1"}) + msg("text_w", "#v2", "#s", "#x") +
              msg("text_w", "none", "#s", "#y") + test::call_line("text_voice_play", {"#blank"}) +
              msg("text_w", "none", "#s", "#y")));
  for (int i = 0; i < 3; ++i) h.frame();
  // Within a message the order is its voice, then the read mark, then the last message. The blank
  // voice gives no effect, which is why there are two PlayVoice entries and not three.
  EXPECT_EQ(kinds(h.effects), (std::vector<Kind>{Kind::PlayVoice, Kind::PlayVoice, Kind::MarkTextRead,
                                                 Kind::SetLastMessage, Kind::MarkTextRead, Kind::SetLastMessage,
                                                 Kind::MarkTextRead, Kind::SetLastMessage}));
  EXPECT_EQ(h.effects[0].text, "voice01");
  EXPECT_EQ(h.effects[1].text, "voice02");
  EXPECT_EQ(h.effects[2].value, 1);
  ASSERT_EQ(h.ui.backlog.size(), 3u);
  // The message's own voice starts before the entry is made and so displaces voice01 as the cue.
  EXPECT_EQ(h.ui.backlog.at(0).voice_cue, std::optional<std::string>("voice02"));
  EXPECT_EQ(h.ui.backlog.at(1).voice_cue, std::nullopt);
  EXPECT_EQ(h.ui.backlog.at(2).voice_cue, std::nullopt);  // an empty name starts nothing
  // A message uses the waiting voice up, so it cannot attach itself to a later line.
  EXPECT_FALSE(h.ui.pending_voice);
}

TEST(TextSyscalls, AnEmptyLineShowsNothingNew) {
  TextUiHarness h;
  h.load(talk(msg("text_w", "none", "#s", "#y") + msg("text", "#v1", "none", "#empty")));
  h.frame();
  // Drops the effects of the first message, so that the checks below see only those of the empty
  // one.
  h.effects.clear();
  h.frame();
  EXPECT_EQ(h.answers.back(), kPause);
  // The voice plays and the line is marked read under its id 3, but no last message is sent, since
  // nothing was shown.
  EXPECT_EQ(kinds(h.effects), (std::vector<Kind>{Kind::PlayVoice, Kind::MarkTextRead}));
  EXPECT_EQ(h.effects[1].value, 3);
  EXPECT_EQ(h.ui.message_box.dialogue, "Y");  // the box keeps its line
  EXPECT_EQ(h.ui.message_box.speaker, "Sora");
  EXPECT_EQ(h.ui.speaker, "");  // the strings are updated
  EXPECT_EQ(h.ui.dialogue_raw, "");
  EXPECT_EQ(h.ui.current_text_id, 3);
  EXPECT_EQ(h.ui.backlog.size(), 1u);
  // Were it kept, the next message would take over voice01 as its cue.
  EXPECT_FALSE(h.ui.pending_voice);  // the voice of the empty line is dropped
}

TEST(TextSyscalls, TextNLeavesNoBacklogEntry) {
  // text_n shows its line and plays its voice like text does, but leaves the backlog and the
  // stored last message alone.
  TextUiHarness h;
  EXPECT_EQ(h.run_one(talk(msg("text_n", "#v1", "#s", "#x"))), kPause);
  EXPECT_EQ(h.ui.message_box.dialogue, "X <color=#ff0000>red</color>");
  EXPECT_TRUE(h.ui.backlog.empty());
  EXPECT_FALSE(h.ui.last_message);
  // The last-message effect is still sent although ui.last_message stays empty. The two are
  // separate: one goes to the host, the other belongs to the window.
  EXPECT_EQ(kinds(h.effects), (std::vector<Kind>{Kind::PlayVoice, Kind::MarkTextRead, Kind::SetLastMessage}));
  EXPECT_EQ(h.effects.back().text, "X red");
  // The translation side receives the raw line with its tags, while the effect above carries the
  // plain text.
  EXPECT_EQ(h.ui.translation.current_text, std::optional<std::string>("X <color=#ff0000>red</color>"));
  EXPECT_EQ(h.ui.translation.current_speaker, std::optional<std::string>("Sora"));
}

TEST(TextSyscalls, NegativeIdsAreNotMarkedRead) {
  TextUiHarness h;
  h.keep_read_marks = false;
  // The id of neg is -1. The line is shown and logged with that id, but no MarkTextRead goes out
  // for it.
  h.run_one(talk(msg("text", "none", "#s", "#neg")));
  EXPECT_EQ(h.ui.current_text_id, -1);
  EXPECT_EQ(kinds(h.effects), (std::vector<Kind>{Kind::SetLastMessage}));
  EXPECT_EQ(h.ui.backlog.newest()->text_id, std::optional<std::int32_t>(-1));
}

TEST(TextSyscalls, TheHiddenWindowShowsAgainExceptForTextH) {
  for (const std::string call : {"text", "text_w", "02:3e"}) {
    SCOPED_TRACE(call);
    TextUiHarness h;
    // The state that a finished hide leaves behind, with a window alpha of 200 to return to.
    h.ui.text_hidden = true;
    h.ui.message_box.visible = false;
    h.ui.fade_alpha = 0;
    h.ui.window_alpha = 200;
    h.run_one(talk(msg(call, "none", "#s", "#y")));
    const bool text_h = call == "02:3e";
    EXPECT_EQ(h.ui.text_hidden, text_h);
    EXPECT_EQ(h.ui.message_box.visible, !text_h);
    // The window comes back at its full window alpha without a fade. text_h keeps alpha 0, so its
    // message is set while the window stays hidden.
    EXPECT_EQ(h.ui.fade_alpha, text_h ? 0.0f : 200.0f);
  }
}

TEST(TextSyscalls, TranslationsAndRequests) {
  // Tables hold the line and the speaker: the box shows them and the backlog keeps the line's.
  TextUiHarness h;
  h.ui.translation.show_translated = true;
  h.ui.translation.exact_translations["Sora"] = "Sky";
  // The two tables differ in their key: one is asked with the text as written, the other with the
  // text without its tags. For a plain line such as Y both forms are the same.
  h.ui.translation.stripped_translations["Y"] = "Why";
  h.run_one(talk(msg("text", "none", "#s", "#y")));
  EXPECT_EQ(h.ui.message_box.speaker, "Sky");
  EXPECT_EQ(h.ui.message_box.dialogue, "Why");
  EXPECT_TRUE(h.ui.message_box.translated);
  // The entry keeps source and translation side by side, so the history can show either of them.
  EXPECT_EQ(h.ui.backlog.newest()->translated_text, std::optional<std::string>("Why"));
  EXPECT_EQ(h.ui.backlog.newest()->rendered_text, "Y");
  EXPECT_EQ(h.ui.last_message->text, "Y");  // the source text
  // A line answered by a table is not offered to the host.
  EXPECT_TRUE(h.ui.translation.request_json.empty());
  // Not shown: no translation, though the tables hold one.
  h.ui.translation.show_translated = false;
  h.run_one(talk(msg("text", "none", "#s", "#y")));
  EXPECT_EQ(h.ui.message_box.dialogue, "Y");
  EXPECT_FALSE(h.ui.message_box.translated);
  // Enabled without an answer: the line is offered to the host.
  h.ui.translation.show_translated = true;
  h.ui.translation.enabled = true;
  h.run_one(talk(msg("text", "none", "#s", "#x")));
  EXPECT_EQ(h.ui.message_box.dialogue, "X <color=#ff0000>red</color>");
  ASSERT_TRUE(h.ui.translation.pending_unit);
  // The unit carries the text without tags, "X red", while the box goes on showing the tagged
  // source until an answer arrives.
  EXPECT_EQ(h.ui.translation.pending_unit->source, "X red");
  EXPECT_EQ(h.ui.translation.pending_unit->speaker, std::optional<std::string>("Sora"));
  EXPECT_FALSE(h.ui.translation.request_json.empty());
  // text_n asks too, and shows what the tables give.
  TextUiHarness n_call;
  n_call.ui.translation.show_translated = true;
  n_call.ui.translation.enabled = true;
  n_call.ui.translation.exact_translations["Sora"] = "Sky";
  n_call.run_one(talk(msg("text_n", "none", "#s", "#x")));
  EXPECT_EQ(n_call.ui.message_box.speaker, "Sky");
  // Only the speaker has an entry in the tables. That alone is enough to set the flag, although
  // the line itself is still waiting for an answer.
  EXPECT_TRUE(n_call.ui.message_box.translated);
  ASSERT_TRUE(n_call.ui.translation.pending_unit);
  EXPECT_EQ(n_call.ui.translation.pending_unit->source, "X red");
}

TEST(TextSyscalls, RedrawKeepsACompleteReveal) {
  TextUiHarness h;
  h.ui.message_box.start_message(h.ui.fonts, "S", "A line");
  h.ui.message_box.reveal.complete();
  // A redraw starts the message over, which would hide a text that was fully shown, so a reveal
  // that was complete has to be completed again.
  h.call("text_redraw", {});
  EXPECT_TRUE(h.ui.message_box.reveal.is_complete());
  EXPECT_EQ(h.ui.message_box.dialogue, "A line");
  // Puts the reveal part way. The redraw then begins at 0 and does not continue from 2.
  h.ui.message_box.reveal.revealed = 2;
  h.call("text_redraw", {});
  EXPECT_FALSE(h.ui.message_box.reveal.is_complete());
  EXPECT_EQ(h.ui.message_box.reveal.revealed, 0.0f);
}

TEST(TextSyscalls, TraceLineWhenTracing) {
  TextUiHarness h;
  TextProgram p;
  p.texts = {{"s", "Ai \"chan\""}, {"x", "a\\b\nc\td\r\x01\x7f\u0085é"}};
  p.code = msg("text_w", "none", "#s", "#x");
  setenv("QUIBREL_TRACE", "", 1);
  // Capturing has to start before the run, and fetching the text ends it, so the second run needs
  // a capture of its own.
  testing::internal::CaptureStderr();
  h.run_one(p);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[quibrel-trace] text tid=1 name=\"Ai \\\"chan\\\"\" body=\"a\\\\b\\nc\\td\\r\\u{1}\\u{7f}\\u{85}é\"\n"),
            std::string::npos)
      << err;
  // The environment belongs to the whole process, so the variable is removed again for the tests
  // that follow. The second run also shows that it is looked up anew, not remembered from the
  // first.
  unsetenv("QUIBREL_TRACE");
  testing::internal::CaptureStderr();
  h.run_one(p);
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("[quibrel-trace] text"), std::string::npos);
  // Even an empty text gets its pair of quotes, so the field does not vanish from the line.
  EXPECT_EQ(text_ui::debug_quoted(""), "\"\"");
}

// ---- tips ----

TEST(Tips, CallsOnTheTipsTable) {
  TextUiHarness h;
  // Terms are tried in the order of their ids. Entry 1 has an empty term, which occurs in any
  // text; if it were not passed over, it would win every search.
  h.ui.tips.entries = {{3, {"cat", "A small animal.", true}},
                       {1, {"", "never matches", true}},
                       {7, {"at", "Two letters.", false}},
                       {9, {"dog", "Barks.", false}}};
  TextProgram p;
  p.texts = {{"q", "The cat sat."}, {"r", "A dog and a cat."}, {"none_found", "Nothing here."}};
  EXPECT_EQ(h.call("tips_search", {"#q"}, p), C::return_value(3));  // 3 before 7, though "at" also occurs
  EXPECT_EQ(h.ui.tips.last_matched_id, 3);
  // "dog" stands earlier in the text, but its id is 9, so "cat" with id 3 wins. The id decides,
  // not the position in the text.
  EXPECT_EQ(h.call("tips_search", {"#r"}, p), C::return_value(3));
  EXPECT_EQ(h.call("tips_search", {"#none_found"}, p), C::return_value(-1));
  // A search without a hit also overwrites the last match, so an old hit cannot be mistaken for a
  // new one.
  EXPECT_EQ(h.ui.tips.last_matched_id, -1);
  EXPECT_EQ(h.call("tips_get_param", {"3"}), C::return_value(1));
  EXPECT_EQ(h.call("tips_get_param", {"7"}), C::return_value(0));
  // An unknown id answers 0, the same as a known tip whose flag is off.
  EXPECT_EQ(h.call("tips_get_param", {"4"}), C::return_value(0));
  // The third argument names the string variable to write, either as the register value 0x10000004
  // or as the plain number 6 used below; both reach the variable of that number. The second
  // argument chooses the term with 0 and the text with 1.
  EXPECT_EQ(h.call("tips_get_str", {"3", "0", n(0x10000004)}), C::return_value(1));
  EXPECT_EQ(h.vm().state().string_vars.at(4), "cat");
  EXPECT_EQ(h.call("tips_get_str", {"3", "1", "6"}), C::return_value(1));
  EXPECT_EQ(h.vm().state().string_vars.at(6), "A small animal.");
  EXPECT_EQ(h.call("tips_get_str", {"3"}), C::return_value(1));
  EXPECT_EQ(h.vm().state().string_vars.at(0), "cat");
  // Id 8 is not in the table, and the 0 tells the script that no tip was found.
  EXPECT_EQ(h.call("tips_get_str", {"8", "0", "2"}), C::return_value(0));
  EXPECT_EQ(h.call("tips_get_str", {"3", "0", "300"}), C::return_value(1));  // dropped register
  EXPECT_EQ(h.call("tips_reset", {}), kVoid);
  EXPECT_EQ(h.ui.tips.last_matched_id, -1);
  // The reset clears the flags but keeps the entries, or this loop would have nothing to check.
  for (const auto& [id, tip] : h.ui.tips.entries) EXPECT_FALSE(tip.flag) << id;
  EXPECT_EQ(h.call("tips_get_flag", {}), C::return_value(0));
  EXPECT_EQ(h.call("tips_init", {}), kVoid);
  EXPECT_EQ(h.call("tips_get_flag", {}), C::return_value(1));
  // Follows the table through its states: after tips_init the flag reads 1 and tips_pause answers
  // 0; after tips_stop they are the other way round.
  EXPECT_EQ(h.call("tips_pause", {}), C::return_value(0));
  EXPECT_EQ(h.call("tips_stop", {}), kVoid);
  EXPECT_EQ(h.call("tips_pause", {}), C::return_value(1));
  EXPECT_EQ(h.call("tips_get_flag", {}), C::return_value(0));
  EXPECT_EQ(h.call("tips_set_color", {n(0x7F112233), n(0x445566)}), kVoid);
  // The top byte 0x7F is dropped and the colour is opaque, as with the colour slots of sys_02_1c.
  EXPECT_EQ(h.ui.tips.highlight_fg, (text::ColorRgba{0x11, 0x22, 0x33, 255}));
  EXPECT_EQ(h.ui.tips.highlight_bk, (text::ColorRgba{0x44, 0x55, 0x66, 255}));
  h.call("tips_set_color", {});
  EXPECT_EQ(h.ui.tips.highlight_fg, (text::ColorRgba{0, 0, 0, 255}));
  // An empty table gives no value at all; the -1 belongs to the script call, not to this function.
  EXPECT_EQ(find_tip_by_substring({}, "x"), std::nullopt);
}

// ---- the dispatcher ----

TEST(TextDispatch, ArgumentsBeyondTheRowAreIgnored) {
  TextUiHarness h;
  // Three arguments more than the call uses. The first five must still be read from their own
  // places; counting back from the last one pushed would put 99, 98 and 97 into the rectangle.
  EXPECT_EQ(h.call("text_set_rect", {"0", "1", "2", "30", "40", "99", "98", "97"}), kVoid);
  EXPECT_EQ(h.ui.box_rects[0], (PixelRect{1, 2, 30, 40}));
  EXPECT_EQ(h.call("text_set_speed", {"70", "5"}), kVoid);
  EXPECT_EQ(h.ui.text_speed, 70);
  EXPECT_EQ(h.call("text_set_speed", {}), kVoid);  // absent: 0
  // An absent speed is 0 and not "leave it as it is", so the 70 set before is lost.
  EXPECT_EQ(h.ui.text_speed, 0);
}

TEST(TextDispatch, EarlyEraCountsComeFromTheCatalogue) {
  TextUiHarness h;
  // The four pushes are written out here instead of coming from msg. If the call took a different
  // number of them, speaker and line would come from the wrong places, which the checks for "Y"
  // and "Sora" would show.
  TextProgram p = talk("    push none\n    push #s\n    push #y\n    push 0\n    syscall text\n");
  p.era = "1";
  EXPECT_EQ(h.run_one(p), kPause);
  EXPECT_EQ(h.ui.message_box.dialogue, "Y");
  EXPECT_EQ(h.ui.speaker, "Sora");
}

}  // namespace
}  // namespace quibrel
