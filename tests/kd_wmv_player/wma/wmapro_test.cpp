// WMA Pro set-up, generated tables, hand-made frames and the packet layer.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "kd_wma/bit_writer.h"
#include "kd_wma/wmapro_writer.h"
#include "kd_wmv_player/wma/pro_decoder.h"
#include "kd_wmv_player/wma/wmapro_tables.h"

namespace quibrel::wma {
namespace {

// Builds a stream description with 18 bytes of extradata, little-endian: bits per sample at 0, the
// channel mask at 2 to 5, the decode flags at 14 and 15, zero elsewhere. The defaults are valid,
// so a test changes just the field it is about.
AsfAudioStream pro_stream(std::uint16_t channels, std::uint32_t rate, std::uint32_t mask, std::uint16_t flags,
                          std::uint16_t bps = 16, std::uint16_t block_align = 256) {
  AsfAudioStream s;
  s.format_tag = 0x0162;
  s.channels = channels;
  s.sample_rate = rate;
  s.block_align = block_align;
  s.extradata.assign(18, 0);
  s.extradata[0] = static_cast<std::uint8_t>(bps);
  s.extradata[1] = static_cast<std::uint8_t>(bps >> 8);
  for (int i = 0; i < 4; ++i) s.extradata[static_cast<std::size_t>(2 + i)] = static_cast<std::uint8_t>(mask >> (8 * i));
  s.extradata[14] = static_cast<std::uint8_t>(flags);
  s.extradata[15] = static_cast<std::uint8_t>(flags >> 8);
  return s;
}

TEST(WmaProSetupTest, FrameSizesAndSubframes) {
  // Flag bits 1 and 2 scale the frame size. At 44100 Hz the base is 2048 samples; 2 doubles it, 4
  // halves it and 6 quarters it.
  const std::pair<std::uint16_t, int> sizes[] = {{0, 2048}, {2, 4096}, {4, 1024}, {6, 512}};
  for (auto [flags, spf] : sizes) {
    auto d = WmaProDecoder::create(pro_stream(2, 44100, 3, flags));
    ASSERT_TRUE(d) << d.error().display();
    EXPECT_EQ(d->samples_per_frame(), spf) << flags;
  }
  // The higher rate with the doubling flag asks for 2^14 = 16384 samples. That is reported as
  // Unsupported, which callers can tell from a damaged stream.
  auto big = WmaProDecoder::create(pro_stream(2, 192000, 3, 2));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().text(), "WMA Pro 14-bit frame size");
  EXPECT_EQ(big.error().kind(), wmv::WmvError::Kind::Unsupported);

  // Flag bits 3 to 5 hold the base-2 logarithm of the subframe limit. Here 3 gives 8 subframes, so
  // the block sizes are 2048, 1024, 512 and 256: four sizes, the smallest 2048 >> 3.
  auto t3 = WmaProDecoder::create(pro_stream(2, 44100, 3, 3 << 3));
  ASSERT_TRUE(t3);
  EXPECT_EQ(t3->max_subframes(), 8);
  EXPECT_EQ(t3->num_block_sizes(), 4);
  EXPECT_EQ(t3->min_samples_per_subframe(), 256);
  EXPECT_FALSE(t3->max_subframe_len_bit());
  // The bit is on for limits of 4 and 16 subframes but off for 8 above, so it does not simply grow
  // with the limit.
  for (int t : {2, 4}) EXPECT_TRUE(WmaProDecoder::create(pro_stream(2, 44100, 3, static_cast<std::uint16_t>(t << 3)))->max_subframe_len_bit());
  // These would allow 64 and 128 subframes. The value 5, or 32 subframes, gets past this check and
  // fails below on the subframe size instead.
  for (int t : {6, 7}) {
    auto r = WmaProDecoder::create(pro_stream(2, 44100, 3, static_cast<std::uint16_t>(t << 3)));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "WMA Pro too many subframes");
  }
  auto small = WmaProDecoder::create(pro_stream(2, 44100, 3, (5 << 3) | 6));  // 512 >> 5 = 16
  ASSERT_FALSE(small);
  EXPECT_EQ(small.error().text(), "WMA Pro subframe too small");
}

