// ASF movies through QuibrelEngine::step: a writer-made WMV3 movie with WMA sound in the game's
// movie folder, played by movie_play as the main movie and by msp_set as a movie sprite.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "quibrel-audio/mixer_helpers.h"
#include "quibrel-engine/engine_fixture.h"
#include "quibrel-video/asf_movie.h"

namespace quibrel {
namespace {

class WmvMovieGame : public test::EngineTest {
 protected:
  // Boots the script with movie/ed.wmv: 32 x 32 pictures every 40 ms for 400 ms, with sound.
  void boot(std::string_view script) {
    const auto dir = write_game(script);
    std::filesystem::create_directories(dir / "movie");
    const auto video = test::wmv3_intra_video(1, 32, 32, 10);
    const auto sound = test::wma_sound(2, 12);
    test::AsfMovie m;
    m.video = {video.stream};
    m.audio = {sound.stream};
    m.objects = test::AsfMovie::interleave(video.objects, sound.objects);
    const auto bytes = m.write();
    std::ofstream(dir / "movie" / "ed.wmv", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    e_ = make_engine(dir);
    ASSERT_TRUE(e_);
    ASSERT_TRUE(e_->start_game());
  }
  bool step(double dt) {
    auto r = e_->step(dt);
    EXPECT_TRUE(r) << r.error().fmt();
    return r && *r;
  }
  std::int32_t r1() const { return e_->vm->state().regs[1]; }

  std::unique_ptr<QuibrelEngine> e_;
};

TEST_F(WmvMovieGame, MainMovieHoldsTheScriptUntilItEnds) {
  boot(R"(.era 2
.file f_ed "ed"
    push #f_ed
    syscall 0b:00, 1
    add r1, r1, 1
stay:
    jmp stay
    end
)");
  ASSERT_TRUE(step(0.02));
  ASSERT_NE(e_->movie.main_movie(), nullptr);
  int held = 0;
  bool sound = false;
  while (e_->movie.main_movie() && held < 100) {
    ASSERT_TRUE(step(0.04));
    if (!e_->movie.main_movie()) break;
    ++held;
    EXPECT_EQ(r1(), 0);
    // The 32 x 32 picture drawn at 48 x 48 between black bars of 8 columns: row 24 shows the
    // picture's row 16.
    const VideoFrame* f = e_->movie.main_movie()->current_frame();
    ASSERT_NE(f, nullptr);
    const std::size_t at = std::size_t{16} * 32 * 4;
    EXPECT_EQ(e_->frame.row(24)[0], 0);
    EXPECT_EQ(e_->frame.row(24)[8 * 4 + 0], f->rgba[at]) << "frame at " << f->time_ms;
    EXPECT_EQ(e_->frame.row(24)[8 * 4 + 1], f->rgba[at + 1]);
    for (const auto& run : test::stream_runs(e_->mixer, 1764)) sound = sound || run.first != 0;
  }
  EXPECT_GE(held, 8);
  EXPECT_LE(held, 11);
  EXPECT_EQ(r1(), 1);
  EXPECT_TRUE(sound);
}

TEST_F(WmvMovieGame, SpriteIsALayerWhileItPlays) {
  boot(R"(.era 2
.file f_ed "movie/ed.wmv"
    push 1
    push #f_ed
    push 20
    push 10
    push 0
    push 0
    push 0
    push 0
    syscall 0b:01, 8
    push 1
    syscall 0b:03, 1
    add r1, r1, 1
    push 1
    syscall 0b:02, 1
stay:
    jmp stay
    end
)");
  ASSERT_TRUE(step(0.02));
  int frames = 0;
  while (r1() == 0 && frames < 100) {
    ASSERT_TRUE(step(0.04));
    ++frames;
    if (r1() != 0) break;
    ASSERT_EQ(e_->gfx.layers.count(kMovieLayerBase + 1), 1u);
    const Layer& l = e_->gfx.layers.at(kMovieLayerBase + 1);
    EXPECT_EQ(l.x, 20.0f);
    EXPECT_EQ(l.y, 10.0f);
    EXPECT_TRUE(l.visible);
    // The sprite's picture is in the frame at its place.
    const VideoFrame* f = e_->movie.sprite(1)->player.current_frame();
    ASSERT_NE(f, nullptr);
    const std::size_t at = (std::size_t{16} * 32 + 16) * 4;
    EXPECT_EQ(e_->frame.row(10 + 16)[(20 + 16) * 4], f->rgba[at]);
    EXPECT_EQ(e_->frame.row(10 + 16)[(20 + 16) * 4 + 2], f->rgba[at + 2]);
  }
  EXPECT_GE(frames, 9);
  EXPECT_LE(frames, 12);
  // msp_wait returned at the end, and msp_cls removed the layer.
  EXPECT_EQ(r1(), 1);
  EXPECT_EQ(e_->gfx.layers.count(kMovieLayerBase + 1), 0u);
}

}  // namespace
}  // namespace quibrel
