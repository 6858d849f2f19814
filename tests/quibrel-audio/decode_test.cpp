// Sound file decoding: the BGM header, the hint, every served format against its conversion
// rule or its signal, damaged and hostile inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "quibrel-audio/audio_files.h"
#include "quibrel-audio/decode.h"
#include "quibrel-audio/mixer.h"
#include "quibrel-audio/mpeg_audio.h"

namespace quibrel {
namespace {

using test::audio_fixture;

// Builds the stereo output the decoder should give for interleaved source values. Mono is written
// to both sides, and channels after the second are dropped: with 6 channels, values 0 to 11 give
// 0, 1, 6, 7. A partial frame at the end is ignored. `channels` must be at least 1, or the loop
// would not advance.
std::vector<std::int16_t> stereo_from(const std::vector<std::int32_t>& values, std::size_t channels) {
  std::vector<std::int16_t> out;
  for (std::size_t i = 0; i + channels <= values.size(); i += channels) {
    const auto l = static_cast<std::int16_t>(values[i]);
    out.push_back(l);
    out.push_back(channels == 1 ? l : static_cast<std::int16_t>(values[i + 1]));
  }
  return out;
}

// Puts the 12-byte header in front of `body`: the mark, then both loop values with the lowest byte
// first. A loop start of 400000 (0x061A80) is written as 80 1A 06 00.
std::vector<std::uint8_t> with_bgm_header(std::uint32_t loop_start, std::uint32_t loop_end,
                                          const std::vector<std::uint8_t>& body) {
  std::vector<std::uint8_t> out{'B', 'G', 'M', ' '};
  for (std::uint32_t v : {loop_start, loop_end}) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Checks the kind and context of a failure, and the message too unless `message` is empty, which
// serves cases where the text comes from a library. A failed ASSERT leaves only this helper, so
// the calling test goes on.
void expect_error(const Result<DecodedAudio>& r, const std::string& context, const std::string& message) {
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), CoreError::Kind::InvalidAudio);
  EXPECT_EQ(r.error().context(), context);
  if (!message.empty()) {
    EXPECT_EQ(r.error().message(), message);
  }
}

// Integer PCM against the conversion rule applied to the raw data chunk.
struct PcmCase {
  const char* file;
  std::size_t channels;
  int bytes;  // per sample
};

TEST(DecodeAudio, IntegerPcmFollowsTheConversionRule) {
  const std::vector<PcmCase> cases{
      {"pcm_u8.wav", 1, 1}, {"pcm_s16.wav", 1, 2}, {"pcm_s24_stereo.wav", 2, 3}, {"pcm_s32.wav", 1, 4},
      {"mono_1000.wav", 1, 2}, {"six_channel.wav", 6, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto file = audio_fixture(c.file);
    ASSERT_FALSE(file.empty());
    // The expected values are worked out from the raw chunk bytes, independently of the decoder
    // under test.
    const auto data = test::riff_chunk(file, "data");
    ASSERT_TRUE(data.has_value());
    std::vector<std::int32_t> expected;
    for (std::size_t i = 0; i + c.bytes <= data->size(); i += c.bytes) {
      const std::uint8_t* p = data->data() + i;
      switch (c.bytes) {
        // Eight-bit WAV samples are unsigned with silence at 128, so 0 becomes -32768 and 255
        // becomes 32512.
        case 1: expected.push_back((p[0] - 128) * 256); break;
        case 2: expected.push_back(static_cast<std::int16_t>(p[0] | (p[1] << 8))); break;
        case 3: {
          // The three bytes are placed at the top of a 32-bit word so that the arithmetic shift
          // back down extends the sign: bytes 00 00 80 give -8388608, and the next shift makes
          // that -32768.
          const std::int32_t v = static_cast<std::int32_t>((std::uint32_t{p[0]} << 8) | (std::uint32_t{p[1]} << 16) |
                                                           (std::uint32_t{p[2]} << 24)) >> 8;
          expected.push_back(v >> 8);
          break;
        }
        default: {
          const auto v = static_cast<std::int32_t>(std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) |
                                                   (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24));
          // Keeps the upper 16 bits. The low bits are dropped, not rounded, as in the 24-bit case.
          expected.push_back(v >> 16);
        }
      }
    }
    auto r = decode_audio_bytes(file, "wav");
    ASSERT_TRUE(r.has_value()) << r.error().fmt();
    EXPECT_EQ(r->channels, c.channels);
    EXPECT_EQ(r->sample_rate, 8000u);
    EXPECT_FALSE(r->loop_points.has_value());
    EXPECT_EQ(r->samples, stereo_from(expected, c.channels));
  }
}

TEST(DecodeAudio, MonoIsDuplicatedAndSixChannelsKeepTheFirstTwo) {
  auto mono = decode_audio_bytes(audio_fixture("mono_1000.wav"));
  ASSERT_TRUE(mono.has_value());
  // 1000 mono frames give 2000 interleaved samples, because the output is stereo whatever the
  // source has. `channels` still reports the source count.
  ASSERT_EQ(mono->samples.size(), 2000u);
  for (std::size_t i = 0; i < 2000; i += 2) ASSERT_EQ(mono->samples[i], mono->samples[i + 1]);
  EXPECT_EQ(mono->channels, 1);
  auto six = decode_audio_bytes(audio_fixture("six_channel.wav"));
  ASSERT_TRUE(six.has_value());
  EXPECT_EQ(six->channels, 6);
  ASSERT_EQ(six->samples.size(), 800u);
  // Channel 1 is half of channel 0 in the fixture.
  EXPECT_NEAR(six->samples[2 * 10 + 1], six->samples[2 * 10] / 2.0, 1.0);
  // Without this, a silent frame would satisfy the half-amplitude check above.
  EXPECT_NE(six->samples[2 * 10], 0);
}

struct FloatCase {
  float in;
  std::int16_t out;
};

// The table fits one rule: multiply by 32768, drop the fraction towards zero, then clamp to the
// 16-bit range. 0.00003 scales to 0.98 and gives 0, 0.00004 scales to 1.31 and gives 1, and
// -0.99999 gives -32767 where rounding would give -32768. 1.0 scales to 32768 and is clamped to
// 32767.
TEST(DecodeAudio, FloatSamplesFollowTheFloatRule) {
  const std::vector<FloatCase> cases{
      {1.0f, 32767},      {-1.0f, -32768}, {0.99999f, 32767}, {-0.00001f, 0},  {1.5f, 32767},
      {-7.0f, -32768},    {0.5f, 16384},   {-0.5f, -16384},   {0.0f, 0},       {0.00003f, 0},
      {0.00004f, 1},      {-0.99999f, -32767},
  };
  std::vector<std::uint8_t> data;
  for (const auto& c : cases) {
    std::uint8_t b[4];
    std::memcpy(b, &c.in, 4);
    data.insert(data.end(), b, b + 4);
  }
  const auto wav = test::make_wav(3, 1, 8000, 32, data);
  auto r = decode_audio_bytes(wav, "wav");
  ASSERT_TRUE(r.has_value()) << r.error().fmt();
  ASSERT_EQ(r->samples.size(), cases.size() * 2);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(r->samples[2 * i], cases[i].out) << cases[i].in;
    // The same table is applied to the conversion function directly, so a mismatch in the line
    // above alone points at the decoding path around it.
    EXPECT_EQ(float_to_i16(cases[i].in), cases[i].out);
  }
  // NaN has no place in the integer range, so it has a fixed result of silence.
  EXPECT_EQ(float_to_i16(std::nanf("")), 0);
  // The sox float fixture against the rule on its data chunk.
  const auto file = audio_fixture("pcm_float.wav");
  const auto chunk = test::riff_chunk(file, "data");
  ASSERT_TRUE(chunk.has_value());
  auto f = decode_audio_bytes(file);
  ASSERT_TRUE(f.has_value());
  // Four bytes of mono float become two 16-bit samples, so the sample count is half the chunk's
  // byte count.
  ASSERT_EQ(f->samples.size(), chunk->size() / 2);
  for (std::size_t i = 0; i < chunk->size() / 4; ++i) {
    float v;
    std::memcpy(&v, chunk->data() + 4 * i, 4);
    ASSERT_EQ(f->samples[2 * i], float_to_i16(v)) << i;
  }
}

