// The image kernels against plain scalar versions of their formulas, byte for byte over whole
// outputs: sizes with odd widths and vector tails, edges, clear and opaque runs, and parameters
// that move samples past the picture. The fast kernels must give exactly these bytes on every
// target, so this file is built without floating-point contraction like the library.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "quibrel-gfx/compositor.h"
#include "quibrel-gfx/filters.h"
#include "quibrel-gfx/fx.h"
#include "quibrel-gfx/image_compare.h"
#include "quibrel-gfx/pixel_lanes.h"
#include "quibrel-gfx/pixel_round.h"
#include "quibrel-gfx/transition.h"

namespace quibrel::gfx {
namespace {

using Bytes = std::vector<std::uint8_t>;
namespace tg = quibrel::test::gfx;

struct Size {
  std::uint32_t w, h;
};

// Sizes: single pixels and lines, odd widths, widths one past and one short of the vector widths.
constexpr Size kSizes[] = {{1, 1}, {1, 6}, {6, 1}, {2, 2}, {3, 7}, {7, 3}, {5, 5}, {17, 9}, {33, 20}, {64, 31}, {130, 13}};

// Noise with alpha in runs: clear, opaque and partial stretches, so the alpha-aware kernels see
// every case and the run skipping has edges to get wrong.
Bytes picture(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  Bytes p(std::size_t{w} * h * 4);
  // The multiplication spreads neighbouring seeds apart, so pictures made from seeds 1 and 2 do
  // not start from nearly equal states. Unsigned overflow wraps by definition.
  std::uint32_t s = seed * 2654435761u + 12345u;
  auto next = [&s] {
    s = s * 1664525u + 1013904223u;
    return s >> 24;
  };
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* o = &p[(std::size_t{y} * w + x) * 4];
      o[0] = static_cast<std::uint8_t>(next()), o[1] = static_cast<std::uint8_t>(next());
      o[2] = static_cast<std::uint8_t>(next());
      // Bands are three pixels wide and move by one band every two rows. With seed 0, row 0 is
      // clear for x 0 to 2, opaque for 3 to 5, noisy for 6 to 8 and a random mix of 0 and 255 for
      // 9 to 11; row 2 starts with the opaque band. Run edges thus fall at different places within
      // a vector.
      const std::uint32_t band = (x / 3 + y / 2 + seed) % 4;
      o[3] = band == 0 ? 0 : band == 1 ? 255 : band == 2 ? static_cast<std::uint8_t>(next()) : (next() & 1 ? 255 : 0);
    }
  }
  return p;
}

// Rounded half away from zero, clamped to 0..255.
std::uint8_t round_byte(float v) {
  // The clamp comes before the cast because converting a float outside the byte range is
  // undefined. 2.5 gives 3, -0.5 rounds to -1 and gives 0, and 255.5 gives 255.
  const float r = std::round(v);
  return static_cast<std::uint8_t>(r <= 0.0f ? 0.0f : r >= 255.0f ? 255.0f : r);
}

// No bounds check is made: callers clamp x and y into the picture first.
float px_at(const Bytes& p, std::uint32_t w, std::uint32_t x, std::uint32_t y, int c) {
  return static_cast<float>(p[(std::size_t{y} * w + x) * 4 + static_cast<std::size_t>(c)]);
}

// The bilinear sample: clamp into 0..1, scale, clamp again, floor, and the four corners weighted
// p00 (1 - fx)(1 - fy) + p10 fx (1 - fy) + p01 (1 - fx) fy + p11 fx fy.
void ref_sample(const Bytes& p, std::uint32_t w, std::uint32_t h, float u, float v, std::uint8_t* out) {
  const float wm1 = static_cast<float>(w - 1), hm1 = static_cast<float>(h - 1);
  // For example u = 0.3 in a picture 5 wide gives x = 1.2, so columns 1 and 2 are mixed with fx =
  // 0.2.
  float x = std::min(std::max(u, 0.0f), 1.0f) * wm1;
  float y = std::min(std::max(v, 0.0f), 1.0f) * hm1;
  x = std::min(std::max(x, 0.0f), wm1);
  y = std::min(std::max(y, 0.0f), hm1);
  const std::uint32_t x0 = static_cast<std::uint32_t>(std::floor(x)), y0 = static_cast<std::uint32_t>(std::floor(y));
  // At the far edge x0 is already w - 1, so both corners are the same column. This also makes a
  // picture one pixel wide or high work without a special case.
  const std::uint32_t x1 = std::min(w - 1, x0 + 1), y1 = std::min(h - 1, y0 + 1);
  const float fx = x - static_cast<float>(x0), fy = y - static_cast<float>(y0);
  for (int c = 0; c < 4; ++c) {
    // Products and sums must stay in this order. Regrouping them, say by weighting each row first,
    // is equal on paper but can round differently in float and change a byte.
    const float s = px_at(p, w, x0, y0, c) * (1 - fx) * (1 - fy) + px_at(p, w, x1, y0, c) * fx * (1 - fy) +
                    px_at(p, w, x0, y1, c) * (1 - fx) * fy + px_at(p, w, x1, y1, c) * fx * fy;
    out[c] = round_byte(s);
  }
}

