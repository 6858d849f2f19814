// The action slots inside the engine: the frame step's stage applies the commands and plays the
// sounds, a synchronous run holds the script until its actions end, action_clear finishes at once,
// no action call is unsupported, and a restore or a new game empties the slots.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "quibrel-engine/gfx_sys/gfx_sys_fixture.h"
#include "quibrel-audio/audio_files.h"
#include "quibrel-engine/engine.h"
#include "quibrel-engine/engine_fixture.h"

namespace quibrel {
namespace {

void write_bytes(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A red 8 x 8 picture on layer 3 at (0, 0), shown at once.
constexpr std::string_view kScene = R"(    push #red
    push 3
    push 0
    push 0
    syscall sp_set, 4
    syscall run_no_wait, 0
)";

class EngineActions : public test::EngineTest {
 protected:
  std::unique_ptr<QuibrelEngine> boot(std::string_view body, std::string_view files = "",
                                      const std::vector<std::uint8_t>& click_wav = {}) {
    const auto dir = write_game(fmt::format(".era 2\n.file red \"#FFFF0000\"\n{}{}{}", files, kScene, body));
    if (!click_wav.empty()) write_bytes(dir / "se" / "click.wav", click_wav);
    auto e = make_engine(dir);
    EXPECT_TRUE(e && e->start_game());
    return e;
  }
  // Steps of exactly 62.5 ms.
  static constexpr double kDt = 0.0625;
};

TEST_F(EngineActions, TheFrameStepMovesTheLayer) {
  auto e = boot(R"(    push 0
    push 3
    push 20
    push 10
    push 250
    syscall action_move, 5
    push 0
    syscall action_run, 1
loop:
    jmp loop
)");
  std::vector<float> xs;
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(*e->step(kDt));
    xs.push_back(e->gfx.layers.at(3).x);
  }
  // The run comes in the first frame's script; the move advances from the next frame on.
  EXPECT_EQ(xs, (std::vector<float>{0, 5, 10, 15, 20, 20}));
  EXPECT_EQ(e->gfx.layers.at(3).y, 10.0f);
  // The frame shows the screen-sized picture moved by (20, 10).
  EXPECT_EQ(test::argb_at(e->frame, 19, 30), 0xFF000000u);
  EXPECT_EQ(test::argb_at(e->frame, 30, 9), 0xFF000000u);
  EXPECT_EQ(test::argb_at(e->frame, 20, 10), 0xFFFF0000u);
  EXPECT_EQ(e->actions.running_entries(), 0u);
  EXPECT_TRUE(e->diagnostics.unimplemented_syscalls.empty());
}

TEST_F(EngineActions, ASynchronousFadeHoldsTheScriptUntilItEnds) {
  auto e = boot(R"(    push 0
    push 3
    push -255
    push 250
    syscall action_alpha, 4
    push 0
    push 1
    syscall action_sync_run, 2
    mov r5, 1
loop:
    jmp loop
)");
  std::vector<int> alphas, released;
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(*e->step(kDt));
    alphas.push_back(static_cast<int>(e->gfx.layers.at(3).color_argb >> 24));
    released.push_back(e->vm->state().regs[5]);
  }
  EXPECT_EQ(alphas, (std::vector<int>{255, 191, 127, 63, 0, 0}));
  // Released in the frame whose actions ended the fade, before that frame's script.
  EXPECT_EQ(released, (std::vector<int>{0, 0, 0, 0, 1, 1}));
  EXPECT_FALSE(e->run.timers.sync_wait_active);
  EXPECT_FALSE(e->vm->paused_on_script_point());
}

TEST_F(EngineActions, ActionClearFinishesAtOnceAndAnswersOne) {
  auto e = boot(R"(    push 0
    push 3
    push 100
    push 0
    push 1000
    syscall action_move, 5
    push 0
    syscall action_run, 1
    push 0
    syscall action_clear, 1
    mov r5, 1
loop:
    jmp loop
)");
  std::vector<SyscallControl> answers;
  EngineSyscallHandler engine_handler(*e);
  FunctionSyscallHandler handler([&](VmContext& ctx) {
    auto r = engine_handler.handle_syscall(ctx);
    if (r && ctx.group() == 0x11) answers.push_back(*r);
    return r;
  });
  ASSERT_TRUE(e->vm->run_main(kMainBudget, handler));
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[2], SyscallControl::continue_with(1));
  EXPECT_EQ(e->gfx.layers.at(3).x, 100.0f);
  EXPECT_EQ(e->actions.entries_with_steps(), 0u);
  ASSERT_TRUE(*e->step(kDt));
  EXPECT_EQ(e->gfx.layers.at(3).x, 100.0f);
}

TEST_F(EngineActions, NoActionCallIsUnsupported) {
  std::string body;
  for (int n = 0; n <= 0x30; ++n) {
    if (n == 0x01 || n == 0x1a || n == 0x04) continue;  // the waits are covered elsewhere
    body += fmt::format("    push 0\n    push 3\n    push 1\n    push 2\n    push 3\n    push 4\n    syscall 11:{:02x}, 6\n", n);
  }
  auto e = boot(body + "    mov r5, 1\nloop:\n    jmp loop\n");
  ASSERT_TRUE(*e->step(kDt));
  EXPECT_EQ(e->vm->state().regs[5], 1);
  EXPECT_TRUE(e->diagnostics.unimplemented_syscalls.empty());
}

TEST_F(EngineActions, SoundsOfTheUpdateArePlayedAndBadOperandsSkipped) {
  std::vector<std::int16_t> s(2 * 4410, 1000);
  auto e = boot(R"(    push 0
    push #click
    push 2
    push 1
    push 0
    syscall 11:10, 5
    push 0
    push 77
    push 3
    push 0
    push 0
    syscall 11:10, 5
    push 0
    syscall action_run, 1
loop:
    jmp loop
)",
                ".file click \"click\"\n", test::make_wav_s16(2, 44100, s));
  ASSERT_TRUE(*e->step(kDt));  // the script builds and runs
  ASSERT_TRUE(*e->step(kDt));  // the update plays
  const VoiceList voices = e->mixer.voice_list(16);
  ASSERT_EQ(voices.voices.size(), 1u);
  EXPECT_EQ(voices.voices[0].slot, 2u);
  EXPECT_TRUE(voices.voices[0].looping);
  EXPECT_NE(voices.voices[0].name.find("click"), std::string::npos);
}

TEST_F(EngineActions, ANewGameAndARestoreEmptyTheSlotsAndTheScene) {
  auto e = boot("    push 0\n    push 500\n    syscall action_wait, 2\n    push 0\n    syscall action_run, 1\nloop:\n    jmp loop\n");
  ASSERT_TRUE(*e->step(kDt));
  ASSERT_EQ(e->actions.running_entries(), 1u);
  e->actions.current_slot = 4;
  PendingLoad load;
  e->reapply_after_restore(std::move(load));
  EXPECT_EQ(e->actions.entries_with_steps(), 0u);
  EXPECT_EQ(e->actions.current_slot, 4u);
  EXPECT_EQ(e->gfx.layers.size(), 1u);  // no picture in the load: the scene stays
  const auto cached = e->gfx.image_cache.size();
  ASSERT_TRUE(e->start_game());
  EXPECT_TRUE(e->gfx.layers.empty());
  EXPECT_TRUE(e->gfx.compositor.sprites.empty());
  EXPECT_EQ(e->gfx.image_cache.size(), cached);
}

}  // namespace
}  // namespace quibrel
