// Group 6: the select list, its layout, the choice wait with pointer and keys, the decisions and
// the frame image's states.
#include <gtest/gtest.h>

#include "quibrel-engine/text_ui_harness.h"
#include "quibrel-gfx/gfx_writers.h"

namespace quibrel {
namespace {

using C = SyscallControl;
using Kind = TextUiEffect::Kind;
using test::TextProgram;
using test::TextUiHarness;
using test::call_line;

// The two answers the tests compare against most. After kWait the script stays at the SELECT call,
// so each further frame runs the wait again with that frame's input.
const C kVoid = C::continue_void();
const C kWait = C::rewind_and_yield(WaitKind::choice());

// Call arguments are script text, so hex colours are written out as signed 32-bit decimals:
// n(0xFFFFFF) gives "16777215".
std::string n(std::int64_t v) { return std::to_string(static_cast<std::int32_t>(v)); }

// Both texts start equal, so a later difference in display_text can only come from a translation.
// Leaving x and y at 0 means no fixed place, and the layout then chooses the row.
ChoiceEntry option(std::string text, std::int32_t x = 0, std::int32_t y = 0) {
  ChoiceEntry c;
  c.text = c.display_text = std::move(text);
  c.pos_x = x;
  c.pos_y = y;
  return c;
}

// The top edges alone show the centring, the row pitch and which rows were placed by hand.
std::vector<std::int32_t> ys(const TextUiState& ui) {
  std::vector<std::int32_t> out;
  for (const ChoiceEntry& c : ui.choices) out.push_back(c.rect.y);
  return out;
}

// Three options, then the wait; r5 gets what SELECT left in r0; the option labels jump to `picked`.
TextProgram three_options(std::string labels = "0") {
  TextProgram p;
  p.texts = {{"a", "Left"}, {"b", "Middle"}, {"c", "Right"}};
  // Only the first option takes `labels`. The 77 put in r0 before SELECT tells the outcomes apart:
  // a returned index overwrites it and reaches r5, while a jump to `picked` leaves it in r0 and
  // sets r5 to 100. The `end` keeps the returning path from running into the label.
  p.code = call_line("select_begin", {}) + call_line("select_add", {"#a", labels, "0", "0", "0", "0"}) +
           call_line("select_add", {"#b", "0", "0", "0", "0", "0"}) +
           call_line("select_add", {"#c", "0", "0", "0", "0", "0"}) + "    mov r0, 77\n" + call_line("SELECT", {}) +
           "    mov r5, r0\n    end\npicked:\n    mov r5, 100\n";
  return p;
}

TEST(Choices, LayoutCentresTheList) {
  struct Case {
    std::uint32_t w, h, font;
    std::size_t count;
    std::int32_t x0, width, height;
    std::vector<std::int32_t> y;
  };
  // The numbers follow from the font and screen size. Rows are font + 20 high with 14 between
  // them, so three rows at font 26 take 3 x 46 + 2 x 14 = 166, and (600 - 166) / 2 = 217. The
  // width is three fifths of the screen, held between 280 and 680: 1280 would give 768 and gets
  // 680, 300 would give 180 and gets 280. The left edge is at least 16 and the first row starts no
  // higher than 24, even when the rows overflow the screen as in the last case.
  const Case cases[] = {
      {800, 600, 26, 3, 160, 480, 46, {217, 277, 337}},
      {1280, 720, 26, 1, 300, 680, 46, {337}},
      {300, 200, 20, 2, 16, 280, 40, {53, 107}},
      {640, 120, 40, 4, 128, 384, 60, {24, 98, 172, 246}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{}x{}", c.w, c.h));
    TextUiState ui(c.w, c.h, TextEncoding::Utf8);
    ui.message_box.font_size = c.font;
    for (std::size_t i = 0; i < c.count; ++i) ui.choices.push_back(option("o"));
    ui.layout_choices();
    EXPECT_EQ(ys(ui), c.y);
    for (const ChoiceEntry& e : ui.choices) EXPECT_EQ(e.rect, (PixelRect{c.x0, e.rect.y, c.width, c.height}));
  }
  // A fixed position keeps its place, and the rows after it go on below it.
  TextUiState ui(800, 600, TextEncoding::Utf8);
  // The fixed option still uses up a row: the list is centred as three rows, and the third stays
  // at 337 instead of moving up to 277.
  ui.choices = {option("a"), option("b", 5, 6), option("c")};
  ui.layout_choices();
  EXPECT_EQ(ui.choices[1].rect, (PixelRect{5, 6, 480, 46}));
  EXPECT_EQ(ys(ui), (std::vector<std::int32_t>{217, 6, 337}));
  ui.choices.clear();
  ui.layout_choices();  // nothing for an empty list
}

TEST(Choices, LayoutWithAFrameImage) {
  TextUiState ui(800, 600, TextEncoding::Utf8);
  ui.choice_frame = gfx::share(gfx::ImageSurface::filled(300, 60, 0));  // three cells of 100 x 60
  ui.choices = {option("a"), option("b")};
  ui.layout_choices();
  // The row height comes from the cell: two rows of 60 and a gap of 14 make 134, and (600 - 134) /
  // 2 = 233. The 100 wide cell is raised to the least width of 120, which centres at 340.
  EXPECT_EQ(ui.choices[0].rect, (PixelRect{340, 233, 120, 60}));
  ui.choice_frame = gfx::share(gfx::ImageSurface::filled(600, 20, 0));  // six cells of 100 x 20
  ui.layout_choices();
  // A cell of 100 x 20 is below both minimums, so the row becomes 120 x 32 and remains large
  // enough to hit.
  EXPECT_EQ(ui.choices[0].rect.width, 120);
  EXPECT_EQ(ui.choices[0].rect.height, 32);
}

// When the sheet has no frame layout of its own, the spacing of the fixed options gives the cell
// height.
TEST(Choices, FrameGridOfTheChoiceFrame) {
  struct Case {
    std::uint32_t w, h;
    std::vector<std::int32_t> pos_y;  // options at x 1 and these y
    text_ui::FrameGrid want;
  };
  // Each grid is frame count, width, height. Options at y 100 and 150 are 50 apart, and 150 / 50
  // gives three frames. Order and duplicates do not matter, so equal positions must not count as a
  // gap of 0. A height of 90 is no multiple of 50, and fewer than two positions give no gap; both
  // leave the sheet as one frame.
  const Case cases[] = {
      {200, 150, {100, 150}, {3, 200, 50}},
      {200, 150, {150, 100, 100}, {3, 200, 50}},
      {200, 100, {100, 150}, {2, 200, 50}},
      {200, 90, {100, 150}, {1, 200, 90}},
      {200, 150, {100}, {1, 200, 150}},
      {200, 150, {}, {1, 200, 150}},
      {300, 100, {100, 150}, {3, 100, 100}},  // the sheet's own frames come first
  };
  for (const Case& c : cases) {
    std::vector<ChoiceEntry> list;
    for (const std::int32_t y : c.pos_y) list.push_back(option("o", 1, y));
    // Every list also ends with an option at (0, 0), which has no fixed place.
    list.push_back(option("placed"));
    EXPECT_EQ(choice_frame_grid(gfx::ImageSurface::filled(c.w, c.h, 0), list), c.want) << c.w << "x" << c.h;
  }
}

TEST(Choices, SelectBeginAddAndClear) {
  TextUiHarness h(800, 600);
  h.ui.message_box.font_size = 26;
  h.ui.translation.show_translated = true;
  h.ui.translation.exact_translations["Middle"] = "Centre";
  TextProgram p = three_options();
  p.history_skip = true;
  // Cutting the program before the marker leaves select_begin and the three select_add calls, so
  // the list can be examined before any wait has touched it. These four calls account for the four
  // EndHistorySkip effects.
  p.code = p.code.substr(0, p.code.find("    mov r0, 77"));
  h.run_one(p);
  EXPECT_EQ(h.vm().state().history_skip, 0);
  EXPECT_EQ(h.effects, (std::vector<TextUiEffect>(4, TextUiEffect{Kind::EndHistorySkip, 0, 0, {}})));
  ASSERT_EQ(h.ui.choices.size(), 3u);
  // The original text is kept beside the translation. An option without a translation shows its
  // original.
  EXPECT_EQ(h.ui.choices[1].text, "Middle");
  EXPECT_EQ(h.ui.choices[1].display_text, "Centre");
  EXPECT_EQ(h.ui.choices[2].display_text, "Right");
  EXPECT_EQ(h.ui.choices[2].index, 2u);
  EXPECT_EQ(ys(h.ui), (std::vector<std::int32_t>{217, 277, 337}));
  EXPECT_TRUE(h.ui.choices_shown);
  EXPECT_EQ(h.ui.hovered_choice, std::optional<std::size_t>(0));
  h.ui.hovered_choice = 2;
  h.ui.decided_choice = 1;
  h.ui.options_requested = true;
  EXPECT_EQ(h.call("select_clear", {}), kVoid);
  EXPECT_TRUE(h.ui.choices.empty());
  EXPECT_FALSE(h.ui.choices_shown || h.ui.hovered_choice);
  // select_clear keeps the last decision, so a script can still ask for it once the list is gone.
  // Only select_begin drops it, together with the mark that the options were offered for
  // translation.
  EXPECT_EQ(h.ui.decided_choice, std::optional<std::size_t>(1));
  h.ui.choices = {option("x")};
  h.ui.choices_shown = true;
  EXPECT_EQ(h.call("select_begin", {}), kVoid);
  EXPECT_TRUE(h.ui.choices.empty());
  EXPECT_FALSE(h.ui.choices_shown || h.ui.hovered_choice || h.ui.decided_choice || h.ui.options_requested);
}

TEST(Choices, SelectSetsTheFrameAndColours) {
  TextUiHarness h;
  std::vector<std::uint8_t> px;
  for (int i = 0; i < 300 * 20; ++i) px.insert(px.end(), {1, 2, 3, 255});
  h.game_files.add("sel.bmp", test::gfx::bmp_file(300, 20, 24, px));
  h.ui.choices = {option("x")};
  h.ui.choices_shown = true;
  h.ui.decided_choice = 0;
  TextProgram p;
  p.files = {{"sel", "sel"}, {"nothing", "missing"}};
  // Colours are read as 0xRRGGBB and made opaque: the top byte 0x7F is ignored, and the plain 5
  // becomes blue 5.
  EXPECT_EQ(h.call("select", {"#sel", n(0x7F102030), n(0xFFFFFF), "5"}, p), kVoid);
  EXPECT_EQ(h.ui.choice_frame_name, "sel");
  ASSERT_TRUE(h.ui.choice_frame);
  EXPECT_EQ(h.ui.choice_frame->width, 300u);
  EXPECT_EQ(h.ui.choice_colors[0], (text::ColorRgba{0x10, 0x20, 0x30, 255}));
  EXPECT_EQ(h.ui.choice_colors[1], (text::ColorRgba{255, 255, 255, 255}));
  EXPECT_EQ(h.ui.choice_colors[2], (text::ColorRgba{0, 0, 5, 255}));
  EXPECT_TRUE(h.ui.choices.empty());
  EXPECT_FALSE(h.ui.choices_shown || h.ui.decided_choice);
  // A file that cannot be found leaves no frame image but keeps the name. Colours left out count
  // as 0, which is opaque black, so the earlier white does not survive.
  h.call("select", {"#nothing"}, p);
  EXPECT_FALSE(h.ui.choice_frame);
  EXPECT_EQ(h.ui.choice_frame_name, "missing");
  EXPECT_EQ(h.ui.choice_colors[1], (text::ColorRgba{0, 0, 0, 255}));
  h.call("select", {"none"}, p);
  EXPECT_EQ(h.ui.choice_frame_name, "");
}

// With nothing to choose from, SELECT must answer at once, since a wait could never end. Nothing
// on screen changes, so the counter stays put.
TEST(Choices, AnEmptyListAnswersMinusOne) {
  TextUiHarness h;
  const std::uint64_t counter = h.ui.change_counter;
  EXPECT_EQ(h.call("SELECT", {}), C::return_value(-1));
  EXPECT_EQ(h.ui.change_counter, counter);
}

TEST(Choices, KeysMoveTheHoverAndDecide) {
  struct Case {
    const char* what;
    std::optional<std::size_t> hovered;
    std::uint32_t keys;
    std::optional<std::size_t> then_hovered;
    std::int32_t decided;  // -1: still waiting
  };
  // Moving comes before deciding within a frame: with 1 hovered, Down and Enter together move to 2
  // and decide 2. With nothing hovered, Up enters the list from the end and Down from the start.
  const Case cases[] = {
      {"Up with nothing hovered", std::nullopt, key_flag::kUp, 2, -1},
      {"Down with nothing hovered", std::nullopt, key_flag::kDown, 0, -1},
      {"Up on the first wraps", 0, key_flag::kUp, 2, -1},
      {"Down on the last wraps", 2, key_flag::kDown, 0, -1},
      {"Up wins over Down", 1, key_flag::kUp | key_flag::kDown, 0, -1},
      {"Space decides the hovered", 1, key_flag::kSpace, 1, 1},
      {"Enter with nothing hovered decides the first", std::nullopt, key_flag::kEnter, std::nullopt, 0},
      {"Down then Enter in one frame", 1, key_flag::kDown | key_flag::kEnter, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TextUiHarness h(800, 600);
    h.load(three_options());
    h.frame();  // the list is shown and waits
    ASSERT_EQ(h.answers.back(), kWait);
    // Showing the list has already hovered the first option, so the case's own start is set only
    // after that frame.
    h.ui.hovered_choice = c.hovered;
    h.input.pushed = c.keys;
    h.frame();
    if (c.decided < 0) {
      EXPECT_EQ(h.answers.back(), kWait);
      EXPECT_EQ(h.ui.hovered_choice, c.then_hovered);
    } else {
      // A decision empties the list, so the answer, r5 and decided_choice are checked here in
      // place of the hover. r5 is set already because the script runs on in the same frame.
      EXPECT_EQ(h.answers.back(), C::return_value(c.decided));
      EXPECT_EQ(h.vm().state().regs[5], c.decided);
      EXPECT_EQ(h.ui.decided_choice, std::optional<std::size_t>(static_cast<std::size_t>(c.decided)));
      EXPECT_FALSE(h.ui.choices_shown);
      EXPECT_TRUE(h.ui.choices.empty());
    }
  }
}

TEST(Choices, PointerHoversAndAClickDecidesInTheSameFrame) {
  TextUiHarness h(800, 600);
  h.load(three_options());
  h.frame();
  // Options at y 217, 277, 337 (46 high), x 160 to 640.
  h.input.x = 300;
  h.input.y = 290;
  h.frame();  // no movement, no click: nothing changes
  EXPECT_EQ(h.ui.hovered_choice, std::optional<std::size_t>(0));
  // The pointer lies on the second option already (277 to 323), but only movement lets it take the
  // hover. A resting pointer therefore does not undo a hover set by keys.
  h.input.dx = 3;
  h.frame();
  EXPECT_EQ(h.ui.hovered_choice, std::optional<std::size_t>(1));
  h.input.dx = 0;
  // The first option ends at 217 + 46 = 263 and the second starts at 277, so 270 hits neither.
  // Such a click must not fall back to the hovered option.
  h.input.y = 270;  // the gap between two options: nothing hit
  h.input.pushed = key_flag::kLeftButton;
  h.frame();
  EXPECT_EQ(h.answers.back(), kWait);
  // The button is still set in the input and dx is 0: a click finds its option by itself, without
  // an earlier hover.
  h.input.y = 340;
  h.frame();
  EXPECT_EQ(h.answers.back(), C::return_value(2));
  EXPECT_EQ(h.vm().state().regs[5], 2);
}

TEST(Choices, OverlappingOptionsTakeTheNearestCentre) {
  TextUiHarness h(800, 600);
  TextProgram p;
  p.texts = {{"a", "A"}, {"b", "B"}};
  // There is no select_begin here; the decision that ends each pick leaves the list empty for the
  // next one.
  p.code = call_line("select_add", {"#a", "0", "100", "100", "0"}) + call_line("select_add", {"#b", "0", "100", "120", "0"}) +
           call_line("SELECT", {}) + "    mov r5, r0\n";
  // Rects (100, 100) and (100, 120), 480 x 46: centres at y 123 and 143.
  auto pick = [&](std::int32_t y) {
    h.load(p);
    // Clears the button left over from the previous pick, so the new list is first shown without a
    // click.
    h.input = {};
    h.frame();
    h.input.x = 200;
    h.input.y = y;
    h.input.pushed = key_flag::kLeftButton;
    h.frame();
    return h.vm().state().regs[5];
  };
  // Both rectangles contain y from 120 to 145. At 130 the distances to the centres are 7 and 13,
  // at 140 they are 17 and 3, and at 133 both are 10.
  EXPECT_EQ(pick(130), 0);
  EXPECT_EQ(pick(140), 1);
  EXPECT_EQ(pick(133), 0);  // equally near: the first
}

TEST(Choices, DecisionsJumpOrReturnTheIndex) {
  TextUiHarness h(800, 600);
  h.load(three_options("@picked"));
  h.frame();
  h.input.pushed = key_flag::kEnter;
  h.frame();
  EXPECT_EQ(h.answers.back(), kVoid);
  EXPECT_EQ(h.vm().state().regs[5], 100);  // went on at the label
  EXPECT_EQ(h.vm().state().regs[0], 77);   // and stored nothing
  // A label that does not resolve gives the index.
  h.load(three_options("9"));
  // Keeps the Enter of the first half away from the frame that shows the new list.
  h.input.pushed = 0;
  h.frame();
  h.input.pushed = key_flag::kEnter;
  h.frame();
  EXPECT_EQ(h.answers.back(), C::return_value(0));
  EXPECT_EQ(h.vm().state().regs[5], 0);
}

TEST(Choices, ProcessLabelsAreQueued) {
  TextUiHarness h(800, 600);
  TextProgram p = three_options();
  // The arguments are the labels for move, decide and cancel, in that order. They are set before
  // select_begin, which must leave them in place.
  p.code = call_line("select_set_process", {"11", "12", "13"}) + p.code;
  h.load(p);
  h.frame();
  EXPECT_EQ(h.ui.on_move_label, std::optional<std::int32_t>(11));
  // Drops the effects posted while the list was built, so that only those of the wait are
  // compared.
  h.effects.clear();
  h.input.pushed = key_flag::kDown;  // the hover moves
  h.frame();
  h.input.pushed = key_flag::kEscape;  // a cancel; the wait goes on
  h.frame();
  h.input.pushed = key_flag::kRightButton | key_flag::kSpace;  // another, and a decision
  h.frame();
  // In the last frame the cancel (13) is queued before the decision (12). The right button cancels
  // just as Escape does, and neither closes the list.
  EXPECT_EQ(h.effects, (std::vector<TextUiEffect>{{Kind::CallLabel, 1, 11, {}},
                                                  {Kind::CallLabel, 1, 13, {}},
                                                  {Kind::CallLabel, 1, 13, {}},
                                                  {Kind::CallLabel, 1, 12, {}}}));
  EXPECT_EQ(h.answers.back(), C::return_value(1));
}

TEST(Choices, SelectSetProcessByEra) {
  struct Case {
    std::string_view era;
    std::vector<std::string> args;
    bool locked_before, locked;
    std::optional<std::int32_t> move, decide, cancel;
  };
  // One argument sets the lock in eras 0 to 2 and leaves the labels alone. Otherwise the arguments
  // are labels and the lock is untouched: missing, zero or negative ones clear their label, as the
  // 0 and -2 show.
  const Case cases[] = {
      {"0", {"1"}, false, true, 5, 5, 5},
      {"1", {"1"}, false, true, 5, 5, 5},
      {"1", {"0"}, true, false, 5, 5, 5},
      {"2", {}, true, true, std::nullopt, std::nullopt, std::nullopt},
      {"2", {"1"}, false, true, 5, 5, 5},
      {"2", {"0"}, true, false, 5, 5, 5},
      {"2", {"3", "0", "-2"}, true, true, 3, std::nullopt, std::nullopt},
      {"3a", {"6", "7"}, false, false, 6, 7, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("era {} argc {}", c.era, c.args.size()));
    TextUiHarness h;
    // A starting value of 5 for all three labels tells a label left alone from one that was
    // cleared.
    h.ui.on_move_label = h.ui.on_decide_label = h.ui.on_cancel_label = 5;
    h.ui.choices_locked = c.locked_before;
    TextProgram p;
    p.era = c.era;
    EXPECT_EQ(h.call("select_set_process", c.args, p), kVoid);
    EXPECT_EQ(h.ui.choices_locked, c.locked);
    EXPECT_EQ(h.ui.on_move_label, c.move);
    EXPECT_EQ(h.ui.on_decide_label, c.decide);
    EXPECT_EQ(h.ui.on_cancel_label, c.cancel);
  }
}

TEST(Choices, ALockedListWaitsWithoutABump) {
  TextUiHarness h(800, 600);
  TextProgram p = three_options();
  // The lock is set before select_begin, and the assertion below shows that starting a new list
  // does not release it.
  p.code = call_line("select_lock", {"1"}) + p.code;
  h.load(p);
  h.frame();
  ASSERT_TRUE(h.ui.choices_locked);
  const std::uint64_t counter = h.ui.change_counter;
  // Keys, pointer movement and a click on the third option all arrive at once, so any input that
  // got past the lock would show up in the hover, the answer or the counter.
  h.input.pushed = key_flag::kEnter | key_flag::kDown | key_flag::kLeftButton;
  h.input.x = 300;
  h.input.y = 340;
  h.input.dx = 5;
  for (int i = 0; i < 3; ++i) h.frame();
  EXPECT_EQ(h.answers.back(), kWait);
  EXPECT_EQ(h.ui.hovered_choice, std::optional<std::size_t>(0));
  EXPECT_EQ(h.ui.change_counter, counter);
  // The same input is still set, so the first unlocked frame decides. The clicked option wins,
  // although Down and Enter are pushed as well.
  h.ui.choices_locked = false;
  h.frame();
  EXPECT_EQ(h.answers.back(), C::return_value(2));
}

TEST(Choices, TheWaitBumpsOnlyWhenTheListChanges) {
  TextUiHarness h(800, 600);
  TextProgram p = three_options();
  h.load(p);
  h.frame();
  std::uint64_t counter = h.ui.change_counter;
  h.frame();
  EXPECT_EQ(h.ui.change_counter, counter);  // nothing changed
  h.input.pushed = key_flag::kDown;
  h.frame();
  EXPECT_EQ(h.ui.change_counter, counter + 1);
  // A hidden list is shown again by the wait, laid out, with the first option hovered.
  h.input.pushed = 0;
  // The rectangle is wiped and the hover put elsewhere to prove that showing the list again redoes
  // both. All of it together counts as one bump.
  h.ui.choices_shown = false;
  h.ui.hovered_choice = 2;
  h.ui.choices[0].rect = {};
  counter = h.ui.change_counter;
  h.frame();
  EXPECT_TRUE(h.ui.choices_shown);
  EXPECT_EQ(h.ui.hovered_choice, std::optional<std::size_t>(0));
  EXPECT_EQ(h.ui.choices[0].rect.y, 217);
  EXPECT_EQ(h.ui.change_counter, counter + 1);
  // The decision bumps though it answers a value: the list leaves the screen.
  counter = h.ui.change_counter;
  h.input.pushed = key_flag::kEnter;
  h.frame();
  EXPECT_EQ(h.answers.back(), C::return_value(0));
  EXPECT_EQ(h.ui.change_counter, counter + 1);
}

TEST(Choices, OptionsAreOfferedForTranslationOnce) {
  TextUiHarness h(800, 600);
  h.ui.translation.enabled = true;
  h.ui.translation.show_translated = true;
  h.load(three_options());
  h.frame();
  ASSERT_TRUE(h.ui.translation.pending_options);
  EXPECT_EQ(h.ui.translation.pending_options->options, (std::vector<std::string>{"Left", "Middle", "Right"}));
  EXPECT_TRUE(h.ui.options_requested);
  // Taking the request away stands for the host having collected it. options_requested stays set,
  // which keeps the next frame of the wait from posting the same options again.
  h.ui.translation.pending_options.reset();
  h.frame();
  EXPECT_FALSE(h.ui.translation.pending_options);
  // A reply arrives: the shown list takes the translations.
  h.ui.translation.exact_translations["Right"] = "Droite";
  h.ui.retranslate_choices();
  EXPECT_EQ(h.ui.choices[2].display_text, "Droite");
  EXPECT_EQ(h.ui.choices[0].display_text, "Left");
  // Switching translations off brings back the original, which is possible because `text` is never
  // overwritten.
  h.ui.translation.show_translated = false;
  h.ui.retranslate_choices();
  EXPECT_EQ(h.ui.choices[2].display_text, "Right");
  h.ui.choices_shown = false;
  h.ui.translation.show_translated = true;
  h.ui.retranslate_choices();  // only while shown
  EXPECT_EQ(h.ui.choices[2].display_text, "Right");
}

TEST(Choices, OffsetsLocksAndKeyWords) {
  TextUiHarness h;
  h.ui.choices = {option("a"), option("b")};
  h.ui.choices[0].cell_offset = 4;
  h.call("select_set_offset", {"1", "3"});
  EXPECT_EQ(h.ui.choices[1].cell_offset, 3);
  // Indexes past either end of the list must be harmless. In the third call the missing value
  // counts as 0, which takes option 1 from 3 back to 0.
  h.call("select_set_offset", {"2", "3"});
  h.call("select_set_offset", {"-1", "3"});
  h.call("select_set_offset", {"1"});
  EXPECT_EQ(h.ui.choices[1].cell_offset, 0);
  h.call("select_set_offset", {});
  EXPECT_EQ(h.ui.choices[0].cell_offset, 0);
  h.call("select_lock", {"2"});
  EXPECT_TRUE(h.ui.choices_locked);
  h.call("select_lock", {});
  EXPECT_FALSE(h.ui.choices_locked);
  // The first three input fields are given different values, so a key call that reads the wrong
  // one is noticed: 5 is pushed, 6 is on and 7 is pull.
  h.input = {5, 6, 7, 0, 0, 0, 0, 0};
  EXPECT_EQ(h.call("get_select_on_key", {}), C::return_value(6));
  EXPECT_EQ(h.call("get_select_pull_key", {}), C::return_value(7));
  EXPECT_EQ(h.call("get_select_push_key", {}), C::return_value(5));
  EXPECT_EQ(h.call("06:0b", {}), C::continue_with(0));
}

// The hover can outlive the list it pointed into, so the wait has to check it against the current
// size. Used unchecked, index 5 would reach past a list of one; counted as none, Enter decides the
// first option.
TEST(Choices, AHoveredIndexBeyondARefilledListCountsAsNone) {
  TextUiHarness h(800, 600);
  h.ui.hovered_choice = 5;
  TextProgram p;
  p.texts = {{"a", "Only"}};
  p.code = call_line("select", {"none"}) + call_line("select_add", {"#a", "0", "0", "0", "0"}) + call_line("SELECT", {}) +
           "    mov r5, r0\n";
  h.load(p);
  h.frame();
  h.ui.hovered_choice = 5;  // as select leaves it
  h.input.pushed = key_flag::kEnter;
  h.frame();
  EXPECT_EQ(h.answers.back(), C::return_value(0));
}

}  // namespace
}  // namespace quibrel
