#include "quibrel-gfx/filters.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "quibrel-core/rounding.h"
#include "quibrel-gfx/pixel_lanes.h"
#include "quibrel-gfx/pixel_round.h"

namespace quibrel::gfx {

namespace {

bool covers(std::span<const std::uint8_t> buf, std::uint32_t w, std::uint32_t h) {
  return w != 0 && h != 0 && buf.size() / 4 / w >= h;
}

bool near_one(float v) { return std::fabs(v - 1.0f) < 0.000001f; }

}  // namespace

bool SpriteTone::is_neutral() const noexcept {
  return near_one(mul_r) && near_one(mul_g) && near_one(mul_b) && near_one(gain) && near_one(saturation) &&
         add_r == 0 && add_g == 0 && add_b == 0;
}

void apply_filter_mode(ImageSurface& s, std::uint8_t mode, std::uint8_t param) {
  const std::size_t n = s.pixels.size() / 4;
  std::uint8_t* p = s.pixels.data();
  switch (static_cast<FilterMode>(mode)) {
    case FilterMode::None:
      return;
    case FilterMode::Sepia:
      for (std::size_t i = 0; i < n; ++i, p += 4) {
        const auto& c = SEPIA_TABLE[grey_value(p[0], p[1], p[2])];
        p[0] = c[0], p[1] = c[1], p[2] = c[2];
      }
      return;
    case FilterMode::Grey:
      for (std::size_t i = 0; i < n; ++i, p += 4) p[0] = p[1] = p[2] = grey_value(p[0], p[1], p[2]);
      return;
    case FilterMode::Blur:
      blur(s.pixels, s.width, s.height);
      return;
    case FilterMode::Negative:
      for (std::size_t i = 0; i < n; ++i, p += 4) {
        if (p[3] != 0) p[0] = 255 - p[0], p[1] = 255 - p[1], p[2] = 255 - p[2];
      }
      return;
    case FilterMode::BoxBlur:
      box_blur(s.pixels, s.width, s.height, param);
      return;
  }
}

namespace {

using U4 = std::uint32_t __attribute__((vector_size(16)));

template <bool kSaturate, bool kBounded>
void tone_loop(std::uint8_t* p, std::size_t n, const SpriteTone& t) {
  // Locals: the byte stores below could alias the tone otherwise.
  const float ar = t.add_r, ag = t.add_g, ab = t.add_b;
  const float mul_r = t.mul_r, mul_g = t.mul_g, mul_b = t.mul_b, gain = t.gain, sat = t.saturation;
  std::size_t i = 0;
  if constexpr (kBounded && kSaturate && std::endian::native == std::endian::little) {
    // Eight pixels at a time, one pixel per lane in two groups of four: each lane does the same
    // f32 steps as below; the narrowing to bytes clamps.
    const F4 sv = F4{} + sat;
    const U4 lo = {0xFF, 0xFF, 0xFF, 0xFF};
    struct Planes {
      I4 r, g, b;
    };
    auto four = [&](const std::uint8_t* q) {
      // Pixels as 32-bit words r | g << 8 | b << 16 | a << 24 (the byte order in memory).
      U4 px;
      std::memcpy(&px, q, 16);
      F4 r = __builtin_convertvector(__builtin_convertvector(px & lo, I4), F4);
      F4 g = __builtin_convertvector(__builtin_convertvector((px >> 8) & lo, I4), F4);
      F4 b = __builtin_convertvector(__builtin_convertvector((px >> 16) & lo, I4), F4);
      const F4 grey = (0.3f * r + 0.6f * g) + 0.1f * b;
      r = (r - grey) * sv + grey;
      g = (g - grey) * sv + grey;
      b = (b - grey) * sv + grey;
      return Planes{lanes::round_unclamped((r * mul_r) * gain + ar), lanes::round_unclamped((g * mul_g) * gain + ag),
                    lanes::round_unclamped((b * mul_b) * gain + ab)};
    };
    for (; i + 8 <= n; i += 8, p += 32) {
      const Planes a = four(p), b = four(p + 16);
      lanes::store_rgb8_keep_alpha(p, a.r, b.r, a.g, b.g, a.b, b.b);
    }
  }
  for (; i < n; ++i, p += 4) {
    float r = p[0], g = p[1], b = p[2];
    if constexpr (kSaturate) {
      const float grey = (0.3f * r + 0.6f * g) + 0.1f * b;
      r = (r - grey) * sat + grey;
      g = (g - grey) * sat + grey;
      b = (b - grey) * sat + grey;
    }
    if constexpr (kBounded) {
      // Lanes r, g, b (and an unused fourth): the same per-channel f32 steps as below.
      const F4 c = {r, g, b, 0.0f};
      const F4 mul = {mul_r, mul_g, mul_b, 0.0f}, add = {ar, ag, ab, 0.0f};
      const I4 out = round_px((c * mul) * gain + add);
      p[0] = static_cast<std::uint8_t>(out[0]);
      p[1] = static_cast<std::uint8_t>(out[1]);
      p[2] = static_cast<std::uint8_t>(out[2]);
    } else {
      const float red = (r * mul_r) * gain + ar;
      const float green = (g * mul_g) * gain + ag;
      const float blue = (b * mul_b) * gain + ab;
      p[0] = round_clamp_u8f(red);
      p[1] = round_clamp_u8f(green);
      p[2] = round_clamp_u8f(blue);
    }
  }
}

}  // namespace

void apply_sprite_tone(std::span<std::uint8_t> rgba, const SpriteTone& t) {
  if (t.is_neutral()) return;
  const bool saturate = !near_one(t.saturation);
  // The integer rounding of the fast loop needs every channel value finite and below 2^30.
  // After the saturation step |r| <= 256 * (1 + 2|saturation|); the result is at most that
  // times |mul * gain| plus 32768. Factors up to 1e4 keep every intermediate finite.
  auto small = [](float f) { return std::fabs(f) <= 1.0e4f; };
  bool bounded = small(t.mul_r) && small(t.mul_g) && small(t.mul_b) && small(t.gain) && small(t.saturation);
  if (bounded) {
    const double fs = saturate ? 1.0 + 2.0 * std::fabs(double{t.saturation}) : 1.0;
    const double f = std::max({std::fabs(double{t.mul_r}), std::fabs(double{t.mul_g}), std::fabs(double{t.mul_b})}) *
                     std::fabs(double{t.gain});
    bounded = 256.0 * fs * f + 32768.0 < 1.0e9;
  }
  std::uint8_t* p = rgba.data();
  const std::size_t n = rgba.size() / 4;
  if (saturate) {
    bounded ? tone_loop<true, true>(p, n, t) : tone_loop<true, false>(p, n, t);
    return;
  }
  // Without the saturation step each channel depends on its own byte only: the 256 results of
  // each channel are worked out once by the same loop, then looked up.
  if (n < 256) {
    bounded ? tone_loop<false, true>(p, n, t) : tone_loop<false, false>(p, n, t);
    return;
  }
  std::uint8_t table[256 * 4];
  for (unsigned v = 0; v < 256; ++v) {
    table[v * 4] = table[v * 4 + 1] = table[v * 4 + 2] = static_cast<std::uint8_t>(v);
    table[v * 4 + 3] = 0;
  }
  bounded ? tone_loop<false, true>(table, 256, t) : tone_loop<false, false>(table, 256, t);
  for (std::size_t i = 0; i < n; ++i, p += 4) {
    p[0] = table[p[0] * 4u];
    p[1] = table[p[1] * 4u + 1];
    p[2] = table[p[2] * 4u + 2];
  }
}

void mosaic(std::span<std::uint8_t> rgba, std::uint32_t w, std::uint32_t h, std::uint32_t block) {
  if (block <= 1 || !covers(rgba, w, h)) return;
  std::uint8_t* px = rgba.data();
  for (std::uint32_t by = 0; by < h; by += block) {
    const std::uint32_t bh = std::min(block, h - by);
    for (std::uint32_t bx = 0; bx < w; bx += block) {
      const std::uint32_t bw = std::min(block, w - bx);
      std::uint64_t sum[4] = {0, 0, 0, 0};
      for (std::uint32_t y = by; y < by + bh; ++y) {
        const std::uint8_t* p = px + (std::size_t{y} * w + bx) * 4;
        for (std::uint32_t x = 0; x < bw; ++x, p += 4) {
          sum[0] += p[0], sum[1] += p[1], sum[2] += p[2], sum[3] += p[3];
        }
      }
      const std::uint64_t cnt = std::uint64_t{bw} * bh;
      const std::uint8_t avg[4] = {static_cast<std::uint8_t>(sum[0] / cnt), static_cast<std::uint8_t>(sum[1] / cnt),
                                   static_cast<std::uint8_t>(sum[2] / cnt), static_cast<std::uint8_t>(sum[3] / cnt)};
      for (std::uint32_t y = by; y < by + bh; ++y) {
        std::uint8_t* p = px + (std::size_t{y} * w + bx) * 4;
        for (std::uint32_t x = 0; x < bw; ++x, p += 4) std::memcpy(p, avg, 4);
      }
    }
  }
}

void copy_channel(ImageSurface& dst, std::int32_t dst_x, std::int32_t dst_y, std::int32_t width,
                  std::int32_t height, const ImageSurface& src, std::int32_t src_x, std::int32_t src_y) {
  if (width <= 0 || height <= 0) return;
  // The offsets i, j of the rectangle that land inside both pictures, worked out in 64 bits: a
  // script's rectangle may be up to 2^31 wide while the pictures are small.
  const auto first = [](std::int64_t d, std::int64_t s) { return std::max<std::int64_t>({0, -d, -s}); };
  const auto end = [](std::int64_t n, std::int64_t d, std::uint32_t dn, std::int64_t s, std::uint32_t sn) {
    return std::min<std::int64_t>({n, std::int64_t{dn} - d, std::int64_t{sn} - s});
  };
  const std::int64_t i0 = first(dst_y, src_y), i1 = end(height, dst_y, dst.height, src_y, src.height);
  const std::int64_t j0 = first(dst_x, src_x), j1 = end(width, dst_x, dst.width, src_x, src.width);
  if (j0 >= j1) return;
  for (std::int64_t i = i0; i < i1; ++i) {
    std::uint8_t* d = dst.row(static_cast<std::uint32_t>(dst_y + i)) + (dst_x + j0) * 4;
    const std::uint8_t* s = src.row(static_cast<std::uint32_t>(src_y + i)) + (src_x + j0) * 4;
    for (std::int64_t j = j0; j < j1; ++j, d += 4, s += 4) d[3] = static_cast<std::uint8_t>((unsigned{d[3]} * s[2]) >> 8);
  }
}

void blur(std::span<std::uint8_t> rgba, std::uint32_t w, std::uint32_t h) {
  if (!covers(rgba, w, h)) return;
  const std::vector<std::uint8_t> copy(rgba.begin(), rgba.begin() + static_cast<std::ptrdiff_t>(std::size_t{w} * h * 4));
  const std::uint8_t* c = copy.data();
  std::uint8_t* o = rgba.data();
  const std::size_t stride = std::size_t{w} * 4;
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint8_t* row = c + y * stride;
    const std::uint8_t* up = c + (y == 0 ? 0 : y - 1) * stride;
    const std::uint8_t* down = c + (y + 1 >= h ? h - 1 : y + 1) * stride;
    std::uint8_t* out = o + y * stride;
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::size_t l = (x == 0 ? 0 : x - 1) * 4, m = std::size_t{x} * 4, r = (x + 1 >= w ? w - 1 : x + 1) * 4;
      for (int k = 0; k < 4; ++k) {
        out[m + k] = static_cast<std::uint8_t>(
            (unsigned{row[l + k]} + row[r + k] + up[m + k] + down[m + k] + 4u * row[m + k]) >> 3);
      }
    }
  }
}

