#include "quibrel-gfx/transition.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "quibrel-gfx/compositor.h"
#include "quibrel-gfx/filters.h"
#include "quibrel-gfx/pixel_lanes.h"

namespace quibrel::gfx {

namespace {

// (s * weight + d * (255 - weight) + 127) / 255; the sum is at most 65152, where
// (t + 1 + (t >> 8)) >> 8 equals t / 255 exactly.
inline std::uint8_t mix(unsigned s, unsigned d, unsigned weight) {
  const unsigned t = s * weight + d * (255 - weight) + 127;
  return static_cast<std::uint8_t>((t + 1 + (t >> 8)) >> 8);
}

// The alpha bytes of a block of four pixels.
constexpr std::uint8_t kAlphaLanes[16] = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};

// Sixteen bytes in 16-bit lanes (the compilers' vector extension; NEON and SSE2 both have it).
// The helpers are local and inlined, so g++'s note about passing 32-byte vectors does not apply.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
using U8x16 = std::uint8_t __attribute__((vector_size(16)));
using U16x16 = std::uint16_t __attribute__((vector_size(32)));

inline U16x16 load16(const std::uint8_t* p) {
  U8x16 v;
  std::memcpy(&v, p, 16);
  return __builtin_convertvector(v, U16x16);
}

inline void store16(std::uint8_t* p, U16x16 v) {
  const U8x16 b = __builtin_convertvector(v, U8x16);
  std::memcpy(p, &b, 16);
}

// mix() on sixteen lanes. s * w + d * (255 - w) is d * 255 + (s - d) * w; the true value and
// every later intermediate fit in 16 bits (at most 65407), so arithmetic modulo 2^16 is exact.
inline U16x16 mix16(U16x16 s, U16x16 d, U16x16 w) {
  const U16x16 t = (d << 8) - d + (s - d) * w + 127;
  return (t + 1 + (t >> 8)) >> 8;
}

constexpr U16x16 kAlpha16 = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};

// mix() of every byte of n pixels with one weight, alpha bytes 255.
void mix_rows(std::uint8_t* __restrict d, const std::uint8_t* __restrict s, std::size_t n, unsigned weight) {
  // s * weight + d * (255 - weight) + 127 is at most 65152; the alpha lanes are blended like the
  // others and then set to 255.
  const lanes::U16 ws = lanes::u16_splat(static_cast<std::uint16_t>(weight));
  const lanes::U16 wd = lanes::u16_splat(static_cast<std::uint16_t>(255 - weight));
  const lanes::U16 half = lanes::u16_splat(127), alpha = lanes::alpha_lanes();
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4, d += 16, s += 16) {
    lanes::U16 s0, s1, d0, d1;
    lanes::widen16(s, s0, s1);
    lanes::widen16(d, d0, d1);
    const lanes::U16 t0 = lanes::add(lanes::add(lanes::mul(s0, ws), lanes::mul(d0, wd)), half);
    const lanes::U16 t1 = lanes::add(lanes::add(lanes::mul(s1, ws), lanes::mul(d1, wd)), half);
    lanes::narrow16(d, lanes::or_(lanes::div255(t0), alpha), lanes::or_(lanes::div255(t1), alpha));
  }
  for (; i < n; ++i, d += 4, s += 4) {
    d[0] = mix(s[0], d[0], weight);
    d[1] = mix(s[1], d[1], weight);
    d[2] = mix(s[2], d[2], weight);
    d[3] = 255;
  }
}

