// The text window's drawing, checked pixel by pixel in small frames: button sheets, the order of
// groups and elements, the groups composed among the sprites, the message window's frame, fill and
// click-wait icon, the choices and the history view.
#include <gtest/gtest.h>

#include <functional>

#include "quibrel-engine/text_ui_sys/text_ui_state.h"
#include "quibrel-gfx/colour.h"
#include "quibrel-text/mini_ttf.h"

namespace quibrel {
namespace {

constexpr std::uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF;
constexpr std::uint32_t kYellow = 0xFFFFFF00, kCyan = 0xFF00FFFF, kMagenta = 0xFFFF00FF;

// 0xAARRGGBB of a frame's pixel.
std::uint32_t argb(const Framebuffer& f, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = f.row(y) + std::size_t{x} * 4;
  return std::uint32_t{p[3]} << 24 | std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
}

// Cells of side `side` in the given colours, side by side or stacked.
gfx::SharedSurface sheet(std::uint32_t side, std::vector<std::uint32_t> colours, bool stacked = false) {
  const auto n = static_cast<std::uint32_t>(colours.size());
  gfx::ImageSurface img = gfx::ImageSurface::filled(stacked ? side : side * n, stacked ? side * n : side, 0);
  for (std::uint32_t k = 0; k < n; ++k) {
    for (std::uint32_t i = 0; i < side; ++i) {
      for (std::uint32_t j = 0; j < side; ++j) {
        img.set_pixel(stacked ? i : k * side + i, stacked ? k * side + j : j, gfx::argb_to_pixel(colours[k]));
      }
    }
  }
  return gfx::share(std::move(img));
}

// A frame of colour `argb_colour`.
Framebuffer frame_of(std::uint32_t w, std::uint32_t h, std::uint32_t argb_colour = 0xFF000000) {
  Framebuffer f(w, h);
  f.fill_rect(0, 0, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h), gfx::argb_to_pixel(argb_colour));
  return f;
}

class TextUiDraw : public ::testing::Test {
 protected:
  TextUiDraw() {
    ui.message_box.reveal.complete();
    ui.message_box.effect = text::TextEffect::None;
  }
  TextWindow& group(std::size_t j, std::int32_t priority) {
    TextWindow& w = ui.windows[j];
    w.initialized = true;
    w.shown = true;
    w.priority = priority;
    return w;
  }
  static WindowElement& element(TextWindow& w, std::int32_t id, std::int32_t x, std::int32_t y, gfx::SharedSurface img,
                                std::int32_t depth = 0) {
    WindowElement& el = w.elements[id];
    el.id = id;
    el.x = x;
    el.y = y;
    el.depth = depth;
    el.set_image(std::move(img));
    return el;
  }
  // A face whose letters are filled boxes, for texts whose pixels can be told apart.
  void box_font() {
    ASSERT_TRUE(ui.fonts.add_font_bytes("Box Sans", test::write_mini_ttf(test::rect_face("Box Sans", U"AB", 1000, 700, 1000)),
                                        0, true, 0));
  }
  // Whether some pixel of the rectangle is not `argb_colour`.
  static bool drawn_in(const Framebuffer& f, PixelRect r, std::uint32_t argb_colour) {
    for (std::int32_t y = r.y; y < r.y + r.height; ++y) {
      for (std::int32_t x = r.x; x < r.x + r.width; ++x) {
        if (argb(f, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)) != argb_colour) return true;
      }
    }
    return false;
  }

  TextUiState ui{200, 150, TextEncoding::Utf8};
};

