// VC-1 motion compensation (bicubic and bilinear), chroma vectors and intensity compensation.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "kd_wmv_player/decoder.h"
#include "kd_wmv_player/wmv_lanes.h"

namespace quibrel::wmv {

namespace {

inline uint8_t clamp255(int32_t v) { return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v)); }

struct Plane {
  const uint8_t* data;
  int32_t width, height;
};

struct OutPlane {
  uint8_t* data;
  int32_t width, height;
};

// Copies a w x h window of the plane starting at (x, y) into dst (stride w), with coordinates
// limited to the plane.
void fetch(const Plane& p, int32_t x, int32_t y, int32_t w, int32_t h, uint8_t* dst) {
  if (p.width <= 0 || p.height <= 0) {
    std::memset(dst, 0, size_t(w) * size_t(h));
    return;
  }
  if (x >= 0 && y >= 0 && x + w <= p.width && y + h <= p.height) {
    for (int32_t r = 0; r < h; ++r) std::memcpy(dst + size_t(r) * w, p.data + size_t(y + r) * p.width + x, size_t(w));
    return;
  }
  for (int32_t r = 0; r < h; ++r) {
    const int32_t sy = std::clamp(y + r, 0, p.height - 1);
    const uint8_t* row = p.data + size_t(sy) * p.width;
    for (int32_t c = 0; c < w; ++c) dst[size_t(r) * w + c] = row[std::clamp(x + c, 0, p.width - 1)];
  }
}

// A w x h source window at (x, y): read in place when it lies inside the plane, otherwise copied
// into buf with the edge samples repeated.
struct Window {
  const uint8_t* data;
  ptrdiff_t stride;
};
inline Window window(const Plane& p, int32_t x, int32_t y, int32_t w, int32_t h, uint8_t* buf) {
  if (x >= 0 && y >= 0 && x + w <= p.width && y + h <= p.height) {
    return {p.data + ptrdiff_t(y) * p.width + x, p.width};
  }
  fetch(p, x, y, w, h, buf);
  return {buf, w};
}

void store(const OutPlane& o, int32_t x0, int32_t y0, int32_t w, int32_t h, const uint8_t* src) {
  for (int32_t r = 0; r < h; ++r) {
    const int32_t y = y0 + r;
    if (y < 0 || y >= o.height) continue;
    for (int32_t c = 0; c < w; ++c) {
      const int32_t x = x0 + c;
      if (x >= 0 && x < o.width) o.data[size_t(y) * o.width + x] = src[size_t(r) * w + c];
    }
  }
}

// Where an n x n prediction goes: straight into the picture when the block lies inside it (and
// the picture is not the reference itself), otherwise into tmp for store().
struct Target {
  uint8_t* data;
  ptrdiff_t stride;
  bool direct;
};
inline Target target(const OutPlane& o, const uint8_t* ref, int32_t x0, int32_t y0, int n, uint8_t* tmp) {
  if (o.data != ref && x0 >= 0 && y0 >= 0 && x0 + n <= o.width && y0 + n <= o.height) {
    return {o.data + ptrdiff_t(y0) * o.width + x0, o.width, true};
  }
  return {tmp, n, false};
}

template <int N>
inline void copy_block(const uint8_t* __restrict s, ptrdiff_t ss, uint8_t* __restrict o, ptrdiff_t os) {
  for (int r = 0; r < N; ++r) std::memcpy(o + r * os, s + r * ss, N);
}

// The four taps of each quarter position, as template arguments so that the multiplications are
// constants.
template <int F>
struct Taps;
template <>
struct Taps<1> {
  static constexpr int32_t t0 = -4, t1 = 53, t2 = 18, t3 = -3;
  static constexpr int shift = 5;
};
template <>
struct Taps<2> {
  static constexpr int32_t t0 = -1, t1 = 9, t2 = 9, t3 = -1;
  static constexpr int shift = 1;
};
template <>
struct Taps<3> {
  static constexpr int32_t t0 = -3, t1 = 18, t2 = 53, t3 = -4;
  static constexpr int shift = 5;
};