// Maps 0 to n - 1 onto 0 to 1, so pixel 2 of 5 gives 0.5. A single pixel gets 0, which avoids
// dividing by zero.
float coord(std::uint32_t i, std::uint32_t n) { return n < 2 ? 0.0f : static_cast<float>(i) / static_cast<float>(n - 1); }

Bytes ref_raster_wave(const Bytes& p, std::uint32_t w, std::uint32_t h, float phase, float amplitude, float frequency) {
  Bytes out(p.size());
  for (std::uint32_t i = 0; i < h; ++i) {
    const float v = coord(i, h);
    // The whole row moves by one shift, measured as a fraction of the picture: 0.3 means 0.3 * (w
    // - 1) pixels. Samples pushed past either side repeat the edge column, as ref_sample clamps u.
    const float e = std::sin(frequency * v + phase) * amplitude;
    for (std::uint32_t j = 0; j < w; ++j) ref_sample(p, w, h, coord(j, w) + e, v, &out[(std::size_t{i} * w + j) * 4]);
  }
  return out;
}

Bytes ref_zoom_blur(const Bytes& p, std::uint32_t w, std::uint32_t h, std::uint32_t samples, float cx, float cy,
                    float strength) {
  // A strength this close to zero returns the input as it is, without sampling.
  if (std::fabs(strength) < 1e-6f) return p;
  // At least two taps keep n - 1 above zero in the next division. A request for 1 becomes 2 and
  // one for 100 becomes 32.
  const std::uint32_t n = std::clamp<std::uint32_t>(samples, 2, 32);
  const float step = strength / static_cast<float>(n - 1);
  Bytes out(p.size());
  for (std::uint32_t i = 0; i < h; ++i) {
    for (std::uint32_t j = 0; j < w; ++j) {
      const float u = coord(j, w), v = coord(i, h);
      unsigned sum[4] = {0, 0, 0, 0};
      for (std::uint32_t k = 0; k < n; ++k) {
        // The scale about the centre runs from 1 at the first tap to 1 - strength at the last: 8
        // taps at strength 0.2 go from 1 down to 0.8. A strength above 1 ends below zero and
        // mirrors the picture through the centre.
        const float s = 1.0f - static_cast<float>(k) * step;
        std::uint8_t tap[4];
        ref_sample(p, w, h, (u - cx) * s + cx, (v - cy) * s + cy, tap);
        // Each tap is already rounded to a byte before it is summed, and the mean is rounded
        // again. A kernel that kept the taps in float would give other bytes.
        for (int c = 0; c < 4; ++c) sum[c] += tap[c];
      }
      for (int c = 0; c < 4; ++c) {
        out[(std::size_t{i} * w + j) * 4 + static_cast<std::size_t>(c)] =
            round_byte(static_cast<float>(sum[c]) / static_cast<float>(n));
      }
    }
  }
  return out;
}

// Keys cubic, a = -0.5.
float keys(float x) {
  x = std::fabs(x);
  // The weight is 1 at distance 0 and 0 at 1 and 2. At 0.5 it is 0.5625 and at 1.5 it is -0.0625,
  // so the four taps of a halfway sample add up to 1. Negative weights let results leave 0 to 255,
  // which is why the final clamp matters.
  if (x < 1.0f) return 1.5f * x * x * x - 2.5f * x * x + 1.0f;
  if (x < 2.0f) return -0.5f * x * x * x + 2.5f * x * x - 4.0f * x + 2.0f;
  return 0.0f;
}

// Four source positions along one axis with their weights. Indices are clamped, so near an edge
// the same one can occur more than once.
struct Tap4 {
  std::uint32_t idx[4];
  float w[4];
};

