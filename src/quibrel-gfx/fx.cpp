#include "quibrel-gfx/fx.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "quibrel-core/rounding.h"
#include "quibrel-gfx/pixel_lanes.h"
#include "quibrel-gfx/pixel_round.h"

namespace quibrel::gfx {

namespace {

bool covers(std::span<const std::uint8_t> buf, std::uint32_t w, std::uint32_t h) {
  return w != 0 && h != 0 && buf.size() / 4 / w >= h;
}

// sample_bilinear, writing the four channels to `out`; `wm1` / `hm1` are w - 1 and h - 1 as f32.
// Every weighted sum here is a bounded combination of bytes, so the bounded rounding applies.
inline F4 sample_f4(const std::uint8_t* px, std::uint32_t w, std::uint32_t h, float wm1, float hm1, float u,
                    float v) {
  float x = std::clamp(u, 0.0f, 1.0f) * wm1;
  float y = std::clamp(v, 0.0f, 1.0f) * hm1;
  x = std::clamp(x, 0.0f, wm1);
  y = std::clamp(y, 0.0f, hm1);
  const std::uint32_t x0 = static_cast<std::uint32_t>(x), y0 = static_cast<std::uint32_t>(y);
  const std::uint32_t x1 = std::min(w - 1, x0 + 1), y1 = std::min(h - 1, y0 + 1);
  const float fx = x - static_cast<float>(x0), fy = y - static_cast<float>(y0);
  const std::uint8_t* p00 = px + (std::size_t{y0} * w + x0) * 4;
  const std::uint8_t* p10 = px + (std::size_t{y0} * w + x1) * 4;
  const std::uint8_t* p01 = px + (std::size_t{y1} * w + x0) * 4;
  const std::uint8_t* p11 = px + (std::size_t{y1} * w + x1) * 4;
  return load_px(p00) * (1 - fx) * (1 - fy) + load_px(p10) * fx * (1 - fy) + load_px(p01) * (1 - fx) * fy +
         load_px(p11) * fx * fy;
}

inline void sample_into(const std::uint8_t* px, std::uint32_t w, std::uint32_t h, float wm1, float hm1, float u,
                        float v, std::uint8_t* out) {
  store_px(sample_f4(px, w, h, wm1, hm1, u, v), out);
}

// Row part of sample_into for a fixed v: the two rows and the vertical fraction.
struct RowPos {
  const std::uint8_t* r0;
  const std::uint8_t* r1;
  float fy;
  std::uint32_t y0, y1;
};

inline RowPos row_pos(const std::uint8_t* px, std::uint32_t w, std::uint32_t h, float hm1, float v) {
  float y = std::clamp(v, 0.0f, 1.0f) * hm1;
  y = std::clamp(y, 0.0f, hm1);
  const std::uint32_t y0 = static_cast<std::uint32_t>(y);
  const std::uint32_t y1 = std::min(h - 1, y0 + 1);
  return {px + std::size_t{y0} * w * 4, px + std::size_t{y1} * w * 4, y - static_cast<float>(y0), y0, y1};
}

// sample_into with the row part given; the same arithmetic in the same order.
inline void sample_row(const RowPos& rp, std::uint32_t w, float wm1, float u, std::uint8_t* out) {
  float x = std::clamp(u, 0.0f, 1.0f) * wm1;
  x = std::clamp(x, 0.0f, wm1);
  const std::uint32_t x0 = static_cast<std::uint32_t>(x);
  const std::uint32_t x1 = std::min(w - 1, x0 + 1);
  const float fx = x - static_cast<float>(x0), fy = rp.fy;
  const std::uint8_t* p00 = rp.r0 + std::size_t{x0} * 4;
  const std::uint8_t* p10 = rp.r0 + std::size_t{x1} * 4;
  const std::uint8_t* p01 = rp.r1 + std::size_t{x0} * 4;
  const std::uint8_t* p11 = rp.r1 + std::size_t{x1} * 4;
  const F4 s = load_px(p00) * (1 - fx) * (1 - fy) + load_px(p10) * fx * (1 - fy) + load_px(p01) * (1 - fx) * fy +
               load_px(p11) * fx * fy;
  store_px(s, out);
}


using lanes::f4_load;
using lanes::f4_splat;
using lanes::f4_store;
using lanes::RowCache;

// The horizontal part of sample_bilinear for a line of sample positions u: per sample the float
// offset of column x0 and the weights 1 - fx and fx (in all four lanes), by the same f32 steps as
// the sampler (for u that are not NaN). Column x1 is x0 + 1 clamped to the row, which the padded
// rows of RowCache give as the next pixel.
class ColumnTaps {
 public:
  explicit ColumnTaps(std::uint32_t n) : off_(n), wt_(std::size_t{n} * 2) {}

