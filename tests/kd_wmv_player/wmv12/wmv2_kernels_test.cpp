// The WMV2 vector kernels against plain scalar forms of the same formulas: the inverse transform
// with its put and add, the 4-tap luma filter and the half-sample prediction with both roundings.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "kd_wmv_player/wmv12/wmv2.h"

namespace quibrel::wmv {
namespace {

// ---- Scalar forms ----

int32_t w32(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }
// Keeps the low 16 bits, so a value outside the int16_t range wraps instead of saturating: 262136
// becomes -8.
int16_t w16(int32_t v) { return int16_t(uint16_t(uint32_t(v))); }

// One 8-point inverse transform, done in place on p[0], p[step] up to p[7 * step]. The row pass
// rounds with 128 and shifts by 8; the column pass first drops 3 bits from the products, then
// rounds with 8192 and shifts by 14. A lone b[0] of 64 becomes 512 across its row, and 512 then
// becomes (131072 + 8192) >> 14 = 8 down each column.
template <bool kColumn>
void ref_line(int16_t* p, int step) {
  constexpr int64_t W0 = 2048, W1 = 2841, W2 = 2676, W3 = 2408, W5 = 1609, W6 = 1108, W7 = 565;
  int64_t b[8];
  // The inputs are copied first because the outputs overwrite them, and widened to 64 bits so that
  // sums are exact until w32 wraps them.
  for (int k = 0; k < 8; ++k) b[k] = p[k * step];
  const int64_t r = kColumn ? 4 : 0;
  const int s = kColumn ? 3 : 0;
  const int64_t a1 = w32(W1 * b[1] + W7 * b[7] + r) >> s, a7 = w32(W7 * b[1] - W1 * b[7] + r) >> s;
  const int64_t a5 = w32(W5 * b[5] + W3 * b[3] + r) >> s, a3 = w32(W3 * b[5] - W5 * b[3] + r) >> s;
  const int64_t a2 = w32(W2 * b[2] + W6 * b[6] + r) >> s, a6 = w32(W6 * b[2] - W2 * b[6] + r) >> s;
  // No rounding term is needed here: both values are multiples of 2048, so the column shift by 3
  // drops only zero bits.
  const int64_t a0 = w32(W0 * b[0] + W0 * b[4]) >> s, a4 = w32(W0 * b[0] - W0 * b[4]) >> s;
  // 181 / 256 approximates 1 / sqrt(2). The inner w32 wraps the sum before the multiplication and
  // the outer one wraps the product before the shift; moving either changes the result for extreme
  // coefficients.
  const int64_t s1 = w32(181 * int64_t{w32(a1 - a5 + a7 - a3)} + 128) >> 8;
  const int64_t s2 = w32(181 * int64_t{w32(a1 - a5 - a7 + a3)} + 128) >> 8;
  const int64_t round = kColumn ? 8192 : 128;
  const int shift = kColumn ? 14 : 8;
  const int64_t out[8] = {a0 + a2 + a1 + a5, a4 + a6 + s1, a4 - a6 + s2, a0 - a2 + a7 + a3,
                          a0 - a2 - a7 - a3, a4 - a6 - s2, a4 + a6 - s1, a0 + a2 - a1 - a5};
  for (int k = 0; k < 8; ++k) p[k * step] = w16(w32(out[k] + round) >> shift);
}

// Rows then columns, with no shortcut.
Coeffs ref_idct(Coeffs b) {
  // Row results are rounded and cut to 16 bits before the columns read them, so swapping the
  // passes would change the output. The parameter is a copy, which leaves the caller's block
  // intact.
  for (int r = 0; r < 8; ++r) ref_line<false>(b.data() + 8 * r, 1);
  for (int c = 0; c < 8; ++c) ref_line<true>(b.data() + c, 8);
  return b;
}

uint8_t clamp255(int32_t v) { return uint8_t(std::clamp(v, 0, 255)); }

// a and b are the inner samples, c and d the outer ones. The weights sum to 16, so a flat area
// passes unchanged, while 255, 255, 0, 0 gives 287 and clamps to 255.
uint8_t ref_filter4(int a, int b, int c, int d) { return clamp255((9 * (a + b) - c - d + 8) >> 4); }

// One sample of the 4-tap prediction at dxy; s at sample (0, 0) with rows -1..9, columns -1..10.
uint8_t ref_filtered(const uint8_t* s, int ss, int dxy, int x, int y) {
  auto at = [&](int xx, int yy) { return int(s[yy * ss + xx]); };
  auto H = [&](int xx, int yy) { return ref_filter4(at(xx, yy), at(xx + 1, yy), at(xx - 1, yy), at(xx + 2, yy)); };
  auto V = [&](int xx, int yy) { return ref_filter4(at(xx, yy), at(xx, yy + 1), at(xx, yy - 1), at(xx, yy + 2)); };
  // Filters vertically over four H results, each already rounded and clamped to 8 bits; keeping
  // more precision between the two steps would give different samples.
  auto HV = [&](int xx, int yy) { return ref_filter4(H(xx, yy), H(xx, yy + 1), H(xx, yy - 1), H(xx, yy + 2)); };
  // Odd positions are averages that round down: 1 and 3 pair H with the whole sample at x or x +
  // 1, 5 and 7 pair HV with V at x or x + 1.
  switch (dxy) {
    case 0: return uint8_t(at(x, y));
    case 1: return uint8_t((at(x, y) + H(x, y)) >> 1);
    case 2: return H(x, y);
    case 3: return uint8_t((at(x + 1, y) + H(x, y)) >> 1);
    case 4: return V(x, y);
    case 5: return uint8_t((V(x, y) + HV(x, y)) >> 1);
    case 6: return HV(x, y);
    default: return uint8_t((V(x + 1, y) + HV(x, y)) >> 1);
  }
}

// ---- Inputs ----

// 0 sparse small, 1 dense small, 2 full 16-bit range, 3 DC only, 4 extremes, 5 row 0 only,
// 6 column 0 only.
Coeffs coeffs_of(int kind, std::mt19937& rng) {
  Coeffs b{};
  auto small = [&] { return int16_t(int(rng() % 2048) - 1024); };
  switch (kind) {
    case 0:
      // The positions may repeat, so a block can hold fewer than four nonzero values.
      for (int i = 0; i < 4; ++i) b[rng() % 64] = small();
      break;
    case 1:
      for (auto& v : b) v = small();
      break;
    case 2:
      for (auto& v : b) v = int16_t(uint16_t(rng()));
      break;
    case 3:
      b[0] = int16_t(uint16_t(rng()));
      break;
    case 4:
      for (auto& v : b) v = std::array<int16_t, 4>{-32768, 32767, 0, -1}[rng() % 4];
      break;
    case 5:
      for (int i = 0; i < 8; ++i) b[size_t(i)] = small();
      break;
    default:
      for (int i = 0; i < 8; ++i) b[size_t(8 * i)] = small();
      break;
  }
  return b;
}

TEST(Wmv2KernelTest, TransformMatchesTheScalarForm) {
  std::mt19937 rng(21);
  for (int kind = 0; kind < 7; ++kind) {
    for (int n = 0; n < 400; ++n) {
      Coeffs b = coeffs_of(kind, rng);
      const Coeffs expect = ref_idct(b);
      wmv2_idct(b);
      ASSERT_EQ(b, expect) << "kind " << kind << " case " << n;
    }
  }
}

TEST(Wmv2KernelTest, PutAndAddMatchTheScalarForm) {
  std::mt19937 rng(22);
  // Odd strides and planes that cut the block at the right and bottom.
  struct Case {
    uint32_t stride, pw, ph, x, y;
  };
  // The third case leaves 19 - 16 = 3 columns and 13 - 8 = 5 rows of the block visible. In the
  // last one x equals pw, so the plane must come back unchanged.
  const Case cases[] = {{8, 8, 8, 0, 0}, {21, 21, 13, 8, 5}, {21, 19, 13, 16, 8}, {33, 30, 20, 24, 16},
                        {16, 12, 9, 8, 8}, {17, 17, 17, 3, 1}, {8, 8, 8, 8, 0}};
  for (const Case& c : cases) {
    for (int kind = 0; kind < 7; ++kind) {
      for (int n = 0; n < 30; ++n) {
        const Coeffs b = coeffs_of(kind, rng);
        std::vector<uint8_t> plane(size_t(c.stride) * c.ph);
        for (auto& v : plane) v = uint8_t(n % 3 == 0 ? 250 : (n % 3 == 1 ? 3 : rng()));  // near both clamps
        const Coeffs t = ref_idct(b);
        for (const bool add : {false, true}) {
          std::vector<uint8_t> expect = plane, got = plane;
          for (uint32_t r = 0; r < 8; ++r) {
            for (uint32_t k = 0; k < 8; ++k) {
              if (c.x + k >= c.pw || c.y + r >= c.ph) continue;
              uint8_t& s = expect[size_t(c.y + r) * c.stride + c.x + k];
              s = clamp255((add ? s : 0) + t[r * 8 + k]);
            }
          }
          if (add) {
            wmv2_idct_add(got.data(), c.stride, c.pw, c.ph, c.x, c.y, b);
          } else {
            wmv2_idct_put(got.data(), c.stride, c.pw, c.ph, c.x, c.y, b);
          }
          // Compares the whole buffer, including the bytes between pw and stride, so a write past
          // the visible width fails too.
          ASSERT_EQ(got, expect) << "stride " << c.stride << " at " << c.x << "," << c.y << " kind " << kind
                                 << " add " << add;
        }
      }
    }
  }
}

TEST(Wmv2KernelTest, FourTapFilterMatchesTheScalarForm) {
  std::mt19937 rng(23);
  for (const int ss : {12, 13, 20, 31}) {
    for (int pattern = 0; pattern < 3; ++pattern) {
      std::vector<uint8_t> src(size_t(ss) * 12);
      for (size_t i = 0; i < src.size(); ++i) {
        // Pattern 1 sets every third byte to 255. Where the outer taps hit 255 and the inner ones
        // 0, the filter yields (-510 + 8) >> 4 = -32, which must clamp to 0.
        src[i] = pattern == 0 ? uint8_t(rng()) : pattern == 1 ? uint8_t((i % 3) ? 0 : 255) : uint8_t(i * 7);
      }
      // Sample (0, 0) lies one row down and one column in, because the filter reads one sample
      // before and two after its position; at(-1, -1) is src[0].
      const uint8_t* s = src.data() + ss + 1;
      for (int dxy = 0; dxy < 8; ++dxy) {
        for (const int ds : {8, 11}) {
          std::vector<uint8_t> dst(size_t(ds) * 8, 0xAA);
          put_filtered_8x8(dst.data(), ds, s, ss, dxy);
          for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < ds; ++x) {
              // With a stride of 11, the three bytes after each row must keep their 0xAA fill.
              const uint8_t e = x < 8 ? ref_filtered(s, ss, dxy, x, y) : uint8_t(0xAA);
              ASSERT_EQ(dst[size_t(y * ds + x)], e) << "stride " << ss << " dxy " << dxy << " at " << x << "," << y;
            }
          }
        }
      }
    }
  }
}

