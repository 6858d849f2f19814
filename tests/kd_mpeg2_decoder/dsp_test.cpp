// Inverse DCT, motion compensation and RGBA conversion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kd_mpeg2_decoder/convert.h"
#include "kd_mpeg2_decoder/video/idct.h"
#include "kd_mpeg2_decoder/video/mc.h"

namespace quibrel::mpeg2 {
namespace {

// A DC of 8 is the smallest easy check of scale. The row pass gives (16383 * 8 + 1024) >> 11 = 64
// and the column pass (16383 * 64 + 524256) >> 20 = 1, so the two passes together divide a DC
// value by 8.
TEST(MpegIdct, DcOfEightGivesOneEverywhere) {
  std::int16_t blk[64] = {};
  blk[0] = 8;
  std::uint8_t dst[64];
  std::memset(dst, 0, sizeof dst);
  idct_put(dst, 8, blk);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(dst[i], 1) << i;
  // Clearing is part of the contract of idct_put and idct_add: a caller can fill the same block
  // again by setting just its nonzero coefficients.
  for (int i = 0; i < 64; ++i) EXPECT_EQ(blk[i], 0) << "the block is left cleared";
}

// Double-precision 2-D inverse DCT of ISO/IEC 23002-1 form, for comparison.
void reference_idct(const std::int16_t* in, double* out) {
  // The sum is taken directly, 64 products for each of the 64 samples. Here (x, y) is the sample
  // and (u, v) the horizontal and vertical frequency, with v choosing the row of the input.
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      double s = 0;
      for (int v = 0; v < 8; ++v) {
        for (int u = 0; u < 8; ++u) {
          const double cu = u == 0 ? std::sqrt(0.5) : 1.0;
          const double cv = v == 0 ? std::sqrt(0.5) : 1.0;
          s += cu * cv * in[v * 8 + u] * std::cos((2 * x + 1) * u * M_PI / 16) *
               std::cos((2 * y + 1) * v * M_PI / 16);
        }
      }
      // With the two sqrt(0.5) factors, a DC of 8 gives 8 * 0.5 / 4 = 1, the same scale as the
      // integer transform.
      out[y * 8 + x] = s / 4;
    }
  }
}

TEST(MpegIdct, CloseToTheExactTransform) {
  // The fixed seed makes each run draw the same blocks, so a reported trial number can be
  // reproduced.
  std::mt19937 rng(7);
  for (int trial = 0; trial < 300; ++trial) {
    std::int16_t blk[64] = {};
    // Between 1 and 12 draws are made. Positions may repeat, in which case the later value
    // replaces the earlier one.
    const int count = 1 + static_cast<int>(rng() % 12);
    for (int i = 0; i < count; ++i) {
      // The remainder is unsigned, so it is cast to int before 300 is taken off; otherwise small
      // draws would wrap instead of giving -300..300.
      blk[rng() % 64] = static_cast<std::int16_t>(static_cast<int>(rng() % 601) - 300);
    }
    double ref[64];
    reference_idct(blk, ref);
    std::int32_t out[64];
    std::int16_t copy[64];
    std::memcpy(copy, blk, sizeof blk);
    idct_transform(copy, out);
    for (int i = 0; i < 64; ++i) {
      // The reference is not rounded while the output is an integer, so a difference is expected
      // even from a good result. The limit allows one whole step and a little more.
      EXPECT_LE(std::abs(out[i] - ref[i]), 1.01) << "trial " << trial << " sample " << i;
      // Unlike put and add, idct_transform does not clear the block: it leaves the samples in it
      // as well as in out.
      EXPECT_EQ(copy[i], out[i]);
    }
  }
}