TEST(WmaProSetupTest, ChannelMasksAndErrors) {
  auto six = WmaProDecoder::create(pro_stream(6, 48000, 0x3F, 0));
  ASSERT_TRUE(six);
  EXPECT_EQ(six->channels(), 6);
  ASSERT_TRUE(six->lfe_channel().has_value());
  // The low-frequency channel is bit 3 of the mask. Its index is the number of mask bits set below
  // it, three in 0x3F.
  EXPECT_EQ(*six->lfe_channel(), 3);
  // The sum is 973119, and 973119 / 48000 = 20.27 is cut to 20.
  EXPECT_EQ(six->subwoofer_cutoff(0), 20);  // (440 * 2048 + 3 * 24000 - 1) / 48000
  // A mask of zero is accepted: the stream's own channel count is used and there is no
  // low-frequency channel.
  auto stereo = WmaProDecoder::create(pro_stream(2, 44100, 0, 0));
  ASSERT_TRUE(stereo);
  EXPECT_EQ(stereo->channels(), 2);
  EXPECT_FALSE(stereo->lfe_channel().has_value());

  struct Case {
    AsfAudioStream s;
    const char* text;
  };
  // The first three streams each carry two faults, so they also fix the order of the checks:
  // format tag, then block_align, then sample rate, then extradata length. Moving a check in
  // create changes which text comes back.
  AsfAudioStream tag = pro_stream(2, 44100, 3, 0);
  tag.format_tag = 0x0161;
  tag.block_align = 0;
  AsfAudioStream align = pro_stream(2, 0, 3, 0, 16, 0);
  AsfAudioStream rate0 = pro_stream(2, 0, 3, 0);
  rate0.extradata.resize(4);
  AsfAudioStream shortx = pro_stream(2, 44100, 3, 0);
  shortx.extradata.resize(17);
  // The last two rows have masks that disagree with the channel count: 0x3 has two bits set for
  // one channel, 0x1FF nine for two.
  const Case cases[] = {
      {tag, "WMA Pro decoder requires format tag 0x0162, got 0x0161"},
      {align, "WMA Pro block_align is zero"},
      {rate0, "WMA Pro sample rate is zero"},
      {shortx, "WMA Pro extradata too short: 17 < 18"},
      {pro_stream(2, 44100, 3, 0, 0), "WMA Pro bits per sample 0"},
      {pro_stream(2, 44100, 3, 0, 33), "WMA Pro bits per sample 33"},
      {pro_stream(1, 44100, 3, 0), "WMA Pro channel layout: stream=1, mask=0x00000003"},
      {pro_stream(2, 44100, 0x1FF, 0), "WMA Pro channel layout: stream=2, mask=0x000001ff"},
  };
  for (const Case& c : cases) {
    auto r = WmaProDecoder::create(c.s);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().text(), c.text);
  }
}

