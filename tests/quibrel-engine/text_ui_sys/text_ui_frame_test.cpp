// The text window in the engine's frame: a game's message and choices drawn by the frame step and
// decided by a click, the redraw when only the text window changed, button groups composed among
// the sprites, action steps on elements, and the font calls of the system group.
#include <gtest/gtest.h>

#include "quibrel-engine/engine_fixture.h"
#include "quibrel-gfx/colour.h"

namespace quibrel {
namespace {

std::uint32_t argb(const Framebuffer& f, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = f.row(y) + std::size_t{x} * 4;
  return std::uint32_t{p[3]} << 24 | std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
}

class TextUiFrame : public test::EngineTest {
 protected:
  void boot(std::string_view src, std::uint32_t w = 320, std::uint32_t h = 240) {
    GameConfig cfg;
    cfg.name = "Frame";
    cfg.width = w;
    cfg.height = h;
    auto e = QuibrelEngine::create({write_game(src), base_ / "save", std::nullopt}, cfg, {});
    ASSERT_TRUE(e) << e.error().fmt();
    e_ = std::move(e).value();
    ASSERT_TRUE(e_->start_game());
  }
  bool step() {
    auto r = e_->step(1.0 / 60);
    EXPECT_TRUE(r) << r.error().fmt();
    return r && *r;
  }
  void click(std::int32_t x, std::int32_t y) {
    e_->input.pointer_event(PointerEventKind::Press, x, y, kPointerLeft);
    e_->input.pointer_event(PointerEventKind::Release, x, y, kPointerLeft);
  }
  std::unique_ptr<QuibrelEngine> e_;
};

constexpr std::string_view kAskAndChoose = R"(.era 3a
.encoding utf8
.text ask "Which way?"
.text left "Left"
.text right "Right"
main:
    push 20                     ; text_init: size, box x, y, w, h, speaker x, y
    push 20
    push 150
    push 280
    push 60
    push 20
    push 125
    push 0
    syscall text_init, 8
    push 0xFF204060             ; text_set_paint_color: the box filled opaque
    syscall text_set_paint_color, 1
    push none
    push none
    push #ask
    push 0
    syscall text, 4
    push 0
    syscall select_begin, 1
    push #left
    push 0
    push 0
    push 0
    push 0
    push 0
    syscall select_add, 6
    push #right
    push 0
    push 0
    push 0
    push 0
    push 0
    syscall select_add, 6
    syscall SELECT, 0
    mov r5, r0
    end
)";

TEST_F(TextUiFrame, AGamesMessageAndChoicesAreDrawnAndAClickDecides) {
  boot(kAskAndChoose);
  ASSERT_TRUE(step());
  ASSERT_TRUE(e_->vm->paused_on_script_point());
  // The box filled around the dialogue area (20, 150, 280, 60): from (4, 138), 312 x 84.
  EXPECT_EQ(argb(e_->frame, 4, 138), 0xFF204060u);
  EXPECT_EQ(argb(e_->frame, 315, 221), 0xFF204060u);
  EXPECT_EQ(argb(e_->frame, 3, 138), 0xFF000000u);
  EXPECT_EQ(argb(e_->frame, 4, 137), 0xFF000000u);
  // Once the line is out, a click goes on to the choices: two options of 280 x 40, centred, 14 apart.
  for (int i = 0; i < 120 && !e_->text_ui.message_box.reveal.is_complete(); ++i) ASSERT_TRUE(step());
  ASSERT_TRUE(e_->text_ui.message_box.reveal.is_complete());
  click(1, 1);
  ASSERT_TRUE(step());
  ASSERT_TRUE(e_->text_ui.choices_shown);
  ASSERT_EQ(e_->text_ui.choices.size(), 2u);
  EXPECT_EQ(e_->text_ui.choices[0].rect, (PixelRect{20, 73, 280, 40}));
  EXPECT_EQ(e_->text_ui.choices[1].rect, (PixelRect{20, 127, 280, 40}));
  Framebuffer background(320, 240);
  background.fill_rect(20, 73, 280, 40, text::pack_color({40, 72, 128, 220}));  // the hovered first option
  EXPECT_EQ(argb(e_->frame, 22, 75), argb(background, 22, 75));
  // The second option lies over the box's fill (the question's letters stay at its left).
  Framebuffer over_box(320, 240);
  over_box.fill_rect(0, 0, 320, 240, gfx::argb_to_pixel(0xFF204060));
  over_box.fill_rect(20, 127, 280, 40, text::pack_color({16, 20, 32, 210}));
  EXPECT_EQ(argb(e_->frame, 295, 160), argb(over_box, 295, 160));
  // A click on the second option answers 1; the game ends.
  click(30, 140);
  EXPECT_FALSE(step());
  EXPECT_EQ(e_->vm->state().regs[5], 1);
}

constexpr std::string_view kLoop = ".era 2\nloop:\n    add r1, r1, 1\n    jmp loop\n";

TEST_F(TextUiFrame, TheFrameIsDrawnAgainWhenOnlyTheTextWindowChanged) {
  boot(kLoop, 64, 48);
  e_->text_ui.message_box.reveal.complete();
  ASSERT_TRUE(step());
  const std::uint64_t drawn = e_->frames_drawn;
  ASSERT_TRUE(step());
  EXPECT_EQ(e_->frames_drawn, drawn);
  // A group appears: drawn once, then left alone.
  TextWindow& w = e_->text_ui.windows[0];
  w.initialized = w.shown = true;
  WindowElement& el = w.elements[1];
  el.id = 1;
  el.x = 2;
  el.y = 2;
  el.set_image(gfx::share(gfx::ImageSurface::filled(4, 4, gfx::argb_to_pixel(0xFF00FF00))));
  e_->text_ui.bump_change_counter();
  ASSERT_TRUE(step());
  EXPECT_EQ(e_->frames_drawn, drawn + 1);
  EXPECT_EQ(argb(e_->frame, 2, 2), 0xFF00FF00u);
  ASSERT_TRUE(step());
  EXPECT_EQ(e_->frames_drawn, drawn + 1);
  // The pointer over it: its state changes, the frame is drawn again.
  e_->input.pointer_event(PointerEventKind::Move, 3, 3, 0);
  ASSERT_TRUE(step());
  EXPECT_EQ(el.state, ButtonState::Hover);
  EXPECT_EQ(e_->frames_drawn, drawn + 2);
}

TEST_F(TextUiFrame, AGroupFarAboveTheAnchorIsComposedAmongTheSprites) {
  boot(kLoop, 64, 48);
  e_->text_ui.message_box.reveal.complete();
  // The anchor: a visible layer at priority 866 (1000 - 134); a red square in front at 2000.
  e_->gfx.layer_from_image(1, gfx::share(gfx::ImageSurface::filled(64, 48, gfx::argb_to_pixel(0xFF0000FF))), 866);
  e_->gfx.layer_from_image(2, gfx::share(gfx::ImageSurface::filled(8, 8, gfx::argb_to_pixel(0xFFFF0000))), 2000);
  ASSERT_EQ(e_->gfx.lowest_stepped_priority(), 866);
  TextWindow& w = e_->text_ui.windows[0];
  w.initialized = w.shown = true;
  WindowElement& el = w.elements[1];
  el.id = 1;
  el.set_image(gfx::share(gfx::ImageSurface::filled(4, 4, gfx::argb_to_pixel(0xFF00FF00))));
  // At 1000 the group goes in at 867, behind the red square and over the anchor.
  w.priority = 1000;
  el.x = 0;
  e_->text_ui.bump_change_counter();
  ASSERT_TRUE(step());
  EXPECT_EQ(argb(e_->frame, 0, 0), 0xFFFF0000u);
  el.x = 20;
  e_->text_ui.bump_change_counter();
  ASSERT_TRUE(step());
  EXPECT_EQ(argb(e_->frame, 20, 0), 0xFF00FF00u);
  EXPECT_EQ(argb(e_->frame, 0, 0), 0xFFFF0000u);
  // At 999 it is drawn over the scene.
  w.priority = 999;
  el.x = 0;
  e_->text_ui.bump_change_counter();
  ASSERT_TRUE(step());
  EXPECT_EQ(argb(e_->frame, 0, 0), 0xFF00FF00u);
  // Without an anchor nothing is composed: the group is over everything again.
  w.priority = 1000;
  e_->gfx.layers.at(1).priority = 900;
  e_->text_ui.bump_change_counter();
  ASSERT_FALSE(e_->gfx.lowest_stepped_priority());
  ASSERT_TRUE(step());
  EXPECT_EQ(argb(e_->frame, 0, 0), 0xFF00FF00u);
}

TEST_F(TextUiFrame, ActionStepsMoveElements) {
  // action_move: entry, layer, dx, dy, ms on element 1 of window 2; action_run; then held.
  boot(R"(.era 2
main:
    push 0
    push 0x2200001
    push 30
    push 0
    push 100
    syscall action_move, 5
    push 0
    syscall action_run, 1
    mov r1, 0
hold:
    push 0
    push 0
    push 0
    syscall run, 3
    add r1, r1, 1
    lt r2, r1, 3
    jnz r2, hold
    push 0
    syscall action_clear, 1
loop:
    push 0
    push 0
    push 0
    syscall run, 3
    jmp loop
)",
       64, 48);
  WindowElement& el = e_->text_ui.windows[2].elements[1];
  el.id = 1;
  el.x = 10;
  const std::uint64_t counter = e_->text_ui.change_counter;
  ASSERT_TRUE(step());
  ASSERT_TRUE(step());
  EXPECT_GT(el.x, 10);
  EXPECT_LT(el.x, 40);
  EXPECT_GT(e_->text_ui.change_counter, counter);
  // action_clear takes it to its end at once.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(step());
  EXPECT_EQ(el.x, 40);
}

TEST_F(TextUiFrame, TheSystemGroupsFontCallsReachTheTextWindow) {
  boot(R"(.era 2
.encoding utf8
.file font "NOFONT"
main:
    push 40
    syscall 09:1b, 1
    mov r5, r0
    syscall 09:1c, 0
    mov r6, r0
    push 2
    syscall 09:1e, 1
    push #font
    syscall 09:0f, 1
    end
)");
  EXPECT_FALSE(step());
  EXPECT_EQ(e_->vm->state().regs[5], 26);
  EXPECT_EQ(e_->vm->state().regs[6], 40);
  EXPECT_EQ(e_->text_ui.message_box.font_size, 40u);
  EXPECT_EQ(e_->text_ui.message_box.effect, text::TextEffect::Shadow);
  EXPECT_TRUE(e_->diagnostics.unimplemented_syscalls.empty());
  // The game files name what they miss in lower case.
  EXPECT_EQ(e_->game_files->missing_assets(), (std::vector<std::string>{"nofont"}));
}

}  // namespace
}  // namespace quibrel