TEST(DecodeAudio, UnsignedEightBitEnds) {
  const std::vector<std::uint8_t> data{0, 128, 255, 1};
  auto r = decode_audio_bytes(test::make_wav(1, 1, 8000, 8, data));
  ASSERT_TRUE(r.has_value()) << r.error().fmt();
  // Each source byte appears twice because mono is copied to both sides. The largest byte, 255,
  // reaches (255 - 128) * 256 = 32512, not 32767.
  EXPECT_EQ(r->samples, (std::vector<std::int16_t>{-32768, -32768, 0, 0, 32512, 32512, -32512, -32512}));
}

// Expected properties of one coded fixture. With `ext` empty the decoder has to recognise the data
// by itself, and a tolerance of 0 demands the exact frame count.
struct CodedCase {
  const char* file;
  std::optional<std::string_view> ext;
  std::uint32_t rate;
  std::uint16_t channels;
  std::size_t frames;     // expected frame count
  std::size_t tolerance;  // in frames
};

TEST(DecodeAudio, AdpcmFramesAndSnr) {
  const std::vector<CodedCase> cases{
      // Whole blocks are decoded.
      {"ima_sox.wav", "wav", 22050, 1, 5555, 0},
      {"ms_sox.wav", "wav", 22050, 1, 6072, 0},
      {"ima_ff.wav", "wav", 22050, 1, 6123, 0},
      {"ms_ff.wav", "wav", 22050, 1, 6108, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto r = decode_audio_bytes(audio_fixture(c.file), c.ext);
    ASSERT_TRUE(r.has_value()) << r.error().fmt();
    EXPECT_EQ(r->sample_rate, c.rate);
    EXPECT_EQ(r->channels, c.channels);
    EXPECT_EQ(r->samples.size() / 2, c.frames);
    const auto left = test::left_channel(r->samples);
    // Leave out the first and last blocks' edges (start-up and padding).
    const std::span<const double> body(left.data() + 100, 5000);
    // The span holds frames 100 to 5099, which fits even the shortest file here with its 5555
    // frames. ADPCM is lossy, so the test measures how closely the output follows a 440 Hz sine
    // instead of comparing samples.
    EXPECT_GE(test::sine_fit_snr_db(body, 22050, 440), 35.0);
  }
}

// Lossy codecs may shift and alter samples, so this checks length, rate and the dominant tone. The
// rows with no extension, and the MP2 file offered as "wav", show that decoding does not depend on
// a correct hint.
TEST(DecodeAudio, CompressedFormatsKeepTheirSignal) {
  const std::vector<CodedCase> cases{
      {"vorbis.ogg", "ogg", 11025, 1, 5512, 2 * 1024},
      {"vorbis.ogg", std::nullopt, 11025, 1, 5512, 2 * 1024},
      // MPEG: every decoded frame counts (the encoder delay and padding stay).
      {"mp3_tagged.mp3", "mp3", 22050, 1, 12672, 0},
      {"mp3_bare.mp3", "mp3", 22050, 1, 12672, 0},
      {"mp3_bare.mp3", std::nullopt, 22050, 1, 12672, 0},
      {"mp2.mp2", "mp2", 22050, 1, 11025, 2 * 1152},
      {"mp2.mp2", "wav", 22050, 1, 11025, 2 * 1152},
      // MP3 inside WAV stays with libsndfile: delay and padding (about 2.5 frames) stay too.
      {"mp3_in.wav", "wav", 22050, 1, 6615, 3 * 576},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + std::string(c.ext.value_or("-")));
    auto r = decode_audio_bytes(audio_fixture(c.file), c.ext);
    ASSERT_TRUE(r.has_value()) << r.error().fmt();
    EXPECT_EQ(r->sample_rate, c.rate);
    EXPECT_EQ(r->channels, c.channels);
    const std::size_t frames = r->samples.size() / 2;
    EXPECT_LE(frames, c.frames + c.tolerance);
    // The tolerance is added on the left because subtracting it from an unsigned count could wrap.
    // For the Vorbis file the two checks allow 5512 plus or minus 2048, so 3464 to 7560 frames.
    EXPECT_GE(frames + c.tolerance, c.frames);
    const auto left = test::left_channel(r->samples);
    const double p440 = test::goertzel_power(left, c.rate, 440);
    // 440 Hz must carry more than 20 times the power of each neighbour tested, about 13 dB. Noise
    // or a wrongly decoded stream would spread its power and fail.
    for (double other : {220.0, 330.0, 660.0, 880.0, 1000.0}) EXPECT_GT(p440, 20 * test::goertzel_power(left, c.rate, other));
  }
}

