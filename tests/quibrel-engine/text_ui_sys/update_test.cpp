// The text window's frame update on synthetic windows and elements: time, the marker and icon
// frames, locks, element animations, the fade, the pointer on the button groups, the history view;
// the action commands aimed at elements and the end of an element's animation.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quibrel-engine/text_ui_sys/text_ui_state.h"
#include "quibrel-gfx/ani_assembler.h"

namespace quibrel {
namespace {

using Kind = TextUiEffect::Kind;
using AniAsm = test::gfx::AniAssembler;

// The pointer tests pass this bit as `pushed` for the frame in which the button goes down and as
// `held` for as long as it stays down.
constexpr std::uint32_t kPress = key_flag::kLeftButton;

// Parses assembled bytes under the Modern3D operand layout, so callers build with the assembler's
// default mode. The result is shared and const: an element's animation keeps its own running state
// and takes the program as input. The error text is read only when the parse failed.
std::shared_ptr<const gfx::AniProgram> program(const AniAsm& a) {
  auto p = gfx::AniProgram::parse(a.bytes(), gfx::RenderMode::Modern3D);
  EXPECT_TRUE(p) << p.error().fmt();
  return std::make_shared<const gfx::AniProgram>(std::move(*p));
}

// Builds one frame of input. `pushed` is the press edge and `held` the button level, so a press
// frame needs both, a later frame of the same press only `held`, and a release neither.
InputEdges pointer(std::int32_t x, std::int32_t y, std::uint32_t pushed = 0, std::uint32_t held = 0) {
  InputEdges in;
  in.x = x;
  in.y = y;
  in.pushed = pushed;
  in.held = held;
  return in;
}

// Each test gets its own state whose text is already fully revealed. Without that, the running
// reveal would raise `change_counter` by itself and the tests that expect exact bump counts would
// fail.
class TextUiUpdate : public ::testing::Test {
 protected:
  TextUiUpdate() { ui.message_box.reveal.complete(); }

  // Group j, initialized and shown at `priority`.
  TextWindow& group(std::size_t j, std::int32_t priority = 1000) {
    // The group has no elements yet, and a group without a usable element does not count as the
    // front group, so tests add one with `element` when they need it to react.
    TextWindow& w = ui.windows[j];
    w.initialized = true;
    w.shown = true;
    w.priority = priority;
    return w;
  }
  // Creates or reuses the entry for `id`, with a square cell of `side` pixels. The map key and
  // `el.id` are set to the same number, and `hover_id` and `pushed_id` are compared with it. A
  // `side` of 0 gives an element without a cell, which cannot take input. Tests keep the returned
  // reference while they add further elements.
  static WindowElement& element(TextWindow& w, std::int32_t id, std::int32_t x, std::int32_t y, std::uint32_t side,
                                std::int32_t depth = 0) {
    WindowElement& el = w.elements[id];
    el.id = id;
    el.x = x;
    el.y = y;
    el.cell_width = side;
    el.cell_height = side;
    el.depth = depth;
    return el;
  }
  // An update with nothing to do in between settles the text window.
  std::uint64_t bumps_of(const InputEdges& in, double dt) {
    // Returns how far one update raised `change_counter`: 0 means that the frame changed nothing
    // visible to the counter, and 1 is expected however many things changed.
    const std::uint64_t before = ui.change_counter;
    ui.update(in, dt);
    return ui.change_counter - before;
  }
  // Drains the queued effects, so each call sees just those added since the previous one. It also
  // checks that they are all label calls with flag 2, which means an unexpected effect of another
  // kind fails the test here.
  std::vector<std::int32_t> labels_called() {
    std::vector<std::int32_t> out;
    for (const TextUiEffect& fx : ui.take_effects()) {
      EXPECT_EQ(fx.kind, Kind::CallLabel);
      EXPECT_EQ(fx.flag, 2);
      out.push_back(fx.value);
    }
    return out;
  }

