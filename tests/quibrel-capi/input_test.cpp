// White-box tests of the host's input: the events of slot 14, the key tables, the committed text
// of slot 15, the input reset of slot 16 and the rules for poisoned records.
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "instance_fixture.h"
#include "quibrel-capi/input_tables.h"
#include "quibrel-test/alloc_counter.h"

namespace quibrel::capi {
namespace {

using test::TestInstance;

// Plays short lists of host events into a fresh instance and compares the state they leave,
// written as one line of text, so an unwanted change fails a test just as a missing one does.
// Small builders make the events, play() hands them to input_event in order, and describe()
// gathers the engine's input, the handle's records and the commands the engine received. The table
// tests call the two lookup functions directly. The remaining tests use the same helpers for
// poisoned records, allocations, committed text and the reset, where ticks show what a running
// script would see.
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// Pseudo-kinds of the sequences below: a frame step consumes the edges; the frame becomes 0 x 0.
constexpr std::uint32_t kFrameStep = 100;
// Both pseudo-kinds lie outside the kinds 0 to 10 that the builders below produce, and play() acts
// on them itself, so input_event does not receive them.
constexpr std::uint32_t kEmptyFrame = 101;

// The builders fill InputEvent by position: kind, code, action, x, y, a float amount and an id. A
// change in the order of its members would silently change what they all send.
InputEvent ptr(float x, float y) { return {0, 0, 0, x, y, 0, 0}; }
// Action 1 puts the finger down, 2 moves it, 0 lifts it and 3 cancels. The id ties the later
// events to the finger that went down first.
InputEvent touch(std::uint32_t action, float x, float y, std::uint64_t id) { return {1, 0, action, x, y, 0, id}; }
// The actions differ from those of a touch: 2 is a release here, not a move, and 3 cancels. The
// button code is not the mask either: code 3 sets mask 2 and key 2, code 2 sets mask 4 and key 4.
InputEvent mouse(std::uint32_t button, std::uint32_t action, float x, float y) { return {2, button, action, x, y, 0, 0}; }
InputEvent wheel(float v, std::uint32_t code = 0) { return {3, code, 0, 0, 0, v, 0}; }
InputEvent key(std::uint32_t usage, bool down) { return {4, usage, down ? 1u : 0u, 0, 0, 0, 0}; }
InputEvent pad(std::uint32_t code, bool down) { return {5, code, down ? 1u : 0u, 0, 0, 0, 0}; }
// Code 0 is the horizontal axis and 1 the vertical one; negative values press left (37) and up
// (38).
InputEvent axis(std::uint32_t code, float v) { return {6, code, 0, 0, 0, v, 0}; }
// The value travels in the unsigned action member, so a negative one wraps: -1 is sent as
// 4294967295.
InputEvent command(std::uint32_t code, std::int32_t value) {
  return {7, code, static_cast<std::uint32_t>(value), 0, 0, 0, 0};
}
InputEvent virtual_mouse(bool on) { return {8, 0, on ? 1u : 0u, 0, 0, 0, 0}; }
InputEvent delta(float dx, float dy) { return {9, 0, 0, dx, dy, 0, 0}; }
InputEvent presence(bool present, float x, float y) { return {10, 0, present ? 1u : 0u, x, y, 0, 0}; }
InputEvent frame_step() { return {kFrameStep, 0, 0, 0, 0, 0, 0}; }
InputEvent empty_frame() { return {kEmptyFrame, 0, 0, 0, 0, 0, 0}; }

// Delivers the events in list order. The two locals last for one call, so a second play() on the
// same instance starts them at 0 again while the engine's own state carries on.
void play(TestInstance& t, const std::vector<InputEvent>& events) {
  std::int32_t last_x = 0, last_y = 0;
  for (const InputEvent& ev : events) {
    // Using up the edges between two events shows whether the second makes a new one: after a
    // press of usage 4 and a step, a repeated press must leave p[] empty while d[65] stays.
    if (ev.kind == kFrameStep) {
      (void)t.engine().input.update_edges(last_x, last_y);
    } else if (ev.kind == kEmptyFrame) {
      // An empty frame has no last pixel to clamp to, since width - 1 would be -1; the case that
      // uses this expects the pointer at 0.
      t.engine().frame.width = 0;
      t.engine().frame.height = 0;
    } else {
      input_event(t.handle(), &ev);
    }
  }
}

// Lists the indexes of the nonzero entries in ascending order, not in the order of the events:
// entries 39 and 37 give "[37,39]", an empty table "[]". Mouse buttons share the table with the
// keys, as 1, 2 and 4.
std::string keys(const std::array<std::uint8_t, 256>& table) {
  std::string s;
  for (std::size_t k = 0; k < table.size(); ++k) {
    if (table[k] != 0) s += (s.empty() ? "" : ",") + std::to_string(k);
  }
  return "[" + s + "]";
}

// Everything the events may change, in one line: the engine's input state, the handle's records
// and the commands the engine received.
std::string describe(TestInstance& t) {
  PluginHandle& h = *t.handle();
  const QuibrelEngine& e = t.engine();
  const InputState& in = e.input;
  // After "keys", d is held, p newly pressed and r newly released. The three masks after "m"
  // follow the same order, so m0/3/3 means that buttons 1 and 2 were both pressed and let go since
  // the last step.
  std::string s = fmt::format("keys d{} p{} r{} | ptr {},{} m{}/{}/{} w{} | ", keys(in.pressed), keys(in.just_pressed),
                              keys(in.just_released), in.x, in.y, in.buttons_held, in.buttons_pressed,
                              in.buttons_released, in.wheel);
  // Each record is copied out under a lock that ends with its statement, so these two are not held
  // together. The tests that poison a record read it here as well and expect the value it had.
  const std::optional<std::uint64_t> active = *h.active_touch.lock();
  const CursorState c = *h.cursor.lock();
  // The cursor keeps fractions while the last pointer position is rounded: a move to 2.5,-2.5
  // shows "cur 2.5,-2.5" but "last 3,-3". A "?" marks a cursor whose position is not known yet.
  s += fmt::format("touch {} cur {},{}{} b{} rest {} stick {} last {},{} | cmd", active ? std::to_string(*active) : "-",
                   c.x, c.y, c.position_known ? "" : "?", c.buttons, *h.wheel_remainder.lock(), h.stick_directions,
                   h.last_pointer_x, h.last_pointer_y);
  std::string cmds;
  // Requests appear in the order they were queued, but the flags after them have a fixed order, so
  // the text does not tell whether skip or auto was set first.
  for (const HostRequest r : e.run.host_requests) {
    cmds += r == HostRequest::Enter ? " E" : r == HostRequest::Escape ? " X" : r == HostRequest::Back ? " B" : " S";
  }
  // Modes are printed only while set, so one switched on and off again leaves no trace. That is
  // how the virtual mouse case ends with "cmd -".
  if (e.skip_mode) cmds += " skip";
  if (e.auto_mode) cmds += " auto";
  if (e.text_ui.host_hidden) cmds += " hidden";
  if (e.mouse_mode != 0) cmds += fmt::format(" mm={}", e.mouse_mode);
  return s + (cmds.empty() ? " -" : cmds);
}

// Because whole lines are compared, a case also proves what its events leave alone: an ignored
// second finger must not move the pointer, the cursor record or the last position.
TEST(InputEvents, Sequences) {
  struct Case {
    const char* name;
    std::vector<InputEvent> events;
    const char* want;
  };
  // Deltas start from the centre of the 800 x 600 frame when the position is unknown: -1000,5
  // gives -600,305, clamped to 0,305; then 5000 clamps x to 799, and the NaN leaves y at 305.
  // Whole wheel steps are taken toward zero and the rest waits: -1.5 gives -1 and keeps -0.5,
  // while 100 is cut to 32 and keeps nothing. A NaN costs a pointer move one coordinate, but a
  // mouse press both, so 10,20 stays although y was 50.
  const Case cases[] = {
      {"a second finger is ignored",
       {touch(1, 10, 20, 1), touch(1, 50, 60, 2), touch(2, 70, 80, 2), touch(0, 70, 80, 2)},
       "keys d[1] p[1] r[] | ptr 10,20 m1/1/0 w0 | touch 1 cur 10,20 b1 rest 0 stick 0 last 10,20 | cmd -"},
      {"the first finger's up releases button 1",
       {touch(1, 10, 20, 1), touch(2, 15, 25, 1), touch(0, 16, 26, 1)},
       "keys d[] p[1] r[1] | ptr 16,26 m0/1/1 w0 | touch - cur 16,26 b0 rest 0 stick 0 last 16,26 | cmd -"},
      {"a touch cancel sends buttons 7",
       {mouse(3, 1, 5, 5), touch(1, 10, 20, 9), touch(3, 11, 21, 9)},
       "keys d[] p[1,2] r[1,2] | ptr 11,21 m0/3/3 w0 | touch - cur 11,21 b0 rest 0 stick 0 last 11,21 | cmd -"},
      {"a move without a touch is ignored",
       {touch(2, 30, 40, 1), touch(0, 30, 40, 1)},
       "keys d[] p[] r[] | ptr 0,0 m0/0/0 w0 | touch - cur 0,0? b0 rest 0 stick 0 last 0,0 | cmd -"},
      {"an unknown touch action moves",
       {touch(1, 1, 2, 4), touch(9, 30, 40, 4)},
       "keys d[1] p[1] r[] | ptr 30,40 m1/1/0 w0 | touch 4 cur 30,40 b1 rest 0 stick 0 last 30,40 | cmd -"},
      {"half a wheel step waits", {wheel(0.5f)},
       "keys d[] p[] r[] | ptr 0,0 m0/0/0 w0 | touch - cur 0,0? b0 rest 0.5 stick 0 last 0,0 | cmd -"},
      {"two halves make a step", {wheel(0.5f), wheel(0.5f)},
       "keys d[] p[] r[] | ptr 0,0 m0/0/0 w1 | touch - cur 0,0? b0 rest 0 stick 0 last 0,0 | cmd -"},
      {"a wheel of 100 gives 32", {wheel(100.0f)},
       "keys d[] p[] r[] | ptr 0,0 m0/0/0 w32 | touch - cur 0,0? b0 rest 0 stick 0 last 0,0 | cmd -"},
      {"a wheel of -1.5 keeps -0.5", {wheel(-1.5f)},
       "keys d[] p[] r[] | ptr 0,0 m0/0/0 w-1 | touch - cur 0,0? b0 rest -0.5 stick 0 last 0,0 | cmd -"},
      {"wheels of another code or not finite", {wheel(3.0f, 1), wheel(kNan), wheel(kInf)},
       "keys d[] p[] r[] | ptr 0,0 m0/0/0 w0 | touch - cur 0,0? b0 rest 0 stick 0 last 0,0 | cmd -"},
      {"a key pressed and released", {key(4, true), key(4, false)},
       "keys d[] p[65] r[65] | ptr 0,0 m0/0/0 w0 | touch - cur 0,0? b0 rest 0 stick 0 last 0,0 | cmd -"},
      {"a repeated press or release makes no edge", {key(4, true), frame_step(), key(4, true), key(5, false)},
       "keys d[65] p[] r[] | ptr 0,0 m0/0/0 w0 | touch - cur 0,0? b0 rest 0 stick 0 last 0,0 | cmd -"},
      {"the stick from -0.9 to 0.9 in one event", {axis(0, -0.9f), axis(0, 0.9f)},
       "keys d[39] p[37,39] r[37] | ptr 0,0 m0/0/0 w0 | touch - cur 0,0? b0 rest 0 stick 8 last 0,0 | cmd -"},
      {"the stick at 0.5 presses nothing", {axis(0, 0.5f), axis(0, -0.5f), axis(1, kNan), axis(2, -1.0f)},
       "keys d[] p[] r[] | ptr 0,0 m0/0/0 w0 | touch - cur 0,0? b0 rest 0 stick 0 last 0,0 | cmd -"},
      {"both stick axes", {axis(1, -0.9f), axis(0, 0.7f), axis(1, 0.1f)},
       "keys d[39] p[38,39] r[38] | ptr 0,0 m0/0/0 w0 | touch - cur 0,0? b0 rest 0 stick 8 last 0,0 | cmd -"},
      {"Page Up is a command, Page Down a key", {key(75, true), key(75, false), key(78, true)},
       "keys d[34] p[34] r[] | ptr 0,0 m0/0/0 w0 | touch - cur 0,0? b0 rest 0 stick 0 last 0,0 | cmd S"},
      {"unmapped usages", {key(0, true), key(3, true), key(83, true), key(300, true)},
       "keys d[] p[] r[] | ptr 0,0 m0/0/0 w0 | touch - cur 0,0? b0 rest 0 stick 0 last 0,0 | cmd -"},
      {"a NaN x keeps the old x", {ptr(10, 20), ptr(kNan, 30)},
       "keys d[] p[] r[] | ptr 10,30 m0/0/0 w0 | touch - cur 10,30 b0 rest 0 stick 0 last 10,30 | cmd -"},
      {"rounding halves away from zero, saturated", {ptr(2.5f, -2.5f), ptr(1e20f, -1e20f)},
       "keys d[] p[] r[] | ptr 2147483647,-2147483648 m0/0/0 w0 | touch - cur 1e+20,-1e+20 b0 rest 0 stick 0 "
       "last 2147483647,-2147483648 | cmd -"},
      {"half a pixel", {ptr(2.5f, -2.5f)},
       "keys d[] p[] r[] | ptr 3,-3 m0/0/0 w0 | touch - cur 2.5,-2.5 b0 rest 0 stick 0 last 3,-3 | cmd -"},
      {"a delta on an empty frame pins the pointer to 0", {empty_frame(), delta(50, 50)},
       "keys d[] p[] r[] | ptr 0,0 m0/0/0 w0 | touch - cur 0,0? b0 rest 0 stick 0 last 0,0 | cmd -"},
      {"deltas stay inside the frame", {delta(-1000, 5), delta(5000, kNan)},
       "keys d[] p[] r[] | ptr 799,305 m0/0/0 w0 | touch - cur 799,305 b0 rest 0 stick 0 last 799,305 | cmd -"},
      {"mouse button code 5 acts as the left one", {mouse(5, 1, 3, 4)},
       "keys d[1] p[1] r[] | ptr 3,4 m1/1/0 w0 | touch - cur 3,4 b1 rest 0 stick 0 last 3,4 | cmd -"},
      {"mouse action 2 is a release", {mouse(2, 1, 3, 4), mouse(2, 2, 3, 4)},
       "keys d[] p[4] r[4] | ptr 3,4 m0/4/4 w0 | touch - cur 3,4 b0 rest 0 stick 0 last 3,4 | cmd -"},
      {"a mouse press with a NaN keeps both coordinates", {ptr(10, 20), mouse(1, 1, kNan, 50)},
       "keys d[1] p[1] r[] | ptr 10,20 m1/1/0 w0 | touch - cur 10,20 b1 rest 0 stick 0 last 10,20 | cmd -"},
      {"a mouse cancel lets go of everything", {mouse(1, 1, 1, 1), mouse(3, 1, 1, 1), mouse(1, 3, 1, 1)},
       "keys d[] p[1,2] r[1,2] | ptr 1,1 m0/3/3 w0 | touch - cur 1,1 b0 rest 0 stick 0 last 1,1 | cmd -"},
      {"mouse code 0 is a pointer move", {mouse(0, 1, 6, 7)},
       "keys d[] p[] r[] | ptr 6,7 m0/0/0 w0 | touch - cur 6,7 b0 rest 0 stick 0 last 6,7 | cmd -"},
      {"the pointer gone with a button held", {mouse(1, 1, 5, 6), presence(false, 100, 100)},
       "keys d[] p[1] r[1] | ptr 5,6 m0/1/1 w0 | touch - cur 5,6 b0 rest 0 stick 0 last 5,6 | cmd -"},
      {"the pointer gone with nothing held", {ptr(5, 6), presence(false, 100, 100)},
       "keys d[] p[] r[] | ptr 5,6 m0/0/0 w0 | touch - cur 5,6 b0 rest 0 stick 0 last 5,6 | cmd -"},
      {"the pointer present again", {mouse(1, 1, 5, 6), presence(true, 7, kNan)},
       "keys d[1] p[1] r[] | ptr 7,6 m1/1/0 w0 | touch - cur 7,6 b1 rest 0 stick 0 last 7,6 | cmd -"},
      {"the virtual mouse on", {wheel(0.5f), virtual_mouse(true)},
       "keys d[] p[] r[] | ptr 400,300 m0/0/0 w0 | touch - cur 400,300 b0 rest 0 stick 0 last 400,300 | cmd mm=1"},
      {"the virtual mouse on and off", {virtual_mouse(true), wheel(0.5f), virtual_mouse(false)},
       "keys d[] p[] r[] | ptr 400,300 m0/0/0 w0 | touch - cur 400,300 b0 rest 0 stick 0 last 400,300 | cmd -"},
      {"gamepad keys", {pad(96, true), pad(97, true), pad(99, true), pad(103, true), pad(19, true), pad(96, false)},
       "keys d[17,27,32,38] p[13,17,27,32,38] r[13] | ptr 0,0 m0/0/0 w0 | touch - cur 0,0? b0 rest 0 stick 0 "
       "last 0,0 | cmd -"},
      {"gamepad commands",
       {pad(100, true), pad(102, true), pad(104, true), pad(109, true), pad(104, false), pad(50, true)},
       "keys d[] p[] r[] | ptr 0,0 m0/0/0 w0 | touch - cur 0,0? b0 rest 0 stick 0 last 0,0 | cmd S S auto hidden"},
      {"command events", {command(3, 1), command(21, 1), command(22, 0)},
       "keys d[] p[] r[] | ptr 0,0 m0/0/0 w0 | touch - cur 0,0? b0 rest 0 stick 0 last 0,0 | cmd skip mm=1"},
      {"an unknown kind", {{11, 1, 1, 5, 5, 1, 1}},
       "keys d[] p[] r[] | ptr 0,0 m0/0/0 w0 | touch - cur 0,0? b0 rest 0 stick 0 last 0,0 | cmd -"},
  };
  for (const Case& c : cases) {
    // Names the case in a failure message, since all of them fail at the same EXPECT.
    SCOPED_TRACE(c.name);
    // A new instance per case keeps held keys, wheel remainders and touches from leaking into the
    // next one.
    TestInstance t;
    play(t, c.events);
    EXPECT_EQ(describe(t), c.want);
  }
}

TEST(InputEvents, PointerActivityAndIgnoredCalls) {
  TestInstance t;
  QuibrelEngine& e = t.engine();
  // The clock is set by hand, without a tick, so the time stamped by the move can be compared
  // exactly.
  e.clock_ms = 5000;
  e.idle_hide = true;
  const InputEvent move = ptr(3, 4);
  input_event(t.handle(), &move);
  EXPECT_EQ(e.last_input_ms, 5000u);
  EXPECT_FALSE(e.idle_hide);
  // Neither call has anything to act on; returning without a crash is the whole check.
  input_event(t.handle(), nullptr);
  input_event(nullptr, &move);
  // Kinds above Cancel reach the input state as moves, with the mask cut to its three bits.
  t.runtime().pointer_event(static_cast<PointerEventKind>(7), 9, 9, 0xFF);
  EXPECT_EQ(e.input.x, 9);
  // The mask 0xFF has all three button bits set, yet none is held afterwards, because a move
  // presses nothing.
  EXPECT_EQ(e.input.buttons_held, 0);
  // 0xF9 is 1111 1001 in binary; its low three bits are 001, so only button 1 goes down.
  t.runtime().pointer_event(PointerEventKind::Press, 9, 9, 0xF9);
  EXPECT_EQ(e.input.buttons_held, 1);
}

// Button 104 maps to command 4 with the value -1, which flips auto mode instead of setting it. No
// release is sent between the presses, so each press must flip it without one.
TEST(InputEvents, L2TogglesAutoInTheStatistics) {
  TestInstance t;
  for (const std::uint32_t want : {1u, 0u, 1u}) {
    const InputEvent down = pad(104, true);
    input_event(t.handle(), &down);
    PluginStats stats{};
    stats.size = sizeof stats;
    // This must stop the test on failure: a failed read could leave the zeroed struct, whose
    // auto_mode of 0 would match the second round by chance.
    ASSERT_EQ(read_stats(t.handle(), &stats), 0);
    EXPECT_EQ(stats.auto_mode, want);
  }
}

// Checks the table from both sides: the listed usages give their key, and a count proves that no
// others below 256 are mapped.
TEST(InputTables, HidUsages) {
  std::vector<std::pair<std::uint32_t, std::uint8_t>> mapped;
  // Letters run in step in both codes: usage 4 gives 65 ('A') and usage 29 gives 90 ('Z').
  for (std::uint32_t u = 4; u <= 29; ++u) mapped.emplace_back(u, static_cast<std::uint8_t>('A' + u - 4));
  // Usages 30 to 38 give '1' to '9'. Zero follows nine among the usages but precedes one among the
  // characters, so 39 stands in the list below.
  for (std::uint32_t u = 30; u <= 38; ++u) mapped.emplace_back(u, static_cast<std::uint8_t>('1' + u - 30));
  for (std::uint32_t u = 58; u <= 69; ++u) mapped.emplace_back(u, static_cast<std::uint8_t>(112 + u - 58));
  // Several usages may share a key: 40 and 88 both give 13, and the left and right modifiers (224
  // and 228, 225 and 229, 226 and 230) fall together.
  const std::pair<std::uint32_t, std::uint8_t> rest[] = {
      {39, 48}, {40, 13}, {88, 13}, {41, 27}, {42, 8},   {43, 9},   {44, 32},  {74, 36},  {76, 46}, {77, 35},
      {78, 34}, {79, 39}, {80, 37}, {81, 40}, {82, 38},  {224, 17}, {228, 17}, {225, 16}, {229, 16}, {226, 18},
      {230, 18}};
  mapped.insert(mapped.end(), std::begin(rest), std::end(rest));
  for (const auto& [usage, want] : mapped) EXPECT_EQ(hid_usage_to_vk(usage), want) << usage;
  // These are mostly the neighbours of mapped ranges, where an off-by-one would show, and values
  // past 255 that must not reach outside the table. Usage 75 is here because a key event turns it
  // into a command, not a key.
  for (const std::uint32_t usage : {0u, 1u, 2u, 3u, 45u, 57u, 70u, 73u, 75u, 83u, 89u, 223u, 227u, 231u, 255u, 256u,
                                    0xFFFFFFFFu}) {
    EXPECT_EQ(hid_usage_to_vk(usage), std::nullopt) << usage;
  }
  std::size_t count = 0;
  for (std::uint32_t u = 0; u < 256; ++u) count += hid_usage_to_vk(u).has_value() ? 1 : 0;
  // The list holds 26 + 9 + 12 + 21 = 68 different usages. A usage listed twice would make this
  // fail although the table was right.
  EXPECT_EQ(count, mapped.size());
}

TEST(InputTables, GamepadButtons) {
  struct Case {
    std::uint32_t code;
    std::uint8_t key;
    std::int32_t command, value;
  };
  // A button gives either a key, with command 0, or a command, with key 0. Several buttons may
  // share a result, as 100 and 102 both give command 7.
  const Case cases[] = {{19, 38, 0, 0},  {20, 40, 0, 0},  {21, 37, 0, 0},  {22, 39, 0, 0},  {23, 13, 0, 0},
                        {96, 13, 0, 0},  {97, 27, 0, 0},  {108, 27, 0, 0}, {99, 32, 0, 0},  {103, 17, 0, 0},
                        {105, 17, 0, 0}, {100, 0, 7, 0},  {102, 0, 7, 0},  {104, 0, 4, -1}, {109, 0, 5, 0}};
  for (const Case& c : cases) {
    const std::optional<GamepadMapping> m = gamepad_button(c.code);
    // Must stop the test when there is no mapping, as the next lines dereference the optional.
    ASSERT_TRUE(m) << c.code;
    EXPECT_EQ(m->key, c.key) << c.code;
    EXPECT_EQ(m->command, c.command) << c.code;
    EXPECT_EQ(m->value, c.value) << c.code;
  }
  // Chosen next to mapped codes and in the gaps between them, such as 98 between 97 and 99, with
  // the largest value as a range check.
  for (const std::uint32_t code : {0u, 4u, 24u, 98u, 101u, 106u, 107u, 110u, 0xFFFFFFFFu}) {
    EXPECT_FALSE(gamepad_button(code)) << code;
  }
}

// A record left poisoned changes only the work that needs it.
TEST(InputEvents, PoisonedRecords) {
  enum class Lock { Cursor, Touch, Wheel };
  struct Case {
    const char* name;
    Lock lock;
    std::vector<InputEvent> before;  // played before the lock is poisoned
    std::vector<InputEvent> events;
    const char* want;
  };
  // With the cursor record poisoned, a missing coordinate comes from the last pointer position
  // instead: after 7,8 a move to NaN,30.4 gives 7,30, while "cur" still reads 7,8 because the
  // record is not written. Deltas and a pointer that goes away stop altogether, so a held button
  // stays held. The touch and wheel records still work when poisoned: 0.75 + 0.5 gives one step
  // and keeps 0.25. Only the virtual mouse skips the wheel record, leaving its 0.75 in place.
  const Case cases[] = {
      {"a pointer move takes the last position for a NaN", Lock::Cursor, {ptr(7, 8)}, {ptr(kNan, 30.4f)},
       "keys d[] p[] r[] | ptr 7,30 m0/0/0 w0 | touch - cur 7,8 b0 rest 0 stick 0 last 7,30 | cmd -"},
      {"a touch goes on with the event's position", Lock::Cursor, {}, {touch(1, kNan, 20, 1)},
       "keys d[1] p[1] r[] | ptr 0,20 m1/1/0 w0 | touch 1 cur 0,0? b0 rest 0 stick 0 last 0,20 | cmd -"},
      {"a mouse press goes on with the event's position", Lock::Cursor, {}, {mouse(1, 1, 3.5f, 4.4f)},
       "keys d[1] p[1] r[] | ptr 4,4 m1/1/0 w0 | touch - cur 0,0? b0 rest 0 stick 0 last 4,4 | cmd -"},
      {"the virtual mouse sends its command only", Lock::Cursor, {}, {virtual_mouse(true)},
       "keys d[] p[] r[] | ptr 0,0 m0/0/0 w0 | touch - cur 0,0? b0 rest 0 stick 0 last 0,0 | cmd mm=1"},
      {"a delta stops", Lock::Cursor, {}, {delta(5, 5)},
       "keys d[] p[] r[] | ptr 0,0 m0/0/0 w0 | touch - cur 0,0? b0 rest 0 stick 0 last 0,0 | cmd -"},
      {"the pointer gone stops", Lock::Cursor, {mouse(1, 1, 2, 3)}, {presence(false, 0, 0)},
       "keys d[1] p[1] r[] | ptr 2,3 m1/1/0 w0 | touch - cur 2,3 b1 rest 0 stick 0 last 2,3 | cmd -"},
      {"the pointer present sends no buttons", Lock::Cursor, {mouse(1, 1, 2, 3)}, {presence(true, kInf, 9)},
       "keys d[1] p[1] r[] | ptr 2,9 m1/1/0 w0 | touch - cur 2,3 b1 rest 0 stick 0 last 2,9 | cmd -"},
      {"touches go on as usual", Lock::Touch, {}, {touch(1, 1, 2, 5), touch(1, 3, 4, 6), touch(0, 1, 2, 5)},
       "keys d[] p[1] r[1] | ptr 1,2 m0/1/1 w0 | touch - cur 1,2 b0 rest 0 stick 0 last 1,2 | cmd -"},
      {"the wheel goes on as usual", Lock::Wheel, {wheel(0.75f)}, {wheel(0.5f)},
       "keys d[] p[] r[] | ptr 0,0 m0/0/0 w1 | touch - cur 0,0? b0 rest 0.25 stick 0 last 0,0 | cmd -"},
      {"the virtual mouse keeps the remainder", Lock::Wheel, {wheel(0.75f)}, {virtual_mouse(true)},
       "keys d[] p[] r[] | ptr 400,300 m0/0/0 w0 | touch - cur 400,300 b0 rest 0.75 stick 0 last 400,300 | cmd mm=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestInstance t;
    // Played while the lock is still healthy, so the record holds a known value and the expected
    // line shows whether later events touched it.
    play(t, c.before);
    PluginHandle& h = *t.handle();
    // The records hold different types, so the one to poison is picked by a switch rather than
    // through a common pointer.
    switch (c.lock) {
      case Lock::Cursor: test::poison(h.cursor); break;
      case Lock::Touch: test::poison(h.active_touch); break;
      case Lock::Wheel: test::poison(h.wheel_remainder); break;
    }
    play(t, c.events);
    EXPECT_EQ(describe(t), c.want);
  }
}

// The input reset skips only the records left poisoned; the engine's input is cleared all the same.
TEST(InputEvents, ResetSkipsOnlyPoisonedRecords) {
  TestInstance t;
  // Gives every record something to lose: an active touch, half a wheel step, a stick direction
  // and a held key.
  play(t, {touch(1, 5, 5, 3), wheel(0.5f), axis(0, 0.9f), key(4, true)});
  PluginHandle& h = *t.handle();
  test::poison(h.active_touch);
  test::poison(h.wheel_remainder);
  reset_input(&h);
  // Touch 3 and the rest of 0.5 survive because their records are poisoned, while the stick, the
  // held buttons and all keys are cleared. The position 5,5 stays, as a reset does not move the
  // pointer.
  EXPECT_EQ(describe(t),
            "keys d[] p[] r[] | ptr 5,5 m0/0/0 w0 | touch 3 cur 5,5 b0 rest 0.5 stick 0 last 5,5 | cmd -");
}

TEST(InputEvents, EventsDoNotAllocate) {
  TestInstance t;
  // Built before counting starts, so the vector's own memory is not charged to the events.
  const std::vector<InputEvent> events = {
      ptr(1, 2),        touch(1, 3, 4, 1), touch(2, 5, 6, 1), touch(0, 5, 6, 1), mouse(1, 1, 7, 8),
      mouse(1, 0, 7, 8), mouse(3, 3, 7, 8), wheel(1.5f),      key(4, true),      key(4, false),
      pad(96, true),    pad(96, false),    axis(0, -0.9f),   axis(0, 0.9f),     delta(3, 3),
      presence(true, 9, 9), mouse(2, 1, 9, 9), presence(false, 0, 0)};
  // Only the calls of input_event fall between start and stop; the comparison waits until counting
  // has ended, so that the test framework cannot add to the number.
  quibrel::test::start_counting_allocations();
  for (const InputEvent& ev : events) input_event(t.handle(), &ev);
  quibrel::test::stop_counting_allocations();
  EXPECT_EQ(quibrel::test::counted_allocations(), 0u);
}

TEST(TextInput, Queue) {
  TestInstance t;
  // A reference to the engine's own queue, so later checks see what each call pushed without
  // fetching it again.
  const std::deque<std::string>& queue = t.engine().input.committed_texts;
  // Empty text, NULL text and a NULL handle all leave the queue untouched, with no empty entry
  // added.
  text_input(t.handle(), "");
  text_input(t.handle(), nullptr);
  text_input(nullptr, "x");
  EXPECT_TRUE(queue.empty());
  // The byte 0xFF cannot occur in UTF-8 and is replaced by U+FFFD, the bytes EF BF BD, while its
  // neighbours stay. The literal is split because the hex escape would otherwise take the "b" as
  // another digit.
  text_input(t.handle(), "a\xff" "b");
  text_input(t.handle(), "\xe3\x81\x82");
  EXPECT_EQ(queue, (std::deque<std::string>{"a\xef\xbf\xbd" "b", "\xe3\x81\x82"}));
  // The length counts, not the terminator: 2 bytes of "xyz" queue "xy".
  EXPECT_EQ(EngineRuntime::push_text_input(&t.runtime(), "xyz", 2), 0);
  EXPECT_EQ(queue.back(), "xy");
  // Unlike the slot function, which ignores a NULL, this entry reports it with -1, even for a
  // length of 0.
  EXPECT_EQ(EngineRuntime::push_text_input(nullptr, "x", 0), -1);
  EXPECT_EQ(EngineRuntime::push_text_input(&t.runtime(), nullptr, 0), -1);
}

// Slot 16 while a button and a key are held: the next frame step sees neither.
TEST(ResetInput, TheNextStepSeesNothingHeld) {
  // The script jumps to itself forever, so the game is still running at the second tick and both
  // ticks can return 1.
  TestInstance t(nullptr, ".era 2\nmain:\n    jmp main\n");
  PluginHandle* h = t.handle();
  play(t, {mouse(1, 1, 10, 20), key(44, true), touch(1, 10, 20, 2), wheel(2.0f), axis(1, 0.9f)});
  text_input(h, "typed");
  ASSERT_EQ(tick_instance(h, 1.0 / 60), 1);
  // Proves that the first step did see something held; without it, the zero after the reset would
  // show nothing.
  EXPECT_NE(t.engine().edges.held, 0u);
  reset_input(h);
  // Buttons, keys, touch, wheel and stick are gone, but the pointer stays at 10,20, which the next
  // step must also report.
  EXPECT_EQ(describe(t),
            "keys d[] p[] r[] | ptr 10,20 m0/0/0 w0 | touch - cur 10,20 b0 rest 0 stick 0 last 10,20 | cmd -");
  EXPECT_TRUE(t.engine().input.committed_texts.empty());
  ASSERT_EQ(tick_instance(h, 1.0 / 60), 1);
  EXPECT_EQ(t.engine().edges.held, 0u);
  EXPECT_EQ(t.engine().edges.pushed, 0u);
  EXPECT_EQ(t.engine().edges.x, 10);
}

}  // namespace
}  // namespace quibrel::capi