// Hand-made MPEG-1 Layer I frames: 32 kbit/s, 44100 Hz, mono, 32 bytes each, all-zero payload.
std::vector<std::uint8_t> layer1_frames(std::size_t n) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t h[4] = {0xFF, 0xFF, 0x10, 0xC0};
    out.insert(out.end(), h, h + 4);
    out.insert(out.end(), 28, 0);
  }
  return out;
}

TEST(DecodeAudio, LayerOneFrames) {
  const auto frames = layer1_frames(10);
  const auto header = parse_mpeg_frame_header(frames);
  ASSERT_TRUE(header.has_value());
  EXPECT_EQ(header->layer, 1);
  EXPECT_EQ(header->frame_bytes, 32u);
  for (std::optional<std::string_view> ext : {std::optional<std::string_view>("mp1"), std::optional<std::string_view>()}) {
    auto r = decode_audio_bytes(frames, ext);
    ASSERT_TRUE(r.has_value()) << r.error().fmt();
    EXPECT_EQ(r->sample_rate, 44100u);
    EXPECT_EQ(r->channels, 1);
    EXPECT_GE(r->samples.size() / 2, 8u * 384);
    EXPECT_LE(r->samples.size() / 2, 10u * 384);
    EXPECT_TRUE(std::all_of(r->samples.begin(), r->samples.end(), [](std::int16_t v) { return v == 0; }));
  }
}