// The transform exactly as written: row pass in 32 bits kept as 16-bit values, column pass in
// 64 bits.
void formula_idct(const std::int16_t* in, std::int64_t* out) {
  // W4 is 16383, one less than 2^14. Replacing it with the rounder number would change some
  // results, and the tests that use this function ask for exact equality.
  const std::int64_t W1 = 22725, W2 = 21407, W3 = 19266, W4 = 16383, W5 = 12873, W6 = 8867, W7 = 4520;
  std::int16_t t[64];
  // One pass over eight values. The even coefficients form a0..a3 and the odd ones b0..b3; output
  // k is a + b and output 7 - k is a - b. The rounding term is added to the a part alone, so it
  // enters both the sum and the difference once.
  auto pass = [&](const std::int64_t* r, std::int64_t round, int shift, std::int64_t* o) {
    const std::int64_t a0 = W4 * r[0] + W2 * r[2] + W4 * r[4] + W6 * r[6] + round;
    const std::int64_t a1 = W4 * r[0] + W6 * r[2] - W4 * r[4] - W2 * r[6] + round;
    const std::int64_t a2 = W4 * r[0] - W6 * r[2] - W4 * r[4] + W2 * r[6] + round;
    const std::int64_t a3 = W4 * r[0] - W2 * r[2] + W4 * r[4] - W6 * r[6] + round;
    const std::int64_t b0 = W1 * r[1] + W3 * r[3] + W5 * r[5] + W7 * r[7];
    const std::int64_t b1 = W3 * r[1] - W7 * r[3] - W1 * r[5] - W5 * r[7];
    const std::int64_t b2 = W5 * r[1] - W1 * r[3] + W7 * r[5] + W3 * r[7];
    const std::int64_t b3 = W7 * r[1] - W5 * r[3] + W3 * r[5] - W1 * r[7];
    o[0] = (a0 + b0) >> shift; o[1] = (a1 + b1) >> shift; o[2] = (a2 + b2) >> shift; o[3] = (a3 + b3) >> shift;
    o[4] = (a3 - b3) >> shift; o[5] = (a2 - b2) >> shift; o[6] = (a1 - b1) >> shift; o[7] = (a0 - b0) >> shift;
  };
  // Rows come first, and each result is cut to 16 bits before the columns read it. This wrap is
  // part of the expected result, so the order of the passes and the cast must both stay.
  for (int r = 0; r < 8; ++r) {
    std::int64_t x[8], o[8];
    for (int k = 0; k < 8; ++k) x[k] = in[r * 8 + k];
    pass(x, 1024, 11, o);
    for (int k = 0; k < 8; ++k) t[r * 8 + k] = static_cast<std::int16_t>(o[k]);
  }
  // The rounding term 524256 is 16383 * 32, the same as adding 32 to the first value of the column
  // before it is multiplied. It is slightly below half of 2^20, so using the exact half would
  // change sums that lie close to a boundary.
  for (int c = 0; c < 8; ++c) {
    std::int64_t x[8], o[8];
    for (int k = 0; k < 8; ++k) x[k] = t[k * 8 + c];
    pass(x, 524256, 20, o);
    for (int k = 0; k < 8; ++k) out[k * 8 + c] = o[k];
  }
}

TEST(MpegIdct, EqualsTheFormulaOverTheWholeCoefficientRange) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 2000; ++trial) {
    std::int16_t blk[64] = {};
    const int count = 1 + static_cast<int>(rng() % 64);
    // Even trials use -128..127, and odd trials the full 12-bit range -2048..2047, where row
    // results can wrap.
    const int range = trial % 2 ? 4096 : 256;
    for (int i = 0; i < count; ++i) {
      blk[rng() % 64] = static_cast<std::int16_t>(static_cast<int>(rng() % static_cast<unsigned>(range)) - range / 2);
    }
    std::int64_t expected[64];
    // The expected values are taken first because idct_transform overwrites blk.
    formula_idct(blk, expected);
    std::int32_t out[64];
    idct_transform(blk, out);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(out[i], expected[i]) << "trial " << trial << " sample " << i;
  }
}

