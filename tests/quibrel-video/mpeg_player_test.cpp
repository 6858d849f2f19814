// The MPEG movie player on files made by ffmpeg at test time, on hand-made streams and on items
// queued directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kd_mpeg2_decoder/audio.h"
#include "quibrel-audio/audio_files.h"
#include "quibrel-test/ffmpeg_run.h"
#include "quibrel-video/movie_fixtures.h"
#include "quibrel-video/mpeg_player.h"
#include "support/kd_mpeg2_decoder/mpeg_bits.h"

namespace quibrel {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

using test::ffmpeg_sound_frames;
using test::movie_fixture;
SharedBytes shared(const fs::path& p) { return std::make_shared<const Bytes>(test::read_file(p)); }

struct Played {
  std::vector<VideoFrame> frames;
  std::vector<AudioChunk> audio;
  std::size_t sound_frames = 0;
};

// Every output of the player up to the end of the movie.
Played play_all(MpegPlayer& p) {
  Played r;
  for (;;) {
    auto out = p.next_output();
    EXPECT_TRUE(out) << (out ? "" : out.error().fmt());
    if (!out) break;
    for (auto& c : out->audio) {
      r.sound_frames += c.samples.size() / 2;
      r.audio.push_back(std::move(c));
    }
    if (!out->frame) break;
    r.frames.push_back(std::move(*out->frame));
  }
  return r;
}

std::string ffprobe(const fs::path& f, const std::string& stream, const std::string& entry, bool count = false) {
  return test::ffprobe_entry(f, stream, entry, count);
}

class MpegPlayerFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::have_ffmpeg()) GTEST_SKIP() << "ffmpeg not found: the MPEG player fixtures need it";
  }
};

TEST_F(MpegPlayerFiles, ProgramStreamWithSound) {
  const fs::path f = movie_fixture(test::kMpeg1Mp2);
  MpegPlayer p(shared(f));
  const Played r = play_all(p);
  ASSERT_EQ(std::to_string(r.frames.size()), ffprobe(f, "v:0", "nb_read_frames", true));
  // Times from the pictures' pts over the sound's start (the first item queued). A picture that
  // takes no pts of its own (a second one in a packet shares the packet's) comes 17 ms after the
  // one before, so never later than its own time.
  const std::uint64_t start = std::stoull(ffprobe(f, "v:0", "start_pts")) * 1000 / 90000 -
                              std::stoull(ffprobe(f, "a:0", "start_pts")) * 1000 / 90000;
  for (std::size_t i = 0; i < r.frames.size(); ++i) {
    EXPECT_EQ(r.frames[i].width, 176u);
    EXPECT_EQ(r.frames[i].height, 144u);
    EXPECT_EQ(r.frames[i].rgba.size(), 176u * 144 * 4);
    EXPECT_LE(r.frames[i].time_ms, start + i * 40) << i;
    if (i > 0) {
      EXPECT_GE(r.frames[i].time_ms, r.frames[i - 1].time_ms + 17) << i;
    }
  }
  EXPECT_EQ(r.frames[0].time_ms, start);
  // Frame mode: every frame's samples come out with that frame, stamped on the audio clock.
  ASSERT_FALSE(r.audio.empty());
  EXPECT_EQ(r.audio[0].time_ms, 0u);
  for (std::size_t i = 0; i < r.audio.size(); ++i) {
    EXPECT_EQ(r.audio[i].sample_rate, 44100u);
    EXPECT_EQ(r.audio[i].samples.size(), 2u * 1152) << i;
    if (i > 0) {
      EXPECT_GE(r.audio[i].time_ms, r.audio[i - 1].time_ms + 26) << i;
    }
  }
  const std::size_t reference = ffmpeg_sound_frames(f, 1);
  EXPECT_LE(r.sound_frames > reference ? r.sound_frames - reference : reference - r.sound_frames, 1152u)
      << r.sound_frames << " vs " << reference;
  // The tone is there, on both sides.
  std::vector<std::int16_t> all;
  for (const auto& c : r.audio) all.insert(all.end(), c.samples.begin(), c.samples.end());
  const auto left = test::left_channel(all);
  EXPECT_GT(test::sine_fit_snr_db(std::span<const double>(left).subspan(4096, 16384), 44100, 440), 30.0);
  for (std::size_t i = 0; i < all.size(); i += 2) ASSERT_EQ(all[i], all[i + 1]);
}

