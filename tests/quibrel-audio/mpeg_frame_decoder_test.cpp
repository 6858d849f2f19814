// MpegAudioDecoder in frame mode: one whole frame per call, its samples from that call.
#include <gtest/gtest.h>

#include <vector>

#include "quibrel-audio/audio_files.h"
#include "quibrel-audio/mpeg_audio.h"

namespace quibrel {
namespace {

using Frame = std::vector<std::uint8_t>;

// The frames of a bare MPEG audio file, cut by their headers.
std::vector<Frame> cut_frames(const std::vector<std::uint8_t>& file) {
  // Only whole frames are collected. A bad header or a last frame that runs past the end of the
  // file stops the walk and keeps what was cut so far.
  std::vector<Frame> frames;
  // If no MPEG audio is found, the position starts at the end of the file, the loop does not run
  // and the callers' size check fails.
  std::size_t at = probe_mpeg_audio(file).value_or(file.size());
  while (at + 4 <= file.size()) {
    const auto h = parse_mpeg_frame_header(std::span<const std::uint8_t>(file).subspan(at, 4));
    if (!h || at + h->frame_bytes > file.size()) break;
    frames.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(at),
                        file.begin() + static_cast<std::ptrdiff_t>(at + h->frame_bytes));
    at += h->frame_bytes;
  }
  return frames;
}

struct FrameCase {
  const char* file;
  std::size_t samples_per_frame;
  std::uint32_t rate;
};

class MpegFrameDecoder : public ::testing::TestWithParam<FrameCase> {};

TEST_P(MpegFrameDecoder, EachFrameGivesItsSamplesFromItsOwnCall) {
  const auto frames = cut_frames(test::audio_fixture(GetParam().file));
  ASSERT_GE(frames.size(), 6u);
  auto dec = MpegAudioDecoder::create_frame_decoder();
  ASSERT_TRUE(dec) << dec.error().fmt();
  for (std::size_t i = 0; i < frames.size(); ++i) {
    // The result has two layers: the outer one carries an error, the inner one is empty when the
    // frame gave no samples.
    auto block = dec->decode_frame(frames[i]);
    ASSERT_TRUE(block) << block.error().fmt();
    // This holds for frame 0 as well, so the decoder may not hold samples back until a later call.
    ASSERT_TRUE(*block) << "frame " << i;
    EXPECT_EQ((*block)->sample_rate, GetParam().rate);
    EXPECT_EQ((*block)->channels, 1);
    EXPECT_EQ((*block)->samples.size(), GetParam().samples_per_frame) << "frame " << i;
  }
}

TEST_P(MpegFrameDecoder, DamagedFrameGivesNoSamplesAndTheNextDecodes) {
  const auto frames = cut_frames(test::audio_fixture(GetParam().file));
  ASSERT_GE(frames.size(), 6u);
  auto dec = MpegAudioDecoder::create_frame_decoder();
  ASSERT_TRUE(dec);
  ASSERT_TRUE(dec->decode_frame(frames[0]).value());
  // Half a frame: nothing comes out, and what it left must not run into the next frame.
  const Frame half(frames[1].begin(), frames[1].begin() + static_cast<std::ptrdiff_t>(frames[1].size() / 2));
  // Damaged input is not an error: the call succeeds with an empty inner value.
  auto r = dec->decode_frame(half);
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  // A frame whose header names the reserved layer.
  Frame bad = frames[2];
  // The mask clears the two layer bits of the second header byte, turning 0xF3 into 0xF1, for
  // example.
  bad[1] &= 0xF9;
  r = dec->decode_frame(bad);
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  // With all bits set the sync pattern matches, but the bitrate index of 15 is not a legal one.
  r = dec->decode_frame(Frame(frames[3].size(), 0xFF));
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  // Frame 3 directly follows three damaged inputs and must already give its full sample count at
  // the right rate.
  for (std::size_t i = 3; i < 6; ++i) {
    auto next = dec->decode_frame(frames[i]);
    ASSERT_TRUE(next);
    ASSERT_TRUE(*next) << "frame " << i;
    EXPECT_EQ((*next)->samples.size(), GetParam().samples_per_frame);
    EXPECT_EQ((*next)->sample_rate, GetParam().rate);
  }
  // Empty input also succeeds without samples; value() would throw on an error.
  EXPECT_FALSE(dec->decode_frame({}).value());
}

// The third character of the file name, '2' or '3', picks the test name.
INSTANTIATE_TEST_SUITE_P(Files, MpegFrameDecoder,
                         ::testing::Values(FrameCase{"mp2.mp2", 1152, 22050}, FrameCase{"mp3_bare.mp3", 576, 22050}),
                         [](const auto& i) { return std::string(i.param.file[2] == '2' ? "Mp2" : "Mp3"); });

}  // namespace
}  // namespace quibrel