// The output bytes of put and add against the formula, over the kinds of block the transform
// has separate paths for: empty, DC only, first row only, the mismatch pair (DC and the last
// coefficient), full blocks whose row results stay within 16 bits, pass 16 bits (0x7FF in
// coefficients 0 and 1 gives 39089, kept as -26447), or go beyond -16384..16383 into the 64-bit
// column sums, and one coefficient at each position. Destinations have odd strides, start with
// bytes near both ends of the range (so add saturates both ways), and keep their bytes outside
// the 8 x 8 area.
TEST(MpegIdct, PutAndAddFollowTheFormulaOnEveryKindOfBlock) {
  std::mt19937 rng(23);
  std::vector<std::vector<std::int16_t>> blocks;
  // The returned reference points into a growing vector, and the next call may move its elements.
  // Each block must therefore be filled before another one is requested.
  auto block = [&]() -> std::vector<std::int16_t>& { return blocks.emplace_back(64, std::int16_t{0}); };
  // The all-zero block: put must write zeros and add must leave the destination as it was.
  block();
  // The ends of this list leave the byte range on both sides: 2047 comes out as 256 and -2048 as
  // -256. The small values sit around the rounding steps; 1 and -1 both come out as 0.
  for (int dc : {-2048, -1, 1, 7, 8, 9, 1000, 2047}) block()[0] = static_cast<std::int16_t>(dc);
  for (int k = 0; k < 6; ++k) {
    auto& b = block();
    for (int i = 0; i < 8; ++i) b[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(static_cast<int>(rng() % 4095) - 2047);
  }
  // Only the first column is filled, so each row holds at most its first coefficient while the
  // column pass has all eight inputs to work on.
  for (int k = 0; k < 4; ++k) {
    auto& b = block();
    for (int i = 0; i < 8; ++i) b[static_cast<std::size_t>(i * 8)] = static_cast<std::int16_t>(static_cast<int>(rng() % 4095) - 2047);
  }
  for (int dc : {-2048, 16, 1024, 2047}) {
    for (int last : {-1, 1}) {
      auto& b = block();
      b[0] = static_cast<std::int16_t>(dc);
      b[63] = static_cast<std::int16_t>(last);
    }
  }
  {
    auto& wraps = block();
    wraps[0] = wraps[1] = 2047;
    auto& all_max = block();
    std::fill(all_max.begin(), all_max.end(), std::int16_t{2047});
    auto& all_min = block();
    std::fill(all_min.begin(), all_min.end(), std::int16_t{-2048});
    auto& checker = block();
    // The row number plus the column parity decides the sign, which gives a checkerboard of 2047
    // and -2048 starting with 2047 at position 0.
    for (int i = 0; i < 64; ++i) checker[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(((i >> 3) + i) % 2 ? -2048 : 2047);
  }
  for (int k = 0; k < 200; ++k) {
    auto& b = block();
    // Three sizes in turn: -2047..2047, -300..299 and -30..29.
    const int range = k % 3 == 0 ? 4095 : (k % 3 == 1 ? 600 : 60);
    for (auto& c : b) c = static_cast<std::int16_t>(static_cast<int>(rng() % static_cast<unsigned>(range)) - range / 2);
  }
  for (int pos = 0; pos < 64; ++pos) {
    // Two blocks for each position, one with each extreme, so a wrong weight or a transposed index
    // shows up at a single coefficient.
    for (int v : {-2048, 2047}) block()[static_cast<std::size_t>(pos)] = static_cast<std::int16_t>(v);
  }
  auto clamp = [](std::int64_t v) { return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); };
  for (const std::ptrdiff_t stride : {std::ptrdiff_t{8}, std::ptrdiff_t{13}, std::ptrdiff_t{37}}) {
    for (std::size_t n = 0; n < blocks.size(); ++n) {
      std::int64_t expected[64];
      formula_idct(blocks[n].data(), expected);
      for (const bool add : {false, true}) {
        // The area starts at byte 1, which leaves one guard byte before it and two after its last
        // full row. With stride 8 these three are the only bytes outside; wider strides add the
        // gaps between rows.
        std::vector<std::uint8_t> dst(static_cast<std::size_t>(stride * 8 + 3));
        for (auto& d : dst) d = static_cast<std::uint8_t>(rng() % 2 ? rng() % 8 : 248 + rng() % 8);
        const std::vector<std::uint8_t> before = dst;
        // Each call gets its own copy, because the block is cleared and blocks[n] is needed again
        // for the other mode and the other strides.
        std::vector<std::int16_t> work = blocks[n];
        if (add) {
          idct_add(dst.data() + 1, stride, work.data());
        } else {
          idct_put(dst.data() + 1, stride, work.data());
        }
        for (std::size_t i = 0; i < dst.size(); ++i) {
          const std::ptrdiff_t off = static_cast<std::ptrdiff_t>(i) - 1;
          // Byte 0 lies before the area and has offset -1. Integer division would turn that into
          // row 0, so it is given row -1 explicitly.
          const std::ptrdiff_t y = off >= 0 ? off / stride : -1, x = off >= 0 ? off % stride : -1;
          if (y < 0 || y >= 8 || x >= 8) {
            ASSERT_EQ(dst[i], before[i]) << "block " << n << " stride " << stride << ": byte " << i << " outside";
            continue;
          }
          const std::int64_t e = expected[y * 8 + x];
          // Saturation comes after the addition: 250 plus a sample of 100 gives 350 and is stored
          // as 255. Clamping the sample first would lose negative values that should darken the
          // destination.
          ASSERT_EQ(dst[i], clamp(add ? before[i] + e : e))
              << "block " << n << " stride " << stride << (add ? " add" : " put") << " at " << x << "," << y;
        }
        for (int i = 0; i < 64; ++i) ASSERT_EQ(work[static_cast<std::size_t>(i)], 0) << "block " << n;
      }
      std::vector<std::int16_t> work = blocks[n];
      std::int32_t out[64];
      idct_transform(work.data(), out);
      for (int i = 0; i < 64; ++i) {
        ASSERT_EQ(out[i], expected[i]) << "block " << n << " sample " << i;
        // The block keeps the same samples narrowed to 16 bits, while out holds them at full
        // width.
        ASSERT_EQ(work[static_cast<std::size_t>(i)], static_cast<std::int16_t>(expected[i])) << "block " << n;
      }
    }
  }
}

TEST(MpegIdct, AddClampsToByteRange) {
  std::int16_t blk[64] = {};
  // The row pass turns 800 into 6400, and the column pass turns that into 100.
  blk[0] = 800;  // +100 everywhere
  std::uint8_t dst[64];
  for (int i = 0; i < 64; ++i) dst[i] = static_cast<std::uint8_t>(i * 4);
  idct_add(dst, 8, blk);
  // Saturation starts at i = 39, where 156 + 100 = 256; i = 38 still gives 252.
  for (int i = 0; i < 64; ++i) EXPECT_EQ(dst[i], std::min(255, i * 4 + 100)) << i;
  // Setting the DC alone is enough because idct_add has just cleared the block. The result is -256
  // everywhere, which put stores as 0.
  blk[0] = -2048;
  idct_put(dst, 8, blk);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(dst[i], 0);
}

TEST(MpegMotion, VectorFarLeftRepeatsTheFirstColumn) {
  std::uint8_t ref[16 * 16];
  // All 256 samples differ, so a result taken from a wrong row or column cannot match by chance.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) ref[y * 16 + x] = static_cast<std::uint8_t>(y * 16 + x);
  std::uint8_t dst[16 * 16] = {};
  std::uint8_t work[kWorkSize];
  // The source block covers columns -40 to -25, all left of the reference, so each row must repeat
  // its sample at column 0.
  halfpel_predict_block(dst, 16, ref, 16, 16, 16, 0, 0, -40, 0, 16, 16, 0, false, work);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) EXPECT_EQ(dst[y * 16 + x], ref[y * 16]) << x << "," << y;
}