namespace {

// Exact division of n < 2^16 by d in 1..256: floor(n * ceil(2^32 / d) / 2^32) equals n / d because
// n * (ceil(2^32 / d) * d - 2^32) < 2^16 * 256 < 2^32.
struct Reciprocals {
  std::uint64_t r[257] = {};
  Reciprocals() {
    for (std::uint64_t d = 1; d <= 256; ++d) r[d] = ((std::uint64_t{1} << 32) + d - 1) / d;
  }
  std::uint32_t div(std::uint32_t n, std::uint32_t d) const { return static_cast<std::uint32_t>((n * r[d]) >> 32); }
};

const Reciprocals& reciprocals() {
  static const Reciprocals r;
  return r;
}

// dst[x] += cf * src[x] for x < n (wrapping), over two distinct arrays so that it vectorises.
// A coefficient of ±2^s (all the stepped kernels have only these) becomes a shift and an add or
// subtract, which vectorises on every target; others take the multiply.
void add_scaled(std::uint32_t* __restrict dst, const std::uint32_t* __restrict src, std::size_t n, std::uint32_t cf) {
  const std::uint32_t neg = 0u - cf;
  if (std::has_single_bit(cf)) {
    const int sh = std::countr_zero(cf);
    for (std::size_t x = 0; x < n; ++x) dst[x] += src[x] << sh;
  } else if (std::has_single_bit(neg)) {
    const int sh = std::countr_zero(neg);
    for (std::size_t x = 0; x < n; ++x) dst[x] -= src[x] << sh;
  } else {
    for (std::size_t x = 0; x < n; ++x) dst[x] += cf * src[x];
  }
}

// One separable pass of box_blur along rows or columns, from `a` into `b`, through prefix sums.
// With P[j] the sum of the first j values of a line (0 before the line, the line's total past
// its end, which leaves out the taps outside the line), the weighted sum of output pixel x is
// sum over t of k[t] * v[x + t - 8] = sum over j in 0..16 of (k[j - 1] - k[j]) * P[x + j - 8]
// (k[-1] = k[16] = 0). The stepped kernels have at most six non-zero differences. The sums are
// worked in wrapping 32-bit arithmetic; every true result is below 2^16, so they are exact.
// Channels: S (1 per pixel), T (opaque pixels), R, G, B (opaque pixels' colour), A (alpha).
void box_pass(const std::vector<std::uint8_t>& a, std::vector<std::uint8_t>& b, std::uint32_t hw, std::uint32_t hh,
              const std::array<std::uint16_t, 16>& k, bool horizontal) {
  const Reciprocals& rc = reciprocals();
  int offs[17];
  std::uint32_t coef[17];
  int nterms = 0;
  for (int j = 0; j <= 16; ++j) {
    const std::int32_t prev = j == 0 ? 0 : k[static_cast<std::size_t>(j - 1)];
    const std::int32_t cur = j == 16 ? 0 : k[static_cast<std::size_t>(j)];
    if (prev == cur) continue;
    offs[nterms] = j - 8;
    coef[nterms] = static_cast<std::uint32_t>(prev - cur);
    ++nterms;
  }
  const std::size_t stride = std::size_t{hw} * 4;
  const std::uint32_t n = horizontal ? hw : hh;  // line length
  // Prefix entries for positions -8 .. n + 8, six channels of `span` words each.
  const std::size_t span = horizontal ? std::size_t{n} + 17 : std::size_t{hw};
  std::vector<std::uint32_t> sums(std::size_t{hw} * 6);
  std::uint32_t* S = sums.data();
  std::uint32_t* T = S + hw;
  std::uint32_t* R = T + hw;
  std::uint32_t* G = R + hw;
  std::uint32_t* B = G + hw;
  std::uint32_t* A = B + hw;
  auto emit = [&](std::uint32_t y) {
    const std::uint8_t* in = a.data() + std::size_t{y} * stride;
    std::uint8_t* out = b.data() + std::size_t{y} * stride;
    for (std::uint32_t x = 0; x < hw; ++x) {
      if (S[x] != 0 && T[x] != 0 && A[x] != 0) {
        out[x * 4 + 0] = static_cast<std::uint8_t>(rc.div(R[x], T[x]));
        out[x * 4 + 1] = static_cast<std::uint8_t>(rc.div(G[x], T[x]));
        out[x * 4 + 2] = static_cast<std::uint8_t>(rc.div(B[x], T[x]));
        out[x * 4 + 3] = static_cast<std::uint8_t>(rc.div(A[x], S[x]));
      } else {
        std::memcpy(out + x * 4, in + x * 4, 4);
      }
    }
  };
  if (horizontal) {
    std::vector<std::uint32_t> pre(span * 6);
    for (std::uint32_t y = 0; y < hh; ++y) {
      const std::uint8_t* row = a.data() + std::size_t{y} * stride;
      std::uint32_t* P = pre.data();  // P[c * span + 8 + j] = prefix of the first j pixels
      std::uint32_t acc[6] = {0, 0, 0, 0, 0, 0};
      for (int c = 0; c < 6; ++c)
        for (int i = 0; i <= 8; ++i) P[static_cast<std::size_t>(c) * span + static_cast<std::size_t>(i)] = 0;
      for (std::uint32_t x = 0; x < hw; ++x) {
        const std::uint8_t* q = row + std::size_t{x} * 4;
        const std::uint32_t m = q[3] != 0 ? 1u : 0u;
        acc[0] += 1, acc[1] += m, acc[2] += m * q[0], acc[3] += m * q[1], acc[4] += m * q[2], acc[5] += q[3];
        for (int c = 0; c < 6; ++c) P[static_cast<std::size_t>(c) * span + 9 + x] = acc[c];
      }
      for (int c = 0; c < 6; ++c)
        for (std::size_t i = std::size_t{hw} + 9; i < span; ++i) P[static_cast<std::size_t>(c) * span + i] = acc[c];
      for (int c = 0; c < 6; ++c) {
        std::uint32_t* dst = sums.data() + static_cast<std::size_t>(c) * hw;
        const std::uint32_t* base = P + static_cast<std::size_t>(c) * span + 8;
        std::fill(dst, dst + hw, 0u);
        for (int t = 0; t < nterms; ++t) {
          add_scaled(dst, base + offs[t], hw, coef[t]);
        }
      }
      emit(y);
    }
  } else {
    // Prefix rows 0 .. hh (row j: the sums of the first j rows), six channels each.
    std::vector<std::uint32_t> pre((std::size_t{hh} + 1) * 6 * hw, 0u);
    const std::size_t prow = std::size_t{6} * hw;
    for (std::uint32_t y = 0; y < hh; ++y) {
      const std::uint8_t* __restrict row = a.data() + std::size_t{y} * stride;
      const std::uint32_t* __restrict p0 = pre.data() + std::size_t{y} * prow;
      std::uint32_t* __restrict p1 = pre.data() + (std::size_t{y} + 1) * prow;
      for (std::uint32_t x = 0; x < hw; ++x) {
        const std::uint8_t* q = row + std::size_t{x} * 4;
        const std::uint32_t m = q[3] != 0 ? 1u : 0u;
        p1[x] = p0[x] + 1;
        p1[hw + x] = p0[hw + x] + m;
        p1[2 * std::size_t{hw} + x] = p0[2 * std::size_t{hw} + x] + m * q[0];
        p1[3 * std::size_t{hw} + x] = p0[3 * std::size_t{hw} + x] + m * q[1];
        p1[4 * std::size_t{hw} + x] = p0[4 * std::size_t{hw} + x] + m * q[2];
        p1[5 * std::size_t{hw} + x] = p0[5 * std::size_t{hw} + x] + q[3];
      }
    }
    for (std::uint32_t y = 0; y < hh; ++y) {
      std::fill(sums.begin(), sums.end(), 0u);
      for (int t = 0; t < nterms; ++t) {
        const std::int64_t j = std::clamp<std::int64_t>(std::int64_t{y} + offs[t], 0, hh);
        add_scaled(sums.data(), pre.data() + static_cast<std::size_t>(j) * prow, prow, coef[t]);
      }
      emit(y);
    }
  }
}

}  // namespace