  TextUiState ui{640, 480, TextEncoding::Utf8};
};

TEST_F(TextUiUpdate, AFrameCountsAtMost250MsAndANegativeOneNothing) {
  struct Case {
    double dt;
    double lock_left;
    float clock;
  };
  // The lock starts at 300 ms and the clock at 0. A frame of 400 ms counts as 250, leaving 300 -
  // 250 = 50 and a clock of 250. A negative frame or NaN counts as 0, so neither value moves.
  const Case cases[] = {{400, 50, 250}, {250, 50, 250}, {100, 200, 100}, {-30, 300, 0}, {std::nan(""), 300, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dt);
    TextUiState fresh(640, 480, TextEncoding::Utf8);
    fresh.message_box.reveal.complete();
    fresh.message_box.reveal.clock_ms = 0;
    fresh.windows[2].locked = true;
    fresh.windows[2].lock_ms = 300;
    fresh.update({}, c.dt);
    EXPECT_EQ(fresh.windows[2].lock_ms, c.lock_left);
    EXPECT_TRUE(fresh.windows[2].locked);
    EXPECT_EQ(fresh.message_box.reveal.clock_ms, c.clock);
  }
}

TEST_F(TextUiUpdate, TheRevealAdvancesAndBumpsOnce) {
  text::RevealState& r = ui.message_box.reveal;
  r = text::RevealState{};
  r.total = 20;
  r.chars_per_second = 100;
  // 100 characters per second over 50 ms reveal 5 of the 20 characters, and the advance raises the
  // counter once.
  EXPECT_EQ(bumps_of({}, 50), 1u);
  EXPECT_FLOAT_EQ(r.revealed, 5.0f);
  // Complete, no marker (no glyph, no icon): the next frames change nothing.
  r.complete();
  // This frame takes up whatever completing the reveal changes; its bumps are not checked. Only
  // the frames after it must be quiet.
  ui.update({}, 16);
  EXPECT_EQ(bumps_of({}, 16), 0u);
  EXPECT_EQ(bumps_of({}, 16), 0u);
}

TEST_F(TextUiUpdate, TheClickWaitIconShowsItsFrameOfTheGrid) {
  struct Case {
    std::uint32_t w, h, cell_w, cell_h;
    float clock;
    bool hidden;
    bool shown;
    std::uint64_t frame;
  };
  // The frame is clock / step, rounded down, modulo the number of cells: 250 / 100 gives 2, and
  // 450 / 100 gives 4, which is 0 modulo 4. An image that does not divide into whole cells stays
  // on frame 0 but is still shown.
  const Case cases[] = {
      {20, 20, 10, 10, 250, false, true, 2},   // 2 x 2 frames, step 100
      {20, 20, 10, 10, 450, false, true, 0},   // 4 wraps to 0
      {25, 20, 10, 10, 250, false, true, 0},   // not a multiple of its cells
      {20, 20, 0, 10, 250, false, true, 0},    // one cell of the whole image
      {10, 10, 10, 10, 250, false, true, 0},   // a single cell
      {20, 20, 10, 10, 250, true, false, 0},   // the host hid the text
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " cells " << c.cell_w << "x" << c.cell_h << " at " << c.clock);
    TextUiState t(640, 480, TextEncoding::Utf8);
    t.message_box.reveal.complete();
    t.message_box.reveal.clock_ms = c.clock;
    t.message_box.reveal.marker_step_ms = 100;
    t.icons[0] = TextIcon{gfx::share(gfx::ImageSurface::filled(c.w, c.h, 0xFFFFFFFFu)), c.cell_w, c.cell_h};
    t.host_hidden = c.hidden;
    // A frame of 0 ms leaves the clock at the case's value while the marker is still worked out.
    t.update({}, 0);
    EXPECT_EQ(t.marker_shown, c.shown);
    EXPECT_EQ(t.marker_frame, c.frame);
  }
}

TEST_F(TextUiUpdate, TheBuiltInMarkerCyclesOnlyUnderADialogueWithGlyphs) {
  text::RevealState& r = ui.message_box.reveal;
  r.marker_step_ms = 100;
  r.clock_ms = 0;
  ui.update({}, 0);
  EXPECT_FALSE(ui.marker_shown);  // no glyph yet
  ui.message_box.dialogue_layout.glyphs.push_back(text::PlacedGlyph{});
  std::vector<std::uint64_t> frames;
  std::vector<std::uint64_t> bumps;
  for (int i = 0; i < 5; ++i) {
    // The first frame passes no time and bumps because the marker appears. Each of the next four
    // adds one full step of 100 ms, so each enters a new phase; the marker has four, and 400 ms is
    // phase 0 again.
    bumps.push_back(bumps_of({}, i == 0 ? 0 : 100));
    EXPECT_TRUE(ui.marker_shown);
    frames.push_back(ui.marker_frame);
  }
  EXPECT_EQ(frames, (std::vector<std::uint64_t>{0, 1, 2, 3, 0}));
  EXPECT_EQ(bumps, (std::vector<std::uint64_t>{1, 1, 1, 1, 1}));
  // Within a phase nothing changes.
  EXPECT_EQ(bumps_of({}, 40), 0u);
  // A clock beyond the u64 range counts as its largest value: phase 3.
  r.clock_ms = std::numeric_limits<float>::max();
  // The step decides which phase the saturated clock lands in: (2^64 - 1) / 16 rounds down to 2^60
  // - 1, which is 3 modulo 4. With the earlier step of 100 the result would be phase 0, which
  // could not be told from a clock reset to zero.
  r.marker_step_ms = 16;
  ui.update({}, 0);
  EXPECT_EQ(ui.marker_frame, 3u);
  // Without marker the box shows none.
  ui.message_box.marker_enabled = false;
  ui.update({}, 0);
  EXPECT_FALSE(ui.marker_shown);
}

TEST_F(TextUiUpdate, ATimedLockEndsByItselfAndAnUntimedOneStays) {
  ui.windows[0].locked = true;
  ui.windows[0].lock_ms = 500;
  ui.windows[1].locked = true;
  // A `lock_ms` of 0 with `locked` set means a lock without a timer. The update must not read it
  // as a timer that has just run out.
  ui.windows[1].lock_ms = 0;
  // 29 frames are about 483 ms, so some 17 ms of the 500 remain and the next frame ends the lock.
  for (int i = 0; i < 29; ++i) ui.update({}, 1000.0 / 60);
  EXPECT_TRUE(ui.windows[0].locked);
  EXPECT_EQ(bumps_of({}, 1000.0 / 60), 1u);  // 30 frames of 1/60 s
  EXPECT_FALSE(ui.windows[0].locked);
  EXPECT_EQ(ui.windows[0].lock_ms, 0);
  for (int i = 0; i < 100; ++i) ui.update({}, 16);
  EXPECT_TRUE(ui.windows[1].locked);
}

TEST_F(TextUiUpdate, TheHitTestPrefersTheSmallestDepthThenTheHighestId) {
  struct Case {
    std::int32_t depth3, depth5;
    std::int32_t hovered;
  };
  // Elements 3 and 5 overlap at the pointer (15, 15), covering 0 to 20 and 10 to 30. With depths 4
  // and 9 element 3 wins, with equal depths the higher id 5. The INT32_MAX pair checks that the
  // largest depth can still be hit.
  const Case cases[] = {{0, 0, 5}, {10, 10, 5}, {-1, 0, 3}, {4, 9, 3}, {9, 4, 5}, {INT32_MAX, INT32_MAX, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.depth3 << " / " << c.depth5);
    TextUiState t(640, 480, TextEncoding::Utf8);
    TextWindow& w = t.windows[0];
    w.initialized = w.shown = true;
    element(w, 3, 0, 0, 20, c.depth3);
    element(w, 5, 10, 10, 20, c.depth5);
    // This has the smallest depth of the three, so it would win if depth were compared before
    // testing which boxes contain the pointer.
    element(w, 7, 100, 100, 20, -100);  // elsewhere
    t.update(pointer(15, 15), 16);
    EXPECT_EQ(w.current_hover, c.hovered);
    EXPECT_EQ(w.hover_id, c.hovered);
    EXPECT_EQ(w.elements.at(c.hovered).state, ButtonState::Hover);
    EXPECT_EQ(w.elements.at(c.hovered == 3 ? 5 : 3).state, ButtonState::Normal);
  }
}

TEST_F(TextUiUpdate, TheHitBoxIsTheHitRectOrTheCellWithTheAnimationsOffsets) {
  TextWindow& w = group(0);
  WindowElement& el = element(w, 1, 100, 100, 10);
  // The hit rect replaces the cell.
  el.has_hit_rect = true;
  // The hit rect is in window coordinates and not relative to the element: the pointer at (2, 2)
  // hits although the element sits at (100, 100).
  el.hit_rect = {0, 0, 5, 5};
  ui.update(pointer(2, 2), 16);
  EXPECT_EQ(w.current_hover, 1);
  ui.update(pointer(102, 102), 16);
  EXPECT_EQ(w.current_hover, -1);
  // An empty box never hits; nor does a hidden, disabled or transparent element.
  el.hit_rect = {0, 0, 0, 5};
  ui.update(pointer(0, 0), 16);
  EXPECT_EQ(w.current_hover, -1);
  el.has_hit_rect = false;
  for (auto spoil : std::initializer_list<void (*)(WindowElement&)>{
           [](WindowElement& e) { e.visible = false; }, [](WindowElement& e) { e.enabled = false; },
           [](WindowElement& e) { e.alpha = 0; }}) {
    // The element is spoiled in place and then restored from the copy, so `el` keeps referring to
    // the map's entry and each lambda is tested on its own.
    WindowElement copy = el;
    spoil(el);
    ui.update(pointer(105, 105), 16);
    EXPECT_EQ(w.current_hover, -1);
    el = std::move(copy);
  }
  // A running animation moves the box by its offsets; a held one does not.
  el.animation.emplace(program(AniAsm().move(50, 0, 0, 100).stop()), 1);
  ui.update(pointer(105, 105), 50);  // the move starts
  EXPECT_EQ(w.current_hover, 1);
  // The pointer has not moved, yet the hover is lost in the same frame in which the offset reaches
  // 25 and the box becomes 125 to 135. Animations must therefore be stepped before the hit test.
  ui.update(pointer(105, 105), 50);  // half way
  EXPECT_EQ(el.shown_position(), (Point{125, 100}));
  EXPECT_EQ(w.current_hover, -1);
  // No time passes, so the offset stays at 25 and only the pointer differs from the previous
  // frame.
  ui.update(pointer(130, 105), 0);
  EXPECT_EQ(w.current_hover, 1);
  el.anim_held = true;
  ui.update(pointer(105, 105), 0);
  EXPECT_EQ(w.current_hover, 1);
  EXPECT_EQ(el.shown_position(), (Point{100, 100}));
}

TEST_F(TextUiUpdate, PressAndReleaseCallTheClickOnceAndNoCrossingInThatFrame) {
  TextWindow& w = group(0);
  WindowElement& el = element(w, 4, 0, 0, 10);
  el.click_value = 13;
  el.enter_value = 11;
  // The three values differ so that the label returned tells which of click, enter and leave was
  // called.
  el.leave_value = 12;
  // Entering.
  ui.update(pointer(5, 5), 16);
  EXPECT_EQ(labels_called(), (std::vector<std::int32_t>{11}));
  // The press: the click alone.
  ui.update(pointer(5, 5, kPress, kPress), 16);
  EXPECT_EQ(labels_called(), (std::vector<std::int32_t>{13}));
  EXPECT_EQ(el.state, ButtonState::Pressed);
  EXPECT_EQ(w.pushed_id, 4);
  // Held, then released: no further call.
  ui.update(pointer(5, 5, 0, kPress), 16);
  EXPECT_EQ(el.state, ButtonState::Pressed);
  ui.update(pointer(5, 5), 16);
  EXPECT_TRUE(labels_called().empty());
  EXPECT_EQ(el.state, ButtonState::Hover);
  // Leaving.
  ui.update(pointer(50, 5), 16);
  EXPECT_EQ(labels_called(), (std::vector<std::int32_t>{12}));
  EXPECT_EQ(w.left_id, 4);
  EXPECT_EQ(el.state, ButtonState::Normal);
  // Entering with a press in the same frame: only the click.
  ui.update(pointer(5, 5, kPress, kPress), 16);
  EXPECT_EQ(labels_called(), (std::vector<std::int32_t>{13}));
  // A click value of 0 leaves the crossings to be called; a crossing value of 0 calls nothing.
  el.click_value = 0;
  ui.update(pointer(50, 5), 16);
  EXPECT_EQ(labels_called(), (std::vector<std::int32_t>{12}));
  ui.update(pointer(5, 5, kPress, kPress), 16);
  EXPECT_EQ(labels_called(), (std::vector<std::int32_t>{11}));
  el.leave_value = 0;
  // The press falls outside the element and the leave value is 0, so neither the click nor the
  // crossing has anything to call.
  ui.update(pointer(50, 5, kPress, kPress), 16);
  EXPECT_TRUE(labels_called().empty());
}

TEST_F(TextUiUpdate, ADisabledElementShowsDisabledAndTakesNoPointer) {
  TextWindow& w = group(0);
  WindowElement& el = element(w, 1, 0, 0, 10);
  el.enabled = false;
  el.click_value = 9;
  // The button is held in the update below, which would keep a drag alive in an inactive group.
  // Disabling the element itself ends the drag regardless.
  el.dragging = true;
  ui.update(pointer(5, 5, kPress, kPress), 16);
  EXPECT_EQ(el.state, ButtonState::Disabled);
  EXPECT_FALSE(el.dragging);
  EXPECT_EQ(w.current_hover, -1);
  EXPECT_TRUE(ui.side_effects.empty());
}

TEST_F(TextUiUpdate, InactiveGroupsShowNormalOrDisabledAndDoNotReact) {
  struct Case {
    const char* what;
    void (*set)(TextUiState&);
  };
  const Case cases[] = {
      {"waiting for a sound", [](TextUiState& t) { t.waiting_for_sound = true; }},
      {"hidden", [](TextUiState& t) { t.windows[0].shown = false; }},
      {"locked", [](TextUiState& t) { t.windows[0].locked = true; }},
      {"ignoring input", [](TextUiState& t) { t.windows[0].invalid_ms = 100; }},
      {"the message window's group, hidden by the host",
       [](TextUiState& t) {
         t.text_button_group = 0;
         t.host_hidden = true;
       }},
      {"134 above the front group",
       [](TextUiState& t) {
         // Priority 866 leaves group 0, at 1000, a distance of 134, one more than still reacts.
         // The front group needs a usable element to count, and this one sits at (300, 300), away
         // from the pointer.
         TextWindow& front = t.windows[5];
         front.initialized = front.shown = true;
         front.priority = 1000 - 134;
         WindowElement& e = front.elements[1];
         e.id = 1;
         e.x = e.y = 300;
         e.cell_width = e.cell_height = 4;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TextUiState t(640, 480, TextEncoding::Utf8);
    TextWindow& w = t.windows[0];
    w.initialized = w.shown = true;
    w.priority = 1000;
    WindowElement& a = element(w, 1, 0, 0, 10);
    // The states start out wrong for an inactive group, so the update has to reset them: Hover to
    // Normal, and Pressed to Disabled for the disabled element.
    a.state = ButtonState::Hover;
    a.click_value = 5;
    a.dragging = true;
    WindowElement& b = element(w, 2, 20, 0, 10);
    b.enabled = false;
    b.state = ButtonState::Pressed;
    // Applied after the common setup so that a case can override it. Before this call the group
    // would react to the press at (5, 5).
    c.set(t);
    // Held: a drag under way stays, but the knob does not move.
    t.update(pointer(5, 5, kPress, kPress), 16);
    EXPECT_EQ(a.state, ButtonState::Normal);
    EXPECT_EQ(b.state, ButtonState::Disabled);
    EXPECT_TRUE(a.dragging);
    EXPECT_EQ(a.x, 0);
    EXPECT_EQ(w.current_hover, -1);
    EXPECT_TRUE(t.side_effects.empty());
    // Released: the drag ends.
    t.update(pointer(5, 5), 16);
    EXPECT_FALSE(a.dragging);
  }
}

TEST_F(TextUiUpdate, AGroup133AboveTheFrontGroupStillReacts) {
  // The front group is at 867, so group 0 at 1000 is exactly 133 above it, the largest distance
  // that still takes the pointer.
  TextWindow& front = group(5, 1000 - 133);
  element(front, 1, 300, 300, 4);
  TextWindow& w = group(0, 1000);
  element(w, 1, 0, 0, 10);
  ui.update(pointer(5, 5), 16);
  EXPECT_EQ(w.current_hover, 1);
  EXPECT_EQ(ui.front_group_priority(), 867);
}

// Walks through what disqualifies a group, with one change before each query. An empty result
// means that no group takes input, whether because none is usable or because a sound is being
// waited for.
TEST_F(TextUiUpdate, TheFrontGroupIsTheLowestPriorityThatTakesInput) {
  EXPECT_FALSE(ui.front_group_priority());
  TextWindow& a = group(0, 50);
  element(a, 1, 0, 0, 0);  // no cell: not ready
  EXPECT_FALSE(ui.front_group_priority());
  element(a, 2, 0, 0, 4);
  TextWindow& b = group(1, 30);
  // The lower priority 30 does not count yet, because the group's sole element is fully
  // transparent; the group at 50 stays in front until a visible element is added.
  element(b, 1, 0, 0, 4).alpha = 0;
  EXPECT_EQ(ui.front_group_priority(), 50);
  element(b, 2, 0, 0, 4);
  EXPECT_EQ(ui.front_group_priority(), 30);
  b.locked = true;
  EXPECT_EQ(ui.front_group_priority(), 50);
  ui.waiting_for_sound = true;
  EXPECT_FALSE(ui.front_group_priority());
}

TEST_F(TextUiUpdate, ASliderFollowsTheDragWithinItsRangeInEitherOrder) {
  TextWindow& w = group(0);
  WindowElement& knob = element(w, 1, 150, 40, 10);
  // Start lies above end on purpose of the range check: limits and value are taken from the
  // smaller end, whichever field holds it.
  knob.slider_start = 200;
  knob.slider_end = 100;
  knob.dragging = true;
  struct Step {
    std::int32_t px;
    std::int32_t x, value;
  };
  // The knob's position is the pointer clamped to 100..200, and the value is its distance from the
  // low end: 155 gives 155 - 100 = 55, 50 is clamped to 100 and gives 0, and 300 is clamped to 200
  // and gives 100. The last step feeds the smallest i32.
  const Step steps[] = {{155, 155, 55}, {50, 100, 0}, {300, 200, 100}, {-2147483647 - 1, 100, 0}};
  for (const Step& s : steps) {
    ui.update(pointer(s.px, 45, 0, kPress), 16);
    EXPECT_EQ(knob.x, s.x) << s.px;
    EXPECT_EQ(knob.slider_value, s.value) << s.px;
    EXPECT_TRUE(knob.dragging);
  }
  // Vertical, with the pointer's y.
  knob.slider_axis = 1;
  knob.slider_start = -10;
  knob.slider_end = 60;
  ui.update(pointer(0, 30, 0, kPress), 16);
  EXPECT_EQ(knob.y, 30);
  // The distance from the low end again, 30 - (-10) = 40.
  EXPECT_EQ(knob.slider_value, 40);
  // The button up ends the drag where it is.
  ui.update(pointer(0, 50), 16);
  EXPECT_FALSE(knob.dragging);
  EXPECT_EQ(knob.y, 30);
  // A full i32 range: the value saturates.
  knob.slider_start = INT32_MIN;
  // The distance between the ends is 4294967295, which does not fit an i32, so the subtraction
  // needs a wider type before the result is limited to INT32_MAX.
  knob.slider_end = INT32_MAX;
  knob.dragging = true;
  ui.update(pointer(0, INT32_MAX, 0, kPress), 16);
  EXPECT_EQ(knob.slider_value, INT32_MAX);
}

TEST_F(TextUiUpdate, AnimationsStepAndFinish) {
  TextWindow& w = group(0);
  WindowElement& el = element(w, 1, 10, 20, 8);
  el.alpha = 200;
  el.animation_playing = 1;
  el.animation.emplace(program(AniAsm().move(10, 0, 0, 100).stop()), 1);
  EXPECT_EQ(bumps_of({}, 16), 1u);
  EXPECT_TRUE(el.animation);
  // Held: neither stepped nor finished.
  el.anim_held = true;
  const std::int32_t moved = el.animation->move_x;
  // 320 ms would be more than enough to finish the 100 ms move, so an unchanged offset shows that
  // holding stops the time and not just the drawing.
  for (int i = 0; i < 20; ++i) ui.update({}, 16);
  EXPECT_EQ(el.animation->move_x, moved);
  el.anim_held = false;
  // Bounded so that an animation that fails to finish ends in the assertion below and not in an
  // endless loop.
  for (int i = 0; i < 20 && el.animation; ++i) ui.update({}, 16);
  ASSERT_FALSE(el.animation);
  EXPECT_EQ(el.x, 20);  // the committed move
  EXPECT_EQ(el.y, 20);
  EXPECT_EQ(el.alpha, 200);
  EXPECT_EQ(el.animation_playing, 0);
  EXPECT_EQ(bumps_of({}, 16), 0u);
}

TEST_F(TextUiUpdate, FinishingANeverEndingAnimationStopsAfter2000StepsOf16Ms) {
  WindowElement el;
  el.x = 5;
  el.alpha = 100;
  // Finishing works on a held animation too and clears the flag, unlike the frame update, which
  // skips held ones.
  el.anim_held = true;
  el.animation_playing = 1;
  // Label 0: a move of one pixel to the right over 16 ms runs while the track waits 16 ms, and again.
  el.animation.emplace(program(AniAsm().label(0).move(1, 0, 0, 16).wait(16).jump(0).stop()), 1);
  // The animation's alpha is added to the element's own with 255 as the neutral value, so 300
  // brightens by 45.
  el.animation->base_alpha = 300;
  el.finish_animation();
  EXPECT_FALSE(el.animation);
  EXPECT_FALSE(el.anim_held);
  EXPECT_EQ(el.animation_playing, 0);
  // 2000 x 16 ms = 32 s: one committed pixel every 16 ms (the last move may still be under way).
  EXPECT_NEAR(el.x, 5 + 2000, 2);
  EXPECT_EQ(el.alpha, 145);  // 100 + 300 - 255
  // Without an animation only the flags change.
  el.anim_held = true;
  el.finish_animation();
  EXPECT_FALSE(el.anim_held);
  EXPECT_NEAR(el.x, 2005, 2);
}

TEST_F(TextUiUpdate, TheWindowFadesToItsTarget) {
  ui.fade_alpha = 0;
  ui.fade_from = 0;
  ui.fade_duration_ms = 100;
  ui.fade_elapsed_ms = 0;
  ui.window_alpha = 200;
  // The alpha runs linearly from `fade_from` to `window_alpha`: 0 + 200 x 25 / 100 = 50.
  EXPECT_EQ(bumps_of({}, 25), 1u);
  EXPECT_FLOAT_EQ(ui.fade_alpha, 50);
  // The elapsed time would be 125 of 100 ms; the alpha stops at the target, and a duration of 0
  // marks the fade as over.
  ui.update({}, 100);
  EXPECT_FLOAT_EQ(ui.fade_alpha, 200);
  EXPECT_EQ(ui.fade_duration_ms, 0);
  EXPECT_EQ(bumps_of({}, 16), 0u);
  // Fading out to hidden: the message box is hidden at the end.
  ui.text_hidden = true;
  ui.fade_from = 200;
  ui.fade_elapsed_ms = 0;
  ui.fade_duration_ms = 50;
  ui.update({}, 25);
  EXPECT_FLOAT_EQ(ui.fade_alpha, 100);
  EXPECT_TRUE(ui.message_box.visible);
  ui.update({}, 25);
  EXPECT_FLOAT_EQ(ui.fade_alpha, 0);
  EXPECT_FALSE(ui.message_box.visible);
}

TEST_F(TextUiUpdate, IgnoringInputCountsDown) {
  TextWindow& w = group(0);
  element(w, 1, 0, 0, 10);
  w.invalid_ms = 40;
  ui.update(pointer(5, 5), 16);
  EXPECT_EQ(w.invalid_ms, 24);
  EXPECT_EQ(w.current_hover, -1);
  // 24 ms are left and 30 pass: the count stops at 0, and the group reacts in this same frame, so
  // the countdown has to come before the hit test.
  ui.update(pointer(5, 5), 30);
  EXPECT_EQ(w.invalid_ms, 0);
  EXPECT_EQ(w.current_hover, 1);
}

TEST_F(TextUiUpdate, TheHistoryViewTakesTheInputWhileOpen) {
  for (int k = 0; k < 10; ++k) ui.backlog.push(text::BacklogEntry{}, std::nullopt, false);
  ui.history_rect = {0, 0, 640, 480};
  ui.history_scroll = 400;
  // The pointer lies outside the history rectangle, so the wheel frames hover no line and the
  // single bump comes from scrolling alone. One wheel step moves the view by 44, from 400 to 356.
  InputEdges wheel = pointer(-5, -5);
  wheel.wheel = 1;
  EXPECT_EQ(bumps_of(wheel, 16), 0u);  // closed
  EXPECT_EQ(ui.history_scroll, 400);
  ui.history_open = true;
  EXPECT_EQ(bumps_of(wheel, 16), 1u);
  EXPECT_EQ(ui.history_scroll, 356);
  EXPECT_EQ(bumps_of(pointer(10, 10), 16), 1u);  // hovers line 4
  EXPECT_EQ(ui.hovered_history_line, 4u);
  EXPECT_EQ(bumps_of(pointer(20, 12), 16), 0u);  // the same line
  EXPECT_EQ(bumps_of(pointer(20, 100), 16), 1u);
}

TEST_F(TextUiUpdate, ActionCommandsMoveFadeAndPlaceElements) {
  TextWindow& w = ui.windows[3];
  WindowElement& el = element(w, 5, 10, 20, 4);
  // Same element id in another window. It must stay at 0 through all the cases, which shows that
  // the window bits of the target are respected.
  WindowElement& other = element(ui.windows[0], 5, 0, 0, 4);
  // The target packs the window number from bit 20 up and the element id in the low seven bits,
  // both on top of the layer base.
  const auto id = static_cast<std::uint32_t>(kUiLayerIdBase + (3 << 20) + 5);
  // A target of 0 stands for the element under test, and `c1` carries the new alpha for SetAlpha.
  auto cmd = [&](ActionCommand::Params p, std::uint32_t target = 0, std::uint8_t c1 = 0) {
    ActionCommand c;
    c.params = p;
    c.target = target == 0 ? id : target;
    c.c1 = c1;
    return c;
  };
  struct Case {
    std::vector<ActionCommand> commands;
    std::int32_t x, y;
    std::uint8_t alpha;
    std::uint64_t bumps;
  };
  const float nan = std::nanf("");
  // The move itself is rounded before it is added: -2.5 becomes -3 and 20 - 3 = 17, while rounding
  // the sum 17.5 would give 18. A NaN component moves by 0, and a move that rounds to nothing
  // still raises the counter.
  const Case cases[] = {
      {{cmd(action_command::MoveBy{2.5f, -2.5f, 9})}, 13, 17, 255, 1},        // halves away from zero
      {{cmd(action_command::MoveBy{0.49f, nan, 0})}, 10, 20, 255, 1},
      {{cmd(action_command::SetPosition{-7.5f, 1e12f})}, -8, INT32_MAX, 255, 1},  // saturated
      {{cmd(action_command::SetAlpha{}, 0, 77)}, 10, 20, 77, 1},
      {{cmd(action_command::MoveBy{1, 1, 0}), cmd(action_command::SetAlpha{}, 0, 9),
        cmd(action_command::MoveBy{1, 1, 0})},
       12, 22, 9, 1},                                                         // one bump for the frame
      {{cmd(action_command::SetOffset{5, 5})}, 10, 20, 255, 0},                // kind 2: nothing
      {{cmd(action_command::SetScale{2, 2})}, 10, 20, 255, 0},
      {{cmd(action_command::MoveBy{1, 1, 0}, 0x1FFFFFF)}, 10, 20, 255, 0},     // not a UI-layer id
      {{cmd(action_command::MoveBy{1, 1, 0}, 0x3000000)}, 10, 20, 255, 0},
      {{cmd(action_command::MoveBy{1, 1, 0}, id + 1)}, 10, 20, 255, 0},        // no such element
      {{cmd(action_command::MoveBy{1, 1, 0}, id | 0xFFF80)}, 11, 21, 255, 1},   // bits 7 to 19 ignored
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const Case& c = cases[i];
    // All cases share one element, so its position and alpha are restored before each; the counter
    // keeps running and is compared by difference.
    el.x = 10;
    el.y = 20;
    el.alpha = 255;
    const std::uint64_t before = ui.change_counter;
    ui.apply_layer_actions(c.commands);
    EXPECT_EQ(el.x, c.x);
    EXPECT_EQ(el.y, c.y);
    EXPECT_EQ(el.alpha, c.alpha);
    EXPECT_EQ(ui.change_counter - before, c.bumps);
  }
  EXPECT_EQ(other.x, 0);
  // A move adds with wrap-around.
  el.x = INT32_MAX;
  // Unlike SetPosition, which saturates, a relative move past INT32_MAX continues at INT32_MIN, so
  // the addition must be done without signed overflow.
  ui.apply_layer_actions(std::vector<ActionCommand>{cmd(action_command::MoveBy{1, 0, 0})});
  EXPECT_EQ(el.x, INT32_MIN);
}

}  // namespace
}  // namespace quibrel