// mix_rows, leaving alone each block of four pixels that already holds its result: where the
// frame pixel is opaque and has the old pixel's colour, mix() gives that colour back. Parts of
// the screen that a cross-fade does not change are then read but not written.
void mix_rows_changed(std::uint8_t* __restrict d, const std::uint8_t* __restrict s, std::size_t n, unsigned weight) {
  const U16x16 w = U16x16{} + static_cast<std::uint16_t>(weight);
  constexpr U8x16 alpha = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4, d += 16, s += 16) {
    U8x16 sv, dv;
    std::memcpy(&sv, s, 16);
    std::memcpy(&dv, d, 16);
    const U8x16 differs = static_cast<U8x16>((sv | alpha) != dv);
    std::uint64_t q[2];
    std::memcpy(q, &differs, 16);
    if ((q[0] | q[1]) == 0) continue;
    const U8x16 b = __builtin_convertvector(mix16(__builtin_convertvector(sv, U16x16), __builtin_convertvector(dv, U16x16), w), U8x16) | alpha;
    std::memcpy(d, &b, 16);
  }
  mix_rows(d, s, n - i, weight);
}

// The colour bytes of n pixels copied, alpha bytes 255.
void copy_opaque(std::uint8_t* __restrict d, const std::uint8_t* __restrict s, std::size_t n) {
  std::size_t i = 0;
  constexpr U8x16 alpha = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};
  for (; i + 4 <= n; i += 4, d += 16, s += 16) {
    U8x16 v;
    std::memcpy(&v, s, 16);
    v |= alpha;
    std::memcpy(d, &v, 16);
  }
  for (; i < n; ++i, d += 4, s += 4) d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 255;
}

// mix() of n bytes (whole pixels), each with its own weight; the source alpha lanes are taken as 255.
void mix_weighted(std::uint8_t* __restrict d, const std::uint8_t* __restrict s, const std::uint8_t* __restrict w,
                  std::size_t n) {
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16, d += 16, s += 16, w += 16) {
    store16(d, mix16(load16(s) | kAlpha16, load16(d), load16(w)));
  }
  for (int k = 0; i < n; ++i, ++k) d[k] = mix(s[k] | kAlphaLanes[k & 15], d[k], w[k]);
}

// The mosaic of a w x h picture with blocks of `block` pixels (the mean of each block, truncated)
// written into a frame of the same size, alpha bytes 255.
void mosaic_opaque(std::uint8_t* __restrict dst, const std::uint8_t* __restrict src, std::uint32_t w,
                   std::uint32_t h, std::uint32_t block) {
  std::vector<std::uint64_t> sums;
  for (std::uint32_t by = 0; by < h; by += block) {
    const std::uint32_t bh = std::min(block, h - by);
    const std::uint32_t nb = (w + block - 1) / block;
    sums.assign(std::size_t{nb} * 3, 0);
    // Column sums of the block row first, then the sums of each block.
    for (std::uint32_t y = by; y < by + bh; ++y) {
      const std::uint8_t* p = src + std::size_t{y} * w * 4;
      for (std::uint32_t b = 0, bx = 0; b < nb; ++b, bx += block) {
        const std::uint32_t bw = std::min(block, w - bx);
        std::uint32_t r = 0, g = 0, bl = 0;
        const std::uint8_t* q = p + std::size_t{bx} * 4;
        for (std::uint32_t x = 0; x < bw; ++x, q += 4) r += q[0], g += q[1], bl += q[2];
        sums[b * 3] += r, sums[b * 3 + 1] += g, sums[b * 3 + 2] += bl;
      }
    }
    for (std::uint32_t b = 0, bx = 0; b < nb; ++b, bx += block) {
      const std::uint32_t bw = std::min(block, w - bx);
      const std::uint64_t cnt = std::uint64_t{bw} * bh;
      std::uint32_t px;
      const std::uint8_t avg[4] = {static_cast<std::uint8_t>(sums[b * 3] / cnt),
                                   static_cast<std::uint8_t>(sums[b * 3 + 1] / cnt),
                                   static_cast<std::uint8_t>(sums[b * 3 + 2] / cnt), 255};
      std::memcpy(&px, avg, 4);
      std::uint8_t* q = dst + (std::size_t{by} * w + bx) * 4;
      for (std::uint32_t x = 0; x < bw; ++x) std::memcpy(q + std::size_t{x} * 4, &px, 4);
    }
    // The first row of the block row is copied to the others.
    for (std::uint32_t y = by + 1; y < by + bh; ++y) {
      std::memcpy(dst + std::size_t{y} * w * 4, dst + std::size_t{by} * w * 4, std::size_t{w} * 4);
    }
  }
}