Tap4 cubic_tap(std::uint32_t src, std::uint32_t dst, std::uint32_t i) {
  // Pixel centres are mapped onto each other. Halving 8 to 4 puts output 0 at 2 * 0.5 - 0.5 = 0.5,
  // between source pixels 0 and 1. The filter is not widened when shrinking: four taps are used at
  // any scale.
  const float s = static_cast<float>(src) / static_cast<float>(dst) * (static_cast<float>(i) + 0.5f) - 0.5f;
  const float f0 = std::floor(s), t = s - f0;
  Tap4 r;
  for (int k = 0; k < 4; ++k) {
    // Signed arithmetic is needed because positions can fall before the picture. Doubling a size
    // puts output 0 at -0.25, whose floor is -1, so the first tap is at -2 before the clamp.
    const std::int64_t at = static_cast<std::int64_t>(f0) - 1 + k;
    r.idx[k] = static_cast<std::uint32_t>(std::clamp<std::int64_t>(at, 0, std::int64_t{src} - 1));
  }
  // The arguments are the distances from the sample to its four taps. With t = 0 the weights are
  // 0, 1, 0, 0, so a resize to the same size copies the picture.
  r.w[0] = keys(1 + t), r.w[1] = keys(t), r.w[2] = keys(1 - t), r.w[3] = keys(2 - t);
  return r;
}

// The sixteen weighted source pixels, rows weighted first and the four row sums then weighted by
// column.
Bytes ref_bicubic(const Bytes& p, std::uint32_t sw, std::uint32_t sh, std::uint32_t dw, std::uint32_t dh) {
  Bytes out(std::size_t{dw} * dh * 4);
  for (std::uint32_t i = 0; i < dh; ++i) {
    const Tap4 ty = cubic_tap(sh, dh, i);
    for (std::uint32_t j = 0; j < dw; ++j) {
      const Tap4 tx = cubic_tap(sw, dw, j);
      for (int c = 0; c < 4; ++c) {
        float col[4];
        for (int q = 0; q < 4; ++q) {
          const std::uint32_t x = tx.idx[q];
          col[q] = px_at(p, sw, x, ty.idx[0], c) * ty.w[0] + px_at(p, sw, x, ty.idx[1], c) * ty.w[1] +
                   px_at(p, sw, x, ty.idx[2], c) * ty.w[2] + px_at(p, sw, x, ty.idx[3], c) * ty.w[3];
        }
        // Rounding happens once, after both axes. Storing the column sums as bytes in between
        // would round twice and lose values outside 0 to 255.
        const float v = col[0] * tx.w[0] + col[1] * tx.w[1] + col[2] * tx.w[2] + col[3] * tx.w[3];
        out[(std::size_t{i} * dw + j) * 4 + static_cast<std::size_t>(c)] = round_byte(v);
      }
    }
  }
  return out;
}

// One pass of the box blur along rows (or columns) of an hw x hh picture, tap by tap.
Bytes ref_box_pass(const Bytes& a, std::uint32_t hw, std::uint32_t hh, const std::array<std::uint16_t, 16>& k,
                   bool horizontal) {
  // Results go to a separate buffer, so a blurred pixel does not feed the window of a later one.
  Bytes b(a.size());
  for (std::uint32_t y = 0; y < hh; ++y) {
    for (std::uint32_t x = 0; x < hw; ++x) {
      // S collects the weight of taps inside the picture, T only of those that are not fully
      // clear.
      std::uint32_t S = 0, T = 0, sum[4] = {0, 0, 0, 0};
      for (int t = 0; t < 16; ++t) {
        // The 16 taps reach from 8 before the pixel to 7 after it, so the window is not symmetric
        // in length.
        const std::int64_t at = (horizontal ? std::int64_t{x} : std::int64_t{y}) + t - 8;
        // Taps outside are left out instead of being clamped to the edge; S shrinks with them, so
        // borders do not fade.
        if (k[static_cast<std::size_t>(t)] == 0 || at < 0 || at >= (horizontal ? hw : hh)) continue;
        const std::uint32_t tx = horizontal ? static_cast<std::uint32_t>(at) : x;
        const std::uint32_t ty = horizontal ? y : static_cast<std::uint32_t>(at);
        const std::uint8_t* q = &a[(std::size_t{ty} * hw + tx) * 4];
        const std::uint32_t wt = k[static_cast<std::size_t>(t)];
        S += wt;
        if (q[3] != 0) {
          T += wt;
          for (int c = 0; c < 4; ++c) sum[c] += wt * q[c];
        }
      }
      std::uint8_t* o = &b[(std::size_t{y} * hw + x) * 4];
      const std::uint8_t* in = &a[(std::size_t{y} * hw + x) * 4];
      // Colour is divided by T and alpha by S, so clear neighbours lower the alpha without
      // darkening the colour. With equal weights on one clear pixel and one opaque pixel of value
      // 200, the colour stays 200 and the alpha is 255 / 2 = 127. Both divisions truncate.
      if (S != 0 && T != 0 && sum[3] != 0) {
        for (int c = 0; c < 3; ++c) o[c] = static_cast<std::uint8_t>(sum[c] / T);
        o[3] = static_cast<std::uint8_t>(sum[3] / S);
      } else {
        // With nothing visible in the window the input pixel is kept whole, colour bytes included.
        std::copy(in, in + 4, o);
      }
    }
  }
  return b;
}

