// The video player over the scripted container player, with a real mixer drained by its pull.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>

#include "quibrel-audio/mixer_helpers.h"
#include "quibrel-video/scripted_backend.h"
#include "quibrel-video/video_player.h"

namespace quibrel {
namespace {

using test::scripted_chunk;
using test::scripted_factory;
using test::scripted_frame;
using test::scripted_frames;
using test::ScriptedMovie;
using Runs = std::vector<std::pair<std::int16_t, std::size_t>>;

// The tests set movie_->outputs before calling open(), because opening already decodes the first
// output. VideoPlayer receives a copy of mixer_, yet stream() reads its sound back through mixer_
// itself, so these checks depend on mixer copies sharing one stream.
class VideoPlayerTest : public ::testing::Test {
 protected:
  Mixer mixer_{44100};
  // Shared with the factory, so a test can still change the script or read the opens and calls
  // counters after the player exists.
  std::shared_ptr<ScriptedMovie> movie_ = std::make_shared<ScriptedMovie>();

  // The byte source is empty on purpose: the pictures and sound come from
  // scripted_factory(movie_). Passing false hands over no mixer at all.
  VideoPlayer open(bool with_mixer = true) {
    auto p = VideoPlayer::open(VideoContainer::MpegStream,
                               VideoSource::bytes(std::make_shared<const std::vector<std::uint8_t>>()),
                               with_mixer ? std::optional<Mixer>(mixer_) : std::nullopt, scripted_factory(movie_));
    EXPECT_TRUE(p) << (p ? "" : p.error().fmt());
    return std::move(p).value();
  }
  // Without a frame this returns the largest 64-bit value, so the caller's comparison fails
  // cleanly and no null pointer is followed.
  static std::uint64_t current_time(const VideoPlayer& p) {
    EXPECT_NE(p.current_frame(), nullptr);
    return p.current_frame() ? p.current_frame()->time_ms : ~0ull;
  }
  Runs stream() { return test::stream_runs(mixer_, 44100); }
};

TEST_F(VideoPlayerTest, OneAdvanceDecodesEveryDueFrameAndKeepsOnePending) {
  movie_->outputs = scripted_frames(20, 40, 10);
  VideoPlayer p = open();
  EXPECT_TRUE(p.playing);
  EXPECT_FALSE(p.ended());
  EXPECT_EQ(current_time(p), 0u);
  EXPECT_EQ(movie_->calls, 1u);

  // The clock reaches 250 ms, so frames up to 240 are due. Only decoding 280 shows that 240 is the
  // last of them, and 280 is then kept as pending.
  ASSERT_TRUE(p.advance(0.25).value());
  EXPECT_EQ(current_time(p), 240u);
  ASSERT_NE(p.pending_frame(), nullptr);
  EXPECT_EQ(p.pending_frame()->time_ms, 280u);
  EXPECT_EQ(movie_->calls, 8u);  // the first output, then 40 .. 280
  EXPECT_DOUBLE_EQ(p.clock_ms(), 250.0);
  // The sound of every decoded output, in order.
  Runs expected;
  // Eight runs, valued 100 to 107: the pending frame's sound is pushed as soon as it is decoded,
  // ahead of its picture.
  for (int i = 0; i < 8; ++i) expected.emplace_back(static_cast<std::int16_t>(100 + i), 10);
  EXPECT_EQ(stream(), expected);

  // The pending frame becomes current when it falls due; nothing more is decoded before.
  ASSERT_TRUE(p.advance(0.02).value());
  // The clock is at 270 ms, still short of the pending 280.
  EXPECT_EQ(current_time(p), 240u);
  EXPECT_EQ(movie_->calls, 8u);
  ASSERT_TRUE(p.advance(0.01).value());
  // A frame is due when the clock equals its time. Showing 280 empties the pending slot, so one
  // more output is decoded to refill it.
  EXPECT_EQ(current_time(p), 280u);
  EXPECT_EQ(movie_->calls, 9u);
  // Negative and NaN steps stand still.
  ASSERT_TRUE(p.advance(-1.0).value());
  ASSERT_TRUE(p.advance(std::nan("")).value());
  // 250 + 20 + 10 ms. A NaN added to the clock would make later due comparisons false.
  EXPECT_DOUBLE_EQ(p.clock_ms(), 280.0);
}

TEST_F(VideoPlayerTest, PauseFreezesClockAndDecoding) {
  movie_->outputs = scripted_frames(20, 40);
  VideoPlayer p = open();
  ASSERT_TRUE(p.advance(0.1).value());
  const std::size_t calls = movie_->calls;
  p.paused = true;
  // A paused player still answers true, since it has not ended. The second passed in is discarded
  // and not saved up for the resume.
  EXPECT_TRUE(p.advance(1.0).value());
  EXPECT_DOUBLE_EQ(p.clock_ms(), 100.0);
  EXPECT_EQ(movie_->calls, calls);
  EXPECT_EQ(current_time(p), 80u);
  p.paused = false;
  ASSERT_TRUE(p.advance(0.1).value());
  // The clock went from 100 to 200 ms, where frame 5 (5 * 40) is exactly due.
  EXPECT_EQ(current_time(p), 200u);
}

TEST_F(VideoPlayerTest, SegmentPlaysFromTheStartOnceThenLoops) {
  movie_->outputs = scripted_frames(51, 100);  // 0 .. 5000 ms
  VideoPlayer p = open();
  // Set after open, so the first pass still begins at 0 and loop_start matters only when the
  // player jumps back.
  p.loop_start = 1000;
  p.loop_end = 3000;
  p.looping = true;
  std::vector<std::uint64_t> shown;
  // A step of 0.25 s is exact in binary, so the clock lands on 3000 without rounding drift.
  for (int i = 0; i < 24; ++i) {  // 6 s in quarter seconds
    ASSERT_TRUE(p.advance(0.25).value());
    shown.push_back(current_time(p));
  }
  const std::vector<std::uint64_t> expected = {
      200, 500, 700, 1000, 1200, 1500, 1700, 2000, 2200, 2500, 2700,  // 0 .. 2750 ms
      1000,                                                           // 3000: back to 1000
      1200, 1500, 1700, 2000, 2200, 2500, 2700,                       // up to 2750 again
      1000, 1200, 1500, 1700, 2000};
  EXPECT_EQ(shown, expected);
  // The initial open plus one reopen for each of the two jumps back, at steps 12 and 20.
  EXPECT_EQ(movie_->opens, 3u);
  EXPECT_DOUBLE_EQ(p.clock_ms(), 2000.0);
}

TEST_F(VideoPlayerTest, LoopEndWithoutLoopingStopsAndEmptiesTheStream) {
  movie_->outputs = scripted_frames(51, 100, 50);
  VideoPlayer p = open();
  p.loop_end = 300;
  ASSERT_TRUE(p.advance(0.25).value());
  EXPECT_FALSE(stream().empty());
  // The stream() call above drained the mixer, so new sound is queued here; otherwise the
  // emptiness check after the stop would prove nothing.
  mixer_.push_stream(scripted_chunk(0, 10, 7).samples, 44100);
  // The clock reaches loop_end at exactly 300 ms, which already counts as the end.
  EXPECT_FALSE(p.advance(0.05).value());
  EXPECT_FALSE(p.playing);
  EXPECT_EQ(current_time(p), 200u);  // the last frame stays
  EXPECT_TRUE(stream().empty());
  EXPECT_FALSE(p.advance(1.0).value());
}

TEST_F(VideoPlayerTest, EndOfMovie) {
  movie_->outputs = scripted_frames(3, 40, 10);
  VideoPlayer p = open();
  // The last of the three frames is at 80 ms, so a one second step runs off the end. Unlike a stop
  // at loop_end, this leaves the queued sound in the mixer.
  EXPECT_FALSE(p.advance(1.0).value());
  EXPECT_FALSE(p.playing);
  EXPECT_TRUE(p.ended());
  EXPECT_EQ(current_time(p), 80u);
  // The sound already queued plays out.
  EXPECT_EQ(stream(), (Runs{{100, 10}, {101, 10}, {102, 10}}));

  // Looping: the movie opens again from the loop start.
  VideoPlayer q = open();
  q.looping = true;
  EXPECT_TRUE(q.advance(1.0).value());
  EXPECT_TRUE(q.playing);
  EXPECT_FALSE(q.ended());
  // The time left over from the long step is not carried into the new pass, which starts at its
  // first frame.
  EXPECT_EQ(current_time(q), 0u);
  // One open for p, one for q and one for q's loop.
  EXPECT_EQ(movie_->opens, 3u);
}

TEST_F(VideoPlayerTest, RestartClearsTheStreamAndDropsSoundBeforeTheStart) {
  movie_->outputs = scripted_frames(30, 100, 10);
  VideoPlayer p = open();
  ASSERT_TRUE(p.advance(0.25).value());
  // The outputs from 0 to 900 ms are passed over to reach the one at 1000.
  ASSERT_TRUE(p.restart(1000));
  EXPECT_EQ(current_time(p), 1000u);
  EXPECT_EQ(p.pending_frame(), nullptr);
  EXPECT_DOUBLE_EQ(p.clock_ms(), 1000.0);
  EXPECT_TRUE(p.playing);
  // Value 110 belongs to output 10, at 1000 ms. Runs 100 to 103, queued by the advance, were
  // cleared, and the skipped outputs pushed nothing.
  EXPECT_EQ(stream(), (Runs{{110, 10}}));

  // A start beyond the end ends the movie.
  ASSERT_TRUE(p.restart(10000));
  // The last frame is at 2900 ms. Running out while seeking is no error: restart succeeds and
  // leaves an ended player.
  EXPECT_FALSE(p.playing);
  EXPECT_TRUE(p.ended());
  EXPECT_TRUE(stream().empty());
}

TEST_F(VideoPlayerTest, MovieWithoutPicturesOpensEnded) {
  PlayerOutput sound_only;
  sound_only.audio.push_back(scripted_chunk(0, 20, 300));
  movie_->outputs = {sound_only};
  VideoPlayer p = open();
  EXPECT_FALSE(p.playing);
  EXPECT_TRUE(p.ended());
  EXPECT_EQ(p.current_frame(), nullptr);
  EXPECT_FALSE(p.advance(0.1).value());
  // The sound of an output without a picture still reaches the mixer.
  EXPECT_EQ(stream(), (Runs{{300, 20}}));
}

TEST_F(VideoPlayerTest, SilentPlayerPushesNothing) {
  movie_->outputs = scripted_frames(10, 40, 10);
  VideoPlayer p = open(false);
  EXPECT_FALSE(p.has_mixer());
  ASSERT_TRUE(p.advance(0.2).value());
  mixer_.push_stream(scripted_chunk(0, 10, 9).samples, 44100);
  p.stop();  // no mixer: the stream is left alone
  // Only the hand-pushed run is left, so the decoded chunks were not pushed and stop() did not
  // clear the stream.
  EXPECT_EQ(stream(), (Runs{{9, 10}}));
}

TEST_F(VideoPlayerTest, Errors) {
  movie_->open_error = CoreError::io("no file");
  auto failed_open = VideoPlayer::open(VideoContainer::MpegStream, VideoSource::file("x.mpg"), mixer_,
                                       scripted_factory(movie_));
  ASSERT_FALSE(failed_open);
  EXPECT_EQ(failed_open.error(), CoreError::io("no file"));

  movie_->open_error.reset();
  // Output 0 is decoded inside open(), so its failure becomes the failure of the open.
  movie_->fail_at = 0;
  auto failed_first = VideoPlayer::open(VideoContainer::MpegStream, VideoSource::file("x.mpg"), mixer_,
                                        scripted_factory(movie_));
  ASSERT_FALSE(failed_first);
  EXPECT_EQ(failed_first.error(), movie_->error);

  // An error of a later output is handed back unchanged; the player keeps what it showed.
  movie_->outputs = scripted_frames(10, 40);
  movie_->fail_at = 3;
  VideoPlayer p = open();
  auto r = p.advance(0.2);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), movie_->error);
  // Outputs 0 to 2 (0, 40 and 80 ms) were taken before output 3 failed.
  EXPECT_EQ(current_time(p), 80u);
  EXPECT_TRUE(p.playing);