TEST_F(MpegPlayerFiles, SoundCountsMatchTheReference) {
  for (const test::MovieFixture* m : {&test::kMpeg1Mp3, &test::kMpeg2Ts}) {
    const fs::path f = movie_fixture(*m);
    MpegPlayer p(shared(f));
    const Played r = play_all(p);
    EXPECT_EQ(std::to_string(r.frames.size()), ffprobe(f, "v:0", "nb_read_frames", true)) << m->name;
    const std::size_t reference = ffmpeg_sound_frames(f, 1);
    EXPECT_LE(r.sound_frames > reference ? r.sound_frames - reference : reference - r.sound_frames, 1152u)
        << m->name << ": " << r.sound_frames << " vs " << reference;
    ASSERT_FALSE(r.audio.empty());
    EXPECT_EQ(r.audio[0].sample_rate, 44100u);
  }
}

TEST_F(MpegPlayerFiles, VideoAfterTheSoundStartsAtThePtsDifference) {
  const fs::path f = movie_fixture(test::kDelayedVideo);
  const std::uint64_t video_pts = std::stoull(ffprobe(f, "v:0", "start_pts"));
  const std::uint64_t audio_pts = std::stoull(ffprobe(f, "a:0", "start_pts"));
  ASSERT_GT(video_pts, audio_pts);
  MpegPlayer p(shared(f));
  const Played r = play_all(p);
  ASSERT_FALSE(r.frames.empty());
  EXPECT_EQ(r.frames[0].time_ms, video_pts * 1000 / 90000 - audio_pts * 1000 / 90000);
  EXPECT_EQ(r.audio.at(0).time_ms, 0u);
}

TEST_F(MpegPlayerFiles, ElementaryStreamWithoutPtsSteps17Ms) {
  const fs::path f = movie_fixture(test::kElementaryVideo);
  MpegPlayer p(shared(f));
  const Played r = play_all(p);
  // The last picture is the reference held until the decoder is flushed.
  ASSERT_EQ(std::to_string(r.frames.size()), ffprobe(f, "v:0", "nb_read_frames", true));
  for (std::size_t i = 0; i < r.frames.size(); ++i) EXPECT_EQ(r.frames[i].time_ms, i * 17) << i;
  EXPECT_TRUE(r.audio.empty());
  // Past the end the player keeps answering the end.
  auto again = p.next_output();
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->frame);
}

TEST_F(MpegPlayerFiles, MovieWithoutVideoYieldsNoFrame) {
  const fs::path f = movie_fixture(test::kAudioOnly);
  MpegPlayer p(shared(f));
  auto first = p.next_output();
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->frame);
  EXPECT_FALSE(first->audio.empty());
  auto player = open_video_file(f, std::nullopt);
  ASSERT_TRUE(player);
  EXPECT_FALSE(player->playing);
  EXPECT_TRUE(player->ended());
}

TEST_F(MpegPlayerFiles, FileAndSharedBytesGiveTheSameOutputs) {
  const fs::path f = movie_fixture(test::kMpeg2Ts);
  auto from_file = MpegPlayer::open_file(f);
  ASSERT_TRUE(from_file);
  MpegPlayer from_bytes(shared(f));
  const Played a = play_all(**from_file);
  const Played b = play_all(from_bytes);
  ASSERT_EQ(a.frames.size(), b.frames.size());
  for (std::size_t i = 0; i < a.frames.size(); ++i) {
    EXPECT_EQ(a.frames[i].time_ms, b.frames[i].time_ms);
    EXPECT_TRUE(a.frames[i].rgba == b.frames[i].rgba) << i;
  }
  ASSERT_EQ(a.audio.size(), b.audio.size());
  for (std::size_t i = 0; i < a.audio.size(); ++i) {
    EXPECT_EQ(a.audio[i].time_ms, b.audio[i].time_ms);
    EXPECT_TRUE(a.audio[i].samples == b.audio[i].samples) << i;
  }
  EXPECT_FALSE(MpegPlayer::open_file(f.string() + ".missing"));
}