// Four taps over 16-bit lanes: t0 a + t1 b + t2 c + t3 d. Over samples (0..255) every sum lies
// within -1785..18105, so it is exact in 16 bits.
template <class T>
inline lanes::I16x8 taps16(lanes::I16x8 a, lanes::I16x8 b, lanes::I16x8 c, lanes::I16x8 d) {
  using namespace lanes;
  return add(add(mul16(a, T::t0), mul16(b, T::t1)), add(mul16(c, T::t2), mul16(d, T::t3)));
}

// Bicubic kernels. s points at the integer position of the area (row 0, column 0) inside a window
// that reaches one sample before and two after it in both directions. Eight samples at a time.
template <int N, int FX, int FY>
void bicubic_kernel(const uint8_t* __restrict s, ptrdiff_t ss, uint8_t* __restrict o, ptrdiff_t os, int rnd) {
  using namespace lanes;
  if constexpr (FX == 0 && FY == 0) {
    (void)rnd;
    copy_block<N>(s, ss, o, os);
  } else if constexpr (FX == 0) {
    using T = Taps<FY>;
    constexpr int shift = FY == 2 ? 4 : 6;
    const I16x8 round = splat16(int16_t((FY == 2 ? 7 : 31) + rnd));
    for (int r = 0; r < N; ++r) {
      const uint8_t* s1 = s + r * ss;
      for (int c = 0; c < N; c += 8) {
        const I16x8 sum = taps16<T>(load_u8(s1 - ss + c), load_u8(s1 + c), load_u8(s1 + ss + c), load_u8(s1 + 2 * ss + c));
        store_u8_sat(o + r * os + c, sra<shift>(add(sum, round)));
      }
    }
  } else if constexpr (FY == 0) {
    using T = Taps<FX>;
    constexpr int shift = FX == 2 ? 4 : 6;
    const I16x8 round = splat16(int16_t((FX == 2 ? 8 : 32) - rnd));
    for (int r = 0; r < N; ++r) {
      const uint8_t* a = s + r * ss - 1;
      for (int c = 0; c < N; c += 8) {
        const I16x8 sum = taps16<T>(load_u8(a + c), load_u8(a + c + 1), load_u8(a + c + 2), load_u8(a + c + 3));
        store_u8_sat(o + r * os + c, sra<shift>(add(sum, round)));
      }
    }
  } else {
    using V = Taps<FY>;
    using H = Taps<FX>;
    constexpr int sft = (H::shift + V::shift) / 2;
    const I16x8 r1 = splat16(int16_t((1 << (sft - 1)) + rnd - 1));
    constexpr int tw = N + 3;
    // The vertical pass over columns -1..N+1 (the last eight overlap the others), in 16 bits.
    int16_t tmp[N * tw];
    for (int r = 0; r < N; ++r) {
      const uint8_t* s1 = s + r * ss - 1;
      int16_t* t = tmp + r * tw;
      for (int c = 0;; c += 8) {
        if (c > tw - 8) c = tw - 8;
        const I16x8 sum = taps16<V>(load_u8(s1 - ss + c), load_u8(s1 + c), load_u8(s1 + ss + c), load_u8(s1 + 2 * ss + c));
        store16(t + c, sra<sft>(add(sum, r1)));
        if (c == tw - 8) break;
      }
    }
    // The horizontal pass in 32 bits (its sums leave the 16-bit range).
    const I32x4 r2 = splat32(64 - rnd);
    for (int r = 0; r < N; ++r) {
      const int16_t* t = tmp + r * tw;  // t[0] is column -1
      for (int c = 0; c < N; c += 8) {
        I32x4 lo01, hi01, lo23, hi23;
        dot2(load16(t + c), load16(t + c + 1), int16_t(H::t0), int16_t(H::t1), lo01, hi01);
        dot2(load16(t + c + 2), load16(t + c + 3), int16_t(H::t2), int16_t(H::t3), lo23, hi23);
        const I32x4 lo = sra<7>(add(add(lo01, lo23), r2)), hi = sra<7>(add(add(hi01, hi23), r2));
        store_u8_sat(o + r * os + c, narrow_sat(lo, hi));
      }
    }
  }
}

