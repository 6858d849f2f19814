// Movies through QuibrelEngine::step: the hold of the main movie, skipping, movie sprites as
// graphics layers, and the resets, with the scripted container player.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "quibrel-engine/engine_fixture.h"
#include "quibrel-audio/mixer_helpers.h"
#include "quibrel-video/scripted_backend.h"

namespace quibrel {
namespace {

using test::ScriptedMovie;

constexpr std::uint8_t kVkSpace = 0x20;
constexpr std::uint8_t kVkCtrl = 0x11;

class MovieGame : public test::EngineTest {
 protected:
  // Boots the script with movie/op.mpg in the game folder, played by the scripted backend: 50
  // frames of 40 ms (2 s), each with 10 frames of sound.
  void boot(std::string_view script) {
    const auto dir = write_game(script);
    std::filesystem::create_directories(dir / "movie");
    std::ofstream(dir / "movie" / "op.mpg", std::ios::binary).write("\0\0\1\xBA", 4);
    e_ = make_engine(dir);
    ASSERT_TRUE(e_);
    ASSERT_TRUE(e_->start_game());
    movie_->outputs = test::scripted_frames(50, 40, 10);
    e_->movie.set_backend_factory(test::scripted_factory(movie_));
  }
  bool step(double dt = 0.02) {
    auto r = e_->step(dt);
    EXPECT_TRUE(r) << r.error().fmt();
    return r && *r;
  }
  void press(std::uint8_t vk) {
    e_->input.pressed[vk] = 1;
    e_->input.just_pressed[vk] = 1;
  }
  std::int32_t r1() const { return e_->vm->state().regs[1]; }
  std::vector<std::int32_t> movie_layers() const {
    std::vector<std::int32_t> out;
    for (const auto& [n, l] : e_->gfx.layers) {
      if (n >= kMovieLayerBase) out.push_back(n);
    }
    return out;
  }

  std::unique_ptr<QuibrelEngine> e_;
  std::shared_ptr<ScriptedMovie> movie_ = std::make_shared<ScriptedMovie>();
};

// movie_play, then r1 += 1 and the script waits for a key.
constexpr std::string_view kPlay = R"(.era 2
.file f_op "op"
    push #f_op
    syscall 0b:00, 1
    add r1, r1, 1
stay:
    jmp stay
    end
)";

TEST_F(MovieGame, MainMovieHoldsTheScriptAndShowsInTheFrame) {
  boot(kPlay);
  ASSERT_TRUE(step());  // movie_play starts the movie and yields
  EXPECT_TRUE(e_->movie.main_playing());
  EXPECT_EQ(r1(), 0);
  const std::uint64_t serial = e_->frame.serial;
  const std::uint64_t counter = e_->frame_counter;
  press(kVkSpace);  // pressed before the hold, then held: not a new press in the hold
  e_->input.just_pressed[kVkSpace] = 0;
  e_->input.committed_texts.push_back("typed");
  ASSERT_TRUE(step(0.1));
  EXPECT_EQ(r1(), 0);  // the script did not run
  EXPECT_TRUE(e_->movie.main_playing());
  EXPECT_EQ(e_->frame.serial, serial + 1);
  EXPECT_EQ(e_->frame_counter, counter + 1);
  EXPECT_EQ(e_->input.pressed[kVkSpace], 0);  // the input of the hold is discarded
  EXPECT_TRUE(e_->input.committed_texts.empty());
  // The 4 x 2 frame at 80 ms, scaled to 64 x 32 between black bars.
  EXPECT_EQ(e_->frame.pixels[0], 0);
  EXPECT_EQ(e_->frame.row(8)[0], 2);
  EXPECT_EQ(e_->frame.row(8)[3], 255);
  EXPECT_EQ(e_->frame.row(39)[0], 2);
  EXPECT_EQ(e_->frame.row(40)[0], 0);
  // Sound goes to the movie stream.
  EXPECT_FALSE(test::stream_runs(e_->mixer, 4410).empty());

  // A new press skips: the stream is emptied and the script goes on in that frame.
  e_->mixer.push_stream(std::vector<std::int16_t>(20, 9), 44100);
  press(kVkSpace);
  ASSERT_TRUE(step());
  EXPECT_EQ(e_->movie.main_movie(), nullptr);
  EXPECT_EQ(r1(), 1);
  EXPECT_TRUE(test::stream_runs(e_->mixer, 4410).empty());
}

TEST_F(MovieGame, ScriptGoesOnInTheFrameTheMovieEnds) {
  boot(kPlay);
  ASSERT_TRUE(step());
  int held = 0;
  while (e_->movie.main_movie() && held < 200) {
    ASSERT_TRUE(step(0.1));
    if (e_->movie.main_movie()) {
      ++held;
      EXPECT_EQ(r1(), 0);
    }
  }
  EXPECT_EQ(held, 19);  // 2 s in steps of 0.1 s: the 20th ends it
  EXPECT_EQ(r1(), 1);
  // After the movie, the scene is drawn again (the movie's frame does not stay).
  EXPECT_EQ(e_->frame.row(8)[0], 0);
}

TEST_F(MovieGame, UnskippableMovieAndSkipMode) {
  boot(R"(.era 2
.file f_op "op"
    push #f_op
    push 0
    syscall 0b:00, 2
    add r1, r1, 1
    push #f_op
    syscall 0b:00, 1
    add r1, r1, 1
stay:
    jmp stay
    end
)");
  ASSERT_TRUE(step());
  EXPECT_FALSE(e_->movie.skippable);
  press(kVkSpace);
  ASSERT_TRUE(step());
  EXPECT_TRUE(e_->movie.main_playing());  // a press does not skip it
  e_->skip_mode = true;
  ASSERT_TRUE(step());
  EXPECT_TRUE(e_->movie.main_playing());  // nor does skip mode
  e_->movie.drop_main();
  // In skip mode the next (skippable) movie_play starts nothing.
  ASSERT_TRUE(step());
  EXPECT_EQ(r1(), 2);
  EXPECT_EQ(e_->movie.main_movie(), nullptr);
  EXPECT_EQ(movie_->opens, 1u);
}

TEST_F(MovieGame, SkipStateIsTakenAtTheCall) {
  // Ctrl held in this frame's edges.
  boot(kPlay);
  e_->input.pressed[kVkCtrl] = 1;
  ASSERT_TRUE(step());
  EXPECT_EQ(r1(), 1);
  EXPECT_EQ(movie_->opens, 0u);

  // history_skip earlier in the same frame.
  boot(R"(.era 2
.file f_op "op"
    syscall 09:39, 0
    push #f_op
    syscall 0b:00, 1
    add r1, r1, 1
stay:
    jmp stay
    end
)");
  ASSERT_TRUE(step());
  EXPECT_EQ(r1(), 1);
  EXPECT_EQ(movie_->opens, 0u);
}

// Sprite 3 at (5, 6) with priority 7 and sprite 1, both playing their movie once.
constexpr std::string_view kSprites = R"(.era 2
.file f_op "op"
    push 3
    push #f_op
    push 5
    push 6
    push 7
    push 0
    push 0
    push 0
    syscall 0b:01, 8
    push 1
    push #f_op
    push 0
    push 0
    push 1
    push 0
    push 0
    push 0
    syscall 0b:01, 8
    add r1, r1, 1
stay:
    jmp stay
    end
)";