void box_blur(std::span<std::uint8_t> rgba, std::uint32_t w, std::uint32_t h, std::uint8_t radius) {
  if (!covers(rgba, w, h)) return;
  const unsigned r = radius == 0 ? 1 : (radius > 8 ? 8 : radius);
  const auto& k = BOX_BLUR_KERNELS[r - 1];
  const std::uint32_t hw = std::max<std::uint32_t>(w / 2, 1), hh = std::max<std::uint32_t>(h / 2, 1);
  const std::size_t hn = std::size_t{hw} * hh * 4;
  std::vector<std::uint8_t> a(hn), b(hn), c(hn);
  const std::uint8_t* src = rgba.data();
  const Reciprocals& rc = reciprocals();
  for (std::uint32_t Y = 0; Y < hh; ++Y) {
    const std::uint32_t y0 = std::min(2 * Y, h - 1), y1 = std::min(y0 + 1, h - 1);
    for (std::uint32_t X = 0; X < hw; ++X) {
      const std::uint32_t x0 = std::min(2 * X, w - 1), x1 = std::min(x0 + 1, w - 1);
      const std::uint8_t* q[4] = {src + (std::size_t{y0} * w + x0) * 4, src + (std::size_t{y0} * w + x1) * 4,
                                  src + (std::size_t{y1} * w + x0) * 4, src + (std::size_t{y1} * w + x1) * 4};
      unsigned n = 0, sr = 0, sg = 0, sb = 0, sa = 0;
      for (const std::uint8_t* p : q) {
        sa += p[3];
        if (p[3] != 0) ++n, sr += p[0], sg += p[1], sb += p[2];
      }
      if (n == 0) continue;
      std::uint8_t* o = a.data() + (std::size_t{Y} * hw + X) * 4;
      o[0] = static_cast<std::uint8_t>(rc.div(sr, n));
      o[1] = static_cast<std::uint8_t>(rc.div(sg, n));
      o[2] = static_cast<std::uint8_t>(rc.div(sb, n));
      o[3] = static_cast<std::uint8_t>(sa >> 2);
    }
  }
  box_pass(a, b, hw, hh, k, true);
  box_pass(b, c, hw, hh, k, false);
  std::vector<std::uint8_t> out(std::size_t{w} * h * 4);
  const float sy = static_cast<float>(hh) / static_cast<float>(h);
  const float sx = static_cast<float>(hw) / static_cast<float>(w);
  // The column positions are the same for every row: computed once. fx is clamped to >= 0, so
  // truncation is its floor.
  std::vector<std::uint32_t> col0(w), col1(w);
  std::vector<float> col_wx(w);
  for (std::uint32_t x = 0; x < w; ++x) {
    float fx = (static_cast<float>(x) + 0.5f) * sx - 0.5f;
    fx = std::clamp(fx, 0.0f, static_cast<float>(hw - 1));
    const std::uint32_t x0 = static_cast<std::uint32_t>(fx);
    col0[x] = x0 * 4;
    col1[x] = std::min(x0 + 1, hw - 1) * 4;
    col_wx[x] = fx - static_cast<float>(x0);
  }
  for (std::uint32_t y = 0; y < h; ++y) {
    float fy = (static_cast<float>(y) + 0.5f) * sy - 0.5f;
    fy = std::clamp(fy, 0.0f, static_cast<float>(hh - 1));
    const std::uint32_t y0 = static_cast<std::uint32_t>(fy);
    const std::uint32_t y1 = std::min(y0 + 1, hh - 1);
    const float wy = fy - static_cast<float>(y0);
    const std::uint8_t* r0 = &c[std::size_t{y0} * hw * 4];
    const std::uint8_t* r1 = &c[std::size_t{y1} * hw * 4];
    std::uint8_t* o = &out[std::size_t{y} * w * 4];
    for (std::uint32_t x = 0; x < w; ++x, o += 4) {
      const float wx = col_wx[x];
      const std::uint8_t* p[4] = {r0 + col0[x], r0 + col1[x], r1 + col0[x], r1 + col1[x]};
      const float wt[4] = {(1 - wy) * (1 - wx), (1 - wy) * wx, wy * (1 - wx), wy * wx};
      // Lanes r, g, b, a: colour lanes sum the opaque corners only, the alpha lane all four. A
      // clear corner adds +0 to the colour lanes and to wsum (0 * byte), which leaves the
      // non-negative sums unchanged, so no branch is needed.
      F4 acc = {0, 0, 0, 0};
      float wsum = 0;
      for (int i = 0; i < 4; ++i) {
        const float wc = p[i][3] != 0 ? wt[i] : 0.0f;
        wsum += wc;
        const F4 wv = {wc, wc, wc, wt[i]};
        acc += wv * load_px(p[i]);
      }
      if (wsum != 0) {
        const I4 rgb = round_px(acc / wsum);  // weighted means
        o[0] = static_cast<std::uint8_t>(rgb[0]);
        o[1] = static_cast<std::uint8_t>(rgb[1]);
        o[2] = static_cast<std::uint8_t>(rgb[2]);
      }
      o[3] = round_u8_bounded(acc[3]);
    }
  }
  std::memcpy(rgba.data(), out.data(), out.size());
}