  // A restart whose reopen fails keeps the old backend.
  movie_->fail_at.reset();
  movie_->open_error = CoreError::io("gone");
  EXPECT_FALSE(p.restart(0));
  ASSERT_TRUE(p.advance(0.0).value());
  // The failed advance had already moved the clock to 200 ms, so a zero step is enough to catch up
  // to that frame.
  EXPECT_EQ(current_time(p), 200u);  // the old backend goes on from where it stopped
}

// ---- blit_video_frame ----

std::vector<std::uint8_t> gradient(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &px[(std::size_t{y} * w + x) * 4];
      // Red holds the column and green the row, so a pixel names its source position. Both wrap at
      // 256: column 300 is stored as 44.
      p[0] = static_cast<std::uint8_t>(x);
      p[1] = static_cast<std::uint8_t>(y);
      p[2] = 200;
      p[3] = 7;  // the blit makes it opaque
    }
  }
  return px;
}

const std::uint8_t* pixel(const Framebuffer& f, std::uint32_t x, std::uint32_t y) {
  return &f.pixels[(std::size_t{y} * f.width + x) * 4];
}

TEST(BlitVideoFrame, SameSizeCopiesWithOpaqueAlpha) {
  Framebuffer fb(16, 8);
  const auto px = gradient(16, 8);
  blit_video_frame(px, 16, 8, fb);
  for (std::size_t i = 0; i < px.size(); ++i) EXPECT_EQ(fb.pixels[i], i % 4 == 3 ? 255 : px[i]) << i;
}

