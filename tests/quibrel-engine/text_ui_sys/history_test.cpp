// Group 14: the history view's calls on the backlog, and its wheel and pointer.
#include <gtest/gtest.h>

#include <functional>

#include "quibrel-engine/text_ui_harness.h"

namespace quibrel {
namespace {

using C = SyscallControl;
using Kind = TextUiEffect::Kind;
using test::TextProgram;
using test::TextUiHarness;

const C kVoid = C::continue_void();

// n messages "line 0" .. "line n-1" by "who k", the even ones with the voice "v<k>", text ids 100 + k;
// text id 103 was read before.
void fill_backlog(TextUiState& ui, int n) {
  for (int k = 0; k < n; ++k) {
    text::BacklogEntry e;
    e.speaker = fmt::format("who {}", k);
    e.raw_text = fmt::format("<b>line {}</b>", k);
    e.rendered_text = fmt::format("line {}", k);
    if (k % 2 == 0) e.voice_cue = fmt::format("v{}", k);
    // The last argument marks entry 3 as read, which puts id 103 among the read ids. The row about
    // clearing the backlog looks for that id, so it needs n of at least 4.
    ui.backlog.push(std::move(e), 100 + k, k == 3);
  }
}

// Fields not set here keep the defaults of InputEdges. A plain call is a pointer that only moves:
// no button pushed, no wheel.
InputEdges pointer_at(std::int32_t x, std::int32_t y, std::uint32_t pushed = 0, std::int32_t wheel = 0) {
  InputEdges in;
  in.x = x;
  in.y = y;
  in.pushed = pushed;
  in.wheel = wheel;
  return in;
}

TEST(HistoryView, TheCallsOfGroup14) {
  struct Case {
    const char* what;
    std::string code;
    C answer;
    std::function<void(TextUiHarness&)> check;
  };
  auto call = [](std::string_view name, std::vector<std::string> args) { return test::call_line(name, args); };
  // Rows start from what the loop below sets up: 10 entries of 88 pixels make 880, and a view 480
  // high leaves a largest scroll of 400. The scroll itself starts at 12, the value the "scroll"
  // row reads back.
  const Case cases[] = {
      {"init with small sides and colours", call("history_init", {"10", "20", "30", "64", "1", "2", "3", "0xFF8000", "0x123456"}),
       kVoid,
       [](TextUiHarness& h) {
         // Sides are raised to at least 64: the width 30 becomes 64 and the height 64 already
         // fits. The first two arguments stay as the corner, and the colours are split as red,
         // green, blue.
         EXPECT_EQ(h.ui.history_rect, (PixelRect{10, 20, 64, 64}));
         EXPECT_EQ(h.ui.history_text_color, (text::ColorRgba{255, 128, 0, 255}));
         EXPECT_EQ(h.ui.history_hover_color, (text::ColorRgba{0x12, 0x34, 0x56, 255}));
       }},
      {"init with large sides", call("history_init", {"-5", "7", "65", "300", "0", "0", "0", "0x7F000000", "0"}), kVoid,
       [](TextUiHarness& h) {
         // 65 and 300 are above the minimum and pass unchanged, and a negative x is kept rather
         // than moved to 0.
         EXPECT_EQ(h.ui.history_rect, (PixelRect{-5, 7, 65, 300}));
         EXPECT_EQ(h.ui.history_text_color, (text::ColorRgba{0, 0, 0, 255}));  // always opaque
       }},
      {"begin opens at the newest line", call("history_begin", {}), kVoid,
       [](TextUiHarness& h) {
         EXPECT_TRUE(h.ui.history_open);
         // The loop set host_hidden, so false here means that opening the history also brings the
         // hidden text layer back.
         EXPECT_FALSE(h.ui.host_hidden);
         EXPECT_EQ(h.ui.history_scroll, 400);  // 10 x 88 - 480
       }},
      {"end closes and drops the hover", call("history_end", {}), kVoid,
       [](TextUiHarness& h) {
         EXPECT_FALSE(h.ui.history_open);
         EXPECT_FALSE(h.ui.hovered_history_line);
       }},
      {"entry count", call("0e:03", {}), C::return_value(10), nullptr},
      {"scroll set and clamped", call("0e:04", {"1000"}), kVoid, [](TextUiHarness& h) { EXPECT_EQ(h.ui.history_scroll, 400); }},
      {"scroll below 0", call("0e:04", {"-5"}), kVoid, [](TextUiHarness& h) { EXPECT_EQ(h.ui.history_scroll, 0); }},
      {"total height", call("history_get_height", {}), C::return_value(880), nullptr},
      {"scroll", call("0e:07", {}), C::return_value(12), nullptr},
      {"largest scroll", call("0e:08", {}), C::return_value(400), nullptr},
      {"view height", call("0e:09", {}), C::return_value(480), nullptr},
      {"set_rect by corners, sides at least 32", call("history_set_rect", {"10", "20", "30", "40"}), kVoid,
       [](TextUiHarness& h) { EXPECT_EQ(h.ui.history_rect, (PixelRect{10, 20, 32, 32})); }},
      {"set_rect beyond the i32 range saturates", call("history_set_rect", {"-2147483648", "0", "2147483647", "100"}),
       kVoid, [](TextUiHarness& h) { EXPECT_EQ(h.ui.history_rect, (PixelRect{INT32_MIN, 0, INT32_MAX, 100})); }},
      {"clear keeps the read marks", call("history_clear", {}), kVoid,
       [](TextUiHarness& h) {
         EXPECT_TRUE(h.ui.backlog.empty());
         EXPECT_EQ(h.ui.history_scroll, 0);
         // Entry 3 itself is gone, but its id stays. The read marks live beside the entries and
         // have to outlast them.
         EXPECT_TRUE(h.ui.backlog.read_text_ids.contains(103));
       }},
      {"set names the next voice", call("history_set", {"#voice"}), kVoid,
       [](TextUiHarness& h) {
         // The name replaces the "kept" the loop put there, and it is the file entry's text V07,
         // not the label #voice, that is stored.
         EXPECT_EQ(h.ui.pending_voice, "V07");
         EXPECT_TRUE(h.effects.empty());  // nothing plays
       }},
      {"set with an empty name keeps the voice", call("history_set", {"#blank"}), kVoid,
       [](TextUiHarness& h) { EXPECT_EQ(h.ui.pending_voice, "kept"); }},
      {"face call", call("history_set_face_call", {"5"}), kVoid,
       [](TextUiHarness& h) { EXPECT_EQ(h.ui.history_face_call, 5); }},
      {"face call 0 is none", call("history_set_face_call", {"0"}), kVoid,
       [](TextUiHarness& h) { EXPECT_FALSE(h.ui.history_face_call); }},
      {"face sound", call("history_set_face_sound", {"#voice"}), kVoid,
       [](TextUiHarness& h) { EXPECT_EQ(h.ui.history_face_sound, "V07"); }},
      {"face sound released", call("history_set_face_sound_release", {}), kVoid,
       [](TextUiHarness& h) { EXPECT_FALSE(h.ui.history_face_sound); }},
      {"get_text: the oldest speaker", call("history_get_text", {"0", "1", "5", "0"}), C::return_value(1),
       [](TextUiHarness& h) { EXPECT_EQ(h.vm().state().string_vars[5], "who 0"); }},
      {"get_text: a shown text, register bit 28 cleared", call("history_get_text", {"9", "0", "0x10000006", "0"}),
       C::return_value(1), [](TextUiHarness& h) { EXPECT_EQ(h.vm().state().string_vars[6], "line 9"); }},
      {"get_text beyond the last entry", call("history_get_text", {"10", "1", "5", "0"}), C::return_value(0),
       [](TextUiHarness& h) { EXPECT_EQ(h.vm().state().string_vars[5], "untouched"); }},
      {"get_text of a negative entry", call("history_get_text", {"-1", "1", "5", "0"}), C::return_value(0), nullptr},
      {"entry with a voice", call("0e:15", {"4"}), C::return_value(1), nullptr},
      {"entry without a voice", call("0e:15", {"3"}), C::return_value(0), nullptr},
      {"negative entry", call("0e:15", {"-2"}), C::return_value(0), nullptr},
      {"unused numbers", call("0e:0d", {}) + call("0e:19", {}), kVoid, nullptr},
      {"beyond the group", call("0e:1a", {}), C::continue_with(0), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TextUiHarness h;
    fill_backlog(h.ui, 10);
    // Inside 0..400 but at neither end, so a call that leaves the scroll alone, clamps it or
    // resets it gives a different number each time.
    h.ui.history_scroll = 12;
    h.ui.host_hidden = true;
    h.ui.hovered_history_line = 2;
    h.ui.pending_voice = "kept";
    h.ui.history_face_sound = "old";
    TextProgram p;
    p.era = "3a";
    p.files = {{"voice", "V07"}, {"blank", ""}};
    // Eight registers with a known filler: a successful history_get_text overwrites the one it
    // names, and a miss must leave "untouched" in place.
    p.string_regs = std::vector<std::string>(8, "untouched");
    p.code = c.code;
    EXPECT_EQ(h.run_one(p), c.answer);
    if (c.check) c.check(h);
  }
}

TEST(HistoryView, ClearThenANewMessageStillKnowsItWasRead) {
  TextUiHarness h;
  fill_backlog(h.ui, 3);
  h.ui.backlog.read_text_ids = {7};  // known as read from an earlier message; the save data knows nothing
  // Switches off the other source of read marks, so the flag checked at the end can only come from
  // read_text_ids.
  h.keep_read_marks = false;
  TextProgram p;
  // The third value is the text id. 7 matches the id put into read_text_ids above, while the
  // filled entries used 100 to 102.
  p.texts = {{"who", "Mio"}, {"line", "Seen before.", 7}};
  p.code = test::call_line("history_clear", {}) + test::call_line("0e:03", {}) +
           test::call_line("text", {"none", "#who", "#line", "0"});
  h.run_one(p);
  ASSERT_EQ(h.answers.size(), 3u);
  // The count is asked between the clear and the new message, so it shows an empty backlog and not
  // the one entry added afterwards.
  EXPECT_EQ(h.answers[1], C::return_value(0));
  ASSERT_EQ(h.ui.backlog.size(), 1u);
  // The entry is new, so its flag was worked out when it was pushed, by finding id 7 among the
  // marks that survived the clear.
  EXPECT_TRUE(h.ui.backlog.at(0).read);
}

TEST(HistoryView, TheWheelScrollsByHalfALine) {
  struct Case {
    int entries;
    std::int32_t line_height, view_height, start, wheel, after;
  };
  // One notch moves by the larger of 24 and half a line, and a positive wheel scrolls towards
  // older lines. With height 30, half is 15, so 24 applies: 150 + 24 = 174, below the limit 300 -
  // 100 = 200. When the list is shorter than the view (264 in 480) the limit is 0, never negative.
  const Case cases[] = {
      {10, 88, 480, 400, 1, 356},   // step max(24, 44)
      {10, 88, 480, 356, -1, 400},  // back down, clamped at the largest scroll
      {10, 88, 480, 10, 1, 0},      // clamped at the top
      {10, 30, 100, 100, 1, 76},    // step 24 (300 high in a view of 100)
      {10, 30, 100, 150, -1, 174},  // largest scroll 200
      {3, 88, 480, 0, -1, 0},       // 264 high in a view of 480: nothing to scroll
      {10, 88, 480, 200, 0, 200},   // no wheel
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.entries << " entries, scroll " << c.start << ", wheel " << c.wheel);
    TextUiState ui(640, 480, TextEncoding::Utf8);
    fill_backlog(ui, c.entries);
    ui.history_rect = {0, 0, 640, c.view_height};
    ui.history_line_height = c.line_height;
    ui.history_scroll = c.start;
    // The pointer lies outside the view on purpose: the wheel scrolls wherever the pointer is, and
    // no hover gets in the way.
    ui.history_input(pointer_at(-1, -1, 0, c.wheel));
    EXPECT_EQ(ui.history_scroll, c.after);
  }
}

TEST(HistoryView, ThePointerHoversALineAndAClickReplaysItsVoice) {
  TextUiState ui(640, 480, TextEncoding::Utf8);
  fill_backlog(ui, 10);
  // The view covers x from 80 up to 720 and y from 60 up to 540. An offset corner makes a missing
  // subtraction of x or y show up in the line numbers.
  ui.history_rect = {80, 60, 640, 480};
  ui.history_scroll = 100;
  // (py - y + scroll) / 88: row 60 + 200 is 300 pixels into the list, line 3.
  ui.history_input(pointer_at(100, 260));
  EXPECT_EQ(ui.hovered_history_line, 3u);
  EXPECT_TRUE(ui.side_effects.empty());
  // A click on line 3, which has no voice, only hovers it.
  ui.history_input(pointer_at(100, 260, key_flag::kLeftButton));
  EXPECT_EQ(ui.hovered_history_line, 3u);
  EXPECT_TRUE(ui.side_effects.empty());
  // Line 4 has one.
  ui.history_input(pointer_at(100, 260 + 88, key_flag::kLeftButton));
  // (348 - 60 + 100) / 88 = 388 / 88, which rounds down to 4.
  EXPECT_EQ(ui.hovered_history_line, 4u);
  // take_effects hands over the queued effects. Just one is expected, since neither the earlier
  // hover nor the click on the silent line may have queued anything.
  EXPECT_EQ(ui.take_effects(), (std::vector<TextUiEffect>{{Kind::PlayVoice, 0, 0, "v4"}}));
  // Outside the view, and below the last line, nothing is hovered.
  ui.history_input(pointer_at(79, 260));
  // The left edge belongs to the view, so 79 is the first column outside it, and the hover from
  // the click before has to be dropped.
  EXPECT_FALSE(ui.hovered_history_line);
  ui.history_scroll = 0;
  // Taller than the whole list of 880 pixels, so a pointer can be inside the view and yet below
  // the last entry.
  ui.history_rect = {0, 0, 640, 2000};
  ui.history_input(pointer_at(10, 10 * 88));
  EXPECT_FALSE(ui.hovered_history_line);
  // 879 / 88 gives 9, the last entry, where 880 / 88 gave 10, which no entry has. The two calls
  // pin the boundary to a single pixel.
  ui.history_input(pointer_at(10, 10 * 88 - 1));
  EXPECT_EQ(ui.hovered_history_line, 9u);
  // A line height of 0 counts as 1.
  ui.history_line_height = 0;
  ui.history_input(pointer_at(10, 7));
  EXPECT_EQ(ui.hovered_history_line, 7u);
  // A view at the edge of the i32 range: its right edge saturates.
  ui.history_rect = {INT32_MAX - 10, 0, 100, 100};
  ui.history_input(pointer_at(INT32_MAX - 1, 5));
  EXPECT_EQ(ui.hovered_history_line, 5u);
}

}  // namespace
}  // namespace quibrel