  // n samples on rows of w pixels (wm1 is w - 1 as f32).
  void set(const float* u, std::uint32_t n, float wm1) {
    const F4 zero = {}, one = f4_splat(1.0f), wm1v = f4_splat(wm1);
    std::uint32_t j = 0;
    for (; j + 4 <= n; j += 4) {
      F4 x = f4_load(u + j);
      x = lanes::clamp(x, zero, one) * wm1v;
      x = lanes::clamp(x, zero, wm1v);
      const I4 x0 = lanes::truncate(x);
      const F4 fx = x - lanes::to_f4(x0);
      for (int l = 0; l < 4; ++l) put(j + static_cast<std::uint32_t>(l), x0[l], fx[l]);
    }
    for (; j < n; ++j) {
      float x = std::clamp(u[j], 0.0f, 1.0f) * wm1;
      x = std::clamp(x, 0.0f, wm1);
      const std::uint32_t x0 = static_cast<std::uint32_t>(x);
      put(j, static_cast<std::int32_t>(x0), x - static_cast<float>(x0));
    }
  }

  const std::int32_t* offsets() const { return off_.data(); }
  const F4* weights() const { return wt_.data(); }

 private:
  void put(std::uint32_t j, std::int32_t x0, float fx) {
    off_[j] = x0 * 4;
    wt_[std::size_t{j} * 2] = f4_splat(1 - fx);
    wt_[std::size_t{j} * 2 + 1] = f4_splat(fx);
  }

