/*
 * Drives whole engines with tiny assembled scripts and checks the engine's fields, status() and
 * captured log. The usual path is write_game, make_engine, start_game, then step with the frame's
 * time in seconds. A step result has two layers: the outer one tells whether the call failed, the
 * inner bool whether the game goes on. That is why some checks dereference it and others do not. A
 * script that ends or faults gives a successful result holding false.
 */
#include "quibrel-engine/engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "cursor/cursor_fixtures.h"
#include "engine_fixture.h"
#include "quibrel-core/random.h"
#include "quibrel-engine/reference_random.h"

namespace quibrel {
namespace {

using test::EngineTest;
using C = SyscallControl;

// Never ends and never waits, so the game is still running after any number of steps.
constexpr std::string_view kLoop = ".era 2\nloop:\n    add r1, r1, 1\n    jmp loop\n";

TEST_F(EngineTest, CreateMakesABlackFrameAndNoVm) {
  // The game folder does not exist: creating an engine needs only the save folder, which it makes
  // itself. The game is first needed by start_game.
  auto e = make_engine(base_ / "nowhere");
  ASSERT_TRUE(e);
  EXPECT_TRUE(std::filesystem::is_directory(base_ / "save"));
  EXPECT_EQ(e->frame.width, 64u);
  EXPECT_EQ(e->frame.height, 48u);
  ASSERT_EQ(e->frame.pixels.size(), 64u * 48u * 4u);
  for (std::size_t i = 0; i < e->frame.pixels.size(); i += 4) {
    ASSERT_EQ(e->frame.pixels[i + 3], 255);
    ASSERT_EQ(e->frame.pixels[i], 0);
  }
  const EngineStatus s = e->status();
  EXPECT_FALSE(s.vm_present);
  EXPECT_FALSE(s.started);
  EXPECT_FALSE(s.halted);
  EXPECT_EQ(s.frame_serial, 0u);
  EXPECT_EQ(s.frames_drawn, 0u);
  EXPECT_EQ(s.frame_rate_cap, 60);
  EXPECT_FALSE(s.has_cursor_frame);
  EXPECT_FALSE(s.cursor_visible);
}

TEST_F(EngineTest, UncreatableSaveRootIsAnIoError) {
  // A plain file stands where the parent of the save folder should be, so the folder cannot be
  // created whatever rights the test runs with.
  std::ofstream(base_ / "file") << "x";
  auto e = QuibrelEngine::create({base_, base_ / "file" / "save", std::nullopt}, GameConfig{}, EngineSettings{});
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().kind(), CoreError::Kind::Io);
  EXPECT_NE(e.error().message().find("save"), std::string::npos);
}

TEST_F(EngineTest, OversizedFramesAreRefused) {
  GameConfig cfg;
  // At four bytes a pixel this would be 40,000,000,000 bytes, more than 32 bits can count, so the
  // size has to be checked without wrapping.
  cfg.width = 100000;
  cfg.height = 100000;
  auto e = QuibrelEngine::create({base_, base_ / "save", std::nullopt}, cfg, EngineSettings{});
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().kind(), CoreError::Kind::InvalidConfig);
  cfg.width = -3;  // a non-positive side counts as 1
  cfg.height = 0;
  auto small = QuibrelEngine::create({base_, base_ / "save", std::nullopt}, cfg, EngineSettings{});
  ASSERT_TRUE(small);
  EXPECT_EQ((*small)->frame.width, 1u);
}

// Zero and negative caps mean the default of 60, not the lowest allowed rate; only values above
// 240 are cut down to it.
TEST(EngineSettingsRules, FrameRateCap) {
  EXPECT_EQ(clamp_frame_rate_cap(0), 60);
  EXPECT_EQ(clamp_frame_rate_cap(-5), 60);
  EXPECT_EQ(clamp_frame_rate_cap(30), 30);
  EXPECT_EQ(clamp_frame_rate_cap(240), 240);
  EXPECT_EQ(clamp_frame_rate_cap(1000), 240);
}

TEST_F(EngineTest, StartLoadsTheGameAndLogs) {
  auto e = make_engine(write_game(".era 2\n.text a \"A\"\n.text b \"B\"\n.file f \"F\"\n    end\n"));
  ASSERT_TRUE(e->start_game());
  EXPECT_TRUE(e->started);
  ASSERT_TRUE(e->vm);
  EXPECT_EQ(e->vm->era(), ScriptEra::Era2);
  EXPECT_TRUE(e->status().vm_present);
  ASSERT_FALSE(log_->lines.empty());
  EXPECT_EQ(log_->lines.back().level, 0);
  // Title comes from the fixture's config, and the counts match the two .text entries and the one
  // .file entry in the script.
  EXPECT_EQ(log_->lines.back().text, "QuibREL engine started: title=Fixture era=Era2 texts=2 files=1 bgm_csv=0");
  EXPECT_EQ(e->bindings.id_of("sound"), std::optional<SyscallId>(0x040000));
}