// Works out the band edges and the map between block sizes a second time and compares them with
// the decoder's tables, for several rates and the four block sizes that flag value 3 << 3 gives.
TEST(WmaProSetupTest, BandOffsetsAndScaleFactorMap) {
  static const std::uint32_t crit[28] = {100,  200,  300,  400,  510,  630,  770,   920,   1080,  1270,
                                         1480, 1720, 2000, 2320, 2700, 3150, 3700,  4400,  5300,  6400,
                                         7700, 9500, 12000, 15500, 20675, 28575, 41375, 63875};
  for (std::uint32_t rate : {22050u, 32000u, 44100u, 48000u, 96000u}) {
    auto d = WmaProDecoder::create(pro_stream(2, rate, 3, 3 << 3));
    ASSERT_TRUE(d);
    std::vector<std::vector<int>> rows;
    for (int i = 0; i < d->num_block_sizes(); ++i) {
      const int n = d->samples_per_frame() >> i;
      std::vector<int> off = {0};
      for (int x = 0; x < 28 && off.size() <= 28; ++x) {
        // Turns a frequency into a coefficient index, rounded to a multiple of 4. At 44100 Hz with
        // n = 2048, 100 Hz gives 9 + 2 = 11, cut to 8, and 200 Hz gives 18 + 2 = 20, which stays.
        int o = static_cast<int>(((static_cast<std::uint64_t>(crit[x]) * 2 * static_cast<std::uint64_t>(n)) / rate + 2) & ~3ull);
        // Edges that do not grow are dropped, so short blocks have fewer bands. With n = 256 at
        // 44100 Hz, 100 Hz rounds to 0 and is skipped, and the first band ends at 4.
        if (o > off.back()) off.push_back(o);
        if (o >= n) break;
      }
      // The last edge can overshoot the block, so it is set to n. At 44100 Hz with n = 2048, 28575
      // Hz gives 2656, which becomes 2048.
      off.back() = n;
      const auto got = d->band_offsets(i);
      ASSERT_EQ(got.size(), off.size()) << rate << " " << i;
      for (std::size_t b = 0; b < off.size(); ++b) EXPECT_EQ(got[b], off[b]);
      rows.push_back(off);
    }
    for (int i = 0; i < d->num_block_sizes(); ++i) {
      for (int b = 0; b + 1 < static_cast<int>(rows[static_cast<std::size_t>(i)].size()); ++b) {
        // The middle of band b, scaled by << i to full-frame units so that blocks of different
        // lengths can be compared. Edges 8 and 20 in the longest block give (8 + 20 - 1) >> 1 =
        // 13.
        const int mid = ((rows[static_cast<std::size_t>(i)][static_cast<std::size_t>(b)] + rows[static_cast<std::size_t>(i)][static_cast<std::size_t>(b + 1)] - 1) << i) >> 1;
        // For each block size x, v becomes the first band whose upper edge, in the same units, is
        // not below mid. At 44100 Hz, mid = 13 falls in band 1 of the longest block (8 < 13, 20 is
        // not) but in band 0 of the 256-sample block, whose first edge 4 << 3 = 32 already covers
        // it.
        for (int x = 0; x < d->num_block_sizes(); ++x) {
          int v = 0;
          const auto& rx = rows[static_cast<std::size_t>(x)];
          while (v < 28 && static_cast<std::size_t>(v + 1) < rx.size() && (rx[static_cast<std::size_t>(v + 1)] << x) < mid) ++v;
          EXPECT_EQ(d->scale_factor_map(i, x, b), v);
        }
      }
    }
  }
}

TEST(WmaProTablesTest, ListsAsDescribed) {
  // One list of code lengths with its symbols: the entry count, the shortest and longest length,
  // and the first three entries, which catch a list that is shifted or out of order.
  struct L {
    const std::uint8_t* len;
    const std::uint16_t* sym;
    int n, min_len, max_len, first_len[3], first_sym[3];
  };
  const L lists[] = {
      {kWmaProScaleFactorLengths, kWmaProScaleFactorSymbols, 121, 1, 19, {5, 6, 7}, {58, 64, 66}},
      {kWmaProScaleFactorRunLevelLengths, kWmaProScaleFactorRunLevelSymbols, 120, 2, 21, {7, 11, 11}, {103, 80, 60}},
      {kWmaProCoefficient0Lengths, kWmaProCoefficient0Symbols, 272, 2, 21, {2, 9, 14}, {2, 25, 111}},
      {kWmaProCoefficient1Lengths, kWmaProCoefficient1Symbols, 244, 2, 22, {2, 3, 3}, {2, 3, 102}},
      {kWmaProVec4Lengths, kWmaProVec4Symbols, 127, 1, 14, {1, 6, 8}, {0, 0x1112, 0x0113}},
      {kWmaProVec2Lengths, kWmaProVec2Symbols, 137, 3, 12, {5, 10, 11}, {0x13, 0xA5, 0xD3}},
      {kWmaProVec1Lengths, kWmaProVec1Symbols, 101, 4, 11, {5, 8, 10}, {7, 32, 59}},
  };
  for (const L& l : lists) {
    int mn = 99, mx = 0;
    double kraft = 0;
    for (int i = 0; i < l.n; ++i) {
      mn = std::min<int>(mn, l.len[i]);
      mx = std::max<int>(mx, l.len[i]);
      kraft += std::ldexp(1.0, -l.len[i]);
    }
    EXPECT_EQ(mn, l.min_len);
    EXPECT_EQ(mx, l.max_len);
    // As the lengths sum to exactly 1, a dropped or altered length shows here even when it lies
    // beyond the three entries compared below.
    EXPECT_DOUBLE_EQ(kraft, 1.0);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(l.len[i], l.first_len[i]);
      EXPECT_EQ(l.sym[i], l.first_sym[i]);
    }
  }
  // Entries 0 and 1 hold no run and level pair; mono_frame sends entry 1 as the end of block. From
  // entry 2 on, the scale-factor pairs start (0, 1), (0, 2), (1, 2), (2, 2) and the coefficient
  // pairs (0, 1), (1, 1), (2, 1), (3, 1).
  const int sf_runs[8] = {0, 0, 0, 0, 1, 2, 3, 4};
  const int sf_levels[6] = {0, 0, 1, 2, 2, 2};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(kWmaProScaleFactorRunLevelRuns[i], sf_runs[i]);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(kWmaProScaleFactorRunLevelLevels[i], sf_levels[i]);
  const int c_runs[6] = {0, 0, 0, 1, 2, 3};
  const float c_levels[6] = {0, 0, 1, 1, 1, 1};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(kWmaProCoefficient0Runs[i], c_runs[i]);
    EXPECT_EQ(kWmaProCoefficient1Runs[i], c_runs[i]);
    EXPECT_EQ(kWmaProCoefficient0Levels[i], c_levels[i]);
    EXPECT_EQ(kWmaProCoefficient1Levels[i], c_levels[i]);
  }
  EXPECT_TRUE(init_wma_pro_vlcs());
}

