// WMA v1/v2 files made by ffmpeg's encoders, decoded by us and by ffmpeg, compared within the
// tolerance.
#include <gtest/gtest.h>

#include <string>

#include "kd_wma/reference_check.h"
#include "kd_wma/wma_fixtures.h"
#include "kd_wmv_player/wma/audio_decoder.h"

namespace quibrel::wma {
namespace {

// Encodes a short synthetic sound with ffmpeg for each parameter row, then decodes the file twice:
// object by object through WmaAudioDecoder, and once by ffmpeg itself. The decoder carries state
// between packets, so the objects go in file order and an empty packet follows the last one to
// release what is still held. The row's name becomes the file name, the test name and the failure
// label, so it has to be unique and made of letters, digits and underscores.
struct FfmpegCase {
  const char* name;
  const char* codec;
  int rate;
  int channels;
  const char* bitrate;
};

std::string make_fixture(const FfmpegCase& c) {
  const std::string path = test::scratch_dir() + "/" + c.name + ".wma";
  const std::string r = std::to_string(c.rate);
  // The noise seed is fixed, so repeated runs feed the encoder the same two-second signal and a
  // failure can be reproduced.
  const std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i 'sine=frequency=440:sample_rate=" + r +
                          ":duration=2' -f lavfi -i 'anoisesrc=color=pink:sample_rate=" + r +
                          ":amplitude=0.25:duration=2:seed=3' -filter_complex '[0][1]amix=inputs=2' -ac " +
                          std::to_string(c.channels) + " -c:a " + c.codec + " -b:a " + c.bitrate + " '" + path + "'";
  if (!test::run_quiet(cmd)) return {};
  return path;
}

class WmaFfmpegTest : public ::testing::TestWithParam<FfmpegCase> {};

TEST_P(WmaFfmpegTest, MatchesReferenceDecode) {
  if (!test::have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed: reference comparison skipped";
  const FfmpegCase& c = GetParam();
  const std::string path = make_fixture(c);
  ASSERT_FALSE(path.empty()) << "ffmpeg could not encode " << c.name;
  const auto file = test::read_file(path);
  auto track = test::read_asf_sound(file, {0x0160, 0x0161});
  ASSERT_TRUE(track.has_value());
  ASSERT_FALSE(track->objects.empty());
  auto dec = WmaAudioDecoder::create(track->stream);
  ASSERT_TRUE(dec) << dec.error().display();
  std::vector<float> ours;
  for (const auto& obj : track->objects) {
    auto block = dec->decode_packet(obj.data, obj.pts);
    ASSERT_TRUE(block) << block.error().display();
    // A packet can succeed without yielding samples, so an empty block is no failure here and adds
    // nothing to the total.
    if (*block) {
      EXPECT_EQ((*block)->channels, c.channels);
      EXPECT_EQ((*block)->sample_rate, static_cast<std::uint32_t>(c.rate));
      ours.insert(ours.end(), (*block)->samples.begin(), (*block)->samples.end());
    }
  }
  // The flush has to return a block: without its samples `ours` would stop before the last overlap
  // is written out.
  auto tail = dec->decode_packet({}, 0);
  ASSERT_TRUE(tail);
  ASSERT_TRUE(tail->has_value());
  ours.insert(ours.end(), (*tail)->samples.begin(), (*tail)->samples.end());

  auto ref = test::ffmpeg_reference(path);
  ASSERT_TRUE(ref.has_value());
  // v1v2() fits here because the track was read with tags 0x0160 and 0x0161 only.
  const int frame_len = dec->v1v2()->frame_len();
  test::expect_matches_reference(c.name, ours, *ref, c.channels, frame_len);
}

INSTANTIATE_TEST_SUITE_P(
    Files, WmaFfmpegTest,
    ::testing::Values(FfmpegCase{"v1_mono_22k_32k", "wmav1", 22050, 1, "32k"},
                      FfmpegCase{"v1_stereo_44k_128k", "wmav1", 44100, 2, "128k"},
                      FfmpegCase{"v1_stereo_44k_32k", "wmav1", 44100, 2, "32k"},
                      FfmpegCase{"v2_mono_22k_32k", "wmav2", 22050, 1, "32k"},
                      FfmpegCase{"v2_stereo_44k_128k", "wmav2", 44100, 2, "128k"},
                      FfmpegCase{"v2_stereo_44k_32k", "wmav2", 44100, 2, "32k"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace quibrel::wma