TEST(MpegMotion, HalfSampleFormsAndAveraging) {
  std::uint8_t ref[4 * 4] = {10, 20, 30, 40, 50, 61, 70, 80, 90, 100, 110, 120, 130, 140, 150, 160};
  std::uint8_t work[kWorkSize];
  struct Case {
    // Bit 0 of half asks for interpolation to the right and bit 1 for interpolation downwards; 3
    // uses all four neighbours.
    int half;
    bool average;
    std::uint8_t start;
    std::uint8_t expected;
  } cases[] = {
      {0, false, 0, 10},
      {1, false, 0, 15},                        // (10 + 20 + 1) >> 1
      {2, false, 0, 30},                        // (10 + 50 + 1) >> 1
      {3, false, 0, 35},                        // (10 + 20 + 50 + 61 + 2) >> 2
      {0, true, 3, 7},                          // (3 + 10 + 1) >> 1
  };
  for (const Case& c : cases) {
    std::uint8_t dst[2 * 2];
    std::memset(dst, c.start, sizeof dst);
    halfpel_predict_block(dst, 2, ref, 4, 4, 4, 0, 0, 0, 0, 2, 2, c.half, c.average, work);
    EXPECT_EQ(dst[0], c.expected) << c.half;
  }
}

// Every block width the decoder uses (16 and 8, in vector form) and two others (the general
// loop), each half-sample position with and without averaging, against the formula on a
// reference with an odd stride whose edges repeat: blocks inside, across each edge and far
// outside, heights from 1 to 16, samples at both ends of the byte range (so every rounding is
// seen), and nothing written beside the block.
TEST(MpegMotion, PredictionFollowsTheFormulaEverywhere) {
  // The stride exceeds the width by 4. Those padding bytes are random too, so a block that reads
  // them instead of repeating column 36 gives wrong samples.
  constexpr int kRefW = 37, kRefH = 29, kRefStride = 41, kDstStride = 23;
  std::mt19937 rng(31);
  std::vector<std::uint8_t> ref(static_cast<std::size_t>(kRefStride * kRefH));
  for (auto& v : ref) {
    const unsigned r = rng() % 4;
    v = static_cast<std::uint8_t>(r == 0 ? rng() % 3 : (r == 1 ? 253 + rng() % 3 : rng()));
  }
  // Clamping each coordinate by itself repeats the edges, and outside a corner it yields the
  // corner sample.
  auto sample = [&](int x, int y) {
    return static_cast<int>(ref[static_cast<std::size_t>(std::clamp(y, 0, kRefH - 1) * kRefStride + std::clamp(x, 0, kRefW - 1))]);
  };
  struct Place {
    int x, y;
  };
  // For a 16 x 16 block, (20, 12) just fits even with the extra column and row of a half-sample
  // position, since it reads up to column 36 and row 28. From (21, 13) the block itself fits, but
  // the extra samples at column 37 and row 29 must be repeated.
  const Place places[] = {{3, 2}, {20, 12}, {-1, 5}, {-7, -3}, {30, 20}, {36, 28}, {-40, 50}, {0, 0}, {21, 13}};
  std::uint8_t work[kWorkSize];
  for (const int bw : {16, 8, 5, 1}) {
    for (const int bh : {1, 2, 8, 16}) {
      for (int half = 0; half < 4; ++half) {
        for (const bool average : {false, true}) {
          for (const Place& pl : places) {
            std::vector<std::uint8_t> dst(static_cast<std::size_t>(kDstStride * 18));
            for (auto& v : dst) v = static_cast<std::uint8_t>(rng());
            const std::vector<std::uint8_t> before = dst;
            // The block goes to column 2, row 1 of the destination. Even the largest one therefore
            // has untouched bytes on all four sides, which the loop below compares with their old
            // values.
            halfpel_predict_block(dst.data(), kDstStride, ref.data(), kRefStride, kRefW, kRefH, 2, 1, pl.x, pl.y, bw,
                                  bh, half, average, work);
            for (int y = 0; y < 18; ++y) {
              for (int x = 0; x < kDstStride; ++x) {
                const std::size_t i = static_cast<std::size_t>(y * kDstStride + x);
                const int bx = x - 2, by = y - 1;
                if (bx < 0 || by < 0 || bx >= bw || by >= bh) {
                  ASSERT_EQ(dst[i], before[i]) << bw << "x" << bh << " half " << half << ": outside at " << x << "," << y;
                  continue;
                }
                const int sx = pl.x + bx, sy = pl.y + by;
                int p = sample(sx, sy);
                if (half == 1) p = (sample(sx, sy) + sample(sx + 1, sy) + 1) >> 1;
                if (half == 2) p = (sample(sx, sy) + sample(sx, sy + 1) + 1) >> 1;
                if (half == 3) p = (sample(sx, sy) + sample(sx + 1, sy) + sample(sx, sy + 1) + sample(sx + 1, sy + 1) + 2) >> 2;
                // Averaging is a second rounding on top of the interpolated sample. For neighbours
                // 10 and 20 over a destination of 4, the steps are 15 and then (4 + 15 + 1) >> 1 =
                // 10.
                if (average) p = (before[i] + p + 1) >> 1;
                ASSERT_EQ(dst[i], p) << bw << "x" << bh << " half " << half << (average ? " avg" : "") << " from "
                                     << pl.x << "," << pl.y << " at " << bx << "," << by;
              }
            }
          }
        }
      }
    }
  }
}