// Source column of each destination column, nearest neighbour with 64-bit products.
std::vector<std::uint32_t> column_map(std::uint32_t src_w, std::uint32_t dst_w) {
  std::vector<std::uint32_t> m(dst_w);
  for (std::uint32_t j = 0; j < dst_w; ++j) m[j] = static_cast<std::uint32_t>(std::uint64_t{j} * src_w / dst_w);
  return m;
}

}  // namespace

float Transition::progress() const noexcept {
  if (duration_ms == 0) return 1.0f;
  return std::min(1.0f, static_cast<float>(elapsed_ms) / static_cast<float>(duration_ms));
}

std::uint8_t Transition::old_weight() const noexcept {
  const float f = std::clamp((1.0f - progress()) * 255.0f, 0.0f, 255.0f);
  return static_cast<std::uint8_t>(f);
}

void transition_blend(Framebuffer& dst, const std::uint8_t* src, std::uint32_t src_w, std::uint32_t src_h,
                      std::uint8_t weight) {
  if (weight == 0 || dst.width == 0 || dst.height == 0 || src_w == 0 || src_h == 0 || src == nullptr) return;
  const std::uint32_t w = dst.width, h = dst.height;
  if (src_w == w && src_h == h) {
    const std::size_t n = std::size_t{w} * h;
    if (weight == 255) {
      copy_opaque(dst.pixels.data(), src, n);
    } else {
      mix_rows_changed(dst.pixels.data(), src, n, weight);
    }
    return;
  }
  const std::vector<std::uint32_t> cols = column_map(src_w, w);
  for (std::uint32_t i = 0; i < h; ++i) {
    const std::uint32_t sy = static_cast<std::uint32_t>(std::uint64_t{src_h} * i / h);
    const std::uint8_t* srow = src + std::size_t{sy} * src_w * 4;
    std::uint8_t* d = dst.pixels.data() + std::size_t{i} * w * 4;
    for (std::uint32_t j = 0; j < w; ++j, d += 4) {
      const std::uint8_t* s = srow + std::size_t{cols[j]} * 4;
      if (weight == 255) {
        d[0] = s[0], d[1] = s[1], d[2] = s[2];
      } else {
        d[0] = mix(s[0], d[0], weight);
        d[1] = mix(s[1], d[1], weight);
        d[2] = mix(s[2], d[2], weight);
      }
      d[3] = 255;
    }
  }
}