// Works in three stages: reduce to half size, blur along rows and then columns, and scale back up
// bilinearly. Every stage leaves fully clear pixels out of the colour mean but counts them in the
// alpha.
Bytes ref_box_blur(const Bytes& src, std::uint32_t w, std::uint32_t h, unsigned radius) {
  // Keeps the table index r - 1 within 0 to 7: radius 0 acts as 1, and 200 acts as 8.
  const unsigned r = radius == 0 ? 1 : std::min(radius, 8u);
  const auto& k = BOX_BLUR_KERNELS[r - 1];
  // Halving rounds down but never reaches zero. A width of 7 gives 3 half columns reading source
  // columns 0 to 5, so the last column does not contribute.
  const std::uint32_t hw = std::max<std::uint32_t>(w / 2, 1), hh = std::max<std::uint32_t>(h / 2, 1);
  Bytes a(std::size_t{hw} * hh * 4, 0);
  for (std::uint32_t Y = 0; Y < hh; ++Y) {
    for (std::uint32_t X = 0; X < hw; ++X) {
      // The min matters for a size of one, where both samples are the same pixel, counted twice in
      // sums and divisors alike.
      const std::uint32_t y0 = std::min(2 * Y, h - 1), y1 = std::min(y0 + 1, h - 1);
      const std::uint32_t x0 = std::min(2 * X, w - 1), x1 = std::min(x0 + 1, w - 1);
      const std::uint32_t xs[4] = {x0, x1, x0, x1}, ys[4] = {y0, y0, y1, y1};
      unsigned n = 0, sum[3] = {0, 0, 0}, alpha = 0;
      for (int q = 0; q < 4; ++q) {
        const std::uint8_t* p = &src[(std::size_t{ys[q]} * w + xs[q]) * 4];
        alpha += p[3];
        if (p[3] != 0) {
          ++n;
          for (int c = 0; c < 3; ++c) sum[c] += p[c];
        }
      }
      // A block with four clear pixels stays at the zeros the buffer was created with, and the
      // division by n is avoided.
      if (n == 0) continue;
      std::uint8_t* o = &a[(std::size_t{Y} * hw + X) * 4];
      for (int c = 0; c < 3; ++c) o[c] = static_cast<std::uint8_t>(sum[c] / n);
      // Alpha is divided by four whatever n is. One opaque pixel of 200 among three clear ones
      // gives colour 200 and alpha 255 >> 2 = 63.
      o[3] = static_cast<std::uint8_t>(alpha >> 2);
    }
  }
  // Rows come before columns. Both passes truncate to bytes, so the opposite order could give
  // different values.
  const Bytes c = ref_box_pass(ref_box_pass(a, hw, hh, k, true), hw, hh, k, false);
  Bytes out(std::size_t{w} * h * 4, 0);
  const float sy = static_cast<float>(hh) / static_cast<float>(h), sx = static_cast<float>(hw) / static_cast<float>(w);
  for (std::uint32_t y = 0; y < h; ++y) {
    // Pixel centres are aligned as in cubic_tap. From 32 rows back to 64, row 0 falls at -0.25 and
    // is clamped to 0, while row 1 falls at 0.25.
    const float fy = std::clamp((static_cast<float>(y) + 0.5f) * sy - 0.5f, 0.0f, static_cast<float>(hh - 1));
    const std::uint32_t y0 = static_cast<std::uint32_t>(std::floor(fy)), y1 = std::min(y0 + 1, hh - 1);
    const float wy = fy - static_cast<float>(y0);
    for (std::uint32_t x = 0; x < w; ++x) {
      const float fx = std::clamp((static_cast<float>(x) + 0.5f) * sx - 0.5f, 0.0f, static_cast<float>(hw - 1));
      const std::uint32_t x0 = static_cast<std::uint32_t>(std::floor(fx)), x1 = std::min(x0 + 1, hw - 1);
      const float wx = fx - static_cast<float>(x0);
      const std::uint32_t xs[4] = {x0, x1, x0, x1}, ys[4] = {y0, y0, y1, y1};
      const float wt[4] = {(1 - wy) * (1 - wx), (1 - wy) * wx, wy * (1 - wx), wy * wx};
      float wsum = 0, col[3] = {0, 0, 0}, alpha = 0;
      for (int q = 0; q < 4; ++q) {
        const std::uint8_t* p = &c[(std::size_t{ys[q]} * hw + xs[q]) * 4];
        // Alpha uses all four corners, so it is summed before clear ones are skipped.
        alpha += wt[q] * static_cast<float>(p[3]);
        if (p[3] == 0) continue;
        wsum += wt[q];
        for (int ch = 0; ch < 3; ++ch) col[ch] += wt[q] * static_cast<float>(p[ch]);
      }
      std::uint8_t* o = &out[(std::size_t{y} * w + x) * 4];
      // wsum can be zero even beside a visible corner if that corner has weight 0. The colour then
      // keeps its initial zeros instead of being divided by zero.
      if (wsum != 0) {
        for (int ch = 0; ch < 3; ++ch) o[ch] = round_byte(col[ch] / wsum);
      }
      o[3] = round_byte(alpha);
    }
  }
  return out;
}