// The square matrices for 1 to 6 channels lie one after another as float bit patterns, so the
// start is the sum of the smaller squares. For n = 4 that is 1 + 4 + 9 = 14.
std::vector<float> default_matrix(int n) {
  std::size_t base = 0;
  for (int k = 1; k < n; ++k) base += static_cast<std::size_t>(k * k);
  std::vector<float> m(static_cast<std::size_t>(n * n));
  for (std::size_t i = 0; i < m.size(); ++i) m[i] = std::bit_cast<float>(kWmaProDefaultMatrixBits[base + i]);
  return m;
}

// Takes the dot product of each pair of rows: 1 for a row with itself, 0 for two different rows,
// within tol. The matrix is row-major, n values to a row.
void expect_orthonormal(const std::vector<float>& m, int n, double tol) {
  for (int a = 0; a < n; ++a) {
    for (int b = 0; b < n; ++b) {
      double dot = 0;
      for (int k = 0; k < n; ++k) dot += static_cast<double>(m[static_cast<std::size_t>(a * n + k)]) * m[static_cast<std::size_t>(b * n + k)];
      EXPECT_NEAR(dot, a == b ? 1.0 : 0.0, tol) << "rows " << a << " " << b;
    }
  }
}

TEST(WmaProTablesTest, DefaultMatrices) {
  const float m3[9] = {0.578125f, 0.707031f, 0.410156f, 0.578125f, -0.707031f, 0.410156f, 0.578125f, 0.0f, -0.816406f};
  const auto d3 = default_matrix(3);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(d3[static_cast<std::size_t>(i)], m3[i]);
  const std::vector<std::vector<float>> first_rows = {{0.5f, 0.652344f, 0.5f, 0.269531f},
                                                      {0.445312f, 0.601562f, 0.511719f, 0.371094f, 0.195312f},
                                                      {0.410156f, 0.558594f, 0.5f, 0.410156f, 0.289062f, 0.148438f}};
  for (int n = 4; n <= 6; ++n) {
    const auto d = default_matrix(n);
    for (int i = 0; i < n; ++i) EXPECT_EQ(d[static_cast<std::size_t>(i)], first_rows[static_cast<std::size_t>(n - 4)][static_cast<std::size_t>(i)]);
  }
  // The stored values are coarse, so the tolerance must be wide. The first row for three channels
  // gives 0.3342 + 0.4999 + 0.1682 = 1.0023.
  for (int n = 1; n <= 6; ++n) expect_orthonormal(default_matrix(n), n, 0.008);
}

