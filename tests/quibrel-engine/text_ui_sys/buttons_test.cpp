// The button calls (group 8) as a script makes them, with the frame update moving the pointer over
// the groups they build.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "quibrel-engine/text_ui_harness.h"
#include "quibrel-gfx/ani_assembler.h"
#include "quibrel-gfx/gfx_writers.h"

namespace quibrel {
namespace {

using Bytes = std::vector<std::uint8_t>;
using C = SyscallControl;
using Kind = TextUiEffect::Kind;

constexpr std::uint32_t kPrimary = key_flag::kLeftButton;

Bytes sheet_bmp(std::int32_t w, std::int32_t h) {
  Bytes px;
  px.reserve(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
  for (std::int32_t i = 0; i < w * h; ++i) px.insert(px.end(), {90, 140, 200, 255});
  return test::gfx::bmp_file(w, h, 24, px);
}

test::gfx::CatalogRecord record(std::string name, std::string file, std::int32_t x, std::int32_t y,
                                std::uint32_t flags = 0, std::string animation = {}) {
  test::gfx::CatalogRecord r;
  r.name = std::move(name);
  r.image_file = std::move(file);
  r.flags = flags;
  r.animation_file = std::move(animation);
  r.params[2] = x;
  r.params[3] = y;
  return r;
}

TextUiEffect call_label(std::int32_t v) { return {Kind::CallLabel, 2, v, {}}; }

std::string s(std::int64_t v) { return std::to_string(v); }

// A text window with a 480 x 100 sheet of three 160 x 100 cells, named by graphic.dat at three
// places (b0 at 0, b1 at 200, b2 at 400, all at y 10), a toggle sheet, a sheet the catalogue
// animates, and a .ani program that moves by (10, 5) in 100 ms.
class Buttons : public ::testing::Test {
 protected:
  void SetUp() override {
    h.game_files.add("sheet.bmp", sheet_bmp(480, 100));
    h.game_files.add("tall.bmp", sheet_bmp(100, 300));
    test::gfx::AniAssembler ani;
    ani.move(10, 5, 0, 100).stop();
    h.game_files.add("slide.ani", ani.bytes());
    h.ui.catalog = *gfx::GraphicCatalog::parse(test::gfx::graphic_dat(
        {{record("b0", "sheet.bmp", 0, 10), record("b1", "sheet.bmp", 200, 10), record("b2", "sheet.bmp", 400, 10),
          record("moving", "sheet", 7, 8, 0x4000, "slide"), record("nothing", "missing.bmp", 30, 40)}}));
    base.files = {{"b0", "b0"},   {"b1", "b1"},       {"b2", "b2"},       {"sheet", " sheet.bmp "},
                  {"tall", "tall"}, {"moving", "moving"}, {"nothing", "nothing"}, {"slide", "slide"},
                  {"blank", ""}};
  }

  C call(std::string_view name, const std::vector<std::string>& args) { return h.call(name, args, base); }
  // btn_set(w, id, file, click, enter, leave, kind).
  void set(std::int32_t w, std::int32_t id, std::string_view file, std::int32_t click = 0, std::int32_t enter = 0,
           std::int32_t leave = 0) {
    EXPECT_EQ(call("btn_set", {s(w), s(id), std::string("#") + std::string(file), s(click), s(enter), s(leave), "0"}),
              C::continue_void());
  }
  WindowElement* element(std::int32_t w, std::int32_t id) { return find_element(h.ui.windows, w, id); }
  TextWindow& group(std::size_t w) { return h.ui.windows[w]; }
  // One frame of the text window with the pointer at (x, y) and the primary button as given.
  std::vector<TextUiEffect> frame_at(std::int32_t x, std::int32_t y, bool pushed = false, bool held = false,
                                     double dt = 16) {
    InputEdges in;
    in.x = x;
    in.y = y;
    if (pushed) in.pushed = kPrimary;
    if (held || pushed) in.held = kPrimary;
    h.ui.update(in, dt);
    return h.ui.take_effects();
  }

  test::TextUiHarness h;
  test::TextProgram base;
};

TEST_F(Buttons, ScenarioHoverPressAndPoll) {
  EXPECT_EQ(call("btn_init", {"0", "0", "0"}), C::continue_void());
  for (std::int32_t id = 0; id < 3; ++id) set(0, id, "b" + s(id), 10 + id, 20 + id, 30 + id);
  ASSERT_EQ(group(0).elements.size(), 3u);
  EXPECT_EQ(element(0, 1)->x, 200);
  EXPECT_EQ(element(0, 1)->cell_width, 160u);

  // The pointer enters element 1: hovered, its enter value queued.
  EXPECT_EQ(frame_at(250, 50), std::vector<TextUiEffect>{call_label(21)});
  EXPECT_EQ(group(0).hover_id, 1);
  EXPECT_EQ(group(0).current_hover, 1);
  EXPECT_EQ(element(0, 1)->state, ButtonState::Hover);

  // A press on it: pushed, Pressed, the click value alone.
  EXPECT_EQ(frame_at(250, 50, true), std::vector<TextUiEffect>{call_label(11)});
  EXPECT_EQ(group(0).pushed_id, 1);
  EXPECT_EQ(element(0, 1)->state, ButtonState::Pressed);

  // The poll answers the press once.
  base.code = test::call_line("btn_get_push", {"0"}) + test::call_line("btn_get_push", {"0"});
  h.run_one(base);
  base.code.clear();
  EXPECT_EQ(h.answers, (std::vector<C>{C::return_value(1), C::return_value(-1)}));

  // Leaving to element 2 queues its leave and the next one's enter.
  frame_at(250, 50);
  EXPECT_EQ(frame_at(450, 50), (std::vector<TextUiEffect>{call_label(31), call_label(22)}));
  EXPECT_EQ(group(0).left_id, 1);
}

TEST_F(Buttons, CreatingElements) {
  h.ui.default_group_priority = 77;
  // Invalid groups create nothing and still answer void.
  set(16, 1, "b0");
  set(-1, 1, "b0");
  for (const TextWindow& w : h.ui.windows) EXPECT_TRUE(w.elements.empty() && !w.initialized);

  // A group never initialized becomes so, with its priority (0): the element's depth is 0.
  set(3, 5, "b1", -4, 6, -1);
  EXPECT_TRUE(group(3).initialized && group(3).shown);
  WindowElement* e = element(3, 5);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->depth, 0);
  EXPECT_EQ(e->image_name, "b1");
  EXPECT_EQ((Point{e->x, e->y}), (Point{200, 10}));
  EXPECT_EQ(e->frame_count, 3u);
  EXPECT_EQ(e->cell_height, 100u);
  EXPECT_EQ(e->click_value, 0);
  EXPECT_EQ(e->enter_value, 6);
  EXPECT_EQ(e->leave_value, 0);
  EXPECT_EQ(e->alpha, 255);
  EXPECT_TRUE(e->visible && e->enabled && !e->animation);

  // After btn_init the depth is the default group priority.
  call("btn_init", {"4", "0", "0"});
  EXPECT_EQ(group(4).priority, 77);
  set(4, 1, "b0");
  EXPECT_EQ(element(4, 1)->depth, 77);

  // A name graphic.dat does not list is the file itself (trimmed), at the picture's own offset; a
  // listed name whose picture does not load gives an element at the catalogue place without
  // image or cells.
  set(4, 2, "sheet");
  EXPECT_EQ(element(4, 2)->image_name, " sheet.bmp ");
  EXPECT_TRUE(element(4, 2)->image);
  set(4, 3, "nothing");
  EXPECT_FALSE(element(4, 3)->image);
  EXPECT_EQ((Point{element(4, 3)->x, element(4, 3)->y}), (Point{30, 40}));
  EXPECT_EQ(element(4, 3)->cell_width, 0u);

  // The same id again replaces the element with its state.
  element(4, 1)->state = ButtonState::Pressed;
  element(4, 1)->alpha = 3;
  set(4, 1, "b2");
  EXPECT_EQ(element(4, 1)->x, 400);
  EXPECT_EQ(element(4, 1)->state, ButtonState::Normal);
  EXPECT_EQ(element(4, 1)->alpha, 255);

  // Number 41: an image at the catalogue place plus (a7, a8); a11 and a12 are not used.
  call("08:29", {"4", "9", "#b1", "1", "2", "3", "6", "-5", "15", "0", "0", "99", "99"});
  EXPECT_EQ((Point{element(4, 9)->x, element(4, 9)->y}), (Point{195, 25}));
  EXPECT_EQ(element(4, 9)->kind, 6);
  EXPECT_EQ(element(4, 9)->click_value, 1);

  // Number 27: no image; a cell box only with 11 arguments whose last two are above 0.
  struct Box {
    std::vector<std::string> args;
    std::uint32_t w, h;
  };
  const Box boxes[] = {
      {{"5", "1", "#b0", "0", "0", "0", "0", "12", "13", "40", "30"}, 40, 30},
      {{"5", "2", "#b0", "0", "0", "0", "0", "12", "13", "0", "30"}, 0, 0},
      {{"5", "3", "#b0", "0", "0", "0", "0", "12", "13", "40"}, 0, 0},
  };
  for (const Box& b : boxes) {
    call("08:1b", b.args);
    const WindowElement* box = element(5, std::stoi(b.args[1]));
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(box->image);
    EXPECT_EQ(box->image_name, "");
    EXPECT_EQ((Point{box->x, box->y}), (Point{12, 13}));
    EXPECT_EQ(box->cell_width, b.w) << b.args[1];
    EXPECT_EQ(box->cell_height, b.h) << b.args[1];
  }
}

TEST_F(Buttons, CatalogueAnimationAndSkip) {
  set(0, 1, "moving");
  WindowElement* e = element(0, 1);
  ASSERT_TRUE(e->animation);
  EXPECT_EQ(e->animation_playing, 1);
  EXPECT_EQ(e->x, 7);
  // The frames play it (the first starts it); at its end its move is folded into the position.
  frame_at(-1, -1, false, false, 1);
  frame_at(-1, -1, false, false, 50);
  EXPECT_TRUE(e->animation);
  EXPECT_EQ(e->shown_position().x, 7 + 5);
  frame_at(-1, -1, false, false, 60);
  EXPECT_FALSE(e->animation);
  EXPECT_EQ((Point{e->x, e->y}), (Point{17, 13}));
  EXPECT_EQ(e->animation_playing, 0);

  // In skip mode it ends at once.
  h.skip_mode = true;
  set(0, 2, "moving");
  EXPECT_FALSE(element(0, 2)->animation);
  EXPECT_EQ((Point{element(0, 2)->x, element(0, 2)->y}), (Point{17, 13}));
}

TEST_F(Buttons, HideAndShowAreNotSymmetric) {
  call("btn_init", {"0", "0", "0"});
  set(0, 1, "b0");
  set(0, 2, "b1");
  call("btn_hide", {"0", "1"});
  EXPECT_TRUE(group(0).shown);
  EXPECT_FALSE(element(0, 1)->visible);
  call("btn_hide", {"0"});
  EXPECT_FALSE(group(0).shown);
  EXPECT_FALSE(element(0, 2)->visible);
  // Showing a missing element shows nothing; an existing one shows the group with it.
  call("btn_show", {"0", "7"});
  EXPECT_FALSE(group(0).shown);
  call("btn_show", {"0", "2"});
  EXPECT_TRUE(group(0).shown);
  EXPECT_TRUE(element(0, 2)->visible);
  EXPECT_FALSE(element(0, 1)->visible);
  call("btn_show", {"0", "-1"});
  EXPECT_TRUE(element(0, 1)->visible);
}

TEST_F(Buttons, PositionsAndHitRectangles) {
  call("btn_init", {"0", "0", "0"});
  set(0, 1, "b0");
  call("08:1b", {"0", "2", "0", "0", "0", "0", "0", "0", "0"});
  struct Rect {
    std::int32_t id;
    std::int64_t a2, a3, a4, a5;
    PixelRect hit;
    Point at;
    std::uint32_t cw, ch;
  };
  const Rect rects[] = {
      // Corners the wrong way round give a side of 0; an element with cells keeps them.
      {1, 10, 20, 5, 50, {10, 20, 0, 30}, {0, 10}, 160, 100},
      // An element without cells takes the rectangle as its place and cells.
      {2, 30, 40, 70, 100, {30, 40, 40, 60}, {30, 40}, 40, 60},
      // Extreme corners saturate.
      {1, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, {0, 10}, 160, 100},
      {1, INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN, {INT32_MAX, INT32_MAX, 0, 0}, {0, 10}, 160, 100},
  };
  for (const Rect& r : rects) {
    call("btn_set_rect", {"0", s(r.id), s(r.a2), s(r.a3), s(r.a4), s(r.a5)});
    const WindowElement* e = element(0, r.id);
    EXPECT_TRUE(e->has_hit_rect);
    EXPECT_EQ(e->hit_rect, r.hit) << r.a2 << "," << r.a3 << "," << r.a4 << "," << r.a5;
    EXPECT_EQ((Point{e->x, e->y}), r.at);
    EXPECT_EQ(e->cell_width, r.cw);
    EXPECT_EQ(e->cell_height, r.ch);
  }
  // A rectangle without width is never hit, even over the element's cells.
  call("btn_set_rect", {"0", "1", "10", "20", "5", "50"});
  frame_at(10, 25);
  frame_at(20, 60);
  EXPECT_EQ(group(0).current_hover, -1);

  // btn_set_pos moves the hit rectangle by as much as the element.
  call("btn_set_rect", {"0", "1", "10", "20", "110", "70"});
  call("btn_set_pos", {"0", "1", "100", "-10"});
  EXPECT_EQ((Point{element(0, 1)->x, element(0, 1)->y}), (Point{100, -10}));
  EXPECT_EQ(element(0, 1)->hit_rect, (PixelRect{110, 0, 100, 50}));
  frame_at(150, 30);
  EXPECT_EQ(group(0).current_hover, 1);
  // Without a hit rectangle only the position moves; a missing element changes nothing.
  call("btn_set_pos", {"0", "9", "1", "1"});
  element(0, 1)->has_hit_rect = false;
  call("btn_set_pos", {"0", "1", s(INT32_MIN), s(INT32_MAX)});
  EXPECT_EQ(element(0, 1)->hit_rect, (PixelRect{110, 0, 100, 50}));
  EXPECT_EQ(element(0, 1)->x, INT32_MIN);
}

TEST_F(Buttons, Release) {
  call("btn_init", {"0", "0", "0"});
  for (std::int32_t id = 0; id < 3; ++id) set(0, id, "b0");
  group(0).pushed_id = 2;
  call("btn_release", {"0"});  // one argument: element 0
  EXPECT_EQ(group(0).elements.size(), 2u);
  EXPECT_FALSE(element(0, 0));
  call("btn_release", {"0", "-1"});
  EXPECT_TRUE(group(0).elements.empty());
  EXPECT_TRUE(group(0).initialized);
  EXPECT_EQ(group(0).pushed_id, 2);
  // btn_uninit resets one group, or all of them for a negative one.
  set(0, 1, "b0");
  set(1, 1, "b0");
  call("btn_lock", {"1", "0"});
  call("btn_uninit", {"0"});
  EXPECT_FALSE(group(0).initialized);
  EXPECT_TRUE(group(0).elements.empty());
  EXPECT_EQ(group(0).pushed_id, -1);
  EXPECT_TRUE(group(1).initialized);
  call("btn_uninit", {"-1"});
  EXPECT_FALSE(group(1).initialized || group(1).locked);
  EXPECT_TRUE(group(1).elements.empty());
}

TEST_F(Buttons, Sliders) {
  call("btn_init", {"0", "0", "0"});
  set(0, 1, "b0");
  struct Get {
    std::int32_t axis, start, end, px, py;
    C answer;
    Point at;
  };
  const Get gets[] = {
      {0, 100, 0, 150, 7, C::return_value(100), {100, 10}},
      {0, 100, 0, -5, 7, C::return_value(0), {0, 10}},
      {0, 0, 100, 40, 7, C::return_value(40), {40, 10}},
      {1, 20, 220, 3, 70, C::return_value(50), {40, 70}},
      {0, 50, 50, 3, 0, C::return_value(0), {50, 70}},
      {0, INT32_MIN, INT32_MAX, INT32_MAX, 0, C::return_value(INT32_MAX), {INT32_MAX, 70}},
  };
  for (const Get& g : gets) {
    h.input.x = g.px;
    h.input.y = g.py;
    EXPECT_EQ(call("btn_slide_get", {"0", "1", s(g.axis), s(g.start), s(g.end)}), g.answer) << g.start << ".." << g.end;
    EXPECT_EQ((Point{element(0, 1)->x, element(0, 1)->y}), g.at) << g.start << ".." << g.end;
  }
  EXPECT_EQ(call("btn_slide_get", {"0", "9", "0", "0", "10"}), C::return_value(0));
  EXPECT_EQ(call("btn_slide_get", {"16", "1", "0", "0", "10"}), C::return_value(0));

  // btn_slide_set takes the value as it is.
  call("btn_slide_set", {"0", "1", "1", "-30", "0"});
  EXPECT_EQ(element(0, 1)->y, -30);
  EXPECT_EQ(element(0, 1)->slider_value, -30);
  call("btn_slide_set", {"0", "1", "0", "12", "0"});
  EXPECT_EQ(element(0, 1)->x, 12);

  // A drag ends only once the primary button is up, for the element or the whole group.
  call("btn_slide_begin", {"0", "1"});
  EXPECT_TRUE(element(0, 1)->dragging);
  h.input.held = kPrimary;
  EXPECT_EQ(call("btn_slide_end", {"0", "1"}), C::return_value(0));
  EXPECT_EQ(call("btn_slide_end", {"0"}), C::return_value(0));
  EXPECT_EQ(call("sys_08_2e", {"0"}), C::return_value(1));
  EXPECT_TRUE(element(0, 1)->dragging);
  EXPECT_EQ(call("btn_slide_end", {"0", "9"}), C::return_value(1));
  EXPECT_EQ(call("btn_slide_end", {"-1"}), C::return_value(1));
  h.input.held = 0;
  EXPECT_EQ(call("btn_slide_end", {"0"}), C::return_value(1));
  EXPECT_FALSE(element(0, 1)->dragging);
  EXPECT_EQ(call("sys_08_2e", {"0"}), C::return_value(0));
  h.input.held = kPrimary;
  EXPECT_EQ(call("btn_slide_end", {"0", "1"}), C::return_value(1));
}

TEST_F(Buttons, ToggleSheets) {
  call("btn_init", {"0", "0", "0"});
  set(0, 1, "b0");
  set(0, 2, "tall");
  call("btn_set_toggle", {"0", "1", "1"});
  const WindowElement* e = element(0, 1);
  EXPECT_EQ(e->frame_count, 6u);
  EXPECT_EQ(e->cell_width, 80u);
  EXPECT_EQ(e->cell_height, 100u);
  struct Shown {
    ButtonState state;
    std::uint32_t frame;
    Point origin;
  };
  for (const Shown& f : {Shown{ButtonState::Normal, 3, {240, 0}}, Shown{ButtonState::Hover, 4, {320, 0}},
                         Shown{ButtonState::Pressed, 5, {400, 0}}}) {
    element(0, 1)->state = f.state;
    EXPECT_EQ(e->shown_frame(), f.frame);
    EXPECT_EQ(e->frame_origin(e->shown_frame()), f.origin);
  }
  // Once six frames, a second toggle changes only the row; a stacked sheet stays as it is.
  call("btn_set_toggle", {"0", "1", "0"});
  EXPECT_EQ(e->frame_count, 6u);
  EXPECT_EQ(e->cell_width, 80u);
  call("btn_set_toggle", {"0", "2", "1"});
  EXPECT_EQ(element(0, 2)->frame_count, 3u);
  EXPECT_EQ(element(0, 2)->state_row, 1);
  EXPECT_EQ(element(0, 2)->cell_width, 100u);
}

TEST_F(Buttons, GetPosWritesScriptVariables) {
  call("btn_init", {"0", "0", "0"});
  set(0, 1, "b1");
  base.code = test::call_line("btn_get_pos", {"0", "1", "2", "3"}) + test::call_line("btn_get_pos", {"0", "1"}) +
              test::call_line("btn_get_pos", {"0", "9", "4", "5"}) +
              test::call_line("btn_get_pos", {"0", "1", "-1", "100000"});
  h.load(base);
  h.vm().state().frame_stack.assign(8, -7);
  h.frame();
  base.code.clear();
  const std::vector<std::int32_t>& f = h.vm().state().frame_stack;
  ASSERT_GE(f.size(), 6u);
  EXPECT_EQ(f[2], 200);
  EXPECT_EQ(f[3], 10);
  EXPECT_EQ(f[0], 10);  // x and then y into variable 0
  EXPECT_EQ(f[4], 0);   // no element: 0 and 0
  EXPECT_EQ(f[5], 0);
}

TEST_F(Buttons, EnableAlphaAndDepth) {
  call("btn_init", {"0", "0", "0"});
  set(0, 1, "b0");
  set(0, 2, "b1");
  call("btn_enable", {"0", "1"});  // no value: disabled
  EXPECT_FALSE(element(0, 1)->enabled);
  EXPECT_TRUE(element(0, 2)->enabled);
  call("btn_enable", {"0", "-1", "5"});
  EXPECT_TRUE(element(0, 1)->enabled && element(0, 2)->enabled);
  call("btn_enable", {"0", "-1", "0"});
  EXPECT_FALSE(element(0, 1)->enabled || element(0, 2)->enabled);
  for (const auto& [given, kept] : {std::pair{300, 255}, std::pair{-4, 0}, std::pair{128, 128}}) {
    call("btn_set_alpha", {"0", "2", s(given)});
    EXPECT_EQ(element(0, 2)->alpha, kept);
  }
  call("btn_set_alpha", {"0", "-1", "9"});
  EXPECT_EQ(element(0, 1)->alpha, 9);
  call("btn_expansion", {"0", "2", "-40"});
  EXPECT_EQ(element(0, 2)->depth, -40);
}

TEST_F(Buttons, PollingSlots) {
  call("btn_init", {"0", "0", "0"});
  set(0, 1, "b0");
  set(0, 2, "b1");
  frame_at(50, 50);
  frame_at(250, 50, true);
  // hover 2, left 1, pushed 2, current 2.
  struct Poll {
    std::string name;
    std::vector<std::string> args;
    C answer;
  };
  const Poll polls[] = {
      {"btn_get_onmouse", {"0"}, C::return_value(2)},       {"btn_get_onmouse", {"0"}, C::return_value(2)},
      {"btn_get_offmouse", {"0"}, C::return_value(1)},      {"btn_get_offmouse", {"0"}, C::return_value(-1)},
      {"btn_get_push", {"0"}, C::return_value(2)},          {"btn_get_push", {"0"}, C::return_value(-1)},
      {"btn_get_onmouse_btn_no", {"0"}, C::return_value(2)}, {"btn_get_status", {"0", "2"}, C::return_value(2)},
      {"btn_get_status", {"0", "1"}, C::return_value(0)},   {"btn_get_status", {"0", "9"}, C::return_value(0)},
      {"btn_get_status", {"0"}, C::return_value(1)},        {"btn_get_status", {"7"}, C::return_value(0)},
      {"btn_onmouse_clear", {"0"}, C::continue_void()},     {"btn_get_onmouse", {"0"}, C::return_value(-1)},
      {"btn_get_onmouse_btn_no", {"0"}, C::return_value(-1)},
      {"btn_get_push", {"16"}, C::return_value(-1)},        {"btn_get_onmouse", {"-1"}, C::return_value(-1)},
      {"btn_get_offmouse", {"16"}, C::return_value(-1)},    {"btn_get_onmouse_btn_no", {"99"}, C::return_value(-1)},
  };
  for (const Poll& p : polls) {
    const std::uint64_t before = h.ui.change_counter;
    EXPECT_EQ(call(p.name, p.args), p.answer) << p.name << " " << (p.args.empty() ? "" : p.args[0]);
    EXPECT_EQ(h.ui.change_counter != before, p.answer.tag != C::Tag::ReturnValue) << p.name;
  }
}

TEST_F(Buttons, Locks) {
  for (int w = 0; w < 3; ++w) {
    call("btn_init", {s(w), "0", "0"});
    set(w, 1, "b0");
  }
  call("btn_lock", {"0"});
  EXPECT_TRUE(group(0).locked);
  EXPECT_EQ(group(0).lock_ms, 0);
  EXPECT_EQ(call("btn_is_lock", {"0"}), C::return_value(1));
  EXPECT_EQ(call("btn_is_lock", {"1"}), C::return_value(0));
  EXPECT_EQ(call("btn_is_lock", {"16"}), C::return_value(0));
  // A locked group does not take the pointer.
  frame_at(50, 50);
  EXPECT_EQ(group(0).current_hover, -1);
  EXPECT_EQ(group(1).current_hover, 1);
  call("btn_unlock", {"0"});
  EXPECT_FALSE(group(0).locked);
  call("btn_lock", {"-1", "500"});
  for (const TextWindow& w : h.ui.windows) EXPECT_TRUE(w.locked && w.lock_ms == 500);
  call("btn_lock", {"2", "-9"});
  EXPECT_EQ(group(2).lock_ms, 0);
  for (int i = 0; i < 2; ++i) frame_at(50, 50, false, false, 249);
  EXPECT_TRUE(group(0).locked);
  frame_at(50, 50, false, false, 2);
  EXPECT_FALSE(group(0).locked || group(1).locked);
  EXPECT_TRUE(group(2).locked);  // 0 ms lasts until btn_unlock
  call("btn_unlock", {"-1"});
  for (const TextWindow& w : h.ui.windows) EXPECT_FALSE(w.locked);
}

TEST_F(Buttons, ElementAnimations) {
  call("btn_init", {"0", "0", "0"});
  set(0, 1, "b0");
  set(0, 2, "b1");
  // A program from FILE.DAT; a held one waits for the next run.
  call("btn_set_anim", {"0", "1", "#slide", "1"});
  WindowElement* e = element(0, 1);
  ASSERT_TRUE(e->animation);
  EXPECT_TRUE(e->anim_held);
  EXPECT_EQ(e->animation_playing, 1);
  EXPECT_EQ(call("btn_anime_is", {"0", "1"}), C::return_value(1));
  EXPECT_EQ(call("btn_anime_get_status", {"0", "1"}), C::return_value(1));
  frame_at(-1, -1, false, false, 200);
  EXPECT_TRUE(e->animation);
  EXPECT_EQ(e->x, 0);
  h.ui.clear_element_triggers();
  frame_at(-1, -1, false, false, 1);
  frame_at(-1, -1, false, false, 50);
  EXPECT_EQ(e->shown_position(), (Point{5, 12}));
  // A new program first finishes the old one, whose move lands in the position.
  call("btn_set_anim", {"0", "1", "#slide"});
  EXPECT_EQ((Point{e->x, e->y}), (Point{10, 15}));
  ASSERT_TRUE(e->animation);
  EXPECT_FALSE(e->anim_held);
  // A name that loads nothing still finishes the old one.
  call("btn_set_anim", {"0", "1", "#blank"});
  EXPECT_FALSE(e->animation);
  EXPECT_EQ((Point{e->x, e->y}), (Point{20, 20}));
  EXPECT_EQ(call("btn_anime_is", {"0", "1"}), C::return_value(0));
  EXPECT_EQ(call("btn_anime_get_status", {"0", "9"}), C::return_value(0));
  // In skip mode the new one ends at once.
  h.skip_mode = true;
  call("btn_set_anim", {"0", "1", "#slide"});
  h.skip_mode = false;
  EXPECT_FALSE(e->animation);
  EXPECT_EQ((Point{e->x, e->y}), (Point{30, 25}));

  // btn_anim_clear drops the offsets of a half-played animation; number 35 folds them in.
  for (std::int32_t id : {1, 2}) call("btn_set_anim", {"0", s(id), "#slide"});
  frame_at(-1, -1, false, false, 1);
  frame_at(-1, -1, false, false, 50);
  ASSERT_NE(e->shown_position(), (Point{30, 25}));
  call("btn_anim_clear", {"0", "1"});
  EXPECT_FALSE(e->animation);
  EXPECT_EQ(e->shown_position(), (Point{30, 25}));
  EXPECT_EQ(e->animation_playing, 0);
  call("08:23", {"0", "2"});
  EXPECT_FALSE(element(0, 2)->animation);
  EXPECT_EQ((Point{element(0, 2)->x, element(0, 2)->y}), (Point{210, 15}));
  // Without an id every element's animation goes.
  for (std::int32_t id : {1, 2}) call("btn_set_anim", {"0", s(id), "#slide", "1"});
  call("btn_anim_clear", {"0"});
  EXPECT_FALSE(element(0, 1)->animation || element(0, 2)->animation || element(0, 1)->anim_held);
}

TEST_F(Buttons, SetHitPressesLikeAClick) {
  struct Guard {
    const char* what;
    std::function<void(test::TextUiHarness&)> arrange;
    std::vector<std::string> args;
    bool presses;
  };
  const Guard guards[] = {
      {"a press", [](test::TextUiHarness&) {}, {"0", "1"}, true},
      {"the group hidden and the element invisible",
       [](test::TextUiHarness& t) {
         t.ui.windows[0].shown = false;
         t.ui.windows[0].elements.at(1).visible = false;
       },
       {"0", "1"}, true},
      {"a negative group", [](test::TextUiHarness&) {}, {"-1", "1"}, false},
      {"group 16", [](test::TextUiHarness&) {}, {"16", "1"}, false},
      {"a missing element", [](test::TextUiHarness&) {}, {"0", "5"}, false},
      {"waiting for a sound", [](test::TextUiHarness& t) { t.ui.waiting_for_sound = true; }, {"0", "1"}, false},
      {"a locked group", [](test::TextUiHarness& t) { t.ui.windows[0].locked = true; }, {"0", "1"}, false},
      {"a group not initialized", [](test::TextUiHarness& t) { t.ui.windows[0].initialized = false; }, {"0", "1"}, false},
      {"a disabled element", [](test::TextUiHarness& t) { t.ui.windows[0].elements.at(1).enabled = false; }, {"0", "1"},
       false},
  };
  for (const Guard& g : guards) {
    h.ui.waiting_for_sound = false;
    call("btn_init", {"0", "0", "0"});
    set(0, 1, "b0", 44);
    g.arrange(h);
    EXPECT_EQ(call("btn_set_hit", g.args), C::continue_void()) << g.what;
    EXPECT_EQ(group(0).pushed_id, g.presses ? 1 : -1) << g.what;
    EXPECT_EQ(element(0, 1)->state == ButtonState::Pressed, g.presses) << g.what;
    EXPECT_EQ(h.effects, g.presses ? std::vector<TextUiEffect>{call_label(44)} : std::vector<TextUiEffect>{}) << g.what;
  }
  // Without a click value nothing is queued.
  h.ui.waiting_for_sound = false;
  set(0, 2, "b1");
  call("btn_set_hit", {"0", "2"});
  EXPECT_EQ(group(0).pushed_id, 2);
  EXPECT_TRUE(h.effects.empty());
}

TEST_F(Buttons, GroupSettingsAndChildren) {
  call("btn_init", {"0", "0", "0"});
  set(0, 1, "b0");
  call("btn_mode", {"3"});
  call("btn_run_skip", {"1"});
  call("btn_set_invalid_time", {"-20"});
  for (const TextWindow& w : h.ui.windows) EXPECT_TRUE(w.mode == 3 && w.run_skip && w.invalid_ms == 0);
  call("btn_set_invalid_time", {"100"});
  for (const TextWindow& w : h.ui.windows) EXPECT_EQ(w.invalid_ms, 100);
  // Input is ignored until the time has run down.
  frame_at(50, 50, false, false, 60);
  EXPECT_EQ(group(0).current_hover, -1);
  frame_at(50, 50, false, false, 60);
  EXPECT_EQ(group(0).current_hover, 1);
  call("btn_run_skip", {"0"});
  EXPECT_FALSE(group(5).run_skip);
  call("btn_set_child", {"0", "1", "4", "5", "6"});
  call("btn_set_child", {"0", "1", "7", "8", "9"});
  call("btn_set_child", {"0", "3", "7", "8", "9"});
  EXPECT_EQ(element(0, 1)->children, (std::vector<std::array<std::int32_t, 3>>{{4, 5, 6}, {7, 8, 9}}));
}

TEST_F(Buttons, NumbersWithoutEffect) {
  struct Row {
    std::string call;
    std::vector<std::string> args;
    C answer;
  };
  const Row rows[] = {
      {"08:02", {"0"}, C::continue_with(0)},
      {"08:31", {"0"}, C::continue_with(0)},
      {"08:ff", {}, C::continue_with(0)},
      {"btn_link", {"0", "1", "2"}, C::continue_void()},
      {"08:1d", {"0", "1", "2", "3"}, C::continue_void()},
      {"08:1f", {"0", "1", "2"}, C::continue_void()},
      {"08:1e", {"0", "1"}, C::return_value(0)},
      {"08:20", {"0", "1"}, C::return_value(0)},
      {"08:25", {"0", "1"}, C::return_value(0)},
      {"08:26", {"0", "1"}, C::return_value(0)},
      {"08:27", {"0", "1"}, C::return_value(0)},
      {"sys_08_28", {"0", "1", "2"}, C::return_value(0)},
  };
  call("btn_init", {"0", "0", "0"});
  set(0, 1, "b0");
  for (const Row& r : rows) {
    EXPECT_EQ(call(r.call, r.args), r.answer) << r.call;
    EXPECT_EQ(group(0).elements.size(), 1u) << r.call;
  }
}

TEST_F(Buttons, TraceLineForElementsWithAnImage) {
  setenv("QUIBREL_TRACE", "", 1);
  testing::internal::CaptureStderr();
  set(2, 5, "b1");
  set(2, 6, "nothing");  // no image: no line
  const std::string err = testing::internal::GetCapturedStderr();
  unsetenv("QUIBREL_TRACE");
  EXPECT_EQ(err,
            "[quibrel-trace] btn g=2 id=5 file=b1 image=480x100 canvas=480x100 cells=3 cell=160x100 at=200,10\n");
  testing::internal::CaptureStderr();
  set(2, 7, "b1");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace quibrel