TEST_F(EngineTest, FailedStartsLeaveStartedFalseAndThePreviousState) {
  const auto good = write_game(kLoop);
  auto e = make_engine(good);
  ASSERT_TRUE(e->start_game());
  // The VM pointers are kept for comparison only and must not be dereferenced after a later start,
  // which replaces the VM.
  const Vm* first = e->vm.get();
  // Marks all three diagnostics before the restart: the warning count and the unimplemented calls
  // carry over, while the missing resources begin empty again.
  e->diagnostics.add_warning();
  e->diagnostics.unimplemented_syscalls.insert(0x150000);
  e->diagnostics.missing_resource_set.insert("x");
  ASSERT_TRUE(e->start_game());  // a second start rebuilds the VM
  EXPECT_NE(e->vm.get(), first);
  EXPECT_EQ(e->diagnostics.warning_count, 1u);
  EXPECT_EQ(e->diagnostics.unimplemented_syscalls.size(), 1u);
  EXPECT_TRUE(e->diagnostics.missing_resource_set.empty());

  const Vm* second = e->vm.get();
  // A failed start clears started but leaves the VM of the last good start in place, so the
  // pointer must not change.
  std::filesystem::remove(good / "SCRIPT.SRC");
  auto r = e->start_game();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CoreError::Kind::AssetNotFound);
  EXPECT_FALSE(e->started);
  EXPECT_EQ(e->vm.get(), second);
  EXPECT_EQ(log_->lines.back().level, 2);

  // A program that jumps through labels needs POINT.DAT.
  const auto labels = write_game(".era 2\n    jmp @x\nx:  end\n", "labels");
  std::filesystem::remove(labels / "POINT.DAT");
  auto e2 = make_engine(labels);
  EXPECT_FALSE(e2->start_game());
  EXPECT_FALSE(e2->started);
}

TEST_F(EngineTest, DamagedOptionalTablesAreSoft) {
  const auto dir = write_game(".era 2\n.text a \"A\"\n    end\n");
  std::ofstream(dir / "MEM.DAT", std::ios::binary | std::ios::trunc) << "MEM1junk";
  std::ofstream(dir / "FILE.DAT", std::ios::binary | std::ios::trunc) << "XXXX";
  std::ofstream(dir / "POINT.DAT", std::ios::binary | std::ios::trunc) << "PNT";
  auto e = make_engine(dir);
  ASSERT_TRUE(e->start_game());
  EXPECT_TRUE(e->vm->state().mem_values.empty());
  // One warning for each of the three damaged tables, matched below by one level 1 log line each.
  EXPECT_EQ(e->diagnostics.warning_count, 3u);
  std::size_t level1 = 0;
  for (const auto& l : log_->lines) level1 += l.level == 1;
  EXPECT_EQ(level1, 3u);
  // A damaged TEXT.DAT is soft too; a missing one is not.
  std::ofstream(dir / "TEXT.DAT", std::ios::binary | std::ios::trunc) << "TXT1";
  ASSERT_TRUE(e->start_game());
  EXPECT_EQ(e->vm->script().texts.size(), 0u);
  std::filesystem::remove(dir / "TEXT.DAT");
  EXPECT_FALSE(e->start_game());
  // A damaged POINT.DAT is fatal for a program that uses labels.
  const auto labels = write_game(".era 2\n    jmp @x\nx:  end\n", "labels");
  std::ofstream(labels / "POINT.DAT", std::ios::binary | std::ios::trunc) << "PNT1\xff\xff\xff\xff";
  auto e2 = make_engine(labels);
  auto r = e2->start_game();
  ASSERT_FALSE(r);
  // The context shows that the error came from parsing the table and not from a file that could
  // not be found.
  EXPECT_EQ(r.error().context(), "parse_point_dat");
}

TEST_F(EngineTest, StepStates) {
  auto e = make_engine(write_game(kLoop));
  // Not started.
  auto r = e->step(0.1);
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_EQ(e->clock_ms, 0u);
  ASSERT_TRUE(e->start_game());
  struct Case {
    bool halted, paused;
    bool expected;
    std::uint64_t clock_gain;
  };
  // Halted wins over paused: with both set the step answers false, while paused alone answers true
  // with the clock standing still. In the last row 0.1 s adds 100 ms.
  const Case cases[] = {{true, false, false, 0}, {false, true, true, 0}, {true, true, false, 0}, {false, false, true, 100}};
  for (const Case& c : cases) {
    e->halted = c.halted;
    e->paused = c.paused;
    const std::uint64_t before = e->clock_ms;
    auto s = e->step(0.1);
    ASSERT_TRUE(s);
    EXPECT_EQ(*s, c.expected) << c.halted << c.paused;
    EXPECT_EQ(e->clock_ms - before, c.clock_gain);
  }
  // Only the last of the four cases ran a frame; halted and paused steps are not counted.
  EXPECT_EQ(e->frame_counter, 1u);
}

