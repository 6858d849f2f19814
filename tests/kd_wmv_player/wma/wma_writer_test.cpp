// Writer-made WMA v1/v2 streams reaching what ffmpeg's encoders never write (LSP exponents,
// variable block lengths, the bit reservoir with coded channels, noise bands, escapes, every
// coefficient pair), decoded by us and by ffmpeg and compared within the tolerance.
#include <gtest/gtest.h>

#include <string>

#include "kd_wma/reference_check.h"
#include "kd_wma/wma_fixtures.h"
#include "kd_wma/wma_writer.h"
#include "kd_wmv_player/wma/audio_decoder.h"

namespace quibrel::wma {
namespace {

struct WriterCase {
  const char* name;
  test::WmaWriterConfig cfg;
  int expect_pair;  // -1: any
  // ffmpeg's version 1 decoder does not follow the variable block length syntax (it reads the
  // same bits differently even when every block is a full frame), so those streams are checked
  // against the writer's own frame count only.
  bool reference = true;
};

test::WmaWriterConfig config(std::uint16_t tag, std::uint16_t ch, std::uint32_t rate, std::uint32_t bit_rate,
                             std::uint8_t flags, int gain_min, int gain_max, std::uint32_t seed = 1) {
  test::WmaWriterConfig c;
  c.tag = tag;
  c.channels = ch;
  c.sample_rate = rate;
  c.bit_rate = bit_rate;
  c.flags = flags;
  c.gain_min = gain_min;
  c.gain_max = gain_max;
  c.seed = seed;
  c.frames = 24;
  return c;
}

test::WmaWriterConfig low_gain_escapes() {
  auto c = config(0x0161, 2, 44100, 128000, 0x07, 3, 50, 9);
  c.escapes = 40;
  return c;
}

test::WmaWriterConfig sparse_channels() {
  auto c = config(0x0161, 2, 44100, 128000, 0x06, 75, 95, 4);
  c.channel_coded = 55;
  c.mid_side = 70;
  return c;
}

const WriterCase kCases[] = {
    {"v2_stereo_fixed_vlc", config(0x0161, 2, 44100, 128000, 0x01, 80, 100), 2},
    {"v2_stereo_lsp", config(0x0161, 2, 44100, 128000, 0x00, 80, 100), 2},
    {"v2_stereo_variable_blocks", config(0x0161, 2, 44100, 128000, 0x1D, 80, 100, 2), 2},
    {"v2_stereo_reservoir_lsp_variable", config(0x0161, 2, 44100, 128000, 0x1E, 80, 100, 3), 2},
    {"v2_stereo_noise_pair0", config(0x0161, 2, 44100, 32000, 0x07, 80, 100, 5), 0},
    {"v2_stereo_pair1", config(0x0161, 2, 44100, 48000, 0x07, 80, 100, 6), 1},
    {"v2_mono_22k_noise_lsp", config(0x0161, 1, 22050, 16000, 0x06, 70, 95, 7), 2},
    {"v2_mono_16k_noise", config(0x0161, 1, 16000, 8000, 0x07, 70, 95, 8), 2},
    {"v2_stereo_escapes_low_gain", low_gain_escapes(), 2},
    {"v2_stereo_sparse_channels", sparse_channels(), 2},
    {"v1_stereo_reservoir", config(0x0160, 2, 44100, 128000, 0x03, 50, 70, 10), 2},
    {"v1_stereo_reservoir_lsp_noise", config(0x0160, 2, 32000, 40000, 0x02, 50, 70, 13), -1},
    {"v1_stereo_reservoir_variable", config(0x0160, 2, 44100, 128000, 0x07, 50, 70, 10), 2, false},
    {"v1_stereo_lsp_fixed", config(0x0160, 2, 32000, 64000, 0x00, 50, 70, 11), -1},
    {"v1_mono_22k_noise", config(0x0160, 1, 22050, 16000, 0x03, 45, 65, 12), 2},
    {"v1_mono_22k_noise_variable", config(0x0160, 1, 22050, 16000, 0x07, 45, 65, 12), 2, false},
};

class WmaWriterTest : public ::testing::TestWithParam<WriterCase> {};

TEST_P(WmaWriterTest, MatchesReferenceDecode) {
  const WriterCase& c = GetParam();
  const test::WmaWrittenStream s = test::write_wma_stream(c.cfg);
  ASSERT_FALSE(s.superframes.empty());
  auto dec = WmaAudioDecoder::create(s.stream);
  ASSERT_TRUE(dec) << dec.error().display();
  if (c.expect_pair >= 0) {
    EXPECT_EQ(dec->v1v2()->coefficient_pair(), c.expect_pair);
  }

  // Our decode, from the ASF file the writer made (through the ASF reader).
  const auto file = test::wrap_asf(s);
  auto track = test::read_asf_sound(file, {0x0160, 0x0161});
  ASSERT_TRUE(track.has_value());
  ASSERT_EQ(track->objects.size(), s.superframes.size());
  std::vector<float> ours;
  for (const auto& obj : track->objects) {
    auto block = dec->decode_packet(obj.data, obj.pts);
    ASSERT_TRUE(block) << block.error().display();
    if (*block) ours.insert(ours.end(), (*block)->samples.begin(), (*block)->samples.end());
  }
  auto tail = dec->decode_packet({}, 0);
  ASSERT_TRUE(tail && tail->has_value());
  ours.insert(ours.end(), (*tail)->samples.begin(), (*tail)->samples.end());
  const int frame_len = dec->v1v2()->frame_len();
  EXPECT_EQ(ours.size(), static_cast<std::size_t>(c.cfg.frames + 1) * frame_len * c.cfg.channels);

  // The features this stream is meant to reach.
  const auto& d = *dec->v1v2();
  if (!d.envelope_vlc_on()) {
    EXPECT_GT(s.lsp_exponents, 0);
  }
  if (d.variable_blocks_on()) {
    EXPECT_GT(s.short_blocks, 0);
    EXPECT_GT(s.unequal_neighbours, 0);
    EXPECT_GT(s.reused_exponents, 0);
  }
  if (d.reservoir_on()) {
    EXPECT_GT(s.straddling_frames, 0);
    EXPECT_EQ(s.count_zero_superframes, 0);  // the reference treats those differently
  }
  if (d.noise_on()) {
    EXPECT_GT(s.noise_bands, 0);
  }
  if (c.cfg.channels == 2) {
    EXPECT_GT(s.mid_side_blocks, 0);
  }
  EXPECT_GT(s.escapes, 0);

  if (!c.reference) return;
  if (!test::have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed: reference comparison skipped";
  const std::string path = test::scratch_dir() + "/writer_" + c.name + ".wma";
  ASSERT_TRUE(test::write_file(path, file));
  auto ref = test::ffmpeg_reference(path);
  ASSERT_TRUE(ref.has_value()) << "ffmpeg could not decode " << path;
  test::expect_matches_reference(c.name, ours, *ref, c.cfg.channels, frame_len);
}

INSTANTIATE_TEST_SUITE_P(Streams, WmaWriterTest, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace quibrel::wma