TEST(DecodeAudio, MpegProbeNeedsTwoAgreeingFrames) {
  // A single valid header followed by filler that holds no second one: a lone match could be
  // chance, so the probe must refuse it.
  auto one = layer1_frames(1);
  one.insert(one.end(), 200, 0x55);
  EXPECT_FALSE(probe_mpeg_audio(one).has_value());
  expect_error(decode_audio_bytes(one, "mp3"), "probe", "");
  // Junk in front is skipped.
  std::vector<std::uint8_t> junk(100, 0x11);
  const auto frames = layer1_frames(3);
  junk.insert(junk.end(), frames.begin(), frames.end());
  // The probe returns the byte offset of the first frame, here just after the 100 junk bytes.
  EXPECT_EQ(probe_mpeg_audio(junk), 100u);
  // An ID3v2 tag in front is skipped.
  std::vector<std::uint8_t> tagged{'I', 'D', '3', 4, 0, 0, 0, 0, 0, 20};
  // The tag body is filled with 0xFF, which resembles the start of an MPEG sync pattern, so the
  // tag should be skipped by its declared size. The 10-byte header plus 20 bytes puts the first
  // frame at offset 30.
  tagged.insert(tagged.end(), 20, 0xFF);
  tagged.insert(tagged.end(), frames.begin(), frames.end());
  EXPECT_EQ(probe_mpeg_audio(tagged), 30u);
  // A tag that claims more than there is.
  std::vector<std::uint8_t> long_tag{'I', 'D', '3', 4, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F};
  // ID3v2 sizes use 7 bits per byte, so four 0x7F bytes claim 268435455 bytes while the buffer
  // ends after the 10-byte header. The probe has to report no audio without reading past the end.
  EXPECT_FALSE(probe_mpeg_audio(long_tag).has_value());
}