TEST(WmaProFrameTest, DecorrelationMatrixFromAngles) {
  test::BitWriter w;
  // Three channels need one angle for each pair of channels, 3 * 2 / 2 = 3, sent first with 6 bits
  // each. One sign bit per channel follows, which makes the 21 bits checked below.
  for (int a : {10, 33, 57}) w.put(static_cast<unsigned>(a), 6);
  w.put(0b101, 3);
  auto r = WmaBitReader::whole(w.bytes());
  WmaProChannelGroup g;
  g.channels = {0, 1, 2};
  WmaProDecoder::decode_decorrelation_matrix(r, g);
  EXPECT_EQ(r.position(), 21u);
  // Rotations and sign changes keep rows orthonormal whatever the angles are, so the result can be
  // tested without listing the matrix. It is computed, not read from coarse constants, hence the
  // much tighter tolerance.
  expect_orthonormal(g.matrix, 3, 1e-5);
}

// Two channels, 2048 samples, up to 8 subframes: channel 0 tiled 512, 512, 1024, channel 1
// 1024, 1024; no channel sends coefficients.
std::vector<std::uint8_t> tiling_frame() {
  test::BitWriter w;
  w.put(0, 1);              // not a fixed layout
  w.put(0b10, 2);           // channel 0 takes the first subframe, channel 1 not
  w.put(2, 2);              // 2048 >> 2 = 512
  // The next subframe goes to the channels that have covered the least so far. Channel 1 stands at
  // 0 and channel 0 at 512, so only one choice exists and no membership bits are sent.
  w.put(1, 2);              // channel 1 alone: 1024
  w.put(2, 2);              // channel 0 alone: 512
  // Both channels have now covered 1024 samples, so membership bits are needed again. The last
  // 1024 then completes 2048 for both.
  w.put(0b11, 2);           // both
  w.put(1, 2);              // 1024
  w.put(0, 1);              // no post-processing matrix
  w.put(0, 1);              // no skips
  // The tiling gives four subframes, and only the last holds both channels. It therefore has two
  // extra transform bits and two coefficient flags, where the others have one flag. A wrong width
  // here would shift all later bits.
  for (int sf = 0; sf < 4; ++sf) {
    const bool pair = sf == 3;
    w.put(0, 3);            // fill, reserved, no transform extension
    if (pair) w.put(0b10, 2);  // a pair without transform
    w.put(0, pair ? 2 : 1);    // no coefficients
  }
  return w.bytes();
}

TEST(WmaProFrameTest, TilingExample) {
  auto d = WmaProDecoder::create(pro_stream(2, 44100, 3, 3 << 3));
  ASSERT_TRUE(d);
  const auto bytes = tiling_frame();
  auto r = WmaBitReader::whole(bytes);
  auto f = d->decode_frame(r, r.size());
  ASSERT_TRUE(f) << f.error().display();
  EXPECT_FALSE(f->frame.has_value());  // the first frame is skipped
  // The first frame is still decoded in full. It clears the skip state and leaves the tiling and
  // overlap state that the checks below read.
  EXPECT_FALSE(d->skip_frame());
  EXPECT_EQ(d->channel(0).num_subframes, 3);
  EXPECT_EQ(d->channel(0).subframe_len[0], 512);
  EXPECT_EQ(d->channel(0).subframe_len[1], 512);
  EXPECT_EQ(d->channel(0).subframe_len[2], 1024);
  EXPECT_EQ(d->channel(0).subframe_offset[2], 1024);
  EXPECT_EQ(d->channel(1).num_subframes, 2);
  EXPECT_EQ(d->channel(1).subframe_len[1], 1024);
  // The length of the channel's last subframe is kept across frames, because the overlap at the
  // start of the next frame depends on it.
  EXPECT_EQ(d->channel(0).prev_block_len, 1024);
  // A second identical frame produces output: silence here.
  auto r2 = WmaBitReader::whole(bytes);
  // This must be the same decoder, as a fresh one would hold back its first frame again.
  auto f2 = d->decode_frame(r2, r2.size());
  ASSERT_TRUE(f2);
  ASSERT_TRUE(f2->frame.has_value());
  ASSERT_EQ(f2->frame->size(), 2u);
  EXPECT_EQ((*f2->frame)[0].size(), 2048u);
  EXPECT_FALSE(f2->more_frames);
}