using BicubicFn = void (*)(const uint8_t*, ptrdiff_t, uint8_t*, ptrdiff_t, int);
#define QBR_BICUBIC_ROW(N, FX) \
  &bicubic_kernel<N, FX, 0>, &bicubic_kernel<N, FX, 1>, &bicubic_kernel<N, FX, 2>, &bicubic_kernel<N, FX, 3>
constexpr BicubicFn kBicubic8[16] = {QBR_BICUBIC_ROW(8, 0), QBR_BICUBIC_ROW(8, 1), QBR_BICUBIC_ROW(8, 2),
                                     QBR_BICUBIC_ROW(8, 3)};
constexpr BicubicFn kBicubic16[16] = {QBR_BICUBIC_ROW(16, 0), QBR_BICUBIC_ROW(16, 1), QBR_BICUBIC_ROW(16, 2),
                                      QBR_BICUBIC_ROW(16, 3)};
#undef QBR_BICUBIC_ROW

// Bicubic prediction of an n x n area whose integer position is (X, Y) in the plane.
void bicubic(const Plane& p, int32_t X, int32_t Y, int fx, int fy, int n, int rnd, uint8_t* out, ptrdiff_t os) {
  uint8_t buf[19 * 19];
  const int sw = n + 3;
  const Window w = window(p, X - 1, Y - 1, sw, sw, buf);
  const uint8_t* s = w.data + w.stride + 1;
  (n == 8 ? kBicubic8 : kBicubic16)[fx * 4 + fy](s, w.stride, out, os, rnd);
}

// Bilinear weights (g - e)(g - f), e(g - f), (g - e)f, ef with rounding k and the final shift. The
// weights sum to at most 64, so every sum (at most 64 * 255 + 32) fits in 16-bit lanes.
template <int W, int Shift>
void bilinear_kernel(const uint8_t* __restrict s, ptrdiff_t ss, uint8_t* __restrict o, ptrdiff_t os, int h,
                     int32_t wa, int32_t wb, int32_t wc, int32_t wd, int32_t k) {
  using namespace lanes;
  const I16x8 kk = splat16(int16_t(k));
  for (int r = 0; r < h; ++r) {
    const uint8_t* a = s + r * ss;
    const uint8_t* c = a + ss;
    for (int x = 0; x < W; x += 8) {
      const I16x8 top = add(mul16(load_u8(a + x), int16_t(wa)), mul16(load_u8(a + x + 1), int16_t(wb)));
      const I16x8 bottom = add(mul16(load_u8(c + x), int16_t(wc)), mul16(load_u8(c + x + 1), int16_t(wd)));
      store_u8_sat(o + r * os + x, sra<Shift>(add(add(top, bottom), kk)));
    }
  }
}