TEST(MpegMotion, MacroblockVectorSplitsLumaAndChroma) {
  // Luma vector (-3, -1): luma source (-2, -1) relative with both half flags; its 4:2:0 chroma
  // vector (-1, 0) gives offset (-1, 0) with the horizontal half flag only.
  MpegPicture ref = MpegPicture::make(48, 48, 0);
  // Each plane is filled with its own step and modulus, so neighbouring samples and rows differ
  // and a wrong offset changes the result.
  for (std::size_t i = 0; i < ref.y.size(); ++i) ref.y[i] = static_cast<std::uint8_t>((i * 7) % 251);
  for (std::size_t i = 0; i < ref.cb.size(); ++i) ref.cb[i] = static_cast<std::uint8_t>((i * 13) % 241);
  for (std::size_t i = 0; i < ref.cr.size(); ++i) ref.cr[i] = static_cast<std::uint8_t>((i * 5) % 239);
  MpegPicture dst = MpegPicture::make(48, 48, 0);
  std::uint8_t wl[kWorkSize], wc[kWorkSize];
  const std::int32_t mv[4][2] = {{-3, -1}, {0, 0}, {0, 0}, {0, 0}};
  const std::uint8_t fs[2] = {0, 0};
  // Macroblock (1, 1) covers luma 16..31 and 4:2:0 chroma 8..15 in both directions. The vector
  // keeps its source inside the picture, so no edge repetition takes part.
  motion_compensate(wl, wc, dst, ref, false, kMotionFrame, 3, 1, 1, mv, fs);
  auto Y = [&](int x, int y) { return static_cast<int>(ref.y[static_cast<std::size_t>(y * 48 + x)]); };
  auto Cb = [&](int x, int y) { return static_cast<int>(ref.cb[static_cast<std::size_t>(y * 24 + x)]); };
  for (int y = 16; y < 32; ++y) {
    for (int x = 16; x < 32; ++x) {
      const int sx = x - 2, sy = y - 1;
      const int e = (Y(sx, sy) + Y(sx + 1, sy) + Y(sx, sy + 1) + Y(sx + 1, sy + 1) + 2) >> 2;
      EXPECT_EQ(dst.y[static_cast<std::size_t>(y * 48 + x)], e) << x << "," << y;
    }
  }
  for (int y = 8; y < 16; ++y) {
    for (int x = 8; x < 16; ++x) {
      // The chroma vector is the luma vector halved towards zero: -3 becomes -1, which is one
      // sample left plus a half. Rounding down would give -2, a whole sample without
      // interpolation.
      const int e = (Cb(x - 1, y) + Cb(x, y) + 1) >> 1;
      EXPECT_EQ(dst.cb[static_cast<std::size_t>(y * 24 + x)], e) << x << "," << y;
    }
  }
  // Outside the macroblock nothing was written.
  EXPECT_EQ(dst.y[0], 0);
  // A new picture has luma 0 and chroma 128, so these are the values that remain where nothing is
  // predicted.
  EXPECT_EQ(dst.cb[0], 128);
}