Bytes ref_blur(const Bytes& p, std::uint32_t w, std::uint32_t h) {
  Bytes out(p.size());
  auto at = [&](std::int64_t x, std::int64_t y, int c) -> unsigned {
    // Neighbours outside the picture repeat the edge pixel, so a corner counts itself six times
    // out of eight and the weights still add up to 8.
    x = std::clamp<std::int64_t>(x, 0, w - 1);
    y = std::clamp<std::int64_t>(y, 0, h - 1);
    return p[(static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)) * 4 + static_cast<std::size_t>(c)];
  };
  for (std::int64_t y = 0; y < h; ++y) {
    for (std::int64_t x = 0; x < w; ++x) {
      for (int c = 0; c < 4; ++c) {
        // Reads come from p while results go to out, so no blurred value is used twice. Alpha is
        // treated like a colour here, with no regard for clear pixels.
        const unsigned v = at(x - 1, y, c) + at(x + 1, y, c) + at(x, y - 1, c) + at(x, y + 1, c) + 4 * at(x, y, c);
        out[(static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)) * 4 + static_cast<std::size_t>(c)] =
            static_cast<std::uint8_t>(v >> 3);
      }
    }
  }
  return out;
}

// Gives labels such as raster_wave_17x9_3, which tell kernel, size and case apart.
std::string name(const char* what, Size s, int param) {
  return std::string(what) + "_" + std::to_string(s.w) + "x" + std::to_string(s.h) + "_" + std::to_string(param);
}

TEST(KernelExact, RasterWave) {
  struct Wave {
    float phase, amplitude, frequency;
  };
  // Small and large shifts, either way, past both edges, none at all.
  const Wave waves[] = {{0.3f, 0.01f, 12.0f}, {1.0f, 0.0f, 3.0f}, {-2.0f, 0.3f, 40.0f}, {0.5f, -1.5f, 7.0f},
                        {0.0f, 5.0f, 1.0f},   {2.5f, 0.07f, -9.0f}};
  int seed = 0;
  for (const Size s : kSizes) {
    const Bytes px = picture(s.w, s.h, static_cast<std::uint32_t>(++seed));
    for (int i = 0; i < static_cast<int>(std::size(waves)); ++i) {
      const Wave& wv = waves[i];
      const Bytes got = raster_wave(px, s.w, s.h, wv.phase, wv.amplitude, wv.frequency);
      ASSERT_TRUE(tg::rgba_equal(got, ref_raster_wave(px, s.w, s.h, wv.phase, wv.amplitude, wv.frequency), s.w, s.h,
                                 name("raster_wave", s, i)));
    }
  }
  // A longer picture than the vector blocks, with a buffer longer than the picture.
  Bytes big = picture(301, 40, 7);
  const Bytes want = ref_raster_wave(big, 301, 40, 0.3f, 0.02f, 12.0f);
  // The expected picture is made before the buffer grows, because ref_raster_wave sizes its output
  // by the buffer it gets. The 9 added bytes belong to no pixel and must not influence the result.
  big.resize(big.size() + 9, 77);
  EXPECT_TRUE(tg::rgba_equal(raster_wave(big, 301, 40, 0.3f, 0.02f, 12.0f), want, 301, 40, "raster_wave_301x40"));
}

