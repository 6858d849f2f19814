/*
 * Checks the plain state behind the text window without drawing a frame: where the boxes go for a
 * screen size, what a fresh state holds, and how a packed layer id leads to an element of a
 * window. Direct tests build a TextUiState or a lone WindowElement and read its fields. The last
 * test goes through the harness instead, running sprite calls in the VM and then looking at the
 * same element the calls were aimed at. The change counter ties these together: it has to move
 * when a call alters an element and stay put when a call only reads or finds no element.
 */
#include "quibrel-engine/text_ui_sys/text_ui_state.h"

#include <gtest/gtest.h>

#include "quibrel-engine/text_ui_harness.h"
#include "quibrel-gfx/gfx_writers.h"

namespace quibrel {
namespace {

using Bytes = std::vector<std::uint8_t>;
using C = SyscallControl;

// Pixels are handed over four bytes each, red first, even though the file is written with 24 bits;
// the colour is arbitrary, since the tests here read only the size.
Bytes solid_bmp(std::int32_t w, std::int32_t h) {
  Bytes px;
  for (std::int32_t i = 0; i < w * h; ++i) px.insert(px.end(), {50, 60, 70, 255});
  return test::gfx::bmp_file(w, h, 24, px);
}

// A graphic.dat of one record: name -> file, with the x and y offset words (params 2 and 3).
Bytes one_entry_catalog(const std::string& name, const std::string& file, std::int32_t x, std::int32_t y) {
  test::gfx::CatalogRecord r;
  r.name = name;
  r.image_file = file;
  r.params[2] = x;
  r.params[3] = y;
  return test::gfx::graphic_dat({{r}});
}

// The expected boxes follow from the screen size with limits at both ends, so the table holds
// common sizes, one very large screen and two too small for the box.
TEST(TextUiState, GeometryOfTheMessageBox) {
  struct Case {
    std::uint32_t w, h;
    PixelRect box;
    text::PixelPoint speaker;
    PixelRect novel;
  };
  // In the 640 x 480 row the side margin is 640 / 10 = 64, the height 480 / 4 = 120, and the top
  // 480 - 120 - 16 = 344; the speaker sits 16 right of and 44 above that corner. At 2000 x 2000 a
  // quarter would be 500, but the height stops at 220. At 100 x 100 the margin stops at 24 and the
  // size at 120 x 96, and the top, 100 - 96 - 16 = -12, is raised to 0.
  const Case cases[] = {
      {640, 480, {64, 344, 512, 120}, {80, 300}, {53, 48, 533, 384}},
      {100, 100, {24, 0, 120, 96}, {40, 0}, {8, 10, 83, 80}},
      {1280, 720, {128, 524, 1024, 180}, {144, 480}, {106, 72, 1066, 576}},
      {2000, 2000, {200, 1764, 1600, 220}, {216, 1720}, {166, 200, 1666, 1600}},
      {10, 10, {24, 0, 120, 96}, {40, 0}, {0, 1, 64, 64}},
  };
  for (const Case& c : cases) {
    TextUiState ui(c.w, c.h, TextEncoding::Big5);
    EXPECT_EQ(ui.message_box.dialogue_rect, c.box) << c.w << "x" << c.h;
    EXPECT_EQ(ui.message_box.speaker_pos, c.speaker) << c.w << "x" << c.h;
    EXPECT_EQ(ui.box_rects[0], c.box);
    EXPECT_EQ(ui.box_rects[1], c.novel) << c.w << "x" << c.h;
    EXPECT_EQ(ui.message_box.screen_width, static_cast<std::int32_t>(c.w));
    EXPECT_EQ(ui.message_box.encoding, TextEncoding::Big5);
    EXPECT_EQ(ui.encoding, TextEncoding::Big5);
    EXPECT_EQ(ui.screen_width, c.w);
    EXPECT_EQ(ui.screen_height, c.h);
  }
  // A screen of no size is taken as 1 x 1, in the state as well as in its message box, so neither
  // holds a zero dimension.
  TextUiState tiny(0, 0, TextEncoding::Utf8);
  EXPECT_EQ(tiny.screen_width, 1u);
  EXPECT_EQ(tiny.screen_height, 1u);
  EXPECT_EQ(tiny.message_box.screen_width, 1);
}

TEST(TextUiState, StartValues) {
  const TextUiState ui(640, 480, TextEncoding::ShiftJis);
  // The counter starts at 1 because 0 is a value it never takes, not even when it wraps.
  EXPECT_EQ(ui.change_counter, 1u);
  EXPECT_EQ(ui.current_text_id, -1);
  EXPECT_EQ(ui.text_speed, 50);
  EXPECT_EQ(ui.display_mode, DisplayMode::Adv);
  EXPECT_EQ(ui.window_alpha, 255);
  EXPECT_EQ(ui.fade_alpha, 255.0f);
  EXPECT_EQ(ui.fade_from, 255.0f);
  EXPECT_EQ(ui.fade_duration_ms, 0.0f);
  EXPECT_EQ(ui.default_group_priority, 1000);
  EXPECT_EQ(ui.message_counter, 0u);
  // The optional members are joined into one condition, so a failure says that one of them is set
  // but not which.
  EXPECT_FALSE(ui.last_message || ui.pending_voice || ui.text_button_group || ui.base_frame_stem || ui.base_frame);
  EXPECT_FALSE(ui.text_hidden || ui.host_hidden || ui.voice_cut || ui.box_fill || ui.waiting_for_sound);
  EXPECT_FALSE(ui.choices_shown || ui.choices_locked || ui.history_open || ui.options_requested);
  EXPECT_EQ(ui.box_fill_color, (text::ColorRgba{0, 0, 0, 0}));
  EXPECT_EQ(ui.choice_colors[0], (text::ColorRgba{255, 255, 255, 255}));
  EXPECT_EQ(ui.choice_colors[1], (text::ColorRgba{255, 240, 128, 255}));
  EXPECT_EQ(ui.choice_colors[2], (text::ColorRgba{160, 230, 255, 255}));
  EXPECT_EQ(ui.history_rect, (PixelRect{80, 60, 640, 480}));
  EXPECT_EQ(ui.history_line_height, 88);
  EXPECT_EQ(ui.history_hover_color, (text::ColorRgba{0, 255, 255, 255}));
  EXPECT_EQ(ui.tips, TipsState{});
  EXPECT_EQ(ui.backlog.capacity, 256u);
  ASSERT_EQ(ui.windows.size(), 16u);
  for (const TextWindow& w : ui.windows) {
    EXPECT_TRUE(w.elements.empty());
    // The ids start at -1 rather than 0, as 0 is a usable element index.
    EXPECT_EQ(w.pushed_id, -1);
    EXPECT_EQ(w.hover_id, -1);
    EXPECT_EQ(w.left_id, -1);
    EXPECT_EQ(w.current_hover, -1);
    EXPECT_FALSE(w.initialized || w.shown || w.locked || w.run_skip);
  }
}

TEST(TextUiState, ChangeCounterSkipsZero) {
  TextUiState ui(64, 48, TextEncoding::Utf8);
  ui.bump_change_counter();
  EXPECT_EQ(ui.change_counter, 2u);
  // One more than the largest 64-bit value wraps to 0, which is stepped over, so the next value is
  // 1.
  ui.change_counter = UINT64_MAX;
  ui.bump_change_counter();
  EXPECT_EQ(ui.change_counter, 1u);
}

// A layer id packs two indices above the base 0x2000000: bits 20 to 23 choose the window and the
// low seven bits the element.
TEST(TextUiState, UiLayerIdsAndElementLookup) {
  TextUiState ui(64, 48, TextEncoding::Utf8);
  // Indexing a window's elements is enough to create one. The first and last window and element
  // are used, so that both ends of the id range lead to something.
  ui.windows[0].elements[0].id = 100;
  ui.windows[15].elements[127].id = 200;
  ui.windows[3].elements[5].id = 300;
  struct Case {
    std::int32_t id;
    std::int32_t found;  // the element's id field; 0: none
  };
  // Bits 7 to 19 do not matter: 0x2300F85 is window 3, and 0xF85 & 0x7F = 5, the same element as
  // 0x2300005. Likewise 0x2000080 comes back to element 0. Ids just outside the range, 0x1FFFFFF
  // and 0x3000000, find nothing, nor do ids in range whose element was not created.
  const Case cases[] = {{0x2000000, 100}, {0x2000080, 100}, {0x2FFFFFF, 200}, {0x2300005, 300},
                        {0x2300F85, 300}, {0x2300006, 0},   {0x1FFFFFF, 0},   {0x3000000, 0},
                        {-1, 0},          {0x2100000, 0}};
  for (const Case& c : cases) {
    WindowElement* e = ui.layer_element(c.id);
    // A null result is compared as 0, which is why the elements above were given ids other than 0.
    EXPECT_EQ(e ? e->id : 0, c.found) << std::hex << c.id;
  }
  EXPECT_EQ(find_element(ui.windows, 3, 5)->id, 300);
  // Here the window index is passed unpacked, so it can be negative or 16, one past the last
  // window; both answer null instead of indexing the array.
  EXPECT_EQ(find_element(ui.windows, -1, 5), nullptr);
  EXPECT_EQ(find_element(ui.windows, 16, 5), nullptr);
  EXPECT_EQ(find_element(ui.windows, 3, 6), nullptr);
  // The two held flags lie in different windows, so clearing just one window would not pass.
  ui.windows[2].elements[1].anim_held = true;
  ui.windows[9].elements[4].anim_held = true;
  ui.clear_element_triggers();
  EXPECT_FALSE(ui.windows[2].elements[1].anim_held);
  EXPECT_FALSE(ui.windows[9].elements[4].anim_held);
}

TEST(TextUiState, SetImageTakesTheFramesOfTheSheet) {
  WindowElement e;
  gfx::ImageSurface sheet = gfx::ImageSurface::filled(300, 100, 0);
  // The canvas gives the size of one frame, so a sheet 300 wide with a canvas 100 wide holds
  // three.
  sheet.canvas_width = 100;
  sheet.canvas_height = 100;
  e.set_image(gfx::share(sheet));
  EXPECT_EQ(e.frame_count, 3u);
  EXPECT_EQ(e.cell_width, 100u);
  EXPECT_EQ(e.cell_height, 100u);
  // A second image replaces the frame count and the cell size as well; an element that kept the
  // old values would cut this 40 x 30 picture into three cells.
  e.set_image(gfx::share(gfx::ImageSurface::filled(40, 30, 0)));
  EXPECT_EQ(e.frame_count, 1u);
  EXPECT_EQ(e.cell_width, 40u);
  EXPECT_EQ(e.image->width, 40u);
}

// A name found in the catalogue leads to another file and a position, while a name not listed
// there is tried as a file itself and placed at the origin.
TEST(TextUiState, FrameImageThroughTheCatalogue) {
  TextUiState ui(64, 48, TextEncoding::Utf8);
  test::MemoryFileSource files;
  files.add("frame_file.bmp", solid_bmp(4, 2));
  files.add("plain.bmp", solid_bmp(3, 3));
  auto catalog = gfx::GraphicCatalog::parse(one_entry_catalog("WinFrame", "frame_file.bmp", 7, -3));
  ASSERT_TRUE(catalog);
  // The record was written as WinFrame, so this lookup shows that case is ignored before the
  // loader depends on it.
  ASSERT_TRUE(catalog->lookup("winframe"));
  ui.catalog = *catalog;
  // The blanks around the name have to be dropped for the lookup to hit; the offsets 7 and -3 come
  // from the record, not from the picture.
  auto placed = ui.load_frame_image(&files, " winframe ");
  ASSERT_TRUE(placed);
  EXPECT_EQ(placed->image->width, 4u);
  EXPECT_EQ(placed->position, (Point{7, -3}));
  placed = ui.load_frame_image(&files, "plain");
  ASSERT_TRUE(placed);
  EXPECT_EQ(placed->position, (Point{0, 0}));
  // With no file source, or no such file, the result is empty, and the caller has to test it
  // before using the image.
  EXPECT_FALSE(ui.load_frame_image(nullptr, "plain"));
  EXPECT_FALSE(ui.load_frame_image(&files, "missing"));
}

// The sprite calls on a UI-layer id, through the VM.
TEST(TextUiState, SpriteCallsOnUiLayerIds) {
  test::TextUiHarness h;
  // This creates element 2 of window 1, the one that id 0x2100002 names; element 3 is left out so
  // that the other id stands for a missing element.
  WindowElement& el = h.ui.windows[1].elements[2];
  el.x = 10;
  el.y = 20;
  el.cell_width = 30;
  el.cell_height = 40;
  const std::string id = std::to_string(0x2100002);
  const std::string none = std::to_string(0x2100003);
  struct Case {
    std::string name;
    std::vector<std::string> args;
    C answer;
    bool bumps;
  };
  // The rows run in order on one element, so each builds on those before it. Alpha 300 is held to
  // 255 and -4 to 0, as the getters after them show, and 77 is what remains. On the missing
  // element alpha reads 0 but width and height read -1, and setting it does not move the counter.
  const Case cases[] = {
      {"sp_set_alpha", {id, "300"}, C::continue_void(), true},
      {"sp_get_alpha", {id}, C::return_value(255), false},
      {"sp_set_alpha", {id, "-4"}, C::continue_void(), true},
      {"sp_get_alpha", {id}, C::return_value(0), false},
      {"sp_set_alpha", {id, "77"}, C::continue_void(), true},
      {"sp_get_alpha", {none}, C::return_value(0), false},
      {"sp_get_width", {id}, C::return_value(30), false},
      {"sp_get_height", {id}, C::return_value(40), false},
      {"sp_get_width", {none}, C::return_value(-1), false},
      {"sp_get_height", {none}, C::return_value(-1), false},
      {"sys_03_30", {id}, C::return_value(1), false},
      {"sys_03_30", {none}, C::return_value(0), false},
      {"sp_set_pos_move", {id, "5", "-25"}, C::continue_void(), true},
      {"sp_set_color", {id, std::to_string(0x7F123456)}, C::continue_void(), true},
      {"set_aspect_position_type", {id, "1"}, C::continue_void(), false},
      {"sp_set_alpha", {none, "5"}, C::continue_void(), false},
      {"sp_set", {id, "0"}, C::continue_with(-999), false},  // no element call: the engine records it
  };
  for (const Case& c : cases) {
    // The counter is read afresh for each row, so a change made by an earlier row cannot count for
    // this one.
    const std::uint64_t before = h.ui.change_counter;
    EXPECT_EQ(h.call(c.name, c.args), c.answer) << c.name;
    EXPECT_EQ(h.ui.change_counter != before, c.bumps) << c.name;
  }
  EXPECT_EQ(el.alpha, 77);
  // The move is relative: 10 + 5 = 15 across and 20 - 25 = -5 down, so a negative position is
  // kept.
  EXPECT_EQ(el.x, 15);
  EXPECT_EQ(el.y, -5);
  // The top byte of 0x7F123456 is dropped and only the colour is stored.
  EXPECT_EQ(el.tint, 0x123456u);
  // sp_set_pos_ex with absent values; sp_get_pos into frame variables 2, 3 and 4.
  h.call("sp_set_pos_ex", {id, "9"});
  EXPECT_EQ(el.x, 9);
  // The missing y is written as 0; it does not leave the -5 from the move in place.
  EXPECT_EQ(el.y, 0);
  // Setting y to 6 first keeps the value read back apart from a slot that merely holds 0.
  el.y = 6;
  h.call("sp_get_pos", {id, "2", "3", "4"});
  const std::vector<std::int32_t>& f = h.vm().state().frame_stack;
  ASSERT_GE(f.size(), 5u);
  EXPECT_EQ(f[2], 9);
  EXPECT_EQ(f[3], 6);
  EXPECT_EQ(f[4], 0);
  // Saturating moves; an index outside the frame variables is skipped.
  el.x = INT32_MAX;
  // A plain 32-bit sum would overflow here; the position stays at the largest value instead.
  h.call("sp_set_pos_move", {id, "5", "0"});
  EXPECT_EQ(el.x, INT32_MAX);
  EXPECT_EQ(h.call("sp_get_pos", {id, "-1", "100000"}), C::continue_void());
}

}  // namespace
}  // namespace quibrel