// A run of macroblocks predicted together gives the bytes of predicting them one by one, for
// every motion type of frame and field pictures, each half-sample position of luma and chroma,
// with and without averaging, in every chroma format, and for runs that reach past an edge of
// the reference (where the run falls back to block by block) as well as runs inside it.
TEST(MpegMotion, RunOfMacroblocksEqualsOneByOne) {
  std::mt19937 rng(41);
  struct Case {
    int motion_type, picture_structure;
  };
  const Case kinds[] = {{kMotionFrame, 3}, {kMotionField, 3}, {kMotionDualPrime, 3},
                        {kMotionField, 1}, {kMotion16x8, 2},  {kMotionDualPrime, 2}};
  const std::int32_t vectors[][2] = {{0, 0}, {3, 1}, {-5, 2}, {7, -3}, {-40, -9}, {61, 14}};
  for (int cfi = 0; cfi < 3; ++cfi) {
    MpegPicture ref = MpegPicture::make(96, 64, cfi);
    for (auto* plane : {&ref.y, &ref.cb, &ref.cr}) {
      for (auto& v : *plane) v = static_cast<std::uint8_t>(rng());
    }
    MpegPicture start = MpegPicture::make(96, 64, cfi);
    for (auto* plane : {&start.y, &start.cb, &start.cr}) {
      for (auto& v : *plane) v = static_cast<std::uint8_t>(rng());
    }
    for (const Case& c : kinds) {
      for (const auto& v : vectors) {
        for (const bool average : {false, true}) {
          for (const int first : {0, 2}) {
            // The picture has six macroblock columns. The first run covers columns 0 to 2 and the
            // second columns 2 to 5.
            const int count = first == 0 ? 3 : 4;  // 4 from the second column reaches the right edge
            // The four vectors differ for most inputs, so mixing up the entries used for different
            // fields or halves would show.
            const std::int32_t mv[4][2] = {{v[0], v[1]}, {v[1], v[0]}, {-v[1], v[0]}, {v[0], -v[1]}};
            const std::uint8_t fs[2] = {1, 0};
            // Both results start from the same random picture. Averaging then has real content to
            // mix with, and the comparison of whole planes also catches a write outside the run
            // made by only one of the two ways.
            MpegPicture together = start, apart = start;
            std::uint8_t wl[kWorkSize], wc[kWorkSize];
            const int mb_y = c.picture_structure == 3 ? 1 : 2;
            motion_compensate(wl, wc, together, ref, average, c.motion_type, c.picture_structure, first, mb_y, mv,
                              fs, count);
            for (int i = 0; i < count; ++i) {
              motion_compensate(wl, wc, apart, ref, average, c.motion_type, c.picture_structure, first + i, mb_y,
                                mv, fs);
            }
            const std::string what = "cfi " + std::to_string(cfi) + " type " + std::to_string(c.motion_type) +
                                     " structure " + std::to_string(c.picture_structure) + " mv " +
                                     std::to_string(v[0]) + "," + std::to_string(v[1]) + (average ? " avg" : "") +
                                     " from " + std::to_string(first);
            ASSERT_EQ(together.y, apart.y) << what;
            ASSERT_EQ(together.cb, apart.cb) << what;
            ASSERT_EQ(together.cr, apart.cr) << what;
          }
        }
      }
    }
  }
}