TEST(KernelExact, ZoomBlur) {
  struct Zoom {
    std::uint32_t samples;
    float cx, cy, strength;
  };
  // Inwards and outwards, centres inside and outside, few and many taps, samples past the edges.
  const Zoom zooms[] = {{8, 0.5f, 0.5f, 0.2f},    {2, 0.0f, 0.0f, 1.0f},   {5, 0.3f, 0.7f, -0.4f},
                        {32, 0.9f, 0.1f, 0.05f},  {1, 2.0f, -1.0f, 0.7f},  {100, 0.5f, 0.5f, 3.0f},
                        {3, 0.25f, 0.75f, -2.5f}, {8, 0.5f, 0.5f, 1e-7f}};
  int seed = 0;
  for (const Size s : kSizes) {
    const Bytes px = picture(s.w, s.h, static_cast<std::uint32_t>(++seed) + 50);
    for (int i = 0; i < static_cast<int>(std::size(zooms)); ++i) {
      // The cases asking for 1 and 100 taps exercise the clamp to 2 and 32, and the one with
      // strength 1e-7 takes the early copy.
      const Zoom& z = zooms[i];
      const Bytes got = zoom_blur(px, s.w, s.h, z.samples, z.cx, z.cy, z.strength);
      ASSERT_TRUE(tg::rgba_equal(got, ref_zoom_blur(px, s.w, s.h, z.samples, z.cx, z.cy, z.strength), s.w, s.h,
                                 name("zoom_blur", s, i)));
    }
  }
  // Pictures wider than one strip of columns (the last strip narrow), heights past groups of
  // four rows, and zooms whose rows step by 0, 1 or more, with fy = 0 rows from the first tap.
  struct Big {
    Size s;
    Zoom z;
  };
  // The strengths reach well outside the usual range: 1.5 ends at a scale of -0.5, mirrored
  // through the centre, and -3 ends at 4, where most samples land on the clamped edge.
  const Big bigs[] = {{{203, 37}, {8, 0.4f, 0.6f, 0.2f}},    {{701, 23}, {8, 0.5f, 0.5f, 0.2f}},
                      {{1283, 13}, {5, 0.3f, 0.7f, -0.4f}}, {{300, 30}, {16, 0.1f, 0.9f, 0.6f}},
                      {{261, 18}, {3, 0.5f, 0.5f, 1.5f}},    {{640, 9}, {12, 0.8f, 0.2f, 0.03f}},
                      {{257, 41}, {7, 0.45f, 0.55f, 0.9f}},  {{1030, 6}, {8, 0.5f, 0.5f, 0.25f}},
                      {{270, 41}, {2, 0.0f, 0.0f, -3.0f}}};
  for (const Big& b : bigs) {
    const Bytes px = picture(b.s.w, b.s.h, ++seed);
    const Zoom& z = b.z;
    EXPECT_TRUE(tg::rgba_equal(zoom_blur(px, b.s.w, b.s.h, z.samples, z.cx, z.cy, z.strength),
                               ref_zoom_blur(px, b.s.w, b.s.h, z.samples, z.cx, z.cy, z.strength), b.s.w, b.s.h,
                               name("zoom_blur_big", b.s, static_cast<int>(z.samples))));
  }
}