TEST_F(EngineTest, BudgetsPerFrame) {
  // Both the main script and the background thread loop forever, so each uses up its whole budget
  // and the step count shows the budgets exactly.
  auto e = make_engine(write_game(".era 2\n    bgstart @bg\nloop:\n    jmp loop\nbg:\n    jmp bg\n"));
  ASSERT_TRUE(e->start_game());
  ASSERT_TRUE(*e->step(1.0 / 60));
  const std::uint64_t after_first = e->vm->step_count();
  EXPECT_EQ(after_first, 4096u);  // the thread starts in the main script
  for (int i = 0; i < 3; ++i) {
    const std::uint64_t before = e->vm->step_count();
    ASSERT_TRUE(*e->step(1.0 / 60));
    // From the second frame on the background thread has its own 512 instructions on top of the
    // main script's 4096, 4608 in all.
    EXPECT_EQ(e->vm->step_count() - before, 512u + 4096u);
  }
}

TEST_F(EngineTest, ExitEndsTheGameWithoutHalting) {
  auto e = make_engine(write_game(".era 2\n    nop\n    end\n"));
  ASSERT_TRUE(e->start_game());
  auto r = e->step(0.016);
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_FALSE(e->started);
  EXPECT_FALSE(e->halted);
  // The frame in which the script ends still counts, though its step answers false.
  EXPECT_EQ(e->frame_counter, 1u);
  EXPECT_FALSE(*e->step(0.016));
}

TEST_F(EngineTest, VmFaultIsRecordedAndStopsTheGame) {
  // Popping from an empty stack is the simplest script fault. It must stop the game and be
  // recorded, but not come back as an error from step.
  auto e = make_engine(write_game(".era 2\n    pop r1\n"));
  ASSERT_TRUE(e->start_game());
  auto r = e->step(0.016);
  ASSERT_TRUE(r) << r.error().fmt();
  EXPECT_FALSE(*r);
  EXPECT_FALSE(e->started);
  EXPECT_EQ(e->script_fault_count, 1u);
  EXPECT_NE(e->vm_fault_text.find("eval stack underflow at pc 0x00000020"), std::string::npos) << e->vm_fault_text;
  EXPECT_EQ(log_->lines.back().level, 2);
  EXPECT_NE(log_->lines.back().text.find(e->vm_fault_text), std::string::npos);
}

TEST_F(EngineTest, ClockDoesNotDrift) {
  auto e = make_engine(write_game(kLoop));
  ASSERT_TRUE(e->start_game());
  // A frame lasts 16.67 ms. Rounding each one to whole milliseconds would give 9600 or 10200 ms
  // after 600 frames, so the clock has to carry the fraction.
  for (int i = 0; i < 600; ++i) ASSERT_TRUE(*e->step(1.0 / 60));
  EXPECT_NEAR(static_cast<double>(e->clock_ms), 10000.0, 1.0);
  struct Case {
    double dt;
    std::uint64_t gain_ms;
  };
  // NaN and negative times count as zero, and a long frame is cut to 250 ms, so 5.0 s gains no
  // more than 0.25 s does.
  const Case cases[] = {{std::nan(""), 0}, {-1.0, 0}, {5.0, 250}, {0.25, 250}, {0.0, 0}};
  for (const Case& c : cases) {
    const std::uint64_t before = e->clock_us;
    ASSERT_TRUE(*e->step(c.dt));
    // Measured in microseconds because clock_ms may already hold part of a millisecond, which
    // could shift a whole-millisecond difference by one.
    EXPECT_EQ((e->clock_us - before) / 1000, c.gain_ms) << c.dt;
  }
}

class StageLog final : public StageObserver {
 public:
  void stage(const char* name) override { names.emplace_back(name); }
  std::vector<std::string> names;
};