TEST(MpegMotion, FieldPredictionInFramePicture) {
  // Top field lines from the bottom reference field, bottom lines from the top field.
  MpegPicture ref = MpegPicture::make(16, 32, 0);
  for (std::size_t y = 0; y < 32; ++y)
    for (std::size_t x = 0; x < 16; ++x) ref.y[y * 16 + x] = static_cast<std::uint8_t>(y * 4);
  MpegPicture dst = MpegPicture::make(16, 32, 0);
  std::uint8_t wl[kWorkSize], wc[kWorkSize];
  // The second vector belongs to the bottom field lines. Its vertical 2 is in half samples of a
  // field, so it moves one field line, or two frame lines.
  const std::int32_t mv[4][2] = {{0, 0}, {0, 2}, {0, 0}, {0, 0}};
  const std::uint8_t fs[2] = {1, 0};
  motion_compensate(wl, wc, dst, ref, false, kMotionField, 3, 0, 0, mv, fs);
  for (int line = 0; line < 16; ++line) {
    // Top field line k (frame line 2k) <- bottom field line k (frame 2k + 1).
    // Bottom field line k (frame 2k + 1) <- top field line k + 1 (frame 2k + 2).
    const int k = line / 2;
    const int expected = line % 2 == 0 ? (2 * k + 1) * 4 : (2 * k + 2) * 4;
    EXPECT_EQ(dst.y[static_cast<std::size_t>(line * 16)], expected) << line;
  }
}