TEST(KernelExact, Bicubic) {
  struct Resize {
    Size from, to;
  };
  // Same size, up, down, half and back, mixed directions, single pixels and lines.
  const Resize sizes[] = {{{5, 3}, {5, 3}},     {{1, 1}, {4, 4}},     {{17, 9}, {8, 4}},   {{8, 4}, {17, 9}},
                          {{33, 20}, {16, 10}}, {{16, 10}, {33, 20}}, {{13, 7}, {3, 11}},  {{64, 31}, {129, 65}},
                          {{7, 5}, {1, 1}},     {{1, 9}, {6, 2}},     {{130, 13}, {65, 6}}, {{65, 6}, {130, 13}},
                          {{3, 3}, {301, 2}}};
  int i = 0;
  // Resizing 5 x 3 to itself must copy the source, and 1 x 1 to 4 x 4 must repeat one pixel, as
  // all four indices clamp to 0.
  for (const Resize& r : sizes) {
    const Bytes px = picture(r.from.w, r.from.h, static_cast<std::uint32_t>(++i) + 100);
    const Bytes got = resize_bicubic(px, r.from.w, r.from.h, r.to.w, r.to.h);
    ASSERT_TRUE(tg::rgba_equal(got, ref_bicubic(px, r.from.w, r.from.h, r.to.w, r.to.h), r.to.w, r.to.h,
                               name("bicubic", r.from, i)));
  }
}

TEST(KernelExact, BoxBlur) {
  // 0 and 200 lie outside the usable radii and must behave like 1 and 8.
  const unsigned radii[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 200};
  int seed = 0;
  for (const Size s : kSizes) {
    const Bytes px = picture(s.w, s.h, static_cast<std::uint32_t>(++seed) + 200);
    for (const unsigned r : radii) {
      // box_blur works in place, so each radius starts from a fresh copy while px stays as input
      // for the reference.
      Bytes got = px;
      box_blur(got, s.w, s.h, static_cast<std::uint8_t>(r));
      ASSERT_TRUE(tg::rgba_equal(got, ref_box_blur(px, s.w, s.h, r), s.w, s.h, name("box_blur", s, static_cast<int>(r))));
    }
  }
  // Even sizes (a scale of exactly two on the way back up) and larger pictures: noise, all clear,
  // all opaque, opaque with a clear band; and a wide one with a longer buffer (only the picture's
  // bytes change).
  for (const Size s : {Size{64, 32}, Size{34, 18}, Size{130, 20}, Size{61, 35}, Size{60, 34}}) {
    for (int kind = 0; kind < 4; ++kind) {
      Bytes px = picture(s.w, s.h, 3 + static_cast<std::uint32_t>(kind));
      // Only alpha is replaced, so the clear pixels keep noisy colours that would show if they
      // leaked into a mean.
      for (std::size_t i = 3; i < px.size(); i += 4) {
        const std::size_t x = (i / 4) % s.w;
        if (kind == 1) px[i] = 0;
        if (kind == 2) px[i] = 255;
        // The band is seven columns wide, between three and four at half size. That is narrower
        // than the 16-tap window, so windows can take in opaque pixels from both sides of it.
        if (kind == 3) px[i] = x >= 20 && x < 27 ? 0 : 255;
      }
      for (const unsigned r : radii) {
        Bytes got = px;
        box_blur(got, s.w, s.h, static_cast<std::uint8_t>(r));
        ASSERT_TRUE(tg::rgba_equal(got, ref_box_blur(px, s.w, s.h, r), s.w, s.h,
                                   name("box_blur_kind", s, kind * 1000 + static_cast<int>(r))));
      }
    }
  }
  Bytes wide = picture(417, 23, 5);
  const Bytes want = ref_box_blur(wide, 417, 23, 8);
  // As ref_box_blur would ignore extra bytes anyway, it is the in-place kernel that is tried here:
  // the comparison covers the picture and the final check the last added byte.
  wide.resize(wide.size() + 8, 99);
  box_blur(wide, 417, 23, 8);
  EXPECT_TRUE(tg::rgba_equal(std::span(wide).first(want.size()), want, 417, 23, "box_blur_417x23"));
  EXPECT_EQ(wide.back(), 99);
}

TEST(KernelExact, Blur) {
  int seed = 0;
  for (const Size s : kSizes) {
    const Bytes px = picture(s.w, s.h, static_cast<std::uint32_t>(++seed) + 300);
    Bytes got = px;
    blur(got, s.w, s.h);
    ASSERT_TRUE(tg::rgba_equal(got, ref_blur(px, s.w, s.h), s.w, s.h, name("blur", s, 0)));
  }
}