void Transition::step(Compositor& comp) {
  Framebuffer& fb = comp.frame;
  const std::uint32_t W = fb.width, H = fb.height;
  if (W == 0 || H == 0) return;
  if (fb.pixels.size() / 4 / W < H) return;
  // A hand-made old frame or mask whose buffer does not match its size is treated as empty.
  if (old.width != 0 && old.pixels.size() / 4 / old.width < old.height) old = Framebuffer();
  if (mask && mask->width != 0 && mask->pixels.size() / 4 / mask->width < mask->height) mask.reset();
  const float c = progress();
  const std::uint8_t f = old_weight();
  switch (static_cast<TransitionKind>(kind)) {
    case TransitionKind::Blur:
      if (blur_pending > 0) {
        const std::uint32_t passes = std::min<std::uint32_t>(blur_pending, 4);
        blur_pending = 0;
        for (std::uint32_t k = 0; k < passes; ++k) blur(old.pixels, old.width, old.height);
      }
      [[fallthrough]];
    case TransitionKind::CrossFade:
      transition_blend(fb, old.pixels.data(), old.width, old.height, f);
      return;
    case TransitionKind::ShrinkingBox: {
      const std::uint32_t l = static_cast<std::uint32_t>(static_cast<float>(W) * (1.0f - c));
      const std::uint64_t hl = std::uint64_t{H} * l;
      const std::uint32_t b = static_cast<std::uint32_t>(std::min<std::uint64_t>(hl, 0xFFFFFFFFu) / W);
      if (l == 0 || hl < W) return;
      const std::uint32_t x0 = (W - l) / 2, y0 = (H - b) / 2;
      for (std::uint32_t y = y0; y < y0 + b && y < H; ++y) {
        if (y >= old.height) break;
        for (std::uint32_t x = x0; x < x0 + l && x < W; ++x) {
          if (x >= old.width) break;
          std::uint8_t* d = fb.pixels.data() + (std::size_t{y} * W + x) * 4;
          const std::uint8_t* s = old.pixels.data() + (std::size_t{y} * old.width + x) * 4;
          d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 255;
        }
      }
      return;
    }
    case TransitionKind::WhiteOut: {
      const unsigned hv = static_cast<unsigned>(c * 255.0f);
      if (hv == 0) return;
      std::uint8_t* d = fb.pixels.data();
      const std::size_t n = std::size_t{W} * H * 4;
      for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t v = mix(255, d[i], hv);
        d[i] = (i & 3) == 3 ? std::uint8_t{255} : v;
      }
      return;
    }
    case TransitionKind::Mosaic: {
      if (c > 0.5f && !captured) {
        old = fb;
        captured = true;
      }
      const float s = std::clamp(std::sin(c * std::numbers::pi_v<float>), 0.0f, 1.0f);
      const unsigned l = static_cast<unsigned>((1.0f - s) * 255.0f);
      const unsigned half = (256 - l) / 2;
      if (old.width == W && old.height == H) {
        // Same size: the block averages go straight into the frame (the alpha bytes become 255,
        // so the averaged alpha is not needed).
        if (half > 0) {
          mosaic_opaque(fb.pixels.data(), old.pixels.data(), W, H, half + 1);
        } else {
          copy_opaque(fb.pixels.data(), old.pixels.data(), std::size_t{W} * H);
        }
        return;
      }
      std::vector<std::uint8_t> pic = old.pixels;
      if (half > 0) mosaic(pic, old.width, old.height, half + 1);
      transition_blend(fb, pic.data(), old.width, old.height, 255);
      return;
    }
    case TransitionKind::Rule: {
      const unsigned m = std::min<unsigned>(f + 31u, 255u);
      if (old.width == 0 || old.height == 0) return;
      const bool has_mask = mask && mask->width != 0 && mask->height != 0;
      // Per pixel the rule value v gives the old frame's weight g: 0 at or above m (the pixel is
      // left as it is, alpha included), 255 below f (the old pixel, alpha 255), else (m - v) * 8.
      // mix() with weight 0 gives the frame byte and with 255 the old byte, so blocks of pixels
      // all at or above m are skipped and blocks all below f copied; the others go through the
      // blend, where the alpha lane mixes 255 with weight 0 or 255.
      // The four lane weights of each rule value, as the bytes of one word.
      std::uint8_t gtab[256][4];
      for (unsigned v = 0; v < 256; ++v) {
        const std::uint8_t g = static_cast<std::uint8_t>(v >= m ? 0u : v < f ? 255u : (m - v) * 8);
        gtab[v][0] = gtab[v][1] = gtab[v][2] = g;
        gtab[v][3] = g != 0 ? 255 : 0;
      }
      // The rule values of the frame's pixels depend on the frame size and the mask only: worked
      // out on the first step and kept.
      RuleValues& rv = rule_values;
      const std::uint8_t* mask_px = has_mask ? mask->pixels.data() : nullptr;
      const std::uint32_t mw = has_mask ? mask->width : 0, mh = has_mask ? mask->height : 0;
      if (rv.width != W || rv.height != H || rv.mask_pixels != mask_px || rv.mask_width != mw ||
          rv.mask_height != mh || rv.values.empty()) {
        rv.width = W, rv.height = H, rv.mask_pixels = mask_px, rv.mask_width = mw, rv.mask_height = mh;
        // One row of values for each mask row (stretched to the frame's width), or one row when
        // there is no mask.
        rv.rows = has_mask ? mh : 1;
        rv.values.resize(std::size_t{W} * rv.rows);
        if (!has_mask) {
          for (std::uint32_t j = 0; j < W; ++j) {
            rv.values[j] = W < 2 ? 0u : static_cast<std::uint8_t>(std::uint64_t{j} * 255 / (W - 1));
          }
        } else {
          const std::vector<std::uint32_t> mcols = column_map(mw, W);
          for (std::uint32_t my = 0; my < mh; ++my) {
            const std::uint8_t* mrow = mask_px + std::size_t{my} * mw * 4;
            std::uint8_t* out = rv.values.data() + std::size_t{my} * W;
            for (std::uint32_t j = 0; j < W; ++j) out[j] = mrow[std::size_t{mcols[j]} * 4 + 2];
          }
        }
      }
      std::uint8_t wts[16 * 4];
      std::vector<std::uint8_t> orow_buf;
      std::vector<std::uint32_t> ocols;
      if (old.width != W) {
        ocols = column_map(old.width, W);
        orow_buf.resize(std::size_t{W} * 4);
      }
      const U8x16 mv = U8x16{} + static_cast<std::uint8_t>(m), fv = U8x16{} + f;
      for (std::uint32_t i = 0; i < H; ++i) {
        const std::uint32_t oy = static_cast<std::uint32_t>(std::uint64_t{old.height} * i / H);
        const std::uint8_t* orow = old.pixels.data() + std::size_t{oy} * old.width * 4;
        if (!ocols.empty()) {
          for (std::uint32_t j = 0; j < W; ++j) std::memcpy(&orow_buf[std::size_t{j} * 4], orow + std::size_t{ocols[j]} * 4, 4);
          orow = orow_buf.data();
        }
        const std::uint32_t my = has_mask ? static_cast<std::uint32_t>(std::uint64_t{mh} * i / H) : 0;
        const std::uint8_t* vals = rv.values.data() + std::size_t{my} * W;
        std::uint8_t* drow = fb.pixels.data() + std::size_t{i} * W * 4;
        for (std::uint32_t j = 0; j < W; j += 16) {
          const std::uint32_t n = std::min<std::uint32_t>(16, W - j);
          bool skip = true, copy = true;
          if (n == 16) {
            U8x16 v;
            std::memcpy(&v, vals + j, 16);
            // Lanes -1 where the value is at or above m (kept), and where it is below f (copied).
            const U8x16 keep = static_cast<U8x16>(v >= mv), take = static_cast<U8x16>(v < fv);
            std::uint64_t k[2], t[2];
            std::memcpy(k, &keep, 16);
            std::memcpy(t, &take, 16);
            skip = (k[0] & k[1]) == ~std::uint64_t{0};
            copy = (t[0] & t[1]) == ~std::uint64_t{0};
          } else {
            for (std::uint32_t q = 0; q < n; ++q) {
              skip = skip && vals[j + q] >= m;
              copy = copy && vals[j + q] < f;
            }
          }
          if (skip) continue;
          if (copy) {
            copy_opaque(drow + std::size_t{j} * 4, orow + std::size_t{j} * 4, n);
            continue;
          }
          for (std::uint32_t q = 0; q < n; ++q) std::memcpy(wts + q * 4, gtab[vals[j + q]], 4);
          mix_weighted(drow + std::size_t{j} * 4, orow + std::size_t{j} * 4, wts, std::size_t{n} * 4);
        }
      }
      return;
    }
  }
}

}  // namespace quibrel::gfx