TEST_F(TextUiDraw, AnElementShowsTheCellOfItsStateAndRow) {
  struct Case {
    std::vector<std::uint32_t> cells;
    bool stacked;
    std::int32_t row;
    ButtonState state;
    std::uint32_t shown;
  };
  const std::vector<std::uint32_t> three = {kRed, kGreen, kBlue};
  const std::vector<std::uint32_t> six = {kRed, kGreen, kBlue, kYellow, kCyan, kMagenta};
  const Case cases[] = {
      {three, false, 0, ButtonState::Normal, kRed},      {three, false, 0, ButtonState::Hover, kGreen},
      {three, false, 0, ButtonState::Pressed, kBlue},    {three, false, 0, ButtonState::Disabled, kRed},
      {three, true, 0, ButtonState::Pressed, kBlue},     // stacked cells
      {six, false, 1, ButtonState::Normal, kYellow},     {six, false, 1, ButtonState::Hover, kCyan},
      {six, false, 1, ButtonState::Pressed, kMagenta},   {six, false, 1, ButtonState::Disabled, kYellow},
      {three, false, 1, ButtonState::Normal, kBlue},     // beyond the sheet: its last frame
      {three, false, -1, ButtonState::Hover, kGreen},    // a negative row counts as 0
      {six, false, INT32_MAX, ButtonState::Hover, kMagenta},
      {{kGreen}, false, 0, ButtonState::Pressed, kGreen},  // one frame
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cells.size() << " cells, row " << c.row << ", state " << int(c.state));
    TextUiState t(40, 40, TextEncoding::Utf8);
    TextWindow& w = t.windows[0];
    w.initialized = w.shown = true;
    WindowElement& el = element(w, 1, 5, 5, sheet(10, c.cells, c.stacked));
    el.state = c.state;
    el.state_row = c.row;
    Framebuffer f = frame_of(40, 40);
    t.draw_window(0, f);
    EXPECT_EQ(argb(f, 5, 5), c.shown);
    EXPECT_EQ(argb(f, 14, 14), c.shown);
    EXPECT_EQ(argb(f, 15, 5), 0xFF000000u);  // one cell only
    EXPECT_EQ(argb(f, 4, 5), 0xFF000000u);
  }
}

TEST_F(TextUiDraw, ElementsAndGroupsAreDrawnInTheirOrder) {
  // Within a group: the smaller depth on top; equal depths in ascending id, the higher on top.
  TextWindow& w = group(0, 100);
  element(w, 1, 0, 0, sheet(4, {kRed}), 5);
  element(w, 2, 0, 0, sheet(4, {kGreen}), 5);
  element(w, 3, 10, 0, sheet(4, {kBlue}), 1);
  element(w, 4, 10, 0, sheet(4, {kYellow}), 9);
  element(w, 5, 20, 0, sheet(4, {kCyan}), 0).visible = false;
  Framebuffer f = frame_of(40, 20);
  ui.draw_window(0, f);
  EXPECT_EQ(argb(f, 0, 0), kGreen);
  EXPECT_EQ(argb(f, 10, 0), kBlue);
  EXPECT_EQ(argb(f, 20, 0), 0xFF000000u);
  ui.draw_window(16, f);  // no such group: nothing
  // Between groups: higher priorities first, equal priorities in ascending index.
  Framebuffer g = frame_of(40, 20);
  TextUiState t(40, 20, TextEncoding::Utf8);
  t.fade_alpha = 0;  // no message window
  for (auto [index, priority, colour] : {std::tuple{3, 10, kRed}, std::tuple{1, 20, kGreen}, std::tuple{2, 10, kBlue}}) {
    TextWindow& x = t.windows[static_cast<std::size_t>(index)];
    x.initialized = x.shown = true;
    x.priority = priority;
    element(x, 1, 0, 10, sheet(4, {colour}));
  }
  t.draw(g, {});
  EXPECT_EQ(argb(g, 0, 10), kRed);  // index 3 after index 2, both over the priority-20 group
  t.windows[2].priority = 5;
  t.draw(g, {});
  EXPECT_EQ(argb(g, 0, 10), kBlue);
}