// A mono frame of one subframe whose channel sends coefficients with the given quantiser bits.
std::vector<std::uint8_t> mono_frame(const std::vector<std::pair<std::uint32_t, unsigned>>& quant, int bands) {
  // With one subframe allowed there is no tiling to send, and a single channel has no
  // post-processing bit, so the frame opens with the skip flag. It fits only a mono stream whose
  // flags permit one subframe.
  test::BitWriter w;
  w.put(0, 1);  // no skips
  w.put(0, 2);  // fill, reserved
  w.put(1, 1);  // coefficients
  w.put(0, 1);  // no vector count
  for (auto [v, n] : quant) w.put(v, n);
  w.put(0, 2);  // scale-factor step 1
  const auto zero = test::wmapro_code(test::ProVlc::ScaleFactor, 60);
  // Symbol 60 is a difference of zero, so every band keeps the starting scale factor. The bands
  // argument must equal the decoder's band_count(0), or coefficient bits would be read as scale
  // factors.
  for (int b = 0; b < bands; ++b) w.put(zero.first, static_cast<unsigned>(zero.second));
  w.put(0, 1);  // coefficient table 0
  const auto four_zeros = test::wmapro_code(test::ProVlc::Vec4, 1);
  // Three vectors of four zeros make 12 zero coefficients. The end-of-block code after them comes
  // from coefficient table 0, the one chosen above.
  for (int i = 0; i < 3; ++i) w.put(four_zeros.first, static_cast<unsigned>(four_zeros.second));
  const auto eob = test::wmapro_code(test::ProVlc::Coefficient0, 1);
  w.put(eob.first, static_cast<unsigned>(eob.second));
  return w.bytes();
}

TEST(WmaProFrameTest, TilingWithoutChannelsFails) {
  // All zero bits: no channel takes the first subframe, which would repeat for ever.
  auto d = WmaProDecoder::create(pro_stream(2, 44100, 3, 3 << 3));
  ASSERT_TRUE(d);
  const std::vector<std::uint8_t> zeros(4, 0);
  auto r = WmaBitReader::whole(zeros);
  auto f = d->decode_frame(r, r.size());
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().text(), "WMA Pro incomplete channel tiling");
}

TEST(WmaProFrameTest, QuantiserEscapes) {
  // The starting step grows with the bits per sample; at 16 bits it is 1440 >> 4 = 90.
  const int base = (16 * 90) >> 4;
  struct Case {
    std::vector<std::pair<std::uint32_t, unsigned>> bits;
    int quant;
  };
  // The first field is a signed 6-bit change, and its extremes 31 and -32 are escapes followed by
  // 5-bit parts. A part of 31 means another follows: 31 + 31 + 31 + 4 = 97. The bits 0x20 are -32,
  // then 7 more, giving -39. The bits 0x3E are plain -2 and need no further part.
  const Case cases[] = {
      {{{31, 6}, {31, 5}, {31, 5}, {4, 5}}, base + 97},
      {{{0x20, 6}, {7, 5}}, base - 39},
      {{{5, 6}}, base + 5},
      {{{0x3E, 6}}, base - 2},
  };
  for (const Case& c : cases) {
    auto d = WmaProDecoder::create(pro_stream(1, 44100, 4, 0));
    ASSERT_TRUE(d);
    const auto bytes = mono_frame(c.bits, d->band_count(0));
    auto r = WmaBitReader::whole(bytes);
    auto f = d->decode_frame(r, r.size());
    ASSERT_TRUE(f) << f.error().display();
    EXPECT_EQ(d->channel(0).quant_step, c.quant);
    // The scale factors start at 45 for step 1, and the zero differences leave them there.
    EXPECT_EQ(d->channel(0).scale_factors[0], 45);
    EXPECT_EQ(d->channel(0).max_scale_factor, 45);
  }
}

