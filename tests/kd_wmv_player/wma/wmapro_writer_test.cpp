// Writer-made WMA Pro streams decoded by us and by ffmpeg's wmapro decoder, compared within the
// tolerance.
#include <gtest/gtest.h>

#include <string>

#include "kd_wma/reference_check.h"
#include "kd_wma/wma_fixtures.h"
#include "kd_wma/wmapro_writer.h"
#include "kd_wmv_player/wma/audio_decoder.h"

namespace quibrel::wma {
namespace {

struct ProCase {
  const char* name;
  test::WmaProWriterConfig cfg;
  // ffmpeg's wmapro decoder cuts frames without the length prefix out of the packets in another
  // way than the packet layer here (it decodes frames that begin in a packet at once), so those
  // streams are checked against the writer's own frame count only; the frame syntax itself is
  // compared on length-prefixed streams.
  bool reference = true;
};

test::WmaProWriterConfig pro(std::uint16_t ch, std::uint32_t mask, std::uint32_t rate, std::uint16_t bps,
                             std::uint16_t flags, std::uint32_t seed) {
  test::WmaProWriterConfig c;
  c.channels = ch;
  c.channel_mask = mask;
  c.sample_rate = rate;
  c.bits_per_sample = bps;
  c.decode_flags = flags;
  c.seed = seed;
  // Subframes in which some channels send coefficients and others none decode differently in
  // the reference (see the closing note), so the compared streams code every channel.
  c.transmit = 100;
  return c;
}

test::WmaProWriterConfig sparse(test::WmaProWriterConfig c) {
  c.transmit = 80;
  return c;
}

test::WmaProWriterConfig with_gap() {
  auto c = pro(2, 0x3, 44100, 16, 0x58, 8);
  c.seq_gap_at = 5;
  return c;
}

const ProCase kProCases[] = {
    {"mono_44k_single_subframe", pro(1, 0x4, 44100, 16, 0x40, 1)},
    {"stereo_44k_8_subframes", pro(2, 0x3, 44100, 16, 0x58, 2)},
    {"stereo_48k_4096_24bit", pro(2, 0x3, 48000, 24, 0x52, 3)},
    {"six_channels_lfe_1024", pro(6, 0x3F, 48000, 16, 0x5C, 4)},
    {"stereo_512_two_sizes", pro(2, 0x3, 44100, 16, 0x4E, 6)},
    {"stereo_16_subframes", pro(2, 0x0, 44100, 16, 0x60, 7)},
    {"stereo_sequence_gap", with_gap()},
    {"six_channels_44k_24bit", pro(6, 0x3F, 44100, 24, 0x50, 9)},
    {"stereo_48k_2048", pro(2, 0x3, 48000, 16, 0x48, 10)},
    {"stereo_drc_flag", pro(2, 0x3, 44100, 16, 0xD8, 14)},
    {"no_prefix_stereo", sparse(pro(2, 0x3, 44100, 16, 0x18, 11)), false},
    {"no_prefix_six_channels", sparse(pro(6, 0x3F, 48000, 16, 0x14, 12)), false},
    {"prefix_channels_without_coefficients", sparse(pro(2, 0x3, 44100, 16, 0x58, 13)), false},
};

class WmaProWriterTest : public ::testing::TestWithParam<ProCase> {};

TEST_P(WmaProWriterTest, MatchesReferenceDecode) {
  const ProCase& c = GetParam();
  const auto s = test::write_wmapro_stream(c.cfg);
  ASSERT_FALSE(s.packets.empty());
  auto dec = WmaAudioDecoder::create(s.stream);
  ASSERT_TRUE(dec) << dec.error().display();
  ASSERT_EQ(dec->kind(), WmaAudioDecoder::Kind::Pro);
  const auto file = test::wrap_wmapro_asf(s);
  auto track = test::read_asf_sound(file, {0x0162});
  ASSERT_TRUE(track.has_value());
  ASSERT_EQ(track->objects.size(), s.packets.size());
  std::vector<float> ours;
  for (const auto& obj : track->objects) {
    auto block = dec->decode_packet(obj.data, obj.pts);
    ASSERT_TRUE(block) << block.error().display();
    if (*block) ours.insert(ours.end(), (*block)->samples.begin(), (*block)->samples.end());
  }
  auto tail = dec->decode_packet({}, 0);
  ASSERT_TRUE(tail && tail->has_value());
  ours.insert(ours.end(), (*tail)->samples.begin(), (*tail)->samples.end());
  const int spf = dec->pro()->samples_per_frame();
  const int nch = dec->pro()->channels();
  EXPECT_GT(s.subframes, 0);
  EXPECT_GT(s.straddling, 0);
  if (c.cfg.seq_gap_at < 0 && s.skips == 0) {
    // Every frame but the first, and the flush.
    EXPECT_EQ(ours.size(), static_cast<std::size_t>(c.cfg.frames) * spf * nch) << "frames " << c.cfg.frames;
  }
  if (!c.reference) return;

  if (!test::have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed: reference comparison skipped";
  const std::string path = test::scratch_dir() + "/wmapro_" + c.name + ".wma";
  ASSERT_TRUE(test::write_file(path, file));
  auto ref = test::ffmpeg_reference(path);
  ASSERT_TRUE(ref.has_value()) << "ffmpeg could not decode " << path;
  test::expect_matches_reference(c.name, ours, *ref, nch, spf);
}

INSTANTIATE_TEST_SUITE_P(Streams, WmaProWriterTest, ::testing::ValuesIn(kProCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace quibrel::wma