TEST(MpegConvert, Rgba) {
  struct Case {
    std::uint8_t y, cb, cr;
    std::uint8_t r, g, b;
  } cases[] = {
      {0, 128, 128, 0, 0, 0},
      {16, 128, 128, 0, 0, 0},
      {235, 128, 128, 255, 255, 255},
      {255, 128, 128, 255, 255, 255},
      {81, 90, 240, 255, 0, 0},  // BT.601 red
  };
  for (const Case& c : cases) {
    MpegPicture p = MpegPicture::make(16, 16, 0);
    std::fill(p.y.begin(), p.y.end(), c.y);
    std::fill(p.cb.begin(), p.cb.end(), c.cb);
    std::fill(p.cr.begin(), p.cr.end(), c.cr);
    std::vector<std::uint8_t> out(16 * 16 * 4);
    ASSERT_TRUE(picture_to_rgba(p, out));
    // One step of difference is allowed for colour, while alpha must be exactly 255.
    EXPECT_NEAR(out[0], c.r, 1) << int(c.y);
    EXPECT_NEAR(out[1], c.g, 1) << int(c.y);
    EXPECT_NEAR(out[2], c.b, 1) << int(c.y);
    EXPECT_EQ(out[3], 255);
  }
  // 4:2:2: every chroma row serves one luma row.
  MpegPicture p = MpegPicture::make(16, 16, 1);
  std::fill(p.y.begin(), p.y.end(), 128);
  // Only the first Cr sample of each row changes, and it serves the leftmost pixels. If two luma
  // rows shared a chroma row, rows 0 and 1 could not get opposite reds.
  for (std::size_t row = 0; row < 16; ++row) p.cr[row * 8] = static_cast<std::uint8_t>(row % 2 ? 255 : 0);
  std::vector<std::uint8_t> out(16 * 16 * 4);
  ASSERT_TRUE(picture_to_rgba(p, out));
  EXPECT_EQ(out[0], 0);                 // row 0: Cr 0 -> no red
  EXPECT_EQ(out[16 * 4], 255);          // row 1: Cr 255 -> full red
  std::vector<std::uint8_t> small(10);
  // The picture needs 16 * 16 * 4 = 1024 bytes, so a buffer of 10 must be refused.
  EXPECT_FALSE(picture_to_rgba(p, small));
}

}  // namespace
}  // namespace quibrel::mpeg2

namespace quibrel::mpeg2 {
namespace {

TEST(MpegConvert, EveryPixelFollowsTheFormula) {
  std::mt19937 rng(9);
  for (int cfi = 0; cfi < 3; ++cfi) {
    MpegPicture p = MpegPicture::make(48, 32, cfi);
    for (auto& v : p.y) v = static_cast<std::uint8_t>(rng());
    for (auto& v : p.cb) v = static_cast<std::uint8_t>(rng());
    for (auto& v : p.cr) v = static_cast<std::uint8_t>(rng());
    std::vector<std::uint8_t> out(48 * 32 * 4);
    ASSERT_TRUE(picture_to_rgba(p, out));
    // The shifts turn a luma position into a chroma position: both directions are halved for
    // format 0, only the horizontal for format 1, and neither for format 2.
    const int hs = cfi < 2 ? 1 : 0;
    const int vs = cfi == 0 ? 1 : 0;
    auto clamp = [](int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); };
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < 48; ++x) {
        // Luma below 16 is raised to 16, so darker values cannot pull a coloured pixel lower.
        const int c = 298 * std::max<int>(p.y[static_cast<std::size_t>(y * 48 + x)], 16);
        const std::size_t ci = static_cast<std::size_t>((y >> vs) * static_cast<int>(p.cb_stride) + (x >> hs));
        // Cb and Cr are read with the same index, built from cb_stride, so both planes must share
        // one layout.
        const int u = p.cb[ci] - 128;
        const int v = p.cr[ci] - 128;
        const std::uint8_t* px = out.data() + (y * 48 + x) * 4;
        // The constant 4640 is 298 * 16 - 128: it removes the black level and adds half of 256 for
        // rounding. Luma 235 with neutral chroma gives (70030 - 4640) >> 8 = 255, and luma 16
        // gives 128 >> 8 = 0.
        ASSERT_EQ(px[0], clamp((c + 409 * v - 4640) >> 8)) << cfi << " " << x << "," << y;
        ASSERT_EQ(px[1], clamp((c - 100 * u - 208 * v - 4640) >> 8)) << cfi << " " << x << "," << y;
        ASSERT_EQ(px[2], clamp((c + 516 * u - 4640) >> 8)) << cfi << " " << x << "," << y;
        ASSERT_EQ(px[3], 255);
      }
    }
  }
}

}  // namespace
}  // namespace quibrel::mpeg2