// Bilinear prediction of a w x h area at (sx, sy); e and f are the fractions in 1/g sample.
// Weights are non-negative and sum to g * g, so the result needs no clamping; at e = f = 0 it is
// the source sample itself.
void bilinear(uint8_t* dst, ptrdiff_t dst_stride, int w, int h, const Plane& p, int32_t sx, int32_t sy, int e,
              int f, int g, int rnd) {
  uint8_t buf[17 * 17];
  const Window win = window(p, sx, sy, w + 1, h + 1, buf);
  if (e == 0 && f == 0) {
    for (int r = 0; r < h; ++r) std::memcpy(dst + r * dst_stride, win.data + r * win.stride, size_t(w));
    return;
  }
  const int32_t k = g == 8 ? 32 - 4 * rnd : g * g / 2 - rnd;
  const int32_t wa = (g - e) * (g - f), wb = e * (g - f), wc = (g - e) * f, wd = e * f;
  const int shift = g == 8 ? 6 : 4;
  if ((w == 8 || w == 16) && (shift == 4 || shift == 6)) {
    auto* kernel = w == 8 ? (shift == 4 ? &bilinear_kernel<8, 4> : &bilinear_kernel<8, 6>)
                          : (shift == 4 ? &bilinear_kernel<16, 4> : &bilinear_kernel<16, 6>);
    kernel(win.data, win.stride, dst, dst_stride, h, wa, wb, wc, wd, k);
  } else {
    for (int r = 0; r < h; ++r) {
      const uint8_t* a = win.data + r * win.stride;
      const uint8_t* c = a + win.stride;
      for (int x = 0; x < w; ++x) {
        const int32_t v = (wa * a[x] + wb * a[x + 1] + wc * c[x] + wd * c[x + 1] + k) >> shift;
        dst[r * dst_stride + x] = clamp255(v);
      }
    }
  }
}

// Luma prediction of an n x n block at (bx, by) into out.
void predict_luma(const YuvFrame& ref, int32_t bx, int32_t by, int32_t vx, int32_t vy, int n, uint8_t mode, int rnd,
                  uint8_t* out, ptrdiff_t os) {
  const int32_t X = bx + (vx >> 2), Y = by + (vy >> 2);
  const int fx = vx & 3, fy = vy & 3;
  const Plane p{ref.y.data(), int32_t(ref.width), int32_t(ref.height)};
  if (mode == uint8_t(MvMode::OneMvHalfPelBilinear)) {
    bilinear(out, os, n, n, p, X, Y, (fx & 2) ? 2 : 0, (fy & 2) ? 2 : 0, 4, rnd);
  } else {
    bicubic(p, X, Y, fx, fy, n, rnd, out, os);
  }
}

// Chroma prediction of the 8 x 8 blocks at chroma position (x0, y0) into u and v.
void predict_chroma(const YuvFrame& ref, int32_t x0, int32_t y0, int32_t cx, int32_t cy, int rnd, uint8_t* u,
                    ptrdiff_t us, uint8_t* v, ptrdiff_t vs) {
  const int32_t rcw = int32_t(ref.width / 2), rch = int32_t(ref.height / 2);
  const int32_t sx = x0 + (cx >> 2), sy = y0 + (cy >> 2);
  bilinear(u, us, 8, 8, Plane{ref.u.data(), rcw, rch}, sx, sy, 2 * (cx & 3), 2 * (cy & 3), 8, rnd);
  bilinear(v, vs, 8, 8, Plane{ref.v.data(), rcw, rch}, sx, sy, 2 * (cx & 3), 2 * (cy & 3), 8, rnd);
}

}  // namespace

void mc_bilinear_block(uint8_t* dst, int dst_stride, int w, int h, const uint8_t* src, int32_t plane_w,
                       int32_t plane_h, int32_t sx, int32_t sy, int e, int f, int g, int rnd) {
  if (w > 16 || h > 16) return;
  bilinear(dst, dst_stride, w, h, Plane{src, plane_w, plane_h}, sx, sy, e, f, g, rnd);
}

int32_t chroma_component(int32_t v) { return (v & 3) == 3 ? (v + 1) >> 1 : v >> 1; }

namespace {
// Chroma vector of a luma vector, FASTUVMC applied.
inline void chroma_vector(int32_t vx, int32_t vy, bool fastuvmc, bool backward, int32_t& cx, int32_t& cy) {
  cx = chroma_component(vx);
  cy = chroma_component(vy);
  if (fastuvmc) {
    auto adjust = [&](int32_t c) {
      if ((c & 1) == 0) return c;
      const bool toward = !backward;
      if (c > 0) return toward ? c - 1 : c + 1;
      return toward ? c + 1 : c - 1;
    };
    cx = adjust(cx);
    cy = adjust(cy);
  }
}
}  // namespace

