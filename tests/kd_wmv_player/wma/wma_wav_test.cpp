// decode-movie --wav on ASF files: the float WAV equals the in-process decode.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kd_wma/wma_fixtures.h"
#include "kd_wma/wmapro_writer.h"
#include "kd_wma/wma_writer.h"
#include "kd_wmv_player/asf_writer.h"
#include "kd_wmv_player/wma/audio_decoder.h"

namespace quibrel::tool {
// Declared by hand instead of through a header, so the parameter list must stay in step with the
// definition or the test no longer links. It returns 0 on success and 1 in the failing cases
// below.
int decode_asf_sound_wav(const std::string& input, const std::string& wav_path);
}

namespace quibrel::wma {
namespace {

// Gives the expected samples: the sound track is read from the same bytes the tool gets, and each
// object is decoded in file order. Any of the three WMA format tags is accepted, so one helper
// serves both decoders.
std::vector<float> in_process(const std::vector<std::uint8_t>& file) {
  auto track = test::read_asf_sound(file, {0x0160, 0x0161, 0x0162});
  EXPECT_TRUE(track.has_value());
  auto dec = WmaAudioDecoder::create(track->stream);
  EXPECT_TRUE(dec);
  std::vector<float> out;
  std::uint32_t last = 0;
  for (const auto& o : track->objects) {
    auto b = dec->decode_packet(o.data, o.pts);
    EXPECT_TRUE(b);
    // A packet can succeed and still give no block, so both the result and the optional inside it
    // are tested.
    if (b && *b) out.insert(out.end(), (*b)->samples.begin(), (*b)->samples.end());
    last = o.pts;
  }
  // An empty packet flushes the samples the decoder still holds. Without this call the tail would
  // be missing here and the size check on the WAV would fail.
  auto t = dec->decode_packet({}, last);
  if (t && *t) out.insert(out.end(), (*t)->samples.begin(), (*t)->samples.end());
  return out;
}

void expect_wav_equals(const std::string& wav_path, const std::vector<float>& samples, int channels, std::uint32_t rate) {
  const auto wav = test::read_file(wav_path);
  ASSERT_GE(wav.size(), 44u);
  EXPECT_EQ(std::memcmp(wav.data(), "RIFF", 4), 0);
  std::uint16_t tag, ch;
  std::uint32_t r, data_size;
  std::memcpy(&tag, wav.data() + 20, 2);
  std::memcpy(&ch, wav.data() + 22, 2);
  std::memcpy(&r, wav.data() + 24, 4);
  std::memcpy(&data_size, wav.data() + 40, 4);
  // Format tag 3 is IEEE float in a WAV header.
  EXPECT_EQ(tag, 3);
  EXPECT_EQ(ch, channels);
  EXPECT_EQ(r, rate);
  // Both sizes are asserted before the memcmp, which would otherwise read past the end of a short
  // file. The sample count already includes all channels, at 4 bytes each.
  ASSERT_EQ(data_size, samples.size() * 4);
  ASSERT_EQ(wav.size(), 44 + samples.size() * 4);
  EXPECT_EQ(std::memcmp(wav.data() + 44, samples.data(), samples.size() * 4), 0);
}

TEST(WmaWavTest, WriterStreamsBothDecoders) {
  test::WmaWriterConfig v2;
  v2.flags = 0x07;
  v2.bit_rate = 32000;
  v2.frames = 8;
  const auto s2 = test::write_wma_stream(v2);
  test::WmaProWriterConfig pro;
  pro.decode_flags = 0x58;
  pro.frames = 6;
  const auto sp = test::write_wmapro_stream(pro);
  const std::vector<std::uint8_t> files[2] = {test::wrap_asf(s2), test::wrap_wmapro_asf(sp)};
  for (int i = 0; i < 2; ++i) {
    const std::string in = test::scratch_dir() + "/wav_in_" + std::to_string(i) + ".wma";
    const std::string out = test::scratch_dir() + "/wav_out_" + std::to_string(i) + ".wav";
    ASSERT_TRUE(test::write_file(in, files[i]));
    ASSERT_EQ(tool::decode_asf_sound_wav(in, out), 0);
    // Neither config sets a channel count or rate, so 2 and 44100 rest on the writers' defaults.
    expect_wav_equals(out, in_process(files[i]), 2, 44100);
  }
}

TEST(WmaWavTest, Failures) {
  wmv::test::AsfWriter w;
  w.add_video_stream(1, wmv::fourcc("WMV3"), 16, 16, {});
  const std::string in = test::scratch_dir() + "/wav_no_audio.asf";
  ASSERT_TRUE(test::write_file(in, w.finish()));
  EXPECT_EQ(tool::decode_asf_sound_wav(in, test::scratch_dir() + "/wav_no_audio.wav"), 1);
  EXPECT_EQ(tool::decode_asf_sound_wav(test::scratch_dir() + "/missing.asf", test::scratch_dir() + "/x.wav"), 1);
}

}  // namespace
}  // namespace quibrel::wma