TEST_F(TextUiDraw, AnimatedElementsTakeTheirOffsetsAndAlpha) {
  TextWindow& w = group(0, 100);
  WindowElement& el = element(w, 1, 0, 0, sheet(4, {0xFFFFFFFF}));
  el.alpha = 255;
  el.animation.emplace(nullptr, 1);
  el.animation->base_x = 6;
  el.animation->move_x = 4;
  el.animation->base_alpha = 200;
  el.animation->move_alpha = -100;  // 255 + 200 - 100 - 255 = 100
  Framebuffer f = frame_of(20, 10);
  ui.draw_window(0, f);
  EXPECT_EQ(argb(f, 0, 0), 0xFF000000u);
  EXPECT_EQ(argb(f, 10, 0), 0xFF646464u);  // white at alpha 100 over black
  el.anim_held = true;
  Framebuffer g = frame_of(20, 10);
  ui.draw_window(0, g);
  EXPECT_EQ(argb(g, 0, 0), 0xFFFFFFFFu);
}

TEST_F(TextUiDraw, GroupsFarAboveTheAnchorAreComposedAndNotDrawnAgain) {
  ui.fade_alpha = 0;
  element(group(0, 1000), 1, 0, 0, sheet(4, {kRed}));   // 134 above 866
  element(group(1, 999), 1, 10, 0, sheet(4, {kGreen}));  // 133 above
  element(group(2, 2000), 1, 20, 0, sheet(4, {kBlue}));
  const std::vector<OverlayWindow> composed = ui.overlay_windows(866);
  EXPECT_EQ(composed, (std::vector<OverlayWindow>{{0, 867}, {2, 1867}}));
  Framebuffer f = frame_of(30, 4);
  ui.draw(f, composed);
  EXPECT_EQ(argb(f, 0, 0), 0xFF000000u);
  EXPECT_EQ(argb(f, 10, 0), kGreen);
  EXPECT_EQ(argb(f, 20, 0), 0xFF000000u);
  // The message window's group hidden by the host is neither composed nor drawn.
  ui.text_button_group = 2;
  ui.host_hidden = true;
  EXPECT_EQ(ui.overlay_windows(866), (std::vector<OverlayWindow>{{0, 867}}));
  Framebuffer g = frame_of(30, 4);
  ui.draw(g, {});
  EXPECT_EQ(argb(g, 0, 0), kRed);
  EXPECT_EQ(argb(g, 20, 0), 0xFF000000u);
  // An anchor far below: the difference is taken in 64 bits.
  EXPECT_EQ(ui.overlay_windows(INT32_MIN).size(), 2u);
  EXPECT_TRUE(ui.overlay_windows(INT32_MAX).empty());
}

TEST_F(TextUiDraw, TheWindowsAlphaIsTheFadeRounded) {
  ui.base_frame = gfx::share(gfx::ImageSurface::filled(4, 4, 0xFFFFFFFF));
  ui.base_frame_pos = {2, 3};
  struct Case {
    float fade;
    std::uint32_t shown;
  };
  const Case cases[] = {{0.4f, 0xFF000000}, {0.5f, 0xFF010101}, {127.5f, 0xFF808080}, {255, 0xFFFFFFFF}, {300, 0xFFFFFFFF}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fade);
    ui.fade_alpha = c.fade;
    Framebuffer f = frame_of(10, 10);
    ui.draw(f, {});
    EXPECT_EQ(argb(f, 2, 3), c.shown);
    EXPECT_EQ(argb(f, 1, 3), 0xFF000000u);
  }
  // Hidden by the script or the host: no window.
  ui.fade_alpha = 255;
  for (bool* hidden : {&ui.text_hidden, &ui.host_hidden}) {
    *hidden = true;
    Framebuffer f = frame_of(10, 10);
    ui.draw(f, {});
    EXPECT_EQ(argb(f, 2, 3), 0xFF000000u);
    *hidden = false;
  }
}