void mc_vc1_chroma(WmvDecoder& d, YuvFrame& cur, uint32_t mb_y, uint32_t mb_x, const YuvFrame& ref, int32_t vx,
                   int32_t vy, bool fastuvmc, bool backward) {
  const int32_t cw = int32_t(cur.width / 2), ch = int32_t(cur.height / 2);
  if (cur.width < 2 || cur.height < 2) return;
  int32_t cx = 0, cy = 0;
  chroma_vector(vx, vy, fastuvmc, backward, cx, cy);
  const int32_t x0 = 8 * int32_t(mb_x), y0 = 8 * int32_t(mb_y);
  uint8_t tu[64], tv[64];
  const OutPlane ou{cur.u.data(), cw, ch}, ov{cur.v.data(), cw, ch};
  const Target u = target(ou, ref.u.data(), x0, y0, 8, tu);
  const Target v = target(ov, ref.v.data(), x0, y0, 8, tv);
  predict_chroma(ref, x0, y0, cx, cy, d.rnd ? 1 : 0, u.data, u.stride, v.data, v.stride);
  if (!u.direct) store(ou, x0, y0, 8, 8, tu);
  if (!v.direct) store(ov, x0, y0, 8, 8, tv);
}

void mc_vc1_block(WmvDecoder& d, YuvFrame& cur, uint32_t mb_y, uint32_t mb_x, const YuvFrame& ref, int32_t vx,
                  int32_t vy, uint8_t mode, bool fastuvmc, bool four_mv_block, int block, bool backward) {
  const int n = four_mv_block ? 8 : 16;
  const int32_t bx = 16 * int32_t(mb_x) + (four_mv_block ? 8 * (block & 1) : 0);
  const int32_t by = 16 * int32_t(mb_y) + (four_mv_block ? 8 * (block >> 1) : 0);
  uint8_t tmp[256];
  const OutPlane oy{cur.y.data(), int32_t(cur.width), int32_t(cur.height)};
  const Target t = target(oy, ref.y.data(), bx, by, n, tmp);
  predict_luma(ref, bx, by, vx, vy, n, mode, d.rnd ? 1 : 0, t.data, t.stride);
  if (!t.direct) store(oy, bx, by, n, n, tmp);
  if (!four_mv_block) mc_vc1_chroma(d, cur, mb_y, mb_x, ref, vx, vy, fastuvmc, backward);
}

MotionVector mc_p_macroblock(WmvDecoder& d, YuvFrame& cur, uint32_t mb_y, uint32_t mb_x, const YuvFrame& ref,
                             const MotionVector* mv, const bool* intra, uint8_t mode, bool fastuvmc) {
  int32_t xs[4], ys[4];
  int n = 0;
  for (int b = 0; b < 4; ++b) {
    if (!intra[b]) {
      xs[n] = mv[b].x;
      ys[n] = mv[b].y;
      ++n;
    }
  }
  auto median = [&](int32_t* v) -> int32_t {
    if (n == 4) {
      std::sort(v, v + 4);
      return (v[1] + v[2]) / 2;
    }
    if (n == 3) {
      std::sort(v, v + 3);
      return v[1];
    }
    return (v[0] + v[1]) / 2;
  };
  MotionVector c{};
  bool have = n >= 2;
  int32_t cx = 0, cy = 0;
  if (have) {
    cx = median(xs);
    cy = median(ys);
    mc_vc1_chroma(d, cur, mb_y, mb_x, ref, cx, cy, fastuvmc, false);
  }
  for (int b = 0; b < 4; ++b) {
    if (!intra[b]) mc_vc1_block(d, cur, mb_y, mb_x, ref, mv[b].x, mv[b].y, mode, fastuvmc, true, b, false);
  }
  if (have) c = {chroma_component(cx), chroma_component(cy)};
  d.four_mv_luma = have ? MotionVector{cx, cy} : MotionVector{};
  return c;
}

