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

template <bool kSaturate, bool kBounded>
void tone_loop(std::uint8_t* p, std::size_t n, const SpriteTone& t) {
  // Locals: the byte stores below could alias the tone otherwise.
  const float ar = t.add_r, ag = t.add_g, ab = t.add_b;
  const float mul_r = t.mul_r, mul_g = t.mul_g, mul_b = t.mul_b, gain = t.gain, sat = t.saturation;
  std::size_t i = 0;
  if constexpr (kBounded && kSaturate) {
    // Eight pixels at a time, one pixel per lane in two groups of four: each lane does the same
    // f32 steps as below.
    // - Green and blue come times 256 and 65536; their grey terms use the factors scaled down by
    //   as much, which are exact and give the same real products, so the same f32 products.
    // - The tone works on doubled factors and addends, so that each lane holds twice the scalar
    //   value bit for bit: a factor of two changes no rounding of a product or sum outside the
    //   subnormal range. Where a product falls below 2^-126 (a factor near 0), the value before
    //   the addend is below 2^-110 on both sides; an integer addend other than 0 absorbs it, and
    //   with 0 both round to the byte 0. The bound on the factors keeps the doubled values below
    //   2^31. The store rounds the halves of the doubled values.
    // - The loop is pipelined: the saturation step of the next eight pixels is written before the
    //   tone of these, so that the long chains of the two blocks overlap.
    const F4 sv = lanes::f4_splat(sat);
    const F4 mr = lanes::f4_splat(2.0f * mul_r), mg = lanes::f4_splat(2.0f * mul_g), mb = lanes::f4_splat(2.0f * mul_b);
    const F4 gv = lanes::f4_splat(gain);
    const F4 adr = lanes::f4_splat(2.0f * ar), adg = lanes::f4_splat(2.0f * ag), adb = lanes::f4_splat(2.0f * ab);
    struct Saturated {
      F4 r[2], g[2], b[2];
    };
    auto saturate = [&](const std::uint8_t* q) {
      F4 r[2], g[2], b[2];
      lanes::load_rgb8_scaled(q, r[0], r[1], g[0], g[1], b[0], b[1]);
      Saturated s;
      for (int k = 0; k < 2; ++k) {
        const F4 grey = (0.3f * r[k] + (0.6f * 0x1p-8f) * g[k]) + (0.1f * 0x1p-16f) * b[k];
        s.r[k] = (r[k] - grey) * sv + grey;
        s.g[k] = (g[k] * 0x1p-8f - grey) * sv + grey;
        s.b[k] = (b[k] * 0x1p-16f - grey) * sv + grey;
      }
      return s;
    };
    auto tone = [&](std::uint8_t* q, const Saturated& s) {
      F4 wr[2], wg[2], wb[2];
      for (int k = 0; k < 2; ++k) {
        wr[k] = (s.r[k] * mr) * gv + adr;
        wg[k] = (s.g[k] * mg) * gv + adg;
        wb[k] = (s.b[k] * mb) * gv + adb;
      }
      lanes::store_rgb8_round_doubled(q, wr[0], wr[1], wg[0], wg[1], wb[0], wb[1]);
    };
    if (n >= 8) {
      Saturated s = saturate(p);
      for (; i + 16 <= n; i += 8, p += 32) {
        const Saturated next = saturate(p + 32);
        tone(p, s);
        s = next;
      }
      tone(p, s);
      i += 8, p += 32;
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
  // The integer rounding of the fast loop needs every channel value finite and below 1e9 (twice
  // that below 2^31).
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

namespace {

// One row of blur: (left + right + up + down + 4 centre) >> 3 per byte, the neighbours clamped
// at the row's ends. `row`, `up` and `down` are unchanged rows. In bytes, exactly: with
// h1 = (l + r) >> 1, h2 = (u + d) >> 1, g = (h1 + h2) >> 1 and b1, b2, e their dropped bits,
// l + r + u + d = 4 g + 2 e + b1 + b2, so (l + r + u + d) >> 2 = g + (e & b1 & b2); and
// (x + 4 c) >> 3 = ((x >> 2) + c) >> 1 (the two dropped bits of x never carry past the half).
void blur_row(std::uint8_t* __restrict out, const std::uint8_t* row, const std::uint8_t* up, const std::uint8_t* down,
              std::uint32_t w) {
  const std::size_t n = std::size_t{w} * 4;
  auto edge = [&](std::size_t m, std::size_t l, std::size_t r) {
    for (int k = 0; k < 4; ++k) {
      out[m + k] = static_cast<std::uint8_t>(
          (unsigned{row[l + k]} + row[r + k] + up[m + k] + down[m + k] + 4u * row[m + k]) >> 3);
    }
  };
  edge(0, 0, w > 1 ? 4 : 0);
  if (w < 2) return;
  // Inner bytes 4 .. n - 5, sixteen at a time, the last block ending at n - 4.
  std::size_t m = 4;
  if (n >= 24) {
    for (;; m += 16) {
      if (m + 16 > n - 4) m = n - 20;
      lanes::B16 b1, b2, e, unused;
      const lanes::B16 h1 = lanes::half_sum(lanes::load_b16(row + m - 4), lanes::load_b16(row + m + 4), b1);
      const lanes::B16 h2 = lanes::half_sum(lanes::load_b16(up + m), lanes::load_b16(down + m), b2);
      const lanes::B16 g = lanes::half_sum(h1, h2, e);
      const lanes::B16 q = lanes::add_b16(g, lanes::and_b16(lanes::and_b16(e, b1), b2));
      lanes::store_b16(out + m, lanes::half_sum(q, lanes::load_b16(row + m), unused));
      if (m == n - 20) break;
    }
    m = n - 4;
  }
  for (; m + 4 < n; m += 4) edge(m, m - 4, m + 4);
  edge(n - 4, n - 8, n - 4);
}

}  // namespace

void blur(std::span<std::uint8_t> rgba, std::uint32_t w, std::uint32_t h) {
  if (!covers(rgba, w, h)) return;
  // Row by row in place: the unchanged rows above and at the current one are kept aside; the
  // row below is still unchanged in the buffer.
  const std::size_t stride = std::size_t{w} * 4;
  std::vector<std::uint8_t> keep(stride * 2);
  std::uint8_t* up = keep.data();
  std::uint8_t* cur = up + stride;
  std::uint8_t* o = rgba.data();
  std::memcpy(up, o, stride);  // the row above row 0 is row 0
  for (std::uint32_t y = 0; y < h; ++y) {
    std::uint8_t* out = o + y * stride;
    std::memcpy(cur, out, stride);
    const std::uint8_t* down = y + 1 < h ? out + stride : cur;
    blur_row(out, cur, up, down, w);
    std::swap(up, cur);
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

using U16x8 = std::uint16_t __attribute__((vector_size(16)));
using U16x4 = std::uint16_t __attribute__((vector_size(8)));
using U32x4 = std::uint32_t __attribute__((vector_size(16)));

// The kernel as differences over prefix sums. With P[j] the sum of the first j values of a line
// (0 before the line, the line's total past its end, which leaves out the taps outside the line),
// the weighted sum at position x is sum over t of k[t] * v[x + t - 8]
// = sum over j in 0..16 of (k[j - 1] - k[j]) * P[x + j - 8] (k[-1] = k[16] = 0). The stepped
// kernels have at most six non-zero differences.
struct PrefixTerms {
  int offs[17];
  std::uint16_t coef[17];
  int n = 0;
  std::uint16_t sum = 0;  // the kernel's sum, a power of two
  explicit PrefixTerms(const std::array<std::uint16_t, 16>& k) {
    for (const std::uint16_t v : k) sum = static_cast<std::uint16_t>(sum + v);
    for (int j = 0; j <= 16; ++j) {
      const std::int32_t prev = j == 0 ? 0 : k[static_cast<std::size_t>(j - 1)];
      const std::int32_t cur = j == 16 ? 0 : k[static_cast<std::size_t>(j)];
      if (prev == cur) continue;
      offs[n] = j - 8;
      coef[n] = static_cast<std::uint16_t>(prev - cur);  // modulo 2^16
      ++n;
    }
  }
};

// The channels of a box-blur pass, one u16 per pixel each: T (opaque taps' weight), R, G, B and
// A (opaque taps' weighted colour and alpha); S (all taps' weight) is given apart. Every true sum
// is below 2^16 (at most 255 x 256), so sums of prefix differences worked modulo 2^16 are exact.
constexpr int kSumChannels = 5;

// dst[x] = sum over the terms of coef * src_t[x], x < n, modulo 2^16; N terms, or any number for
// N = 0.
template <int N>
void combine_terms_n(std::uint16_t* __restrict dst, const std::uint16_t* const* src, const std::uint16_t* coef,
                     int nterms, std::size_t n) {
  const int nt = N > 0 ? N : nterms;
  std::size_t x = 0;
  for (; x + 8 <= n; x += 8) {
    U16x8 acc = {};
    for (int t = 0; t < nt; ++t) {
      U16x8 v;
      std::memcpy(&v, src[t] + x, sizeof v);
      acc += v * coef[t];
    }
    std::memcpy(dst + x, &acc, sizeof acc);
  }
  for (; x < n; ++x) {
    std::uint16_t acc = 0;
    for (int t = 0; t < nt; ++t) acc = static_cast<std::uint16_t>(acc + src[t][x] * coef[t]);
    dst[x] = acc;
  }
}

void combine_terms(std::uint16_t* dst, const std::uint16_t* const* src, const std::uint16_t* coef, int nterms,
                   std::size_t n) {
  switch (nterms) {
    case 2: return combine_terms_n<2>(dst, src, coef, nterms, n);
    case 4: return combine_terms_n<4>(dst, src, coef, nterms, n);
    case 6: return combine_terms_n<6>(dst, src, coef, nterms, n);
    default: return combine_terms_n<0>(dst, src, coef, nterms, n);
  }
}

// The output row of a pass: where S, T and the alpha sum are non-zero, colour sum / T and alpha
// sum / S (integer division), else the input pixel. Quotients of integers below 2^16 by at most
// 256 that are at most 255: the f32 quotient truncates to the integer one (its error, under
// 2^-16, is smaller than the distance 1/256 to the next integer).
// Where every tap is opaque and inside the line, T and S are the kernel's sum, a power of two
// 2^k: the quotients are shifts, eight pixels at a time.
void emit_row(std::uint8_t* __restrict out, const std::uint8_t* in, const std::uint16_t* S, const std::uint16_t* sums,
              std::size_t stride, std::uint32_t n, std::uint16_t ksum) {
  const std::uint16_t* T = sums;
  const std::uint16_t* R = sums + stride;
  const std::uint16_t* G = sums + 2 * stride;
  const std::uint16_t* B = sums + 3 * stride;
  const std::uint16_t* A = sums + 4 * stride;
  const int k = std::countr_zero(ksum);
  const bool shifts = std::has_single_bit(ksum);
  auto f4 = [](const std::uint16_t* p) {
    U16x4 v;
    std::memcpy(&v, p, sizeof v);
    return __builtin_convertvector(v, F4);
  };
  auto u4 = [](const std::uint16_t* p) {
    U16x4 v;
    std::memcpy(&v, p, sizeof v);
    return __builtin_convertvector(v, U32x4);
  };
  auto v8 = [](const std::uint16_t* p) {
    U16x8 v;
    std::memcpy(&v, p, sizeof v);
    return v;
  };
  auto block4 = [&](std::uint32_t x) {
    const U32x4 s = u4(S + x), t = u4(T + x), a = u4(A + x);
    const U32x4 keep = static_cast<U32x4>((s == 0) | (t == 0) | (a == 0));
    if (keep[0] & keep[1] & keep[2] & keep[3]) {
      std::memcpy(out + x * 4, in + x * 4, 16);
      return;
    }
    const F4 tf = __builtin_convertvector(t, F4);
    const U32x4 r = (U32x4)(lanes::truncate(f4(R + x) / tf));
    const U32x4 g = (U32x4)(lanes::truncate(f4(G + x) / tf));
    const U32x4 b = (U32x4)(lanes::truncate(f4(B + x) / tf));
    const U32x4 al = (U32x4)(lanes::truncate(__builtin_convertvector(a, F4) / __builtin_convertvector(s, F4)));
    U32x4 src;
    std::memcpy(&src, in + x * 4, 16);
    // Lanes where a divisor is 0 hold garbage; they take the input pixel.
    const U32x4 px = ((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16) | (al << 24));
    const U32x4 res = (px & ~keep) | (src & keep);
    std::memcpy(out + x * 4, &res, 16);
  };
  std::uint32_t x = 0;
  for (; x + 8 <= n; x += 8) {
    const U16x8 t = v8(T + x), s = v8(S + x), a = v8(A + x);
    const U16x8 full = static_cast<U16x8>((t == ksum) & (s == ksum) & (a != 0));
    std::uint64_t f[2];
    std::memcpy(f, &full, 16);
    if (!shifts || (f[0] & f[1]) != ~std::uint64_t{0}) {
      block4(x);
      block4(x + 4);
      continue;
    }
    const U16x8 rg = (v8(R + x) >> k) | ((v8(G + x) >> k) << 8);
    const U16x8 ba = (v8(B + x) >> k) | ((a >> k) << 8);
    const U16x8 lo = __builtin_shufflevector(rg, ba, 0, 8, 1, 9, 2, 10, 3, 11);
    const U16x8 hi = __builtin_shufflevector(rg, ba, 4, 12, 5, 13, 6, 14, 7, 15);
    std::memcpy(out + std::size_t{x} * 4, &lo, 16);
    std::memcpy(out + std::size_t{x} * 4 + 16, &hi, 16);
  }
  for (; x + 4 <= n; x += 4) block4(x);
  for (; x < n; ++x) {
    if (S[x] != 0 && T[x] != 0 && A[x] != 0) {
      out[x * 4 + 0] = static_cast<std::uint8_t>(R[x] / T[x]);
      out[x * 4 + 1] = static_cast<std::uint8_t>(G[x] / T[x]);
      out[x * 4 + 2] = static_cast<std::uint8_t>(B[x] / T[x]);
      out[x * 4 + 3] = static_cast<std::uint8_t>(A[x] / S[x]);
    } else {
      std::memcpy(out + x * 4, in + x * 4, 4);
    }
  }
}

// The channels of n pixels, one array of `stride` values each: T (1 for an opaque pixel), R, G,
// B (an opaque pixel's colour) and A (alpha).
void pixel_channels(const std::uint8_t* q, std::uint16_t* ch, std::size_t stride, std::uint32_t n) {
  std::uint32_t x = 0;
  for (; x + 8 <= n; x += 8) {
    I4 v[2];
    std::memcpy(v, q + std::size_t{x} * 4, 32);
    I4 c[5][2];
    for (int k = 0; k < 2; ++k) {
      const I4 a = (v[k] >> 24) & 0xFF;
      const I4 m = a != 0;  // -1 for opaque
      c[0][k] = m & 1, c[1][k] = m & v[k] & 0xFF, c[2][k] = m & (v[k] >> 8) & 0xFF, c[3][k] = m & (v[k] >> 16) & 0xFF;
      c[4][k] = a;
    }
    for (int i = 0; i < kSumChannels; ++i) lanes::store_u16(ch + i * stride + x, lanes::pack_u16(c[i][0], c[i][1]));
  }
  for (; x < n; ++x) {
    const std::uint8_t* p = q + std::size_t{x} * 4;
    const std::uint16_t m = p[3] != 0 ? 0xFFFF : 0;
    ch[x] = m & 1, ch[stride + x] = m & p[0], ch[2 * stride + x] = m & p[1], ch[3 * stride + x] = m & p[2];
    ch[4 * stride + x] = p[3];
  }
}

// The horizontal pass of box_blur over an hw x hh picture, from `a` into `b`.
void box_pass_rows(const std::uint8_t* a, std::uint8_t* b, std::uint32_t hw, std::uint32_t hh, const PrefixTerms& pt) {
  const std::size_t stride = std::size_t{hw} * 4;
  // Prefix entries for positions -8 .. hw + 8 per channel.
  const std::size_t span = std::size_t{hw} + 17;
  std::vector<std::uint16_t> pre(span * kSumChannels), sums(std::size_t{hw} * kSumChannels), S(hw),
      ch(std::size_t{hw} * kSumChannels);
  // S depends on the position only: the prefix of ones is the position clamped to the line.
  for (std::uint32_t x = 0; x < hw; ++x) {
    std::uint16_t acc = 0;
    for (int t = 0; t < pt.n; ++t) {
      const std::int64_t j = std::clamp<std::int64_t>(std::int64_t{x} + pt.offs[t], 0, hw);
      acc = static_cast<std::uint16_t>(acc + pt.coef[t] * static_cast<std::uint16_t>(j));
    }
    S[x] = acc;
  }
  for (std::uint32_t y = 0; y < hh; ++y) {
    const std::uint8_t* row = a + y * stride;
    pixel_channels(row, ch.data(), hw, hw);
    // The five running sums side by side (five independent chains).
    std::uint16_t acc[kSumChannels] = {0, 0, 0, 0, 0};
    const std::uint16_t* v = ch.data();
    std::uint16_t* P = pre.data() + 9;
    for (std::uint32_t x = 0; x < hw; ++x) {
      for (int c = 0; c < kSumChannels; ++c) {
        acc[c] = static_cast<std::uint16_t>(acc[c] + v[c * std::size_t{hw} + x]);
        P[c * span + x] = acc[c];
      }
    }
    for (int c = 0; c < kSumChannels; ++c) {
      std::fill_n(pre.data() + c * span, 9, std::uint16_t{0});
      std::fill(pre.data() + c * span + hw + 9, pre.data() + (c + 1) * span, acc[c]);
      const std::uint16_t* src[17];
      for (int t = 0; t < pt.n; ++t) src[t] = pre.data() + c * span + 8 + pt.offs[t];
      combine_terms(sums.data() + c * std::size_t{hw}, src, pt.coef, pt.n, hw);
    }
    emit_row(b + y * stride, row, S.data(), sums.data(), hw, hw, pt.sum);
  }
}

// The vertical pass, from `a` into `b`: prefix rows 0 .. hh (row j the sums of the first j rows),
// kept in a ring of 32 (the terms reach 8 rows either way).
void box_pass_columns(const std::uint8_t* a, std::uint8_t* b, std::uint32_t hw, std::uint32_t hh,
                      const PrefixTerms& pt) {
  const std::size_t stride = std::size_t{hw} * 4;
  const std::size_t prow = std::size_t{hw} * kSumChannels;
  constexpr std::uint32_t kRing = 32;
  std::vector<std::uint16_t> ring(prow * kRing), sums(prow), S(hw), ch(prow);
  std::fill_n(ring.data(), prow, std::uint16_t{0});  // prefix row 0
  std::uint32_t made = 0;                             // prefix rows 0 .. made are in the ring
  for (std::uint32_t y = 0; y < hh; ++y) {
    const std::uint32_t need = std::min(y + 8, hh);
    for (; made < need; ++made) {
      const std::uint16_t* p0 = ring.data() + (made % kRing) * prow;
      std::uint16_t* p1 = ring.data() + ((made + 1) % kRing) * prow;
      pixel_channels(a + std::size_t{made} * stride, ch.data(), hw, hw);
      std::size_t x = 0;
      for (; x + 8 <= prow; x += 8) {
        lanes::store_u16(p1 + x, lanes::add(lanes::load_u16(p0 + x), lanes::load_u16(ch.data() + x)));
      }
      for (; x < prow; ++x) p1[x] = static_cast<std::uint16_t>(p0[x] + ch[x]);
    }
    const std::uint16_t* src[17];
    std::uint16_t s = 0;
    for (int t = 0; t < pt.n; ++t) {
      const auto j = static_cast<std::uint32_t>(std::clamp<std::int64_t>(std::int64_t{y} + pt.offs[t], 0, hh));
      src[t] = ring.data() + (j % kRing) * prow;
      s = static_cast<std::uint16_t>(s + pt.coef[t] * static_cast<std::uint16_t>(j));
    }
    combine_terms(sums.data(), src, pt.coef, pt.n, prow);
    std::fill(S.begin(), S.end(), s);
    emit_row(b + y * stride, a + y * stride, S.data(), sums.data(), hw, hw, pt.sum);
  }
}

// Half pixel of box_blur's downsample from its four source pixels.
inline void down_pixel(const std::uint8_t* const q[4], std::uint8_t* o, const Reciprocals& rc) {
  unsigned n = 0, sr = 0, sg = 0, sb = 0, sa = 0;
  for (int i = 0; i < 4; ++i) {
    const std::uint8_t* p = q[i];
    sa += p[3];
    if (p[3] != 0) ++n, sr += p[0], sg += p[1], sb += p[2];
  }
  if (n == 0) return;
  o[0] = static_cast<std::uint8_t>(rc.div(sr, n));
  o[1] = static_cast<std::uint8_t>(rc.div(sg, n));
  o[2] = static_cast<std::uint8_t>(rc.div(sb, n));
  o[3] = static_cast<std::uint8_t>(sa >> 2);
}

// Whether the eight pixels at p all have alpha other than 0.
inline bool opaque8(const std::uint8_t* p) { return lanes::alpha_all_set(p) && lanes::alpha_all_set(p + 16); }

// The corner weights of a row of box_blur's upsample for one wy: per column (1 - wy)(1 - wx),
// (1 - wy) wx, wy (1 - wx), wy wx, each in all four lanes, and the divisor of an all-opaque
// pixel: the sum of the four weights in the colour lanes, 1 in the alpha lane (x / 1 is x).
struct CornerWeights {
  float wy = -1.0f;
  bool unit = false;  // every divisor is 1: the division can be left out
  std::vector<F4> w;  // five per column
};

void corner_weights(CornerWeights& cw, float wy, const std::vector<float>& col_wx) {
  const std::size_t n = col_wx.size();
  cw.wy = wy;
  cw.w.resize(n * 5);
  cw.unit = true;
  for (std::size_t x = 0; x < n; ++x) {
    const float wx = col_wx[x];
    const float wt[4] = {(1 - wy) * (1 - wx), (1 - wy) * wx, wy * (1 - wx), wy * wx};
    float wsum = 0;
    for (int i = 0; i < 4; ++i) {
      wsum += wt[i];
      cw.w[x * 5 + static_cast<std::size_t>(i)] = lanes::f4_splat(wt[i]);
    }
    cw.w[x * 5 + 4] = F4{wsum, wsum, wsum, 1.0f};
    cw.unit = cw.unit && wsum == 1.0f;
  }
}

// Whether 4 v is a whole number 0..4.
inline bool quarter(float v) {
  const float q = v * 4.0f;  // exact: a power of two
  return q >= 0.0f && q <= 4.0f && q == std::floor(q);
}

// Step 6 of box_blur: the bilinear upsample of c (hw x hh) into out (w x h), every byte written.
// Colour lanes weigh the opaque corners only, the alpha lane all four; a pixel whose four corners
// are opaque takes the weights as they are, one whose corners are all clear is 0, others go
// corner by corner.
//
// When wx and wy are multiples of 1/4 (as at a scale of exactly two, where they are 1/4 and 3/4, or
// 0 at the edges), an all-opaque pixel's f32 steps are exact: each weight is a multiple of 1/16,
// each product and partial sum a multiple of 1/16 below 256, and the weights add up to exactly 1.
// Its value is then S / 16 with S = (4 - 4 wy) H(y0) + 4 wy H(y1) and
// H(row) = (4 - 4 wx) p(x0) + 4 wx p(x1), and rounding half up gives (S + 8) >> 4: in integer lanes
// the rows' H are worked out once per source row and each output row only weighs two of them.
void upsample_blurred(std::uint8_t* out, std::uint32_t w, std::uint32_t h, const std::uint8_t* c, std::uint32_t hw,
                      std::uint32_t hh) {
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
    col0[x] = x0;
    col1[x] = std::min(x0 + 1, hw - 1);
    col_wx[x] = fx - static_cast<float>(x0);
  }
  const std::size_t hstride = std::size_t{hw} * 4;
  // The quarter weights of each column, {4 - 4 wx} x 4 then {4 wx} x 4.
  bool quarter_cols = true;
  std::vector<std::uint16_t> qx(std::size_t{w} * 8);
  for (std::uint32_t x = 0; x < w; ++x) {
    quarter_cols = quarter_cols && quarter(col_wx[x]);
    const auto b = static_cast<std::uint16_t>(quarter_cols ? col_wx[x] * 4.0f : 0.0f);
    for (int k = 0; k < 4; ++k) qx[std::size_t{x} * 8 + static_cast<std::size_t>(k)] = static_cast<std::uint16_t>(4 - b);
    for (int k = 4; k < 8; ++k) qx[std::size_t{x} * 8 + static_cast<std::size_t>(k)] = b;
  }
  // H of two source rows (four u16 per output column), by source row.
  std::vector<std::uint16_t> hrow[2] = {std::vector<std::uint16_t>(std::size_t{w} * 4),
                                        std::vector<std::uint16_t>(std::size_t{w} * 4)};
  std::uint32_t hrow_of[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
  std::vector<std::uint8_t> pad(hstride + 4);
  auto quarter_row = [&](std::uint32_t r, std::uint32_t keep) -> const std::uint16_t* {
    for (int k = 0; k < 2; ++k) {
      if (hrow_of[k] == r) return hrow[k].data();
    }
    const int k = hrow_of[0] == keep ? 1 : 0;
    hrow_of[k] = r;
    const std::uint8_t* src = c + std::size_t{r} * hstride;
    std::memcpy(pad.data(), src, hstride);  // the last pixel repeated: x1 of the last column
    std::memcpy(pad.data() + hstride, src + hstride - 4, 4);
    std::uint16_t* d = hrow[k].data();
    std::uint32_t x = 0;
    for (; x + 2 <= w; x += 2) {
      const lanes::U16 a =
          lanes::mul(lanes::widen8(pad.data() + std::size_t{col0[x]} * 4), lanes::load_u16(&qx[std::size_t{x} * 8]));
      const lanes::U16 b = lanes::mul(lanes::widen8(pad.data() + std::size_t{col0[x + 1]} * 4),
                                      lanes::load_u16(&qx[std::size_t{x} * 8 + 8]));
      lanes::store_u16(d + std::size_t{x} * 4, lanes::pair_sum(a, b));
    }
    for (; x < w; ++x) {
      const std::uint8_t* p = pad.data() + std::size_t{col0[x]} * 4;
      for (std::size_t ch = 0; ch < 4; ++ch) {
        d[std::size_t{x} * 4 + ch] =
            static_cast<std::uint16_t>(qx[std::size_t{x} * 8] * p[ch] + qx[std::size_t{x} * 8 + 4] * p[4 + ch]);
      }
    }
    return d;
  };
  thread_local lanes::RowStore store;
  lanes::RowCache rows(store, c, hw, 3);
  CornerWeights cws[2];
  const lanes::U16 eight = lanes::u16_splat(8);
  // Per column, for the current pair of rows: 0 all four corners clear, 1 all opaque, 2 mixed.
  std::vector<std::uint8_t> nz(std::size_t{hw} + 4, 0);
  std::uint32_t cls_rows = 0xFFFFFFFFu;
  for (std::uint32_t y = 0; y < h; ++y) {
    float fy = (static_cast<float>(y) + 0.5f) * sy - 0.5f;
    fy = std::clamp(fy, 0.0f, static_cast<float>(hh - 1));
    const std::uint32_t y0 = static_cast<std::uint32_t>(fy);
    const std::uint32_t y1 = std::min(y0 + 1, hh - 1);
    const float wy = fy - static_cast<float>(y0);
    const std::uint8_t* r0 = c + std::size_t{y0} * hstride;
    const std::uint8_t* r1 = c + std::size_t{y1} * hstride;
    CornerWeights* cw = cws[0].wy == wy ? &cws[0] : cws[1].wy == wy ? &cws[1] : nullptr;
    if (cw == nullptr) {
      std::swap(cws[0], cws[1]);
      cw = &cws[0];
      corner_weights(*cw, wy, col_wx);
    }
    if (cls_rows != y0) {
      cls_rows = y0;
      // Opaque pixels (0, 1 or 2) of each column X of the two rows; column hw repeats the last
      // (x1 of the last column), and the bytes past it are 0.
      std::uint32_t X = 0;
      for (; X + 4 <= hw; X += 4) {
        U32x4 a0, a1;
        std::memcpy(&a0, r0 + std::size_t{X} * 4, 16);
        std::memcpy(&a1, r1 + std::size_t{X} * 4, 16);
        const U32x4 n = -(static_cast<U32x4>((a0 >> 24) != 0) + static_cast<U32x4>((a1 >> 24) != 0));
        const U8x4 b = __builtin_convertvector(n, U8x4);
        std::memcpy(&nz[X], &b, 4);
      }
      for (; X < hw; ++X) nz[X] = static_cast<std::uint8_t>((r0[X * 4 + 3] != 0) + (r1[X * 4 + 3] != 0));
      nz[hw] = nz[hw - 1];
    }
    const F4* wts = cw->w.data();
    std::uint8_t* o = out + std::size_t{y} * w * 4;
    // With quarter weights: the two rows' H, weighed by 4 - 4 wy and 4 wy.
    const bool quarters = quarter_cols && cw->unit && quarter(wy);
    const std::uint16_t* h0 = quarters ? quarter_row(y0, y1) : nullptr;
    const std::uint16_t* h1 = quarters ? quarter_row(y1, y0) : nullptr;
    const auto qb = static_cast<std::uint16_t>(quarters ? wy * 4.0f : 0.0f);
    const lanes::U16 qy0 = lanes::u16_splat(static_cast<std::uint16_t>(4 - qb)), qy1 = lanes::u16_splat(qb);
    // Otherwise the two rows in f32 for the opaque pixels.
    const float* f0 = quarters ? nullptr : rows.row(y0);
    const float* f1 = quarters ? nullptr : rows.row(y1);
    // Two all-opaque pixels x, x + 1.
    auto opaque2 = [&](std::uint32_t x) {
      const lanes::U16 v = lanes::add(lanes::mul(lanes::load_u16(h0 + std::size_t{x} * 4), qy0),
                                      lanes::mul(lanes::load_u16(h1 + std::size_t{x} * 4), qy1));
      return lanes::shr<4>(lanes::add(v, eight));
    };
    auto opaque = [&](std::uint32_t x) {
      const std::size_t off = std::size_t{col0[x]} * 4;
      const F4* wv = wts + std::size_t{x} * 5;
      const F4 acc = lanes::f4_load(f0 + off) * wv[0] + lanes::f4_load(f0 + off + 4) * wv[1] +
                     lanes::f4_load(f1 + off) * wv[2] + lanes::f4_load(f1 + off + 4) * wv[3];
      return lanes::round_half_up(cw->unit ? acc : acc / wv[4]);
    };
    auto mixed = [&](std::uint32_t x) {
      const std::uint8_t* p[4] = {r0 + col0[x] * 4, r0 + col1[x] * 4, r1 + col0[x] * 4, r1 + col1[x] * 4};
      const float wx = col_wx[x];
      const float wt[4] = {(1 - wy) * (1 - wx), (1 - wy) * wx, wy * (1 - wx), wy * wx};
      F4 acc = {0, 0, 0, 0};
      float wsum = 0;
      for (int i = 0; i < 4; ++i) {
        const float wc = p[i][3] != 0 ? wt[i] : 0.0f;
        wsum += wc;
        const F4 wv = {wc, wc, wc, wt[i]};
        acc += wv * load_px(p[i]);
      }
      std::uint8_t* q = o + std::size_t{x} * 4;
      q[0] = q[1] = q[2] = 0;
      if (wsum != 0) {
        const I4 rgb = round_px(acc / wsum);  // weighted means
        q[0] = static_cast<std::uint8_t>(rgb[0]);
        q[1] = static_cast<std::uint8_t>(rgb[1]);
        q[2] = static_cast<std::uint8_t>(rgb[2]);
      }
      q[3] = round_u8_bounded(acc[3]);
    };
    auto one = [&](std::uint32_t i) {
      const unsigned k = nz[col0[i]] + nz[col0[i] + 1];  // opaque corners
      if (k == 4 && quarters) {
        for (std::size_t ch = 0; ch < 4; ++ch) {
          const std::size_t at = std::size_t{i} * 4 + ch;
          o[at] = static_cast<std::uint8_t>((h0[at] * (4u - qb) + h1[at] * unsigned{qb} + 8) >> 4);
        }
      } else if (k == 4) {
        lanes::pack_px(o + std::size_t{i} * 4, opaque(i));
      } else if (k == 0) {
        std::memset(o + std::size_t{i} * 4, 0, 4);
      } else {
        mixed(i);
      }
    };
    std::uint32_t x = 0;
    for (; x + 4 <= w; x += 4) {
      // Columns x .. x + 3 read the source columns col0[x] .. col0[x + 3] + 1 (col0 does not
      // decrease); where those are at most four, their counts are checked in one word.
      const std::uint32_t first = col0[x], span = col0[x + 3] + 2 - first;
      std::uint32_t counts;
      std::memcpy(&counts, &nz[first], 4);
      const std::uint32_t mask = span >= 4 ? 0xFFFFFFFFu : (1u << (8 * span)) - 1;
      if (span > 4) {
        for (std::uint32_t i = x; i < x + 4; ++i) one(i);
      } else if ((counts & mask) == (0x02020202u & mask)) {
        if (quarters) {
          lanes::narrow16(o + std::size_t{x} * 4, opaque2(x), opaque2(x + 2));
        } else {
          lanes::pack_bytes(o + std::size_t{x} * 4, opaque(x), opaque(x + 1), opaque(x + 2), opaque(x + 3));
        }
      } else if ((counts & mask) == 0) {
        std::memset(o + std::size_t{x} * 4, 0, 16);
      } else {
        for (std::uint32_t i = x; i < x + 4; ++i) one(i);
      }
    }
    for (; x < w; ++x) one(x);
  }
}

}  // namespace

void box_blur(std::span<std::uint8_t> rgba, std::uint32_t w, std::uint32_t h, std::uint8_t radius) {
  if (!covers(rgba, w, h)) return;
  const unsigned r = radius == 0 ? 1 : (radius > 8 ? 8 : radius);
  const PrefixTerms pt(BOX_BLUR_KERNELS[r - 1]);
  const std::uint32_t hw = std::max<std::uint32_t>(w / 2, 1), hh = std::max<std::uint32_t>(h / 2, 1);
  const std::size_t hn = std::size_t{hw} * hh * 4;
  std::vector<std::uint8_t> a(hn), b(hn), c(hn);
  const std::uint8_t* src = rgba.data();
  const Reciprocals& rc = reciprocals();
  for (std::uint32_t Y = 0; Y < hh; ++Y) {
    const std::uint32_t y0 = std::min(2 * Y, h - 1), y1 = std::min(y0 + 1, h - 1);
    const std::uint8_t* s0 = src + std::size_t{y0} * w * 4;
    const std::uint8_t* s1 = src + std::size_t{y1} * w * 4;
    std::uint8_t* o = a.data() + std::size_t{Y} * hw * 4;
    std::uint32_t X = 0;
    if (w >= 2) {
      // Four half pixels from eight source pixels of each row: where all sixteen are opaque each
      // channel is the sum of its four values >> 2 (the colour mean over four, and the alpha).
      for (; X + 4 <= hw; X += 4) {
        const std::uint8_t* p0 = s0 + std::size_t{X} * 8;
        const std::uint8_t* p1 = s1 + std::size_t{X} * 8;
        if (opaque8(p0) && opaque8(p1)) {
          lanes::U16 a0, a1, b0, b1, c0, c1, d0, d1;
          lanes::widen16(p0, a0, a1);
          lanes::widen16(p0 + 16, b0, b1);
          lanes::widen16(p1, c0, c1);
          lanes::widen16(p1 + 16, d0, d1);
          const lanes::U16 lo = lanes::pair_sum(lanes::add(a0, c0), lanes::add(a1, c1));
          const lanes::U16 hi = lanes::pair_sum(lanes::add(b0, d0), lanes::add(b1, d1));
          lanes::narrow16(o + std::size_t{X} * 4, lanes::shr<2>(lo), lanes::shr<2>(hi));
          continue;
        }
        if (lanes::alpha_all_clear(p0) && lanes::alpha_all_clear(p0 + 16) && lanes::alpha_all_clear(p1) &&
            lanes::alpha_all_clear(p1 + 16)) {
          continue;  // all clear: the half pixels stay 0
        }
        for (std::uint32_t k = X; k < X + 4; ++k) {
          const std::uint8_t* q[4] = {s0 + std::size_t{k} * 8, s0 + std::size_t{k} * 8 + 4, s1 + std::size_t{k} * 8,
                                      s1 + std::size_t{k} * 8 + 4};
          down_pixel(q, o + std::size_t{k} * 4, rc);
        }
      }
    }
    for (; X < hw; ++X) {
      const std::uint32_t x0 = std::min(2 * X, w - 1), x1 = std::min(x0 + 1, w - 1);
      const std::uint8_t* q[4] = {s0 + std::size_t{x0} * 4, s0 + std::size_t{x1} * 4, s1 + std::size_t{x0} * 4,
                                  s1 + std::size_t{x1} * 4};
      down_pixel(q, o + std::size_t{X} * 4, rc);
    }
  }
  box_pass_rows(a.data(), b.data(), hw, hh, pt);
  box_pass_columns(b.data(), c.data(), hw, hh, pt);
  upsample_blurred(rgba.data(), w, h, c.data(), hw, hh);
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