std::vector<std::uint8_t> resize_rgba(std::span<const std::uint8_t> src, std::uint32_t src_w, std::uint32_t src_h,
                                      std::uint32_t dst_w, std::uint32_t dst_h) {
  std::vector<std::uint8_t> out(std::size_t{dst_w} * dst_h * 4);
  if (src_w == 0 || src_h == 0 || dst_w == 0 || dst_h == 0 || !covers(src, src_w, src_h)) return out;
  const float rx = static_cast<float>(src_w) / static_cast<float>(dst_w);
  const float ry = static_cast<float>(src_h) / static_cast<float>(dst_h);
  const std::uint8_t* s = src.data();
  for (std::uint32_t i = 0; i < dst_h; ++i) {
    const float fy = std::clamp((static_cast<float>(i) + 0.5f) * ry - 0.5f, 0.0f, static_cast<float>(src_h - 1));
    const std::uint32_t y0 = static_cast<std::uint32_t>(std::floor(fy));
    const std::uint32_t y1 = std::min(y0 + 1, src_h - 1);
    const float wy = fy - static_cast<float>(y0);
    for (std::uint32_t k = 0; k < dst_w; ++k) {
      const float fx = std::clamp((static_cast<float>(k) + 0.5f) * rx - 0.5f, 0.0f, static_cast<float>(src_w - 1));
      const std::uint32_t x0 = static_cast<std::uint32_t>(std::floor(fx));
      const std::uint32_t x1 = std::min(x0 + 1, src_w - 1);
      const float wx = fx - static_cast<float>(x0);
      const std::uint8_t* p00 = s + (std::size_t{y0} * src_w + x0) * 4;
      const std::uint8_t* p10 = s + (std::size_t{y0} * src_w + x1) * 4;
      const std::uint8_t* p01 = s + (std::size_t{y1} * src_w + x0) * 4;
      const std::uint8_t* p11 = s + (std::size_t{y1} * src_w + x1) * 4;
      std::uint8_t* o = out.data() + (std::size_t{i} * dst_w + k) * 4;
      for (int c = 0; c < 4; ++c) {
        const float v = static_cast<float>(p11[c]) * (wx * wy) +
                        (static_cast<float>(p01[c]) * ((1 - wx) * wy) +
                         (static_cast<float>(p10[c]) * ((1 - wy) * wx) +
                          static_cast<float>(p00[c]) * ((1 - wy) * (1 - wx))));
        o[c] = round_u8_bounded(v);
      }
    }
  }
  return out;
}

}  // namespace quibrel::gfx