void mc_b_macroblock(WmvDecoder& d, YuvFrame& cur, uint32_t mb_y, uint32_t mb_x, const YuvFrame& fwd,
                     const YuvFrame& bwd, MotionVector fv, MotionVector bv, uint8_t mode, bool fastuvmc) {
  // Both predictions are formed in local blocks and averaged into the picture.
  const int rnd = d.rnd ? 1 : 0;
  const int32_t w = int32_t(cur.width), h = int32_t(cur.height), cw = w / 2, ch = h / 2;
  const int32_t x0 = 16 * int32_t(mb_x), y0 = 16 * int32_t(mb_y);
  uint8_t fy[256], by[256], fu[64], fvv[64], bu[64], bvv[64];
  predict_luma(fwd, x0, y0, fv.x, fv.y, 16, mode, rnd, fy, 16);
  predict_luma(bwd, x0, y0, bv.x, bv.y, 16, mode, rnd, by, 16);
  auto avg = [](uint8_t* plane, int32_t pw, int32_t ph, int32_t px, int32_t py, int n, const uint8_t* __restrict a,
                const uint8_t* __restrict b) {
    const int nx = int(std::min<int32_t>(n, pw - px)), ny = int(std::min<int32_t>(n, ph - py));
    if (nx == n) {
      // (a + b + 1) >> 1 eight samples at a time.
      const lanes::I16x8 one = lanes::splat16(1);
      for (int r = 0; r < ny; ++r) {
        uint8_t* o = plane + size_t(py + r) * size_t(pw) + size_t(px);
        for (int c = 0; c < n; c += 8) {
          const lanes::I16x8 sum = lanes::add(lanes::load_u8(a + r * n + c), lanes::load_u8(b + r * n + c));
          lanes::store_u8_sat(o + c, lanes::sra<1>(lanes::add(sum, one)));
        }
      }
      return;
    }
    for (int r = 0; r < ny; ++r) {
      uint8_t* __restrict o = plane + size_t(py + r) * size_t(pw) + size_t(px);
      const uint8_t* ar = a + r * n;
      const uint8_t* br = b + r * n;
      for (int c = 0; c < nx; ++c) o[c] = uint8_t((ar[c] + br[c] + 1) >> 1);
    }
  };
  avg(cur.y.data(), w, h, x0, y0, 16, fy, by);
  if (cur.width >= 2 && cur.height >= 2) {
    int32_t cx = 0, cy = 0;
    chroma_vector(fv.x, fv.y, fastuvmc, false, cx, cy);
    predict_chroma(fwd, x0 / 2, y0 / 2, cx, cy, rnd, fu, 8, fvv, 8);
    chroma_vector(bv.x, bv.y, fastuvmc, true, cx, cy);
    predict_chroma(bwd, x0 / 2, y0 / 2, cx, cy, rnd, bu, 8, bvv, 8);
    avg(cur.u.data(), cw, ch, x0 / 2, y0 / 2, 8, fu, bu);
    avg(cur.v.data(), cw, ch, x0 / 2, y0 / 2, 8, fvv, bvv);
  }
}

void apply_intensity_compensation(YuvFrame& f, uint8_t lumscale, uint8_t lumshift) {
  uint8_t ly[256], lc[256];
  const int32_t s = lumshift < 32 ? lumshift : int32_t(lumshift) - 64;
  for (int32_t v = 0; v < 256; ++v) {
    if (lumscale != 0) {
      ly[v] = clamp255((v * (lumscale + 32) + 64 * s + 32) >> 6);
      lc[v] = clamp255(((v - 128) * (lumscale + 32) + 8224) >> 6);
    } else {
      ly[v] = clamp255((16320 - 64 * v - 128 * int32_t(lumshift) + (lumshift >= 32 ? 8192 : 0)) >> 6);
      lc[v] = clamp255((-64 * (v - 128) + 8224) >> 6);
    }
  }
  for (auto& y : f.y) y = ly[y];
  for (auto& u : f.u) u = lc[u];
  for (auto& v : f.v) v = lc[v];
}

}  // namespace quibrel::wmv