TEST(BlitVideoFrame, ScalesWithAspectKeptAndBlackBars) {
  struct Case {
    std::uint32_t w, h, tw, th;
    std::uint32_t x0, y0, dw, dh;
  };
  // For 640x360 into 800x600 the smaller scale is 800/640 = 1.25, giving 800x450 and bars of (600
  // - 450) / 2 = 75 rows.
  const Case cases[] = {
      {640, 480, 800, 600, 0, 0, 800, 600},  // fills the target
      {640, 360, 800, 600, 0, 75, 800, 450},
      {160, 120, 640, 480, 0, 0, 640, 480},
      {100, 100, 300, 200, 50, 0, 200, 200},  // bars left and right
      {3, 1000, 10, 10, 4, 0, 1, 10},         // at least one column (0.03 rounds to 0)
  };
  for (const Case& c : cases) {
    Framebuffer fb(c.tw, c.th);
    // A colour other than black, so the bars pass only if the blit paints them.
    fb.fill_rect(0, 0, static_cast<std::int32_t>(c.tw), static_cast<std::int32_t>(c.th), 0xFF123456u);
    const auto px = gradient(c.w, c.h);
    blit_video_frame(px, c.w, c.h, fb);
    for (std::uint32_t y = 0; y < c.th; ++y) {
      for (std::uint32_t x = 0; x < c.tw; ++x) {
        const std::uint8_t* p = pixel(fb, x, y);
        const bool inside = x >= c.x0 && x < c.x0 + c.dw && y >= c.y0 && y < c.y0 + c.dh;
        std::uint8_t want[4] = {0, 0, 0, 255};
        if (inside) {
          // Nearest source column, rounded down: with 640 columns drawn over 800, x = 799 gives
          // 799 * 640 / 800 = 639. The inside test keeps x - x0 from wrapping below zero.
          const std::uint64_t sx = std::min<std::uint64_t>((x - c.x0) * std::uint64_t{c.w} / c.dw, c.w - 1);
          const std::uint64_t sy = std::min<std::uint64_t>((y - c.y0) * std::uint64_t{c.h} / c.dh, c.h - 1);
          want[0] = static_cast<std::uint8_t>(sx);
          want[1] = static_cast<std::uint8_t>(sy);
          want[2] = 200;
        }
        ASSERT_EQ(std::vector<std::uint8_t>(p, p + 4), std::vector<std::uint8_t>(want, want + 4))
            << c.w << "x" << c.h << " -> " << c.tw << "x" << c.th << " at " << x << "," << y;
      }
    }
  }
}

TEST(BlitVideoFrame, DrawsNothingForZeroSizesOrShortBytes) {
  const auto px = gradient(4, 4);
  for (auto [w, h, tw, th] : {std::array<std::uint32_t, 4>{0, 4, 8, 8}, {4, 0, 8, 8}, {4, 4, 0, 8}, {4, 4, 8, 0}}) {
    Framebuffer fb(tw, th);
    // A fill of 9 would reveal even a blit that only painted black bars.
    if (!fb.pixels.empty()) fb.pixels.assign(fb.pixels.size(), 9);
    const auto before = fb.pixels;
    blit_video_frame(px, w, h, fb);
    EXPECT_EQ(fb.pixels, before);
  }
  Framebuffer fb(8, 8);
  const auto before = fb.pixels;
  // A 4x4 picture needs 64 bytes; with 40 the blit must refuse entirely and not draw the two
  // complete rows.
  blit_video_frame(std::span<const std::uint8_t>(px).first(40), 4, 4, fb);
  EXPECT_EQ(fb.pixels, before);
}

}  // namespace
}  // namespace quibrel