TEST(Wmv2KernelTest, HalfSamplePredictionMatchesTheScalarForm) {
  std::mt19937 rng(24);
  const int32_t pw = 37, ph = 29;  // odd plane, used as its own stride
  std::vector<uint8_t> plane(size_t(pw) * ph);
  for (int pattern = 0; pattern < 2; ++pattern) {
    for (auto& v : plane) v = pattern == 0 ? uint8_t(rng()) : uint8_t(rng() % 2 ? 255 : 0);
    for (int n = 0; n < 600; ++n) {
      // Width depends on n % 3, height on n % 2 and rounding on n % 4, so any 12 cases in a row
      // cover each combination of the three.
      const int bw = n % 3 == 0 ? 16 : (n % 3 == 1 ? 8 : 5);
      const int bh = n % 2 == 0 ? bw : 8;
      // Half-sample positions inside the plane and past every edge.
      const int32_t x2 = int32_t(rng() % 110) - 30, y2 = int32_t(rng() % 90) - 30;
      const bool down = n % 4 >= 2;
      const int ds = bw + 3;
      std::vector<uint8_t> got(size_t(ds) * bh, 0x55);
      predict_block_clamped(got.data(), ds, plane.data(), pw, pw, ph, x2, y2, bw, bh, down);
      // Clamping each coordinate repeats the border samples outward without end, so a block wholly
      // outside the plane still has defined values.
      auto at = [&](int32_t x, int32_t y) {
        return int(plane[size_t(std::clamp(y, 0, ph - 1)) * pw + std::clamp(x, 0, pw - 1)]);
      };
      // The shift floors, which keeps the half-sample bit right for negative positions: x2 = -3
      // gives x0 = -2 and hx = 1, that is -1.5. Division would give -1 instead.
      const int32_t x0 = x2 >> 1, y0 = y2 >> 1;
      const int hx = x2 & 1, hy = y2 & 1;
      for (int r = 0; r < bh; ++r) {
        for (int c = 0; c < ds; ++c) {
          int e = 0x55;
          if (c < bw) {
            const int a = at(x0 + c, y0 + r), b = at(x0 + c + 1, y0 + r);
            const int d = at(x0 + c, y0 + r + 1), f = at(x0 + c + 1, y0 + r + 1);
            if (!hx && !hy) e = a;
            // The down flag only matters on ties: 10 and 11 average to 11 normally and to 10 with
            // down set.
            if (hx && !hy) e = (a + b + (down ? 0 : 1)) >> 1;
            if (!hx && hy) e = (a + d + (down ? 0 : 1)) >> 1;
            if (hx && hy) e = (a + b + d + f + (down ? 1 : 2)) >> 2;
          }
          ASSERT_EQ(int(got[size_t(r * ds + c)]), e) << "case " << n << " at " << c << "," << r;
        }
      }
    }
  }
}

}  // namespace
}  // namespace quibrel::wmv
