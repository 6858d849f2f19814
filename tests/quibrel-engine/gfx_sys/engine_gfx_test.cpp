// The graphics state inside the engine: the frame's effects, the click handling, the redraw and
// the trim-caches command.
#include <gtest/gtest.h>

#include <fstream>

#include "quibrel-engine/engine_fixture.h"
#include "gfx_sys_fixture.h"
#include "quibrel-engine/engine.h"
#include "quibrel-engine/gfx_sys/message_text_drawing.h"
#include "quibrel-text/markup.h"

namespace quibrel {
namespace {

constexpr std::string_view kLoop = ".era 2\nloop:\n    add r1, r1, 1\n    jmp loop\n";

void shown_layer(QuibrelEngine& e, std::int32_t layer, std::uint32_t w, std::uint32_t h, std::uint32_t argb) {
  e.gfx.layer_from_image(layer, gfx::share(gfx::ImageSurface::filled(w, h, gfx::argb_to_pixel(argb))), 1000);
}

class EngineGfxTest : public test::EngineTest {};

TEST_F(EngineGfxTest, TheRedrawShowsTheComposedSceneOnlyWhenItChanged) {
  auto e = make_engine(write_game(kLoop));
  ASSERT_TRUE(e->start_game());
  // The empty message box has nothing left to reveal: the text window stays as it is.
  e->text_ui.message_box.reveal.complete();
  shown_layer(*e, 0, 64, 48, 0xFF203040);
  shown_layer(*e, 5, 10, 10, 0xFFFF0000);
  e->gfx.set_layer_position(5, 20, 10, true);
  ASSERT_TRUE(*e->step(1.0 / 60));
  EXPECT_EQ(e->frames_drawn, 1u);
  EXPECT_EQ(e->frame.serial, 1u);
  EXPECT_EQ(test::argb_at(e->frame, 0, 0), 0xFF203040u);
  EXPECT_EQ(test::argb_at(e->frame, 20, 10), 0xFFFF0000u);
  EXPECT_EQ(test::argb_at(e->frame, 29, 19), 0xFFFF0000u);
  EXPECT_EQ(test::argb_at(e->frame, 30, 19), 0xFF203040u);
  // Nothing changed: no redraw.
  ASSERT_TRUE(*e->step(1.0 / 60));
  EXPECT_EQ(e->frames_drawn, 1u);
  EXPECT_EQ(e->frame.serial, 1u);
  // A change draws once more.
  e->gfx.move_layer_by(5, 1, 0);
  ASSERT_TRUE(*e->step(1.0 / 60));
  EXPECT_EQ(e->frames_drawn, 2u);
  EXPECT_EQ(e->frame.serial, 2u);
  EXPECT_EQ(test::argb_at(e->frame, 20, 10), 0xFF203040u);
  // So does a frame of another size, scaled from the scene.
  e->frame = Framebuffer(128, 96);
  ASSERT_TRUE(*e->step(1.0 / 60));
  EXPECT_EQ(e->frames_drawn, 3u);
  EXPECT_EQ(test::argb_at(e->frame, 42, 20), 0xFFFF0000u);
}

TEST_F(EngineGfxTest, EffectsAdvanceWithTheClock) {
  auto e = make_engine(write_game(kLoop));
  ASSERT_TRUE(e->start_game());
  e->gfx.flush = FlushState{400, 0, 255, 255, 255, 200, 0};
  ASSERT_TRUE(*e->step(0.1));
  EXPECT_EQ(e->gfx.compositor.fade, (gfx::Rgba8{255, 255, 255, 150}));
  EXPECT_EQ(test::argb_at(e->frame, 0, 0), 0xFF969696u);  // white at 150 over black
  // Skip mode ends it.
  e->skip_mode = true;
  ASSERT_TRUE(*e->step(0.016));
  EXPECT_FALSE(e->gfx.compositor.fade);
  EXPECT_EQ(e->gfx.flush.state, 2);
  EXPECT_EQ(test::argb_at(e->frame, 0, 0), 0xFF000000u);
}

TEST_F(EngineGfxTest, TheAnimationWarningsOfAFrameAreLoggedOnceAndCleared) {
  auto e = make_engine(write_game(kLoop));
  ASSERT_TRUE(e->start_game());
  e->gfx.compositor.animation_warnings = {"animation effects dropped: a", "animation effects dropped: b"};
  ASSERT_TRUE(*e->step(1.0 / 60));
  EXPECT_TRUE(e->gfx.compositor.animation_warnings.empty());
  ASSERT_TRUE(*e->step(1.0 / 60));
  std::vector<std::string> warned;
  for (const auto& line : log_->lines) {
    if (line.text.starts_with("animation effects dropped")) {
      EXPECT_EQ(line.level, 1);
      warned.push_back(line.text);
    }
  }
  EXPECT_EQ(warned, (std::vector<std::string>{"animation effects dropped: a", "animation effects dropped: b"}));
}

TEST_F(EngineGfxTest, AClickEndsAWaitedFlushAndTheTextWindowDoesNotSeeIt) {
  auto e = make_engine(write_game(kLoop));
  ASSERT_TRUE(e->start_game());
  // A button under the pointer tells whether the text window saw the press.
  TextWindow& group = e->text_ui.windows[0];
  group.initialized = true;
  group.shown = true;
  WindowElement& button = group.elements[7];
  button.id = 7;
  button.x = 1;
  button.y = 1;
  button.cell_width = 8;
  button.cell_height = 8;
  e->gfx.flush = FlushState{1000, 0, 0, 0, 0, 255, 1};
  ASSERT_TRUE(*e->step(0.016));
  ASSERT_TRUE(e->gfx.compositor.fade);
  e->input.pointer_event(PointerEventKind::Press, 1, 1, 1);
  ASSERT_TRUE(*e->step(0.016));
  EXPECT_EQ(e->gfx.flush.elapsed_ms, 1000u);
  EXPECT_FALSE(e->gfx.compositor.fade);
  EXPECT_EQ(group.pushed_id, -1);  // consumed
  EXPECT_EQ(button.state, ButtonState::Normal);
  EXPECT_FALSE(e->run.cut);
  // With nothing waiting the press reaches the text window.
  e->input.pointer_event(PointerEventKind::Release, 1, 1, 1);
  ASSERT_TRUE(*e->step(0.016));
  e->input.pointer_event(PointerEventKind::Press, 1, 1, 1);
  ASSERT_TRUE(*e->step(0.016));
  EXPECT_EQ(group.pushed_id, 7);
  EXPECT_EQ(button.state, ButtonState::Pressed);
}

TEST_F(EngineGfxTest, TrimCachesEmptiesTheImageCacheAndKeepsTheLayers) {
  auto e = make_engine(write_game(kLoop));
  test::MemoryFileSource files;
  files.add("bg.pgd", test::solid_ge(4, 4, 0xFF00FF00));
  e->gfx.set_layer_image(1, "bg", 0, 0, 1000, true, &files);
  ASSERT_EQ(e->gfx.image_cache.size(), 1u);
  ASSERT_TRUE(e->host_command(HostCommand{HostCommandKind::TrimCaches, 0, 0}));
  EXPECT_TRUE(e->gfx.image_cache.empty());
  EXPECT_EQ(e->gfx.cache_bytes, 0u);
  ASSERT_TRUE(e->gfx.layers.contains(1));
  EXPECT_NE(e->gfx.compositor.sprite(e->gfx.layers.at(1).sprite_id), nullptr);
}

// The script's graphics calls reach the graphics state through the dispatcher, with the engine's
// flags; none of them is recorded as unsupported, served or not.
TEST_F(EngineGfxTest, TheScriptsGraphicsCallsReachTheGraphicsState) {
  auto e = make_engine(write_game(R"(.era 3b
.file bg "#FF204060"
main:
    push #bg
    push 2
    push 0
    push 0
    syscall sp_set, 4
    push 0
    push 0
    push 0
    syscall run, 3
    push 3
    push 3
    push 0
    push 0
    syscall shake, 4
    push 2
    push 10
    push 1
    push 1
    syscall sys_13_03, 4
    push 0
    syscall run_stack, 1
    syscall 03:7d, 0
    syscall 10:09, 0
    syscall 13:04, 0
    syscall 16:05, 0
    push 2
    syscall sp_get_width, 1
    mov r2, r0
loop:
    jmp loop
)"));
  ASSERT_TRUE(e->start_game());
  ASSERT_TRUE(*e->step(0.016));  // up to the run, which ends the frame
  ASSERT_TRUE(e->gfx.layers.contains(2));
  EXPECT_TRUE(e->gfx.layers.at(2).visible);
  EXPECT_EQ(test::argb_at(e->frame, 0, 0), 0xFF204060u);
  ASSERT_TRUE(*e->step(0.016));  // the shake ends the next frame
  EXPECT_TRUE(e->gfx.compositor.shake.active);
  ASSERT_TRUE(*e->step(0.016));  // up to run_stack
  EXPECT_EQ(e->gfx.layers.at(2).raster.state, 0);
  ASSERT_TRUE(*e->step(0.016));
  EXPECT_EQ(e->vm->state().regs[2], 64);
  EXPECT_TRUE(e->diagnostics.unimplemented_syscalls.empty());
  // The engine's effects switch reaches the calls.
  auto off = make_engine(write_game(".era 2\n    push 3\n    push 3\n    push 0\n    push 0\n    syscall shake, 4\n"
                                    "    add r2, r2, 1\nloop:\n    jmp loop\n", "off"));
  ASSERT_TRUE(off->start_game());
  off->effects_on = false;
  ASSERT_TRUE(*off->step(0.016));
  EXPECT_EQ(off->vm->state().regs[2], 1);
  EXPECT_FALSE(off->gfx.compositor.shake.active);
}

TEST_F(EngineGfxTest, TheGameStartLoadsTheCatalogue) {
  const auto dir = write_game(kLoop);
  test::gfx::CatalogRecord rec;
  rec.name = "bg01";
  rec.image_file = "real";
  const auto dat = test::gfx::graphic_dat({{rec}});
  std::ofstream(dir / "graphic.dat", std::ios::binary).write(reinterpret_cast<const char*>(dat.data()),
                                                             static_cast<std::streamsize>(dat.size()));
  auto e = make_engine(dir);
  EXPECT_TRUE(e->gfx.catalog.empty());
  ASSERT_TRUE(e->start_game());
  ASSERT_NE(e->gfx.catalog.lookup("BG01"), nullptr);
  // A game without one has an empty catalogue and reports no missing file.
  auto other = make_engine(write_game(kLoop, "other"));
  ASSERT_TRUE(other->start_game());
  EXPECT_TRUE(other->gfx.catalog.empty());
  ASSERT_TRUE(*other->step(0.016));
  for (const std::string& name : other->diagnostics.missing_resource_ring) EXPECT_NE(name, "graphic.dat");
}

// A TEXT.DAT line drawn into a layer in the text window's message font: a DejaVu face the game
// folder brings, registered at the game start. The measure is the message box's own layout.
TEST_F(EngineGfxTest, TextSpritesDrawWithTheMessageFontOfTheGameFolder) {
  const char* font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  if (!std::filesystem::exists(font)) GTEST_SKIP() << "font not installed: " << font;
  const auto dir = write_game(R"(.era 2
.text hello "Hello World"
main:
    push 5
    push #hello
    push 4
    push 6
    syscall sp_text, 4
    push #hello
    syscall sp_text_get_size, 1
    mov r2, r0
    push 0
    push 0
    push 0
    syscall run, 3
loop:
    jmp loop
)");
  std::filesystem::copy_file(font, dir / "DejaVuSans.ttf");
  auto e = make_engine(dir);
  ASSERT_TRUE(e->start_game());
  ASSERT_TRUE(*e->step(0.016));
  ASSERT_TRUE(e->gfx.layers.contains(5));
  const Layer& l = e->gfx.layers.at(5);
  ASSERT_EQ(l.texts.size(), 1u);
  ASSERT_NE(l.texts[0].layout, nullptr);
  const text::TextLayout& layout = *l.texts[0].layout;
  EXPECT_EQ(layout.glyphs.size(), 11u);
  EXPECT_EQ(layout, text::layout_markup(e->text_ui.fonts, text::tokenize_markup("Hello World"),
                                        MessageTextDrawing::sprite_options(e->text_ui.message_box, 64)));
  const gfx::ImageSurface& img = *e->gfx.compositor.sprite(l.sprite_id)->source;
  EXPECT_EQ(img.width, static_cast<std::uint32_t>(layout.width + 12));
  std::size_t drawn = 0;
  for (std::size_t i = 3; i < img.pixels.size(); i += 4) drawn += img.pixels[i] != 0;
  EXPECT_GT(drawn, 50u);
  const text::TextLayout message = text::layout_markup(e->text_ui.fonts, text::tokenize_markup("Hello World"),
                                                       e->text_ui.message_box.dialogue_options());
  EXPECT_EQ(e->vm->state().regs[2], message.width << 16 | message.height);
  EXPECT_GT(message.width, 0);
  EXPECT_TRUE(e->diagnostics.unimplemented_syscalls.empty());
}

}  // namespace
}  // namespace quibrel