TEST_F(TextUiDraw, WithoutAFrameTheBoxIsFilledAroundTheDialogue) {
  ui.message_box.dialogue_rect = {30, 20, 40, 10};
  ui.box_fill = true;
  ui.box_fill_color = {200, 100, 50, 128};
  for (const float fade : {255.0f, 127.5f}) {
    SCOPED_TRACE(fade);
    ui.fade_alpha = fade;
    Framebuffer f = frame_of(100, 60, 0xFF204060);
    ui.draw(f, {});
    // (x - 16, y - 12, width + 32, height + 24) at alpha floor(A x 128 / 255).
    Framebuffer expected = frame_of(100, 60, 0xFF204060);
    const std::uint32_t a = fade == 255.0f ? 128 : 64;
    expected.fill_rect(14, 8, 72, 34, 200u | 100u << 8 | 50u << 16 | a << 24);
    EXPECT_EQ(f.pixels, expected.pixels);
  }
  // A box at the top-left corner starts at 0.
  ui.fade_alpha = 255;
  ui.message_box.dialogue_rect = {4, 2, 10, 10};
  Framebuffer f = frame_of(60, 40, 0xFF204060);
  ui.draw(f, {});
  EXPECT_NE(argb(f, 0, 0), 0xFF204060u);  // (0, 0, 42, 34): the sides stay
  EXPECT_NE(argb(f, 41, 33), 0xFF204060u);
  EXPECT_EQ(argb(f, 42, 33), 0xFF204060u);
  EXPECT_EQ(argb(f, 41, 34), 0xFF204060u);
  // No fill and no frame: nothing but the (empty) texts.
  ui.box_fill = false;
  Framebuffer g = frame_of(60, 40, 0xFF204060);
  ui.draw(g, {});
  EXPECT_EQ(g.pixels, frame_of(60, 40, 0xFF204060).pixels);
}