// Frame bytes handed back (scribbled over, cut shorter or made longer, more than the player
// keeps) are converted into again: the frames stay those of a player that allocates each one.
TEST_F(MpegPlayerFiles, RecycledFrameBytesGiveTheSameFrames) {
  const fs::path f = movie_fixture(test::kMpeg2Ts);
  MpegPlayer plain(shared(f));
  const Played a = play_all(plain);
  ASSERT_FALSE(a.frames.empty());
  MpegPlayer recycling(shared(f));
  for (std::size_t i = 0;; ++i) {
    auto out = recycling.next_output();
    ASSERT_TRUE(out) << out.error().fmt();
    if (!out->frame) {
      EXPECT_EQ(i, a.frames.size());
      break;
    }
    ASSERT_LT(i, a.frames.size());
    EXPECT_TRUE(out->frame->rgba == a.frames[i].rgba) << i;
    Bytes back = std::move(out->frame->rgba);
    switch (i % 3) {
      case 0: std::fill(back.begin(), back.end(), std::uint8_t{0xAB}); break;
      case 1: back.resize(back.size() / 2); break;
      default: back.resize(back.size() + 64, std::uint8_t{0xCD}); break;
    }
    recycling.recycle_frame(Bytes(back.size(), std::uint8_t{0xEF}));
    recycling.recycle_frame(std::move(back));
  }
}

TEST_F(MpegPlayerFiles, LoopOverSharedBytesReopensWithoutCopying) {
  const fs::path f = movie_fixture(test::kMpeg1Mp2);
  auto bytes = shared(f);
  const Bytes* data = bytes.get();
  auto player = VideoPlayer::open(VideoContainer::MpegStream, VideoSource::bytes(bytes), std::nullopt);
  ASSERT_TRUE(player);
  player->looping = true;
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(player->advance(0.25).value());  // past the 1 s end
  EXPECT_TRUE(player->playing);
  EXPECT_LT(player->clock_ms(), 1000.0);
  ASSERT_NE(player->source().shared_bytes(), nullptr);
  EXPECT_EQ(player->source().shared_bytes()->get(), data);
  EXPECT_EQ(bytes.use_count(), 3);  // here, the source and the backend's reader
}

TEST_F(MpegPlayerFiles, SoundKeepsPaceWhenTheVideoIsSentAhead) {
  const fs::path f = movie_fixture(test::kVideoAhead);
  Mixer mixer(44100);
  auto player = open_video_file(f, mixer);
  ASSERT_TRUE(player) << player.error().fmt();
  // 60 frames a second, each pulling its 735 frames of sound, as a host would.
  std::vector<std::int16_t> buf(735 * 2);
  std::vector<int> silent;
  for (int i = 0; i < 108; ++i) {  // 1.8 s: the tone lasts 2 s
    ASSERT_TRUE(player->advance(1.0 / 60).value());
    mixer.mix(buf);
    if (std::all_of(buf.begin(), buf.end(), [](std::int16_t s) { return s == 0; })) silent.push_back(i);
  }
  EXPECT_TRUE(silent.empty()) << "first silent frame " << silent.front() << " of " << silent.size();
}