TEST(DecodeAudio, BgmHeader) {
  const auto wav = audio_fixture("pcm_s16.wav");
  // 11 bytes starting with "BGM " are no header.
  const std::vector<std::uint8_t> eleven{'B', 'G', 'M', ' ', 1, 2, 3, 4, 5, 6, 7};
  auto r11 = decode_audio_bytes(eleven);
  ASSERT_FALSE(r11.has_value());
  // A header needs 12 bytes. With 11, the mark is treated as audio data, so decoding fails for
  // some reason other than an empty payload.
  EXPECT_NE(r11.error().message(), "empty audio payload");
  // Here the header is complete but nothing follows it, which gives the same error as an empty
  // input.
  expect_error(decode_audio_bytes(with_bgm_header(1, 2, {})), "decode_audio_bytes", "empty audio payload");
  expect_error(decode_audio_bytes(std::vector<std::uint8_t>{}), "decode_audio_bytes", "empty audio payload");
  // The four different bytes in the loop start would reveal a wrong byte order. The value is
  // stored as given, in bytes, with the in-frames flag false.
  auto r = decode_audio_bytes(with_bgm_header(0x01020304, 0, wav), "wav");
  ASSERT_TRUE(r.has_value()) << r.error().fmt();
  EXPECT_EQ(r->loop_points, (LoopPoints{0, 0x01020304, 0, false}));
  auto plain = decode_audio_bytes(wav, "wav");
  ASSERT_TRUE(plain.has_value());
  // The header adds loop points only; the samples must match those of the same file without it.
  EXPECT_EQ(r->samples, plain->samples);
}

TEST(DecodeAudio, BgmLoopStartInBytesBecomesAFrameInTheMixer) {
  // Stereo s16: 400000 bytes = frame 100000.
  constexpr std::size_t kFrames = 100010;
  std::vector<std::int16_t> samples(kFrames * 2);
  // The modulus keeps each value within 16 bits, and the frames around the loop all differ, so a
  // sample tells which frame it came from.
  for (std::size_t k = 0; k < kFrames; ++k) samples[2 * k] = samples[2 * k + 1] = static_cast<std::int16_t>(k % 30000);
  auto r = decode_audio_bytes(with_bgm_header(400000, 0, test::make_wav_s16(2, 8000, samples)));
  ASSERT_TRUE(r.has_value()) << r.error().fmt();
  ASSERT_EQ(r->channels, 2);
  // The mixer runs at the source rate, so one output frame corresponds to one source frame and
  // positions can be compared directly.
  Mixer m(8000);
  PlayParams p;
  p.looping = true;
  ASSERT_TRUE(m.play_at(0x30000, std::make_shared<DecodedAudio>(std::move(r).value()), p));
  // The loop covers the 10 frames from 100000 to 100009. Twelve extra output frames therefore pass
  // the loop point twice.
  std::vector<std::int16_t> out((kFrames + 12) * 2);
  m.mix(out);
  // Mirrors the mixer's scaling, which divides by 32768 on the way in and multiplies by 32767 on
  // the way out, so the expected level is not always the stored sample.
  auto level = [](std::size_t frame) {
    return static_cast<std::int16_t>(std::round(static_cast<double>(frame % 30000) / 32768.0 * 32767.0));
  };
  EXPECT_EQ(out[2 * (kFrames - 1)], level(kFrames - 1));
  EXPECT_EQ(out[2 * kFrames], level(100000));
  // Eleven frames after the first jump, the position is 100000 + 11 % 10 = 100001.
  EXPECT_EQ(out[2 * (kFrames + 11)], level(100001));
}