TEST_F(MovieGame, SpritesBecomeLayersAndKeepTheirLastFrame) {
  boot(kSprites);
  ASSERT_TRUE(step());  // both sprites open in the script phase
  EXPECT_TRUE(movie_layers().empty());
  ASSERT_TRUE(step(0.05));
  EXPECT_EQ(movie_layers(), (std::vector<std::int32_t>{30001, 30003}));
  const Layer& l = e_->gfx.layers.at(30003);
  EXPECT_EQ(l.x, 5.0f);
  EXPECT_EQ(l.y, 6.0f);
  EXPECT_EQ(l.priority, 7);
  EXPECT_TRUE(l.visible);
  EXPECT_EQ(e_->composed_movie_sprites, (std::set<std::int32_t>{1, 3}));
  // Both movies end; their layers stay with the last frame.
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(step(0.25));
  EXPECT_FALSE(e_->movie.sprite_playing(-1));
  EXPECT_EQ(movie_layers(), (std::vector<std::int32_t>{30001, 30003}));
  EXPECT_EQ(e_->movie.sprite(3)->player.current_frame()->time_ms, 49u * 40);

  // A main movie: in its hold and in the frame it is skipped the layers are left as they are; the
  // next frame composes again.
  e_->movie.clear_sprite(1);
  ASSERT_TRUE(e_->movie.play(e_->game_files.get(), "op", true).value());
  ASSERT_TRUE(step());
  EXPECT_EQ(movie_layers(), (std::vector<std::int32_t>{30001, 30003}));
  press(kVkSpace);
  ASSERT_TRUE(step());
  EXPECT_EQ(e_->movie.main_movie(), nullptr);
  EXPECT_EQ(movie_layers(), (std::vector<std::int32_t>{30001, 30003}));
  ASSERT_TRUE(step());
  EXPECT_EQ(movie_layers(), (std::vector<std::int32_t>{30003}));  // sprite 1 is gone
  EXPECT_EQ(e_->composed_movie_sprites, (std::set<std::int32_t>{3}));
}

TEST_F(MovieGame, RestoreAndStopResetTheMovies) {
  boot(kSprites);
  ASSERT_TRUE(step());
  ASSERT_TRUE(step());
  ASSERT_TRUE(e_->movie.play(e_->game_files.get(), "op", true).value());
  e_->reapply_after_restore(PendingLoad{});
  EXPECT_EQ(e_->movie.main_movie(), nullptr);
  EXPECT_TRUE(e_->movie.sprites().empty());
  EXPECT_TRUE(e_->composed_movie_sprites.empty());
  // The graphics state is restored on its own: the layers are not released here.
  EXPECT_EQ(movie_layers(), (std::vector<std::int32_t>{30001, 30003}));
}

TEST_F(MovieGame, AdvanceErrorFailsTheStep) {
  boot(kPlay);
  movie_->fail_at = 3;
  ASSERT_TRUE(step());
  ASSERT_TRUE(step(0.04));
  auto r = e_->step(0.1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), movie_->error);
  EXPECT_NE(e_->movie.main_movie(), nullptr);  // the failing player stays
}

TEST_F(MovieGame, MissingMovieContinuesAtOnce) {
  boot(R"(.era 2
.file f_none "nothing"
    push #f_none
    syscall 0b:00, 1
    add r1, r1, 1
    syscall 0b:0e, 0
stay:
    jmp stay
    end
)");
  ASSERT_TRUE(step());
  EXPECT_EQ(r1(), 1);
  EXPECT_EQ(e_->diagnostics.unimplemented_syscalls, (std::set<std::uint32_t>{0x0b000e}));
  // The candidates that missed are logged as missing assets.
  int logged = 0;
  for (const auto& line : log_->lines) logged += line.text.starts_with("QuibREL missing asset: ") ? 1 : 0;
  EXPECT_EQ(logged, 16);
}

}  // namespace
}  // namespace quibrel