TEST_F(TextUiDraw, TheClickWaitIconTakesItsFrameAndPlace) {
  text::MessageBox& box = ui.message_box;
  box.dialogue_rect = {20, 10, 100, 50};
  box.font_size = 20;
  box.line_gap = 0;
  box.line_spacing = 2;
  box.marker_enabled = false;
  box.reveal.marker_step_ms = 100;
  ui.icons[0] = TextIcon{sheet(6, {kRed, kGreen}), 6, 6};
  struct Case {
    const char* what;
    std::function<void(text::MessageBox&)> set;
    std::int32_t x, y;
    std::uint32_t colour;
  };
  const Case cases[] = {
      {"after the text, frame 0", [](text::MessageBox& b) { b.dialogue_layout.end_x = 5, b.dialogue_layout.end_y = 3; },
       25, 13, kRed},
      {"after the text, frame 1",
       [](text::MessageBox& b) {
         b.dialogue_layout.end_x = 5, b.dialogue_layout.end_y = 3;
         b.reveal.clock_ms = 150;
       },
       25, 13, kGreen},
      {"at its own place",
       [](text::MessageBox& b) {
         b.marker_follows_text = false;
         b.marker_pos = {70, 60};
       },
       70, 60, kRed},
      {"right to left, on the line", [](text::MessageBox& b) { b.dialogue_layout.rtl = true, b.dialogue_layout.end_x = 30; },
       50, 10, kRed},  // x + f - g with f = g = 20
      {"right to left, to the next line",
       [](text::MessageBox& b) {
         b.dialogue_rect.x = 4;
         b.dialogue_layout.rtl = true;
       },
       84, 34, kRed},  // max(4 + 100 - 20, 8); 10 + 20 + 0 + max(2, 4)
      {"right to left, next line in a translated narrowed box",
       [](text::MessageBox& b) {
         b.dialogue_rect.x = 4;
         b.dialogue_layout.rtl = true;
         b.translated = true;
         b.screen_width = 90;
       },
       54, 34, kRed},  // width max(90 - 4 - 16, 64) = 70
      {"not while the line is revealed", [](text::MessageBox& b) { b.reveal.revealed = 0, b.reveal.total = 10; }, 20, 10,
       0},
      {"while waiting for a click", [](text::MessageBox& b) {
         b.reveal.revealed = 0, b.reveal.total = 10, b.reveal.waiting_for_click = true;
       },
       20, 10, kRed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const text::MessageBox saved = box;
    c.set(box);
    Framebuffer f = frame_of(160, 80);
    ui.draw(f, {});
    if (c.colour == 0) {
      EXPECT_EQ(f.pixels, frame_of(160, 80).pixels);
    } else {
      EXPECT_EQ(argb(f, static_cast<std::uint32_t>(c.x), static_cast<std::uint32_t>(c.y)), c.colour);
      EXPECT_EQ(argb(f, static_cast<std::uint32_t>(c.x + 5), static_cast<std::uint32_t>(c.y + 5)), c.colour);
      EXPECT_EQ(argb(f, static_cast<std::uint32_t>(c.x + 6), static_cast<std::uint32_t>(c.y)), 0xFF000000u);
    }
    box = saved;
  }
  // An icon of no size draws nothing.
  ui.icons[0] = TextIcon{gfx::share(gfx::ImageSurface::filled(0, 6, 0xFFFFFFFF)), 0, 0};
  Framebuffer f = frame_of(160, 80);
  ui.draw(f, {});
  EXPECT_EQ(f.pixels, frame_of(160, 80).pixels);
  ui.icons[0] = TextIcon{nullptr, 0, 0};
  ui.draw(f, {});
  EXPECT_EQ(f.pixels, frame_of(160, 80).pixels);
}

TEST_F(TextUiDraw, ChoiceBackgroundsAreFilledOrTakenFromTheFrameSheet) {
  ui.fade_alpha = 0;
  ChoiceEntry a, b;
  a.rect = {10, 10, 50, 20};
  b.rect = {10, 40, 50, 20};
  ui.choices = {a, b};
  ui.choices_shown = true;
  ui.hovered_choice = 1;
  Framebuffer f = frame_of(80, 80, 0xFF808080);
  ui.draw(f, {});
  Framebuffer expected = frame_of(80, 80, 0xFF808080);
  expected.fill_rect(10, 10, 50, 20, text::pack_color({16, 20, 32, 210}));
  expected.fill_rect(10, 40, 50, 20, text::pack_color({40, 72, 128, 220}));
  EXPECT_EQ(f.pixels, expected.pixels);
  // A sheet of three cells: the normal frame, or the one after it when hovered.
  struct Case {
    std::vector<std::uint32_t> cells;
    std::int32_t offset;
    std::uint32_t plain, hovered;
  };
  const Case cases[] = {
      {{kRed, kGreen, kBlue}, 0, kRed, kGreen},
      {{kRed, kGreen, kBlue}, 2, kBlue, kBlue},  // clamped to the last frame
      {{kRed, kGreen, kBlue}, -3, kRed, kGreen},
      {{kYellow}, 0, kYellow, kYellow},          // one frame: the same when hovered
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cells.size() << " cells, offset " << c.offset);
    ui.choice_frame = sheet(20, c.cells);
    for (ChoiceEntry& e : ui.choices) e.cell_offset = c.offset;
    Framebuffer g = frame_of(80, 80, 0xFF808080);
    ui.draw(g, {});
    EXPECT_EQ(argb(g, 10, 10), c.plain);
    EXPECT_EQ(argb(g, 29, 29), c.plain);
    EXPECT_EQ(argb(g, 30, 10), 0xFF808080u);  // the cell at its own size
    EXPECT_EQ(argb(g, 10, 40), c.hovered);
  }
  // Not shown, or no choices: nothing.
  ui.choices_shown = false;
  Framebuffer g = frame_of(80, 80, 0xFF808080);
  ui.draw(g, {});
  EXPECT_EQ(g.pixels, frame_of(80, 80, 0xFF808080).pixels);
}