TEST(DecodeAudio, FormatHint) {
  struct Case {
    std::vector<std::uint8_t> data;
    std::optional<std::string_view> ext;
    std::optional<std::string> hint;
  };
  const std::vector<std::uint8_t> ogg{'O', 'g', 'g', 'S', 0};
  const std::vector<std::uint8_t> wave{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
  const std::vector<std::uint8_t> riff_avi{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '};
  const std::vector<std::uint8_t> short_riff{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V'};
  // A given extension decides alone: leading dots are removed and letters lowered, and it wins
  // over the content, as WAVE data with "Mp3" shows. An extension that is empty or only dots gives
  // no hint and does not fall back to the content. With no extension the first bytes decide, and
  // WAVE needs all 12 of them.
  const std::vector<Case> cases{
      {ogg, ".OGG", "ogg"},       {ogg, "...", std::nullopt},     {wave, "...", std::nullopt},
      {ogg, std::nullopt, "ogg"}, {wave, std::nullopt, "wav"},    {riff_avi, std::nullopt, std::nullopt},
      {short_riff, std::nullopt, std::nullopt},                   {wave, "Mp3", "mp3"},
      {ogg, "", std::nullopt},    {ogg, "..wAv", "wav"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(audio_format_hint(c.data, c.ext), c.hint) << (c.ext ? std::string(*c.ext) : "(none)");
  }
  // Decoding with those extensions.
  for (std::optional<std::string_view> ext :
       {std::optional<std::string_view>(".OGG"), std::optional<std::string_view>("..."),
        std::optional<std::string_view>(".mp3")}) {
    // The Vorbis file has to decode with a matching hint, with none, and with the wrong ".mp3"
    // one.
    auto r = decode_audio_bytes(audio_fixture("vorbis.ogg"), ext);
    ASSERT_TRUE(r.has_value()) << r.error().fmt();
    EXPECT_EQ(r->sample_rate, 11025u);
  }
  // RIFF without WAVE: no hint; the probe decides.
  std::vector<std::uint8_t> avi = riff_avi;
  avi.resize(200, 0);
  expect_error(decode_audio_bytes(avi), "probe", "");
}

TEST(DecodeAudio, TruncatedFilesKeepWhatDecoded) {
  struct Case {
    const char* file;
    std::optional<std::string_view> ext;
    double keep;  // fraction of the file kept
  };
  const std::vector<Case> cases{
      {"vorbis_paged.ogg", "ogg", 0.85}, {"vorbis_paged.ogg", std::nullopt, 0.9}, {"mp3_tagged.mp3", "mp3", 0.6},
      {"mp3_bare.mp3", std::nullopt, 0.6}, {"pcm_s16.wav", "wav", 0.6}, {"ima_sox.wav", "wav", 0.6},
  };
  for (const auto& [file, ext, keep] : cases) {
    SCOPED_TRACE(file);
    auto whole = decode_audio_bytes(audio_fixture(file), ext);
    ASSERT_TRUE(whole.has_value());
    auto bytes = audio_fixture(file);
    bytes.resize(static_cast<std::size_t>(static_cast<double>(bytes.size()) * keep));
    auto cut = decode_audio_bytes(bytes, ext);
    ASSERT_TRUE(cut.has_value()) << cut.error().fmt();
    // The lower bound is loose because headers use up part of the kept bytes and a cut block or
    // page may be lost whole. The upper bound shows that the missing part is not filled up with
    // silence.
    EXPECT_GT(cut->samples.size(), whole->samples.size() / 4);
    EXPECT_LT(cut->samples.size(), whole->samples.size());
  }
}

TEST(DecodeAudio, DamagedMp3FramesAreSkipped) {
  auto bytes = audio_fixture("mp3_bare.mp3");
  auto whole = decode_audio_bytes(bytes, "mp3");
  ASSERT_TRUE(whole.has_value());
  // Overwrite a stretch in the middle, frame headers included.
  for (std::size_t i = bytes.size() / 2; i < bytes.size() / 2 + 300; ++i) bytes[i] = 0x5A;
  auto r = decode_audio_bytes(bytes, "mp3");
  ASSERT_TRUE(r.has_value()) << r.error().fmt();
  // Giving up at the damaged stretch would leave roughly the first half, so a larger result shows
  // that decoding picked up again behind it.
  EXPECT_GT(r->samples.size(), whole->samples.size() / 2);
}

TEST(DecodeAudio, GarbageNeverDecodes) {
  // The fixed seed makes every run see the same bytes, so a failing round can be repeated.
  std::mt19937 rng(7);
  const std::vector<std::optional<std::string_view>> exts{std::nullopt, ".ogg", ".mp3", "wav", "mp2", "xyz"};
  for (int round = 0; round < 12; ++round) {
    std::vector<std::uint8_t> junk(3000);
    for (auto& b : junk) b = static_cast<std::uint8_t>(rng());
    // Rounds 1 to 3 start with a real format mark, which carries the junk past simple recognition
    // and into the parsers. The WAVE mark needs memcpy with a length because it contains zero
    // bytes.
    if (round == 1) std::memcpy(junk.data(), "OggS", 4);
    if (round == 2) std::memcpy(junk.data(), "RIFF\0\0\0\0WAVE", 12);
    if (round == 3) std::memcpy(junk.data(), "ID3", 3);
    for (const auto& ext : exts) {
      auto r = decode_audio_bytes(junk, ext);
      ASSERT_FALSE(r.has_value()) << "round " << round;
      EXPECT_EQ(r.error().kind(), CoreError::Kind::InvalidAudio);
      const std::string ctx = r.error().context();
      // Depending on the mark and the hint, junk may be turned down at different stages, so any of
      // these contexts is accepted.
      EXPECT_TRUE(ctx == "probe" || ctx == "decode_audio_bytes" || ctx == "track selection" || ctx == "codec init")
          << ctx << ": " << r.error().message();
    }
  }
}

TEST(DecodeAudio, DamagedVorbisHeaderFails) {
  // One byte changed inside the setup header page (its checksum no longer matches). Run under
  // the leak checker, this also shows that a failed open frees what it allocated.
  auto bytes = audio_fixture("vorbis.ogg");
  ASSERT_GT(bytes.size(), 1021u);
  bytes[1021] = 0x2A;
  for (std::optional<std::string_view> ext : {std::optional<std::string_view>("ogg"), std::optional<std::string_view>()}) {
    // The error has to be the same with and without the hint, so both ways of opening the file
    // must report the bad header.
    expect_error(decode_audio_bytes(bytes, ext), "probe", "invalid Vorbis header");
  }
}

TEST(DecodeAudio, TheoraOnlyOggHasNoAudioTrack) {
  for (std::optional<std::string_view> ext : {std::optional<std::string_view>("ogg"), std::optional<std::string_view>()}) {
    // The container itself opens, so the failure belongs to track selection and not to the probe.
    expect_error(decode_audio_bytes(audio_fixture("theora_only.ogg"), ext), "track selection",
                 "no supported audio track found");
  }
}

TEST(DecodeAudio, ProbeErrorCarriesTheLibraryText) {
  std::vector<std::uint8_t> text(500, 'a');
  auto r = decode_audio_bytes(text, "wav");
  expect_error(r, "probe", "");
  // The helper skipped the message because its wording belongs to the library; only its presence
  // and its place in the formatted text are fixed here.
  EXPECT_FALSE(r.error().message().empty());
  EXPECT_EQ(r.error().fmt(), "invalid audio format (probe): " + r.error().message());
}

}  // namespace
}  // namespace quibrel