  std::vector<std::int32_t> off_;
  std::vector<F4> wt_;
};

// The two source rows of a line of samples and their weights 1 - fy and fy.
struct BilinearRow {
  const float* r0;
  const float* r1;
  F4 omfy, fy;
};

// sample_f4 at a column tap of one row (x0 at float offset `off`, x1 the next pixel of the
// padded row): p00 (1 - fx)(1 - fy) + p10 fx (1 - fy) + p01 (1 - fx) fy + p11 fx fy, in that
// order. With fy = 0 the second row's terms are +0 and 1 - fy is 1, so the sum is
// p00 (1 - fx) + p10 fx exactly.
template <bool kTwoRows>
inline F4 bilinear(const BilinearRow& br, std::int32_t off, F4 a, F4 b) {
  const F4 p00 = f4_load(br.r0 + off), p10 = f4_load(br.r0 + off + 4);
  if constexpr (!kTwoRows) {
    return p00 * a + p10 * b;
  } else {
    const F4 p01 = f4_load(br.r1 + off), p11 = f4_load(br.r1 + off + 4);
    return p00 * a * br.omfy + p10 * b * br.omfy + p01 * a * br.fy + p11 * b * br.fy;
  }
}

// The rounded samples of a line, handed to `sink` (first index, rounded pixels, count) four at a
// time and then one by one. Every sample is a bounded sum of bytes below 255.5, so the rounding
// needs no clamp (round_half_up is exact there).
template <bool kTwoRows, typename Sink>
inline void sample_line(const BilinearRow& br, const ColumnTaps& taps, std::uint32_t n, Sink&& sink) {
  const std::int32_t* off = taps.offsets();
  const F4* wt = taps.weights();
  std::size_t j = 0;
  for (; j + 4 <= n; j += 4) {
    const F4* t = wt + j * 2;
    const I4 q[4] = {lanes::round_half_up(bilinear<kTwoRows>(br, off[j], t[0], t[1])),
                     lanes::round_half_up(bilinear<kTwoRows>(br, off[j + 1], t[2], t[3])),
                     lanes::round_half_up(bilinear<kTwoRows>(br, off[j + 2], t[4], t[5])),
                     lanes::round_half_up(bilinear<kTwoRows>(br, off[j + 3], t[6], t[7]))};
    sink(j, q, 4);
  }
  for (; j < n; ++j) {
    const I4 q = lanes::round_half_up(bilinear<kTwoRows>(br, off[j], wt[j * 2], wt[j * 2 + 1]));
    sink(j, &q, 1);
  }
}

template <int L>
inline F4 lane_splat(F4 v) {
  return __builtin_shufflevector(v, v, L, L, L, L);
}

// sample_line with the taps worked out on the way, four samples at a time (for positions used
// once): the same steps as ColumnTaps::set.
template <bool kTwoRows, typename Sink>
inline void sample_line_at(const BilinearRow& br, const float* cols, float e, std::uint32_t n, float wm1, Sink&& sink) {
  const F4 zero = {}, one = f4_splat(1.0f), wm1v = f4_splat(wm1), ev = f4_splat(e);
  std::uint32_t j = 0;
  for (; j + 4 <= n; j += 4) {
    F4 x = f4_load(cols + j) + ev;  // u = j / (w - 1) + e
    x = lanes::clamp(x, zero, one) * wm1v;
    x = lanes::clamp(x, zero, wm1v);
    const I4 x0 = lanes::truncate(x);
    const F4 fx = x - lanes::to_f4(x0);
    const F4 omf = one - fx;
    std::int32_t off[4];
    const I4 o = x0 * 4;
    std::memcpy(off, &o, sizeof off);
    const I4 q[4] = {lanes::round_half_up(bilinear<kTwoRows>(br, off[0], lane_splat<0>(omf), lane_splat<0>(fx))),
                     lanes::round_half_up(bilinear<kTwoRows>(br, off[1], lane_splat<1>(omf), lane_splat<1>(fx))),
                     lanes::round_half_up(bilinear<kTwoRows>(br, off[2], lane_splat<2>(omf), lane_splat<2>(fx))),
                     lanes::round_half_up(bilinear<kTwoRows>(br, off[3], lane_splat<3>(omf), lane_splat<3>(fx)))};
    sink(j, q, 4);
  }
  for (; j < n; ++j) {
    float x = std::clamp(cols[j] + e, 0.0f, 1.0f) * wm1;
    x = std::clamp(x, 0.0f, wm1);
    const std::uint32_t x0 = static_cast<std::uint32_t>(x);
    const float fx = x - static_cast<float>(x0);
    const I4 q = lanes::round_half_up(bilinear<kTwoRows>(br, static_cast<std::int32_t>(x0 * 4), f4_splat(1 - fx), f4_splat(fx)));
    sink(j, &q, 1);
  }
}

// Rounded pixels (four or fewer) as bytes.
inline void store_rounded(std::uint8_t* o, const I4* q, std::size_t n) {
  if (n == 4) {
    lanes::pack_bytes(o, q[0], q[1], q[2], q[3]);
  } else {
    for (std::size_t t = 0; t < n; ++t) lanes::pack_px(o + t * 4, q[t]);
  }
}

float keys(float x) {
  x = std::fabs(x);
  if (x < 1.0f) return 1.5f * x * x * x - 2.5f * x * x + 1.0f;
  if (x < 2.0f) return -0.5f * x * x * x + 2.5f * x * x - 4.0f * x + 2.0f;
  return 0.0f;
}

struct Taps {
  std::uint32_t idx[4];
  float w[4];
};

std::vector<Taps> cubic_taps(std::uint32_t src, std::uint32_t dst) {
  std::vector<Taps> t(dst);
  const float scale = static_cast<float>(src) / static_cast<float>(dst);
  const std::int64_t last = std::int64_t{src} - 1;
  for (std::uint32_t i = 0; i < dst; ++i) {
    const float s = scale * (static_cast<float>(i) + 0.5f) - 0.5f;
    const float f0 = std::floor(s);
    const float frac = s - f0;
    const std::int64_t i0 = static_cast<std::int64_t>(f0);
    for (int k = 0; k < 4; ++k) t[i].idx[k] = static_cast<std::uint32_t>(std::clamp<std::int64_t>(i0 - 1 + k, 0, last));
    t[i].w[0] = keys(1 + frac);
    t[i].w[1] = keys(frac);
    t[i].w[2] = keys(1 - frac);
    t[i].w[3] = keys(2 - frac);
  }
  return t;
}

}  // namespace

Rgba8 sample_bilinear(std::span<const std::uint8_t> px, std::uint32_t w, std::uint32_t h, float u, float v) {
  Rgba8 out;
  if (!covers(px, w, h)) return out;
  std::uint8_t c[4];
  sample_into(px.data(), w, h, static_cast<float>(w - 1), static_cast<float>(h - 1), u, v, c);
  return {c[0], c[1], c[2], c[3]};
}

std::vector<std::uint8_t> raster_wave(std::span<const std::uint8_t> px, std::uint32_t w, std::uint32_t h, float phase,
                                      float amplitude, float frequency) {
  if (!covers(px, w, h)) return {px.begin(), px.end()};
  std::vector<std::uint8_t> out(std::size_t{w} * h * 4);
  const float wm1 = static_cast<float>(w - 1), hm1 = static_cast<float>(h - 1);
  // The column coordinates j / (w - 1) are the same for every row: divided once.
  std::vector<float> cols(w);
  for (std::uint32_t j = 0; j < w; ++j) cols[j] = w < 2 ? 0.0f : static_cast<float>(j) / wm1;
  thread_local lanes::RowStore store;
  RowCache rows(store, px.data(), w, 3);
  for (std::uint32_t i = 0; i < h; ++i) {
    const float v = h < 2 ? 0.0f : static_cast<float>(i) / hm1;
    const float e = std::sin(frequency * v + phase) * amplitude;
    std::uint8_t* o = out.data() + std::size_t{i} * w * 4;
    const RowPos rp = row_pos(px.data(), w, h, hm1, v);
    if (!std::isfinite(e)) {
      // A row shifted by no real amount: the sampler pixel by pixel, as the formula has it.
      for (std::uint32_t j = 0; j < w; ++j) sample_row(rp, w, wm1, cols[j] + e, o + std::size_t{j} * 4);
      continue;
    }
    // The whole row moves by e: its column taps, then the two source rows weighted by them.
    const float* r0 = rows.row(rp.y0);
    const float* r1 = rows.row(rp.y1);
    const BilinearRow br{r0, r1, f4_splat(1 - rp.fy), f4_splat(rp.fy)};
    auto put = [o](std::size_t j, const I4* q, std::size_t k) { store_rounded(o + j * 4, q, k); };
    if (rp.fy == 0.0f) {
      sample_line_at<false>(br, cols.data(), e, w, wm1, put);
    } else {
      sample_line_at<true>(br, cols.data(), e, w, wm1, put);
    }
  }
  return out;
}

namespace {

// Zoom-blur taps of a strip of sw samples: the column offsets (relative to the strip's source
// span) and weights 1 - fx, fx of one tap. Each kernel adds the rounded bilinear sums of the
// tap to the accumulators of one or two output rows, p00 (1 - fx)(1 - fy) + p10 fx (1 - fy) +
// p01 (1 - fx) fy + p11 fx fy in that order, where the product of a source pixel and its column
// weight begins each term: two output rows that share a source row share those products.
struct ZoomTap {
  const std::int32_t* off;
  const F4* wt;
};

// One output row from rows r0 and r1 with weights 1 - fy and fy.
inline void zoom_row(I4* acc, const ZoomTap& t, const float* r0, const float* r1, float fyv, std::size_t sw) {
  const F4 om = f4_splat(1 - fyv), fy = f4_splat(fyv);
  for (std::size_t j = 0; j < sw; ++j) {
    const std::int32_t o = t.off[j];
    const F4 a = t.wt[j * 2], b = t.wt[j * 2 + 1];
    acc[j] += lanes::round_half_up(f4_load(r0 + o) * a * om + f4_load(r0 + o + 4) * b * om + f4_load(r1 + o) * a * fy +
                                   f4_load(r1 + o + 4) * b * fy);
  }
}

// One output row with fy = 0: the lower row's terms are +0 and 1 - fy is 1, so the sum is
// p00 (1 - fx) + p10 fx exactly.
inline void zoom_row1(I4* acc, const ZoomTap& t, const float* r0, std::size_t sw) {
  for (std::size_t j = 0; j < sw; ++j) {
    const std::int32_t o = t.off[j];
    acc[j] += lanes::round_half_up(f4_load(r0 + o) * t.wt[j * 2] + f4_load(r0 + o + 4) * t.wt[j * 2 + 1]);
  }
}

// Two output rows, the first from rows r0 and r1, the second from r1 and r2 (r2 may be r0 and
// r1 when both rows read the same pair: then `kShared` skips its products).
template <bool kShared>
inline void zoom_rows2(I4* acc0, I4* acc1, const ZoomTap& t, const float* r0, const float* r1, const float* r2,
                       float f0, float f1, std::size_t sw) {
  const F4 om0 = f4_splat(1 - f0), fy0 = f4_splat(f0), om1 = f4_splat(1 - f1), fy1 = f4_splat(f1);
  for (std::size_t j = 0; j < sw; ++j) {
    const std::int32_t o = t.off[j];
    const F4 a = t.wt[j * 2], b = t.wt[j * 2 + 1];
    const F4 h0a = f4_load(r0 + o) * a, h0b = f4_load(r0 + o + 4) * b;
    const F4 h1a = f4_load(r1 + o) * a, h1b = f4_load(r1 + o + 4) * b;
    acc0[j] += lanes::round_half_up(h0a * om0 + h0b * om0 + h1a * fy0 + h1b * fy0);
    if constexpr (kShared) {
      acc1[j] += lanes::round_half_up(h0a * om1 + h0b * om1 + h1a * fy1 + h1b * fy1);
    } else {
      const F4 h2a = f4_load(r2 + o) * a, h2b = f4_load(r2 + o + 4) * b;
      acc1[j] += lanes::round_half_up(h1a * om1 + h1b * om1 + h2a * fy1 + h2b * fy1);
    }
  }
}

// Four output rows whose upper rows are y, y + d1, y + d2, y + d3 (each step 0 or 1, bit q - 1
// of kSteps for the step to row q) and whose lower rows follow them: rows r[0..4] are y .. y + 4.
template <unsigned kSteps>
inline void zoom_rows4(I4* const* acc, const ZoomTap& t, const float* const* r, const float* f, std::size_t sw) {
  const F4 om0 = f4_splat(1 - f[0]), fy0 = f4_splat(f[0]), om1 = f4_splat(1 - f[1]), fy1 = f4_splat(f[1]);
  const F4 om2 = f4_splat(1 - f[2]), fy2 = f4_splat(f[2]), om3 = f4_splat(1 - f[3]), fy3 = f4_splat(f[3]);
  constexpr unsigned kS1 = kSteps & 1, kS2 = (kSteps >> 1) & 1, kS3 = (kSteps >> 2) & 1;
  constexpr unsigned kR1 = 1 + kS1, kR2 = kR1 + kS2, kR3 = kR2 + kS3;  // lower row of outputs 1..3
  I4* a0 = acc[0];
  I4* a1 = acc[1];
  I4* a2 = acc[2];
  I4* a3 = acc[3];
  const float* q0 = r[0];
  const float* q1 = r[1];
  const float* q2 = r[kR1];
  const float* q3 = r[kR2];
  const float* q4 = r[kR3];
  for (std::size_t j = 0; j < sw; ++j) {
    const std::int32_t o = t.off[j];
    const F4 a = t.wt[j * 2], b = t.wt[j * 2 + 1];
    F4 ua = f4_load(q0 + o) * a, ub = f4_load(q0 + o + 4) * b;
    F4 la = f4_load(q1 + o) * a, lb = f4_load(q1 + o + 4) * b;
    a0[j] += lanes::round_half_up(ua * om0 + ub * om0 + la * fy0 + lb * fy0);
    if constexpr (kS1 != 0) ua = la, ub = lb, la = f4_load(q2 + o) * a, lb = f4_load(q2 + o + 4) * b;
    a1[j] += lanes::round_half_up(ua * om1 + ub * om1 + la * fy1 + lb * fy1);
    if constexpr (kS2 != 0) ua = la, ub = lb, la = f4_load(q3 + o) * a, lb = f4_load(q3 + o + 4) * b;
    a2[j] += lanes::round_half_up(ua * om2 + ub * om2 + la * fy2 + lb * fy2);
    if constexpr (kS3 != 0) ua = la, ub = lb, la = f4_load(q4 + o) * a, lb = f4_load(q4 + o + 4) * b;
    a3[j] += lanes::round_half_up(ua * om3 + ub * om3 + la * fy3 + lb * fy3);
  }
}

// Four output rows with fy = 0, from source rows r[0..3].
inline void zoom_rows4_flat(I4* const* acc, const ZoomTap& t, const float* const* r, std::size_t sw) {
  I4* a0 = acc[0];
  I4* a1 = acc[1];
  I4* a2 = acc[2];
  I4* a3 = acc[3];
  const float* q0 = r[0];
  const float* q1 = r[1];
  const float* q2 = r[2];
  const float* q3 = r[3];
  for (std::size_t j = 0; j < sw; ++j) {
    const std::int32_t o = t.off[j];
    const F4 a = t.wt[j * 2], b = t.wt[j * 2 + 1];
    a0[j] += lanes::round_half_up(f4_load(q0 + o) * a + f4_load(q0 + o + 4) * b);
    a1[j] += lanes::round_half_up(f4_load(q1 + o) * a + f4_load(q1 + o + 4) * b);
    a2[j] += lanes::round_half_up(f4_load(q2 + o) * a + f4_load(q2 + o + 4) * b);
    a3[j] += lanes::round_half_up(f4_load(q3 + o) * a + f4_load(q3 + o + 4) * b);
  }
}

using ZoomRows4 = void (*)(I4* const*, const ZoomTap&, const float* const*, const float*, std::size_t);
constexpr ZoomRows4 kZoomRows4[8] = {zoom_rows4<0>, zoom_rows4<1>, zoom_rows4<2>, zoom_rows4<3>,
                                     zoom_rows4<4>, zoom_rows4<5>, zoom_rows4<6>, zoom_rows4<7>};

// zoom_blur as the formula has it, tap by tap through the scalar sampler: for parameters that
// put a tap at no real position.
std::vector<std::uint8_t> zoom_blur_plain(std::span<const std::uint8_t> px, std::uint32_t w, std::uint32_t h,
                                          std::uint32_t n, const std::vector<float>& scale, float cx, float cy) {
  std::vector<std::uint8_t> out(std::size_t{w} * h * 4);
  const float wm1 = static_cast<float>(w - 1), hm1 = static_cast<float>(h - 1);
  const float fn = static_cast<float>(n);
  for (std::uint32_t i = 0; i < h; ++i) {
    const float v = h < 2 ? 0.0f : static_cast<float>(i) / hm1;
    for (std::uint32_t j = 0; j < w; ++j) {
      const float u = w < 2 ? 0.0f : static_cast<float>(j) / wm1;
      I4 acc = {0, 0, 0, 0};
      for (std::uint32_t k = 0; k < n; ++k) {
        const float s = scale[k];
        acc += round_px(sample_f4(px.data(), w, h, wm1, hm1, (u - cx) * s + cx, (v - cy) * s + cy));
      }
      store_px(__builtin_convertvector(acc, F4) / fn, out.data() + (std::size_t{i} * w + j) * 4);
    }
  }
  return out;
}

}  // namespace

std::vector<std::uint8_t> zoom_blur(std::span<const std::uint8_t> px, std::uint32_t w, std::uint32_t h,
                                    std::uint32_t samples, float cx, float cy, float strength) {
  if (!covers(px, w, h) || std::fabs(strength) < 1e-6f) return {px.begin(), px.end()};
  const std::uint32_t n = std::clamp<std::uint32_t>(samples, 2, 32);
  const float step = strength / static_cast<float>(n - 1);
  std::vector<float> scale(n);
  for (std::uint32_t k = 0; k < n; ++k) scale[k] = 1.0f - static_cast<float>(k) * step;
  const float wm1 = static_cast<float>(w - 1), hm1 = static_cast<float>(h - 1);
  // A tap's column coordinate depends on the column and the tap only, its row coordinate on the
  // row and the tap only: the column taps and the row taps of every tap are worked out once.
  std::vector<float> us(w);
  std::vector<ColumnTaps> taps;
  taps.reserve(n);
  for (std::uint32_t k = 0; k < n; ++k) {
    const float s = scale[k];
    for (std::uint32_t j = 0; j < w; ++j) {
      const float u = w < 2 ? 0.0f : static_cast<float>(j) / wm1;
      us[j] = (u - cx) * s + cx;
      if (std::isnan(us[j])) return zoom_blur_plain(px, w, h, n, scale, cx, cy);
    }
    taps.emplace_back(w);
    taps.back().set(us.data(), w, wm1);
  }
  // The tables below keep their storage between calls (one set per thread), as the row caches do.
  thread_local std::vector<RowPos> row_store;
  if (row_store.size() < std::size_t{h} * n) row_store.resize(std::size_t{h} * n);
  RowPos* const row_taps = row_store.data();
  for (std::uint32_t i = 0; i < h; ++i) {
    const float v = h < 2 ? 0.0f : static_cast<float>(i) / hm1;
    for (std::uint32_t k = 0; k < n; ++k) {
      const float vk = (v - cy) * scale[k] + cy;
      if (std::isnan(vk)) return zoom_blur_plain(px, w, h, n, scale, cx, cy);
      row_taps[std::size_t{i} * n + k] = row_pos(px.data(), w, h, hm1, vk);
    }
  }
  // How each tap reads each group of four output rows: 0..7 when the rows' upper rows step by 0
  // or 1 (bit q - 1 for the step to row q) and their lower rows follow, none with fy = 0, so one
  // pass over rows y0 .. y0 + 4 serves all four; kFlat4 when all four have fy = 0 (one source row
  // each, stepping by 0 or 1); else kApart (in pairs or alone).
  constexpr std::uint8_t kFlat4 = 8, kApart = 9;
  thread_local std::vector<std::uint8_t> plan_store;
  if (plan_store.size() < std::size_t{(h + 3) / 4} * n) plan_store.resize(std::size_t{(h + 3) / 4} * n);
  std::uint8_t* const plan = plan_store.data();
  std::fill(plan, plan + std::size_t{(h + 3) / 4} * n, kApart);
  for (std::uint32_t i = 0; i + 4 <= h; i += 4) {
    for (std::uint32_t k = 0; k < n; ++k) {
      const RowPos* p[4];
      for (std::uint32_t q = 0; q < 4; ++q) p[q] = &row_taps[std::size_t{i + q} * n + k];
      // Either way the rows read lie within five consecutive rows, held together by the span
      // rows' ring.
      bool four = true, flat = true;
      unsigned steps = 0;
      for (unsigned q = 0; q < 4; ++q) {
        four = four && p[q]->fy != 0.0f && p[q]->y1 == p[q]->y0 + 1;
        flat = flat && p[q]->fy == 0.0f;
        if (q > 0) {
          const std::uint32_t d = p[q]->y0 - p[q - 1]->y0;
          four = four && d <= 1;
          flat = flat && d <= 1;
          steps |= (d & 1) << (q - 1);
        }
      }
      plan[std::size_t{i / 4} * n + k] = four ? static_cast<std::uint8_t>(steps) : flat ? kFlat4 : kApart;
    }
  }
  std::vector<std::uint8_t> out(std::size_t{w} * h * 4);
  // The picture is done in strips of columns, four output rows at a time: a strip's source rows
  // are converted to f32 once, over the columns its taps read.
  constexpr std::uint32_t kStrip = 640;
  thread_local std::vector<I4> acc_store;
  acc_store.assign(std::size_t{4} * kStrip, I4{});
  I4* acc[4] = {&acc_store[0], &acc_store[kStrip], &acc_store[2 * kStrip], &acc_store[3 * kStrip]};
  thread_local std::vector<std::int32_t> rel;
  if (rel.size() < std::size_t{n} * kStrip) rel.resize(std::size_t{n} * kStrip);
  std::vector<ZoomTap> zt(n);
  const float fn = static_cast<float>(n);
  const F4 fnv = f4_splat(fn);
  thread_local lanes::RowStore store;
  // The mean of the n taps, sum / n rounded half up. With n = 2^m a power of two, sum / n is
  // exact in f32 and its rounding is (sum + n / 2) >> m.
  const bool pow2 = (n & (n - 1)) == 0;
  const int log2n = std::countr_zero(n);
  const I4 half = I4{} + static_cast<std::int32_t>(n / 2);
  auto put = [&](auto by_shift, I4* a, std::uint8_t* o, std::uint32_t sw) {
    auto mean = [&](I4 v) {
      if constexpr (decltype(by_shift)::value) {
        return (v + half) >> log2n;
      } else {
        return lanes::round_half_up(lanes::to_f4(v) / fnv);
      }
    };
    std::uint32_t j = 0;
    for (; j + 4 <= sw; j += 4) {
      lanes::pack_bytes(o + std::size_t{j} * 4, mean(a[j]), mean(a[j + 1]), mean(a[j + 2]), mean(a[j + 3]));
      a[j] = a[j + 1] = a[j + 2] = a[j + 3] = I4{};
    }
    for (; j < sw; ++j) store_px(lanes::to_f4(a[j]) / fn, o + std::size_t{j} * 4), a[j] = I4{};
  };
  // The sums of a row, which start again from 0.
  auto put_row = [&](I4* a, std::uint32_t i, std::uint32_t j0, std::uint32_t sw) {
    std::uint8_t* o = out.data() + (std::size_t{i} * w + j0) * 4;
    if (pow2) {
      put(std::true_type{}, a, o, sw);
    } else {
      put(std::false_type{}, a, o, sw);
    }
  };
  for (std::uint32_t j0 = 0; j0 < w; j0 += kStrip) {
    const std::uint32_t sw = std::min(kStrip, w - j0);
    // The source columns the strip's taps read (x0 and x0 + 1 of every sample), and the taps'
    // offsets within them.
    std::int32_t lo = std::numeric_limits<std::int32_t>::max(), hi = 0;
    for (std::uint32_t k = 0; k < n; ++k) {
      const std::int32_t* off = taps[k].offsets() + j0;
      for (std::uint32_t j = 0; j < sw; ++j) lo = std::min(lo, off[j]), hi = std::max(hi, off[j]);
    }
    for (std::uint32_t k = 0; k < n; ++k) {
      const std::int32_t* off = taps[k].offsets() + j0;
      std::int32_t* r = rel.data() + std::size_t{k} * kStrip;
      for (std::uint32_t j = 0; j < sw; ++j) r[j] = off[j] - lo;
      zt[k] = {r, taps[k].weights() + std::size_t{j0} * 2};
    }
    lo /= 4, hi = hi / 4 + 1;
    // The taps of one output row read rows spread over about |strength| x h; rows kept for that
    // span are shared by neighbouring taps and rows. At most 4 MiB of them, and at least 8 so
    // that the up to five rows of one step (within five consecutive rows) are kept together.
    const double span = std::min(static_cast<double>(h), std::fabs(static_cast<double>(strength)) * h + 2.0 * n + 4.0);
    const std::size_t row_bytes = static_cast<std::size_t>(hi - lo + 1) * 4 * sizeof(float);
    const std::size_t slots = std::max<std::size_t>(8, std::min(static_cast<std::size_t>(span), (std::size_t{4} << 20) / row_bytes));
    lanes::SpanCache rows(store, px.data(), w, static_cast<std::uint32_t>(lo), static_cast<std::uint32_t>(hi), slots);
    // Each tap is rounded on its own, then summed.
    auto single = [&](I4* a, const ZoomTap& t, const RowPos& rp) {
      if (rp.fy == 0.0f) {
        zoom_row1(a, t, rows.row(rp.y0), sw);
      } else {
        const float* r0 = rows.row(rp.y0);
        zoom_row(a, t, r0, rows.row(rp.y1), rp.fy, sw);
      }
    };
    // Output rows i and i + 1 of tap k.
    auto pair = [&](I4* a0, I4* a1, const ZoomTap& t, const RowPos& p0, const RowPos& p1) {
      // A row with fy = 0 is cheaper alone (one source row), and so is the other then.
      if (p0.fy == 0.0f || p1.fy == 0.0f || (p1.y0 != p0.y0 && p1.y0 != p0.y1)) {
        single(a0, t, p0);
        single(a1, t, p1);
      } else if (p1.y0 == p0.y0) {
        // Both rows read the same pair (y1 follows from y0).
        const float* r0 = rows.row(p0.y0);
        const float* r1 = rows.row(p0.y1);
        zoom_rows2<true>(a0, a1, t, r0, r1, r1, p0.fy, p1.fy, sw);
      } else {
        // The second row's upper row is the first's lower one: rows y0, y0 + 1 and y0 + 2 at
        // most, in separate slots.
        const float* r0 = rows.row(p0.y0);
        const float* r1 = rows.row(p0.y1);
        const float* r2 = rows.row(p1.y1);
        zoom_rows2<false>(a0, a1, t, r0, r1, r2, p0.fy, p1.fy, sw);
      }
    };
    for (std::uint32_t i = 0; i < h; i += 4) {
      const std::uint32_t g = std::min<std::uint32_t>(4, h - i);
      const RowPos* rt = &row_taps[std::size_t{i} * n];
      const std::uint8_t* pl = &plan[std::size_t{i / 4} * n];
      for (std::uint32_t k = 0; k < n; ++k) {
        const ZoomTap& t = zt[k];
        if (pl[k] < kFlat4) {
          // Rows y0 .. y0 + 4 (those past the last one read are not used).
          const std::uint32_t y = rt[k].y0, last = rt[3 * n + k].y1;
          const float* r[5];
          for (std::uint32_t q = 0; q < 5; ++q) r[q] = rows.row(std::min(y + q, last));
          const float f[4] = {rt[k].fy, rt[n + k].fy, rt[2 * n + k].fy, rt[3 * n + k].fy};
          kZoomRows4[pl[k]](acc, t, r, f, sw);
        } else if (pl[k] == kFlat4) {
          const float* r[4];
          for (std::uint32_t q = 0; q < 4; ++q) r[q] = rows.row(rt[q * n + k].y0);
          zoom_rows4_flat(acc, t, r, sw);
        } else {
          std::uint32_t q = 0;
          for (; q + 2 <= g; q += 2) pair(acc[q], acc[q + 1], t, rt[q * n + k], rt[(q + 1) * n + k]);
          if (q < g) single(acc[q], t, rt[q * n + k]);
        }
      }
      for (std::uint32_t q = 0; q < g; ++q) put_row(acc[q], i + q, j0, sw);
    }
  }
  return out;
}

std::vector<std::uint8_t> resize_bicubic(std::span<const std::uint8_t> px, std::uint32_t sw, std::uint32_t sh,
                                         std::uint32_t dw, std::uint32_t dh) {
  std::vector<std::uint8_t> out(std::size_t{dw} * dh * 4);
  if (sw == 0 || sh == 0 || dw == 0 || dh == 0 || !covers(px, sw, sh)) return out;
  const std::vector<Taps> ty = cubic_taps(sh, dh), tx = cubic_taps(sw, dw);
  // The column weights, each in all four lanes.
  std::vector<F4> wx(std::size_t{dw} * 4);
  for (std::uint32_t j = 0; j < dw; ++j) {
    for (int q = 0; q < 4; ++q) wx[std::size_t{j} * 4 + static_cast<std::size_t>(q)] = f4_splat(tx[j].w[q]);
  }
  thread_local lanes::RowStore store;
  RowCache rows(store, px.data(), sw, 5);
  // Separable: the four weighted source rows of a target row into one float row, then the four
  // weighted columns of it.
  std::vector<float> tmp(std::size_t{sw} * 4);
  float* t = tmp.data();
  for (std::uint32_t i = 0; i < dh; ++i) {
    const Taps& y = ty[i];
    const float* r0 = rows.row(y.idx[0]);
    const float* r1 = rows.row(y.idx[1]);
    const float* r2 = rows.row(y.idx[2]);
    const float* r3 = rows.row(y.idx[3]);
    const F4 w0 = f4_splat(y.w[0]), w1 = f4_splat(y.w[1]), w2 = f4_splat(y.w[2]), w3 = f4_splat(y.w[3]);
    for (std::size_t k = 0; k < std::size_t{sw} * 4; k += 4) {
      f4_store(t + k, f4_load(r0 + k) * w0 + f4_load(r1 + k) * w1 + f4_load(r2 + k) * w2 + f4_load(r3 + k) * w3);
    }
    std::uint8_t* o = out.data() + std::size_t{i} * dw * 4;
    auto column = [&](std::uint32_t j) {
      const Taps& x = tx[j];
      const F4* wv = &wx[std::size_t{j} * 4];
      return lanes::round_half_up(f4_load(t + std::size_t{x.idx[0]} * 4) * wv[0] + f4_load(t + std::size_t{x.idx[1]} * 4) * wv[1] +
                                f4_load(t + std::size_t{x.idx[2]} * 4) * wv[2] + f4_load(t + std::size_t{x.idx[3]} * 4) * wv[3]);
    };
    std::uint32_t j = 0;
    for (; j + 4 <= dw; j += 4) {
      lanes::pack_bytes(o + std::size_t{j} * 4, column(j), column(j + 1), column(j + 2), column(j + 3));
    }
    for (; j < dw; ++j) lanes::pack_px(o + std::size_t{j} * 4, column(j));
  }
  return out;
}

ImageSurface apply_sprite_fx(const ImageSurface& image, const FxItem& fx) {
  // The result's one buffer is the effect's output (or a copy of the pixels when nothing
  // changes them): the picture's fields are taken without its pixels.
  ImageSurface out;
  out.width = image.width;
  out.height = image.height;
  out.offset_x = image.offset_x;
  out.offset_y = image.offset_y;
  out.canvas_width = image.canvas_width;
  out.canvas_height = image.canvas_height;
  switch (static_cast<FxKind>(fx.kind)) {
    case FxKind::RasterWave:
      out.pixels = raster_wave(image.pixels, image.width, image.height, fx.p1.as_float(), fx.p2.as_float(),
                               fx.p3.as_float());
      return out;
    case FxKind::ZoomBlur:
      out.pixels = zoom_blur(image.pixels, image.width, image.height, fx.samples, fx.p1.as_float(), fx.p2.as_float(),
                             fx.p3.as_float());
      return out;
    case FxKind::Resize: {
      const std::uint32_t tw = std::max<std::uint32_t>(fx.p1.as_u32(), 1), th = std::max<std::uint32_t>(fx.p2.as_u32(), 1);
      if (!check_image_size("apply_sprite_fx", tw, th)) break;  // a size past the picture budget: unchanged
      out.pixels = resize_bicubic(image.pixels, image.width, image.height, tw, th);
      out.width = out.canvas_width = tw;
      out.height = out.canvas_height = th;
      return out;
    }
    case FxKind::None:
    default:
      break;
  }
  out.pixels = image.pixels;
  return out;
}

void apply_frame_fx(Framebuffer& frame, const FxItem& item) {
  std::vector<std::uint8_t> result;
  switch (static_cast<FxKind>(item.kind)) {
    case FxKind::RasterWave:
      result = raster_wave(frame.pixels, frame.width, frame.height, item.p1.as_float(), item.p2.as_float(),
                           item.p3.as_float());
      break;
    case FxKind::ZoomBlur:
      result = zoom_blur(frame.pixels, frame.width, frame.height, item.samples, item.p1.as_float(), item.p2.as_float(),
                         item.p3.as_float());
      break;
    case FxKind::Resize: {
      const std::uint32_t tw = std::max<std::uint32_t>(item.p1.as_u32(), 1), th = std::max<std::uint32_t>(item.p2.as_u32(), 1);
      if (tw == frame.width && th == frame.height) return;
      if (!check_image_size("apply_frame_fx", tw, th)) return;  // a size past the picture budget: unchanged
      const std::vector<std::uint8_t> small = resize_bicubic(frame.pixels, frame.width, frame.height, tw, th);
      result = resize_bicubic(small, tw, th, frame.width, frame.height);
      break;
    }
    case FxKind::None:
    default:
      return;
  }
  if (result.size() == frame.pixels.size()) std::memcpy(frame.pixels.data(), result.data(), result.size());
}

}  // namespace quibrel::gfx