TEST_F(TextUiDraw, ChoiceTextsAreCentredInTheirColours) {
  box_font();
  ui.fade_alpha = 0;
  ui.message_box.font_size = 10;
  ChoiceEntry c;
  c.display_text = "A";
  c.rect = {20, 20, 40, 30};
  ui.choices = {c};
  ui.choices_shown = true;
  ui.choice_colors[0] = {255, 255, 255, 255};
  ui.choice_colors[1] = {255, 240, 128, 255};
  auto centre = [&] {
    Framebuffer f = frame_of(100, 100);
    ui.draw(f, {});
    return argb(f, 40, 34);  // the middle of the one letter, centred in the rectangle
  };
  EXPECT_EQ(centre(), 0xFFFFFFFFu);
  ui.hovered_choice = 0;
  EXPECT_EQ(centre(), 0xFFFFF080u);
  ui.choices_locked = true;
  EXPECT_EQ(centre(), 0xFF8C8C8Cu);
}

class HistoryDraw : public TextUiDraw {
 protected:
  HistoryDraw() {
    box_font();
    ui.fade_alpha = 0;
    ui.message_box.font_size = 10;  // drawn at 14
    ui.history_open = true;
    ui.history_rect = {0, 30, 200, 100};
    ui.history_line_height = 24;
    ui.history_text_color = {255, 255, 255, 255};
    ui.history_hover_color = {0, 255, 255, 255};
    for (int k = 0; k < 3; ++k) {
      text::BacklogEntry e;
      e.rendered_text = "AAAAAAAA";
      e.raw_text = "raw";
      if (k == 0) e.voice_cue = "v0";
      ui.backlog.push(std::move(e), std::nullopt, false);
    }
  }
  Framebuffer background() {
    Framebuffer f = frame_of(200, 150);
    f.fill_rect(0, 30, 200, 100, text::pack_color({10, 12, 20, 224}));
    return f;
  }
  std::uint32_t view_colour() { return argb(background(), 0, 30); }
};

TEST_F(HistoryDraw, AnEntryIsDrawnWhileAnyOfItsLineReachesTheView) {
  // The body of entry 0 lies 22 pixels below its top (F = 14, + 8): its letters reach the view's
  // first rows when its top is L - 1 above the view, not when it is L + 1 above it.
  for (const auto& [scroll, drawn] : {std::pair{23, true}, std::pair{25, false}}) {
    SCOPED_TRACE(scroll);
    ui.history_scroll = scroll;
    Framebuffer f = frame_of(200, 150);
    ui.draw(f, {});
    EXPECT_EQ(argb(f, 199, 129), view_colour());
    EXPECT_EQ(argb(f, 0, 29), 0xFF000000u);  // clipped to the view
    EXPECT_EQ(drawn_in(f, {16, 30, 60, 5}, view_colour()), drawn);
  }
}

TEST_F(HistoryDraw, TheHoverColourOnlyForAnEntryWithAVoice) {
  auto letter = [&] {
    Framebuffer f = frame_of(200, 150);
    ui.draw(f, {});
    return argb(f, 20, 30 + 22 + 8);  // inside entry 0's first letter
  };
  EXPECT_EQ(letter(), 0xFFFFFFFFu);
  ui.hovered_history_line = 0;
  EXPECT_EQ(letter(), 0xFF00FFFFu);
  ui.backlog.entries[0].voice_cue.reset();
  EXPECT_EQ(letter(), 0xFFFFFFFFu);
}

TEST_F(HistoryDraw, TranslatedTextsWhenTranslationIsActive) {
  ui.backlog.entries[0].rendered_text = "A";
  ui.backlog.entries[0].translated_text = "AAAAAA";
  auto fifth_letter = [&] {
    Framebuffer f = frame_of(200, 150);
    ui.draw(f, {});
    return drawn_in(f, {16 + 4 * 14 + 3, 30 + 22 + 6, 4, 4}, view_colour());
  };
  EXPECT_FALSE(fifth_letter());
  ui.translation.show_translated = true;
  ui.translation.enabled = true;
  EXPECT_TRUE(fifth_letter());  // the stored translation
  ui.backlog.entries[0].translated_text = "B";
  EXPECT_FALSE(fifth_letter());
  ui.translation.exact_translations["raw"] = "BBBBBB";
  EXPECT_TRUE(fifth_letter());  // the translation of the raw text first
}

}  // namespace
}  // namespace quibrel