// A mono frame of one silent subframe with the given start and end skips.
std::vector<std::uint8_t> skip_frame(int start, int end) {
  test::BitWriter w;
  // One flag announces the skips, then each of the two has its own flag before its count. Both
  // flags are set even for a count of 0, so the field layout is the same for every call.
  w.put(1, 1);
  w.put(1, 1);
  w.put(static_cast<unsigned>(start), 12);  // floor(log2(2 * 2048)) bits
  w.put(1, 1);
  w.put(static_cast<unsigned>(end), 12);
  w.put(0, 3);  // fill, reserved, no coefficients
  return w.bytes();
}

TEST(WmaProFrameTest, StartAndEndSkips) {
  struct Case {
    int start, end;
    std::size_t kept;
  };
  // The start skip comes off first, and the end skip takes no more than is left: 2048 - 100 =
  // 1948, then 2048 - 2000 = 48 less 100 stops at 0, then 2048 - 48 = 2000.
  const Case cases[] = {{100, 0, 1948}, {2000, 100, 0}, {0, 48, 2000}};
  for (const Case& c : cases) {
    auto d = WmaProDecoder::create(pro_stream(1, 44100, 4, 0));
    ASSERT_TRUE(d);
    // Every decoder holds back its first frame, so a frame without skips is spent first and the
    // one under test really yields output.
    const auto first = skip_frame(0, 0);
    auto r0 = WmaBitReader::whole(first);
    ASSERT_TRUE(d->decode_frame(r0, r0.size()));  // the skipped first frame
    const auto bytes = skip_frame(c.start, c.end);
    auto r = WmaBitReader::whole(bytes);
    auto f = d->decode_frame(r, r.size());
    ASSERT_TRUE(f) << f.error().display();
    ASSERT_TRUE(f->frame.has_value());
    EXPECT_EQ((*f->frame)[0].size(), c.kept) << c.start << " " << c.end;
  }
}

TEST(WmaProFrameTest, OverlapWindowPlacement) {
  auto d = WmaProDecoder::create(pro_stream(1, 44100, 4, 3 << 3));
  ASSERT_TRUE(d);
  auto& ch = d->channel(0);
  // The buffer is filled with ones, so any sample the window touches shows as a changed value.
  for (auto& v : ch.out) v = 1.0f;
  ch.prev_block_len = 2048;
  const int position = 1024 + 0;  // offset 0 + 2048 / 2
  const int chans[1] = {0};
  ASSERT_TRUE(d->overlap_add(chans, position, 256));
  // The window starts at position - 1024 + 896 and covers 256 samples.
  const int start = position - 1024 + 896;
  EXPECT_EQ(ch.out[static_cast<std::size_t>(start - 1)], 1.0f);
  EXPECT_NE(ch.out[static_cast<std::size_t>(start)], 1.0f);
  EXPECT_NE(ch.out[static_cast<std::size_t>(start + 255)], 1.0f);
  EXPECT_EQ(ch.out[static_cast<std::size_t>(start + 256)], 1.0f);
  // The call stores the new length for the next overlap, so the order of calls matters.
  EXPECT_EQ(ch.prev_block_len, 256);
  // No tiling of this decoder can give 32, as its shortest subframe is 256 samples. The call must
  // return an error instead of looking up a window that does not exist.
  ch.prev_block_len = 32;
  auto bad = d->overlap_add(chans, position, 256);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "WMA Pro invalid overlap window");
}

TEST(WmaProFrameTest, StereoTransformAndBandScale) {
  auto d = WmaProDecoder::create(pro_stream(2, 44100, 3, 0));
  ASSERT_TRUE(d);
  // Subframe data starts half a frame into out, at 1024. Writing there directly tests the
  // transform without a bitstream.
  d->channel(0).out[1024] = 3.0f;
  d->channel(1).out[1024] = 1.0f;
  const int last = d->band_offsets(0).back();
  d->channel(0).out[static_cast<std::size_t>(1024 + last - 1)] = 2.0f;
  WmaProChannelGroup g;
  g.channels = {0, 1};
  g.transform = true;
  // Each matrix row makes one output channel. With inputs 3 and 1, the first row gives 3 - 1 = 2
  // and the second 3 + 1 = 4.
  g.matrix = {1.0f, -1.0f, 1.0f, 1.0f};
  g.band_flags.fill(true);
  // A band whose flag is off is not mixed, but in a two-channel group it is still scaled by
  // 1.4140625. The 2.0 in the last coefficient becomes 2.828125, while an unscaled band would stay
  // at 2.0.
  g.band_flags[static_cast<std::size_t>(d->band_count(0) - 1)] = false;
  std::vector<WmaProChannelGroup> groups = {g};
  d->inverse_channel_transform(groups, 1024, 2048, d->band_offsets(0), d->band_count(0));
  EXPECT_EQ(d->channel(0).out[1024], 2.0f);  // a - b
  EXPECT_EQ(d->channel(1).out[1024], 4.0f);  // a + b
  EXPECT_EQ(d->channel(0).out[static_cast<std::size_t>(1024 + last - 1)], 2.0f * 1.4140625f);
}