TEST_F(EngineTest, StagesRunInOrder) {
  auto e = make_engine(write_game(kLoop));
  ASSERT_TRUE(e->start_game());
  StageLog obs;
  // The engine is handed a plain pointer, so the observer has to live through every step that
  // reports to it.
  e->set_stage_observer(&obs);
  ASSERT_TRUE(*e->step(0.016));
  // The order is part of the engine's behaviour: input and waits are handled before the script
  // runs, and the redraw comes after it, so a frame shows what its script just did.
  const std::vector<std::string> expected = {"clock",       "edges",       "host_request", "movie",
                                             "gfx_effects", "actions",     "gfx_click",    "text_ui",
                                             "click_waits", "sync_wait",   "system_buttons", "vm",
                                             "script_end",  "cursor",      "redraw",       "missing_resources"};
  EXPECT_EQ(obs.names, expected);
  e->paused = true;
  obs.names.clear();
  ASSERT_TRUE(*e->step(0.016));
  // A paused step still answers true but reports no stage, not even the clock.
  EXPECT_TRUE(obs.names.empty());
}

TEST_F(EngineTest, RandomStateIsSplitMix64) {
  std::uint64_t zero = 0;
  // The 32-bit number is the upper half of the 64-bit output: 0xE220A8397B1DCDAF shifted right by
  // 32 gives 0xE220A839.
  EXPECT_EQ(next_u32(zero), 0xE220A839u);
  std::uint64_t ref = 0;
  EXPECT_EQ(test::reference_splitmix(ref), 0xE220A8397B1DCDAFull);
  // The largest seed makes the state wrap around 64 bits on its first addition.
  for (std::uint64_t seed : {1ull, 42ull, 0xFFFFFFFFFFFFFFFFull}) {
    EngineSettings s;
    s.seed = seed;
    auto e = make_engine(base_ / "x", s);
    std::uint64_t r = seed;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(e->next_random(), static_cast<std::uint32_t>(test::reference_splitmix(r) >> 32));
  }
  // Without a seed in the settings the sequence starts from QBR_SEED.
  auto d = make_engine(base_ / "x");
  std::uint64_t r = QBR_SEED;
  EXPECT_EQ(d->next_random(), static_cast<std::uint32_t>(test::reference_splitmix(r) >> 32));
}

TEST_F(EngineTest, CursorVisibilityNeedsAPositiveMouseMode) {
  auto e = make_engine(base_ / "x");
  // A 2 x 2 picture at four bytes a pixel takes the 16 bytes given here.
  e->default_cursor = std::vector<CursorFrame>{{2, 2, 1, 1, 16, std::vector<std::uint8_t>(16, 0)}};
  EXPECT_TRUE(e->status().has_cursor_frame);  // the default cursor counts
  EXPECT_EQ(e->status().hotspot_x, 1);
  e->mouse_mode = -1;
  EXPECT_FALSE(e->status().cursor_visible);
  e->mouse_mode = 1;
  EXPECT_TRUE(e->status().cursor_visible);
  // Idle hiding overrides a positive mouse mode, so the cursor is hidden although the mode still
  // allows it.
  e->idle_hide = true;
  EXPECT_FALSE(e->status().cursor_visible);
  e->cursor_shown_index = 9;  // past the end: the first frame
  EXPECT_TRUE(e->current_cursor_frame());
}

TEST_F(EngineTest, StartTakesTheGamesCursor) {
  const auto game = write_game(kLoop);
  // A 6 x 5 picture with its hotspot at (4, 2); differing sides and coordinates would reveal a
  // swap of x and y.
  const auto arrow = test::pattern_cur(6, 5, 4, 2);
  std::ofstream(game / "Arrow.cur", std::ios::binary)
      .write(reinterpret_cast<const char*>(arrow.data()), static_cast<std::streamsize>(arrow.size()));
  auto e = make_engine(game);
  const std::uint64_t gen = e->cursor_generation;
  EXPECT_FALSE(e->status().has_cursor_frame);
  ASSERT_TRUE(e->start_game());
  const EngineStatus s = e->status();
  EXPECT_TRUE(s.has_cursor_frame);
  EXPECT_EQ(s.hotspot_x, 4);
  EXPECT_EQ(s.hotspot_y, 2);
  // Taking the cursor raises the generation by exactly one, which lets a reader of the status
  // notice the change without comparing pixels.
  EXPECT_EQ(s.cursor_generation, gen + 1);
  ASSERT_TRUE(e->default_cursor);
  EXPECT_EQ(e->default_cursor->front().rgba, test::tg::test_pattern(6, 5));

  // Without a cursor in the folder the default cursor stays as it was.
  auto plain = make_engine(write_game(kLoop, "plain"));
  // A single pixel with four distinct bytes, so any replacement would show up in the comparison
  // after the start.
  plain->default_cursor = std::vector<CursorFrame>{{1, 1, 0, 0, 0, {1, 2, 3, 4}}};
  const std::uint64_t plain_gen = plain->cursor_generation;
  ASSERT_TRUE(plain->start_game());
  EXPECT_EQ(plain->default_cursor->front().rgba, (std::vector<std::uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(plain->cursor_generation, plain_gen);
}

}  // namespace
}  // namespace quibrel