TEST_F(MpegPlayerFiles, AudioOnlyStreamKeepsTheWaitingSoundWithinItsCap) {
  const fs::path f = movie_fixture(test::kLongAudio);
  MpegPlayer p(shared(f));
  auto first = p.next_output();
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->frame);
  std::size_t samples = 0;
  for (const auto& c : first->audio) samples += c.samples.size();
  EXPECT_LE(samples, MpegPlayer::kMaxWaitingSamples);
  EXPECT_GT(samples, MpegPlayer::kMaxWaitingSamples - 2 * 1152);  // the first 47 s are kept
}

// ---- hand-made streams and items ----

TEST(MpegPlayerBounds, PictureFloodStaysWithinTheBudgets) {
  // 4095 x 4095 and 200 bare picture headers: 1.6 KB that name 200 full-size pictures.
  Bytes s = mpeg2::test::sequence_header(4095, 4095);
  for (int i = 0; i < 200; ++i) mpeg2::test::append(s, mpeg2::test::picture_header(1));
  ASSERT_LT(s.size(), 1700u);
  MpegPlayer p(std::make_shared<const Bytes>(s));
  const std::uint64_t frame_bytes = 4096ull * 4096 * 4;
  std::size_t frames = 0;
  for (;;) {
    auto out = p.next_output();
    ASSERT_TRUE(out) << out.error().fmt();
    if (!out->frame) break;
    ++frames;
    EXPECT_EQ(out->frame->rgba.size(), frame_bytes);
    EXPECT_LE((p.queued_frames() + 1) * frame_bytes, MpegPlayer::kPassRgbaBudget);
  }
  EXPECT_GE(frames, 2u);
  EXPECT_LE(frames, 4u);  // two decoder calls (the stream, then the flush), two frames each
}

TEST(MpegPlayerErrors, VideoDecoderErrorsFailTheCall) {
  // A picture before any sequence header.
  Bytes s = mpeg2::test::picture_header(1);
  mpeg2::test::append(s, mpeg2::test::picture_header(1));
  MpegPlayer p(std::make_shared<const Bytes>(s));
  auto out = p.next_output();
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind(), CoreError::Kind::InvalidVideo);
  EXPECT_EQ(out.error().fmt().rfind("invalid video format (mpeg decode): video decode error: invalid data: ", 0), 0u)
      << out.error().fmt();
}

TEST(MpegPlayerQueue, TimesFromOneBaseWithThe17MsRule) {
  MpegPlayer p(std::make_shared<const Bytes>());
  auto video = [](std::uint64_t t) { return MpegOutput(MpegVideoItem{Bytes(16, 1), t, 2, 2}); };
  auto audio = [](std::uint64_t t, std::uint32_t rate, std::size_t n = 4) {
    return MpegOutput(MpegAudioItem{std::vector<float>(n, 0.5f), t, rate, 1});
  };
  std::vector<MpegOutput> items;
  items.push_back(audio(1000, 0));        // rate 0: skipped, sets no base
  items.push_back(audio(1000, 44100, 0)); // no samples: skipped
  items.push_back(audio(1000, 1));        // absurd rates: skipped
  items.push_back(audio(1000, 400000));
  items.push_back(audio(1100, 44100));    // the time base
  items.push_back(video(1300));
  items.push_back(video(1300));           // equal: +17
  items.push_back(video(1250));           // falling: +17
  items.push_back(video(1400));
  items.push_back(video(900));            // before the base: 0, then +17
  items.push_back(audio(1050, 48000));    // before the base: 0
  items.push_back(audio(1200, 8000));
  p.queue_outputs(std::move(items));

  std::vector<std::uint64_t> times;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> sound;
  for (;;) {
    auto out = p.next_output();
    ASSERT_TRUE(out);
    for (const auto& c : out->audio) {
      sound.emplace_back(c.time_ms, c.sample_rate);
      EXPECT_EQ(c.samples, std::vector<std::int16_t>(8, 16384));
    }
    if (!out->frame) break;
    times.push_back(out->frame->time_ms);
  }
  EXPECT_EQ(times, (std::vector<std::uint64_t>{200, 217, 234, 300, 317}));
  EXPECT_EQ(sound, (std::vector<std::pair<std::uint64_t, std::uint32_t>>{{0, 44100}, {0, 48000}, {100, 8000}}));
}

