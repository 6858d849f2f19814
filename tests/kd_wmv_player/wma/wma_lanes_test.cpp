// The decoders' vector kernels against the scalar form of the same formula, bit for bit: the
// sample loops, the inverse MDCT and the register bit cache. Sizes cover empty, odd and
// lane-tail lengths; values include signed zeros, subnormals, infinities and overflow.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "kd_wmv_player/wma/bitstream.h"
#include "kd_wmv_player/wma/dsp.h"
#include "kd_wmv_player/wma/mdct.h"
#include "kd_wmv_player/wma/vlc.h"

namespace quibrel::wma {
namespace {

// Runs each optimized routine and a plain loop on the same input and compares the floats by their
// bits, so the order of operations in the plain loops is part of what is tested: a fused
// multiply-add or a regrouped sum would fail although its result is close. Inputs come from seeded
// generators and repeat from run to run. The bit-reader tests work in lockstep instead, comparing
// value and position after each read.
constexpr std::size_t kSizes[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 64, 127, 128, 129, 1000, 2048};

// Random values in [-scale, scale], with every tenth value one of the edge values.
std::vector<float> values(std::size_t n, std::uint32_t seed, float scale = 1.0f) {
  static constexpr float kEdges[] = {0.0f, -0.0f, 1e-40f, -1e-40f, std::numeric_limits<float>::min(),
                                     std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                                     std::numeric_limits<float>::infinity(), 1.0f, -1.0f};
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-scale, scale);
  std::vector<float> v(n);
  // Edge values sit at indices 7, 17, 27 and so on, unaffected by `scale`. Lengths below 8 hold
  // random values only, and all ten edges appear once n reaches 98. Two arrays of equal length
  // have the same edge at the same index, whatever their seeds.
  for (std::size_t i = 0; i < n; ++i) v[i] = i % 10 == 7 ? kEdges[(i / 10) % std::size(kEdges)] : d(rng);
  return v;
}

// The window shapes the decoders use (a sine rising over n points), or random factors.
std::vector<float> window(std::size_t n, bool sine, std::uint32_t seed) {
  if (!sine) return values(n, seed);
  std::vector<float> w(n);
  const float denom = 2.0f * static_cast<float>(n);
  for (std::size_t m = 0; m < n; ++m) {
    // The half-sample offset keeps the ends away from exactly 0 and 1: for n = 4 the factors run
    // from sin(pi/16) = 0.195 to sin(7pi/16) = 0.981.
    w[m] = std::sin((static_cast<float>(m) + 0.5f) * std::numbers::pi_v<float> / denom);
  }
  return w;
}

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  // memcmp tells -0.0 from 0.0 and can find two NaNs equal, neither of which == does. Empty
  // vectors are settled first because their data pointers may be null.
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

TEST(WmaDspTest, WindowsMatchTheScalarLoops) {
  for (std::size_t n : kSizes) {
    for (bool sine : {true, false}) {
      SCOPED_TRACE("n = " + std::to_string(n) + (sine ? " sine" : " random"));
      const auto y = values(n, 1 + static_cast<std::uint32_t>(n), 1e4f);
      const auto w = window(n, sine, 2);
      const auto acc = values(n, 3);

      // window_add accumulates, so both sides start from the same earlier contents.
      auto got = acc, want = acc;
      dsp::window_add(got.data(), y.data(), w.data(), n);
      for (std::size_t i = 0; i < n; ++i) want[i] = want[i] + y[i] * w[i];
      EXPECT_TRUE(same_bits(got, want)) << "window_add";

      // The 5.0 prefill exposes an element that the kernel leaves unwritten.
      std::vector<float> got2(n, 5.0f), want2(n, 5.0f);
      dsp::window_reversed(got2.data(), y.data(), w.data(), n);
      for (std::size_t i = 0; i < n; ++i) want2[i] = y[i] * w[n - 1 - i];
      EXPECT_TRUE(same_bits(got2, want2)) << "window_reversed";

      auto x = values(n, 4, 100.0f), xw = x;
      dsp::overlap_fold(x.data(), w.data(), n);
      for (std::size_t j = 0; j < n / 2; ++j) {
        // Both samples of a mirrored pair are read before either is overwritten, since each result
        // needs both. With odd n the middle sample has no partner and must stay as it was: for n =
        // 5 the pairs are (0, 4) and (1, 3), and index 2 is untouched.
        const float a = xw[j], b = xw[n - 1 - j];
        xw[j] = a * w[n - 1 - j] - b * w[j];
        xw[n - 1 - j] = a * w[j] + b * w[n - 1 - j];
      }
      EXPECT_TRUE(same_bits(x, xw)) << "overlap_fold";
    }
  }
}

TEST(WmaDspTest, SumsScalesAndInterleavingMatchTheScalarLoops) {
  for (std::size_t n : kSizes) {
    SCOPED_TRACE("n = " + std::to_string(n));
    // Magnitudes near the float maximum make many sums overflow to infinity. From n = 78 on, index
    // 77 is infinite in both arrays, so the difference there is a NaN whose bits have to match
    // too.
    const auto a = values(n, 10, 3e38f), b = values(n, 11, 3e38f);

    auto sa = a, sb = b, wa = a, wb = b;
    dsp::sum_difference(sa.data(), sb.data(), n);
    for (std::size_t i = 0; i < n; ++i) {
      const float x = wa[i], y = wb[i];
      wa[i] = x + y;
      wb[i] = x - y;
    }
    EXPECT_TRUE(same_bits(sa, wa) && same_bits(sb, wb)) << "sum_difference";

    // The factors include a negative zero, a subnormal and one large enough to overflow, so a
    // kernel that flushes subnormals to zero would be caught.
    for (float f : {1.4140625f, -0.0f, 3.5e-39f, 7.0e37f}) {
      std::vector<float> got(n), want(n);
      dsp::scale(got.data(), a.data(), f, n);
      for (std::size_t i = 0; i < n; ++i) want[i] = a[i] * f;
      EXPECT_TRUE(same_bits(got, want)) << "scale by " << f;

      auto in_place = a;
      // Source and destination may be the same array, and the result must not depend on that.
      dsp::scale(in_place.data(), in_place.data(), f, n);
      EXPECT_TRUE(same_bits(in_place, want)) << "scale in place by " << f;

      const auto e = values(n, 12, 2.0f);
      dsp::product_scale(got.data(), a.data(), e.data(), f, n);
      // The product is taken left to right. With a = 3e38, e = 2 and f = 3.5e-39, a * e is already
      // infinite and stays so, whereas a * (e * f) would give about 2.1.
      for (std::size_t i = 0; i < n; ++i) want[i] = a[i] * e[i] * f;
      EXPECT_TRUE(same_bits(got, want)) << "product_scale by " << f;
    }

    for (float v : {0.0f, -0.0f, 1e-40f, -2.5f}) {
      // The extra last element has to keep its 9.0, which catches a fill that writes beyond n.
      std::vector<float> got(n + 1, 9.0f), want(n + 1, 9.0f);
      dsp::fill(got.data(), v, n);
      for (std::size_t i = 0; i < n; ++i) want[i] = v;
      EXPECT_TRUE(same_bits(got, want)) << "fill with " << v;
    }

    std::vector<float> got(2 * n, 9.0f), want(2 * n, 9.0f);
    dsp::interleave2(got.data(), a.data(), b.data(), n);
    for (std::size_t i = 0; i < n; ++i) {
      want[2 * i] = a[i];
      want[2 * i + 1] = b[i];
    }
    EXPECT_TRUE(same_bits(got, want)) << "interleave2";
  }
}

TEST(WmaDspTest, ChannelMixMatchesTheScalarSums) {
  struct Range {
    std::size_t start, end;
  };
  // Starts other than 0 and lengths that leave a remainder exercise the lane heads and tails; {0,
  // 0} must change nothing.
  constexpr Range kRanges[] = {{0, 0}, {0, 1}, {0, 3}, {0, 4}, {1, 6}, {3, 20}, {5, 133}, {0, 256}};
  for (std::size_t n = 1; n <= 8; ++n) {
    for (const Range& range : kRanges) {
      SCOPED_TRACE("channels " + std::to_string(n) + ", samples " + std::to_string(range.start) + ".." +
                   std::to_string(range.end));
      auto m = values(n * n, static_cast<std::uint32_t>(20 + n), 1.0f);
      // The matrix is stored by rows, one row per output: channel 0 becomes x0 - x1 and channel 1
      // becomes x0 + x1.
      if (n == 2) m = {1.0f, -1.0f, 1.0f, 1.0f};  // the stereo sum and difference
      std::vector<std::vector<float>> got(n), want(n);
      // The buffers hold 260 samples while the largest range ends at 256, and they are compared
      // whole, so a write outside the range shows up.
      for (std::size_t c = 0; c < n; ++c) got[c] = want[c] = values(260, static_cast<std::uint32_t>(30 + c), 1e3f);
      std::vector<float*> ptrs(n);
      for (std::size_t c = 0; c < n; ++c) ptrs[c] = got[c].data();
      dsp::channel_mix(ptrs.data(), m.data(), n, range.start, range.end);
      for (std::size_t k = range.start; k < range.end; ++k) {
        float x[8];
        // The mix works in place, so the old samples of all channels are copied out before the
        // first row is stored; otherwise later rows would read mixed values.
        for (std::size_t i = 0; i < n; ++i) x[i] = want[i][k];
        for (std::size_t r = 0; r < n; ++r) {
          // Starting from 0.0 matters for the bits: a lone product of -0.0 comes out as +0.0.
          float sum = 0.0f;
          for (std::size_t i = 0; i < n; ++i) sum += m[r * n + i] * x[i];
          want[r][k] = sum;
        }
      }
      for (std::size_t c = 0; c < n; ++c) EXPECT_TRUE(same_bits(got[c], want[c])) << "channel " << c;
    }
  }
}

TEST(WmaMdctLanesTest, MatchesTheScalarTransformBitForBit) {
  for (std::size_t n = 2; n <= 8192; n *= 2) {
    for (double scale : {1.0, 1.0 / 32768.0, -3.0}) {
      Mdct m(n, scale);
      ASSERT_TRUE(m.planned());
      // Four kinds of input: random with edge values, all zeros, a single impulse at n / 3, and
      // values large enough to overflow inside the transform.
      const std::vector<std::vector<float>> inputs = {
          values(n, static_cast<std::uint32_t>(n), 1000.0f), std::vector<float>(n, 0.0f),
          [&] {
            std::vector<float> v(n, 0.0f);
            v[n / 3] = 1.0f;
            return v;
          }(),
          values(n, 77, 3e38f)};
      for (std::size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE("n = " + std::to_string(n) + ", scale " + std::to_string(scale) + ", input " + std::to_string(i));
        std::vector<float> got(n, 7.0f), want(n, 7.0f);
        m.imdct_half(got.data(), inputs[i].data());
        m.imdct_half_scalar(want.data(), inputs[i].data());
        EXPECT_TRUE(same_bits(got, want)) << "half";
        // The full output: the middle half and its mirrored outer quarters.
        std::vector<float> full(2 * n, 7.0f), full_want(2 * n);
        m.imdct(full.data(), inputs[i].data());
        // The middle half must be in place first, because both outer quarters are copied from it.
        // The first quarter is its mirror with the sign flipped and the last quarter is a plain
        // mirror: for n = 2 and a half output {p, q}, the full one is {-p, p, q, q}.
        for (std::size_t k = 0; k < n; ++k) full_want[n / 2 + k] = want[k];
        for (std::size_t k = 0; k < n / 2; ++k) {
          full_want[k] = -full_want[n - 1 - k];
          full_want[2 * n - 1 - k] = full_want[n + k];
        }
        EXPECT_TRUE(same_bits(full, full_want)) << "full";
      }
    }
  }
}

// The cache reads exactly what the reader reads, over a random mix of every kind of read, while
// the cache has room; the reader takes over for the last bits.
TEST(WmaBitCacheTest, ReadsWhatTheReaderReads) {
  std::mt19937 rng(9);
  std::vector<std::uint8_t> bytes(4096);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  // A small code table: 1, 01, 001x, 000100xx (three levels through 3-bit tables).
  const std::uint8_t lengths[] = {1, 2, 4, 4, 8, 8, 8, 8};
  const std::uint8_t codes[] = {1, 1, 2, 3, 16, 17, 18, 19};
  auto vlc = WmaVlc::build(3, 8, WmaList::of(std::span<const std::uint8_t>(lengths)),
                           WmaList::of(std::span<const std::uint8_t>(codes)));
  ASSERT_TRUE(vlc);
  // One size ends on a byte boundary and the other in the middle of a byte, one bit before the end
  // of the 4096 bytes.
  for (std::uint64_t size_bits : {std::uint64_t{32000}, std::uint64_t{32767}}) {
    WmaBitReader a = *WmaBitReader::create(bytes, size_bits);
    WmaBitReader b = a;
    WmaBitCache c(b);
    int step = 0;
    // The position stops 8 bits past the size, so the loop runs through the whole overread zone
    // and ends at the limit.
    while (a.bits_left() > -8) {
      // The random choices are drawn once per step, before either read, so that both sources carry
      // out the same operation.
      const unsigned kind = rng() % 6;
      const unsigned n = rng() % 33;
      const bool take = rng() % 2 != 0;
      const float v = static_cast<float>(rng() % 100);
      std::uint64_t want = 0, got = 0;
      // Reads into `out` through either source.
      auto read = [&](auto& src, std::uint64_t& out) {
        switch (kind) {
          case 0: out = src.bits(n); break;
          case 1: out = src.bit(); break;
          case 2: out = src.bit_if(take); break;
          case 3: out = src.get_large_val(); break;
          case 4: out = std::bit_cast<std::uint32_t>(src.signed_by_bit(v)); break;
          // Random bytes often form no valid code; the -1 is widened the same way on both sides,
          // and the bits consumed still have to agree.
          default: out = static_cast<std::uint32_t>(vlc->read(src, 3)); break;
        }
      };
      read(a, want);
      // 64 bits cover the longest single read, the 34 bits of a large value. With less room, sync
      // hands the position back to the reader, the reader does the read, and resume lets the cache
      // go on from there.
      if (c.room(64)) {
        read(c, got);
      } else {
        c.sync(b);
        read(b, got);
        c.resume(b);
      }
      ASSERT_EQ(got, want) << "step " << step << " kind " << kind << " n " << n;
      ASSERT_EQ(c.position(), a.position()) << "step " << step;
      ++step;
    }
    // While the cache is in use the reader's own position is stale, so it has to be synced before
    // it is compared.
    c.sync(b);
    EXPECT_EQ(b.position(), a.position());
  }
}

// The reader's branch-free sign and conditional bit give what bit() gives, up to and past the end.
TEST(WmaBitReaderTest, SignAndConditionalBitsMatchPlainBits) {
  const std::uint8_t bytes[3] = {0xA5, 0x3C, 0xF0};
  for (std::uint64_t size : {std::uint64_t{0}, std::uint64_t{5}, std::uint64_t{20}, std::uint64_t{24}}) {
    WmaBitReader a = *WmaBitReader::create(bytes, size);
    WmaBitReader b = a;
    // The 40 steps consume 34 bits, more than the 32 allowed for the largest size, so each size
    // ends up reading at its limit.
    for (int i = 0; i < 40; ++i) {
      SCOPED_TRACE("size " + std::to_string(size) + ", read " + std::to_string(i));
      if (i % 3 == 2) {
        const bool take = i % 2 == 0;
        // When `take` is false the result is 0 and the position must not move.
        const std::uint32_t want = take ? a.bit() : 0u;
        EXPECT_EQ(b.bit_if(take), want);
      } else {
        const float want = a.bit() ? 2.5f : -2.5f;
        // A set bit keeps the sign and a clear bit negates, so reads past the end, being zeros,
        // give -2.5.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(b.signed_by_bit(2.5f)), std::bit_cast<std::uint32_t>(want));
      }
      EXPECT_EQ(b.position(), a.position());
    }
  }
}

}  // namespace
}  // namespace quibrel::wma