// The blur transition: the old frame blurred min(pending, 4) times, then blended over the new frame
// with the old frame's weight and alpha 255.
TEST(KernelExact, BlurTransition) {
  const Size sizes[] = {{1, 1}, {7, 3}, {33, 20}, {130, 13}};
  for (const Size s : sizes) {
    for (const std::uint32_t pending : {1u, 3u, 9u}) {
      Compositor comp(s.w, s.h);
      comp.frame.pixels = picture(s.w, s.h, 400 + pending);
      Transition t;
      t.kind = static_cast<std::uint8_t>(TransitionKind::Blur);
      t.old = Framebuffer(s.w, s.h);
      t.old.pixels = picture(s.w, s.h, 500 + pending);
      // 300 of 1000 ms puts the step part way through the transition rather than at either end.
      t.duration_ms = 1000;
      t.elapsed_ms = 300;
      t.blur_pending = pending;
      Bytes old = t.old.pixels;
      for (std::uint32_t k = 0; k < std::min(pending, 4u); ++k) old = ref_blur(old, s.w, s.h);
      // The weight comes from the transition itself, so the test covers the blurring and the
      // blend, not how the weight depends on time.
      const unsigned wt = t.old_weight();
      Bytes want = comp.frame.pixels;
      for (std::size_t i = 0; i < want.size(); ++i) {
        // Adding 127 before dividing by 255 rounds to the nearest value. Weight 255 returns the
        // old byte exactly and 0 the new one; for old 200, new 100 and weight 128 it is 38427 /
        // 255 = 150. want still holds the new frame's byte when it is read.
        want[i] = (i & 3) == 3 ? 255 : static_cast<std::uint8_t>((old[i] * wt + want[i] * (255 - wt) + 127) / 255);
      }
      t.step(comp);
      // The old frame is expected to be blurred in place, so the step leaves its blurred pixels
      // behind.
      EXPECT_TRUE(tg::rgba_equal(t.old.pixels, old, s.w, s.h, name("blur_transition_old", s, static_cast<int>(pending))));
      EXPECT_TRUE(tg::rgba_equal(comp.frame.pixels, want, s.w, s.h, name("blur_transition", s, static_cast<int>(pending))));
      // The counter must end at zero even from 9, where only four passes are made: the surplus is
      // dropped, not carried to the next step.
      EXPECT_EQ(t.blur_pending, 0u);
    }
  }
}


// The lane rounding against the scalar one, with the saturating pack as the clamp: every float
// next to each half and whole value of 0..256 (and of the top of the exact range), the largest
// float below 0.5, negatives and large values.
TEST(KernelExact, LaneRounding) {
  // 0x1.fffffep-2 is the largest float below 0.5. Adding 0.5 to it gives exactly 1 in float, so
  // rounding by floor(v + 0.5) would wrongly yield 1. From 8388608 = 2^23 upwards floats have no
  // fraction, which makes 8388607.5 the last half.
  std::vector<float> vals = {0.0f, -0.0f, 0x1.fffffep-2f, 0.5f, -0x1.fffffep-2f, -0.5f, -1.5f, -300.0f, 8388607.5f,
                             8388608.0f, 8388609.0f, 1.0e9f, -1.0e9f, 1e-30f};
  for (int k = 0; k <= 512; ++k) {
    float v = static_cast<float>(k) * 0.5f;
    // Three steps down and then seven values upwards cover the target, its three lower and its
    // three upper neighbours.
    for (int s = 0; s < 3; ++s) v = std::nextafter(v, -1.0f);
    for (int s = 0; s < 7; ++s, v = std::nextafter(v, 1000.0f)) vals.push_back(v);
  }
  for (std::size_t i = 0; i < vals.size(); i += 4) {
    F4 v = {};
    // The count is not a multiple of four: 14 + 513 * 7 = 3605 leaves one value for the last
    // vector, and the index clamp fills its other lanes with that same value.
    for (std::size_t l = 0; l < 4; ++l) v[l] = vals[std::min(i + l, vals.size() - 1)];
    std::uint8_t got[16];
    // Rounding halves up and rounding them away from zero differ only below zero, where -1.5 gives
    // -1 or -2. The saturating pack turns both into 0, so the results can be compared with
    // round_byte.
    const I4 r = lanes::round_half_up(v);
    // The same lanes fill all four quarters of the output, so checking the first four bytes is
    // enough for the values.
    lanes::pack_bytes(got, r, r, r, r);
    for (std::size_t l = 0; l < 4; ++l) {
      EXPECT_EQ(got[l], round_u8_bounded(v[l])) << v[l];
      EXPECT_EQ(got[l], round_byte(v[l])) << v[l];
    }
  }
}

}  // namespace
}  // namespace quibrel::gfx