TEST(WmaProPacketTest, ShortPacketFlushAndInterleave) {
  auto d = WmaProDecoder::create(pro_stream(1, 44100, 4, 0, 16, 32));
  ASSERT_TRUE(d);
  std::vector<std::uint8_t> packet(32, 0);
  // The 20 and 12 byte pieces are both shorter than the block_align of 32. Neither is an error,
  // and neither gives a block.
  auto r1 = d->decode_packet(std::span(packet).first(20), 100);
  ASSERT_TRUE(r1);
  EXPECT_FALSE(r1->has_value());
  auto r2 = d->decode_packet(std::span(packet).subspan(20), 200);
  ASSERT_TRUE(r2) << r2.error().display();
  EXPECT_FALSE(r2->has_value());  // the first packet decodes no frame
  // A marker in the overlap buffer shows where flushed samples come from. The empty packet hands
  // out one full 2048-sample frame, stamped with the time of the flush call, and a second flush
  // has nothing left to give.
  d->channel(0).out[0] = 0.5f;
  auto flush = d->decode_packet({}, 300);
  ASSERT_TRUE(flush && flush->has_value());
  EXPECT_EQ((*flush)->samples.size(), 2048u);
  EXPECT_EQ((*flush)->samples[0], 0.5f);
  EXPECT_EQ((*flush)->samples[1500], 0.0f);
  EXPECT_EQ((*flush)->pts_ms, 300u);
  auto again = d->decode_packet({}, 400);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->has_value());

  // An empty frame list gives no block at all, whereas a list of frames without samples, tested
  // below, gives a block that is empty.
  EXPECT_FALSE(WmaProDecoder::interleave_frames(2, 44100, {}, 0).has_value());
  const WmaProFrame f = {{1, 2, 3}, {4, 5, 6}};
  // Each frame is one vector per channel. The output takes one sample from each channel in turn
  // and sets the frames end to end.
  auto b = WmaProDecoder::interleave_frames(2, 44100, {f, f}, 7);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->samples, (std::vector<float>{1, 4, 2, 5, 3, 6, 1, 4, 2, 5, 3, 6}));
  EXPECT_EQ(b->pts_ms, 7u);
  // Frames without samples add nothing, also when no frame has any (no storage behind the block);
  // a channel shorter than the first is padded with silence.
  const WmaProFrame empty = {{}, {}};
  auto none = WmaProDecoder::interleave_frames(2, 44100, {empty, empty}, 0);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->samples.empty());
  const WmaProFrame short_right = {{1, 2}, {3}};
  // The first channel sets the length of a frame, so {1, 2} with {3} makes two sample pairs and
  // the missing right sample becomes 0. A frame with no channels is passed over like one with
  // empty channels.
  auto mixed = WmaProDecoder::interleave_frames(2, 44100, {empty, short_right, WmaProFrame{}}, 0);
  ASSERT_TRUE(mixed);
  EXPECT_EQ(mixed->samples, (std::vector<float>{1, 3, 2, 0}));
}

TEST(WmaProPacketTest, ReservoirLimit) {
  // Packets of 40,000 bytes save more than 262,144 bits when no frame starts in them.
  auto d = WmaProDecoder::create(pro_stream(1, 44100, 4, 0, 16, 40000));
  ASSERT_TRUE(d);
  std::vector<std::uint8_t> packet(40000, 0);
  auto r = d->decode_packet(packet, 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "WMA Pro frame reservoir overflow");
}

}  // namespace
}  // namespace quibrel::wma