TEST(MpegPlayerQueue, SeventeenMsRuleSaturates) {
  MpegPlayer p(std::make_shared<const Bytes>());
  std::vector<MpegOutput> items;
  items.push_back(MpegVideoItem{{}, 0, 0, 0});
  items.push_back(MpegVideoItem{{}, ~0ull, 0, 0});
  items.push_back(MpegVideoItem{{}, 5, 0, 0});
  p.queue_outputs(std::move(items));
  std::vector<std::uint64_t> times;
  for (int i = 0; i < 3; ++i) {
    auto out = p.next_output();
    ASSERT_TRUE(out && out->frame);
    times.push_back(out->frame->time_ms);
    EXPECT_TRUE(out->frame->rgba.empty());  // a picture of size 0 is an empty frame
  }
  EXPECT_EQ(times, (std::vector<std::uint64_t>{0, ~0ull, ~0ull}));
}

// The MP2 fixture of the audio tests, cut into frames.
std::vector<Bytes> mp2_frames() {
  const Bytes file = test::audio_fixture("mp2.mp2");
  std::vector<Bytes> frames;
  std::size_t at = 0;
  while (at + 4 <= file.size()) {
    const auto h = mpeg2::parse_mpa_header(std::span<const std::uint8_t>(file).subspan(at, 4));
    if (!h || at + h->frame_length > file.size()) break;
    frames.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(at),
                        file.begin() + static_cast<std::ptrdiff_t>(at + h->frame_length));
    at += h->frame_length;
  }
  return frames;
}

TEST(MpegAudioTrackTest, FramesSplitOverPacketsAndGarbage) {
  const auto frames = mp2_frames();
  ASSERT_GE(frames.size(), 4u);
  // Garbage, frame 0 and half of frame 1; the rest of frame 1 and frame 2 with a pts of 2 s; then
  // frame 3 without a pts.
  mpeg2::DemuxPacket a{90000, {0x12, 0xFF, 0x00, 0xFF, 0xF0}, true};
  a.data.insert(a.data.end(), frames[0].begin(), frames[0].end());
  const std::size_t half = frames[1].size() / 2;
  a.data.insert(a.data.end(), frames[1].begin(), frames[1].begin() + static_cast<std::ptrdiff_t>(half));
  mpeg2::DemuxPacket b{180000, Bytes(frames[1].begin() + static_cast<std::ptrdiff_t>(half), frames[1].end()), true};
  b.data.insert(b.data.end(), frames[2].begin(), frames[2].end());
  mpeg2::DemuxPacket c{std::nullopt, frames[3], true};

  MpegAudioTrack track;
  std::vector<MpegOutput> items;
  ASSERT_TRUE(track.push(a, items));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(track.held_bytes(), half);  // the frame's beginning waits
  ASSERT_TRUE(track.push(b, items));
  ASSERT_TRUE(track.push(c, items));
  EXPECT_EQ(track.held_bytes(), 0u);
  ASSERT_EQ(items.size(), 4u);
  std::vector<std::uint64_t> times;
  for (const auto& i : items) {
    const auto& item = std::get<MpegAudioItem>(i);
    EXPECT_EQ(item.sample_rate, 22050u);
    EXPECT_EQ(item.channels, 1);
    EXPECT_EQ(item.samples.size(), 1152u);
    times.push_back(item.time_ms);
  }
  // Frame 1 is completed by the second packet and takes its clock; frame 3 follows frame 2.
  EXPECT_EQ(times, (std::vector<std::uint64_t>{1000, 2000, 2052, 2104}));

  // Bytes without a header: the last three are kept for the next packet.
  ASSERT_TRUE(track.push(mpeg2::DemuxPacket{std::nullopt, Bytes(5000, 0x33), true}, items));
  EXPECT_EQ(track.held_bytes(), 3u);
}

}  // namespace
}  // namespace quibrel
