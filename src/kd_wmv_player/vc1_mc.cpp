// VC-1 motion compensation (bicubic and bilinear), chroma vectors and intensity compensation.
#include <algorithm>
#include <cstring>

#include "kd_wmv_player/decoder.h"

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

constexpr int32_t kTaps[4][4] = {{0, 128, 0, 0}, {-4, 53, 18, -3}, {-1, 9, 9, -1}, {-3, 18, 53, -4}};
constexpr int kShift[4] = {0, 5, 1, 5};

inline uint8_t clampi(int32_t v) { return uint8_t(std::min(std::max(v, 0), 255)); }

// Bicubic prediction of an n x n area whose integer position is (X, Y) in the plane. The loops run
// along rows over contiguous samples so that the compiler can vectorise them.
void bicubic(const Plane& p, int32_t X, int32_t Y, int fx, int fy, int n, int rnd, uint8_t* out) {
  uint8_t src[19 * 19];
  const int sw = n + 3;
  fetch(p, X - 1, Y - 1, sw, sw, src);
  // Row r of the area starts at src + (r + 1) * sw + 1.
  if (fx == 0 && fy == 0) {
    for (int r = 0; r < n; ++r) std::memcpy(out + r * n, src + (r + 1) * sw + 1, size_t(n));
    return;
  }
  if (fx == 0) {
    const int32_t* t = kTaps[fy];
    const int shift = fy == 2 ? 4 : 6;
    const int32_t round = (fy == 2 ? 7 : 31) + rnd;
    for (int r = 0; r < n; ++r) {
      const uint8_t* s0 = src + r * sw + 1;
      const uint8_t* s1 = s0 + sw;
      const uint8_t* s2 = s1 + sw;
      const uint8_t* s3 = s2 + sw;
      uint8_t* o = out + r * n;
      for (int c = 0; c < n; ++c) {
        o[c] = clampi((t[0] * s0[c] + t[1] * s1[c] + t[2] * s2[c] + t[3] * s3[c] + round) >> shift);
      }
    }
    return;
  }
  if (fy == 0) {
    const int32_t* t = kTaps[fx];
    const int shift = fx == 2 ? 4 : 6;
    const int32_t round = (fx == 2 ? 8 : 32) - rnd;
    for (int r = 0; r < n; ++r) {
      const uint8_t* s = src + (r + 1) * sw;
      uint8_t* o = out + r * n;
      for (int c = 0; c < n; ++c) {
        o[c] = clampi((t[0] * s[c] + t[1] * s[c + 1] + t[2] * s[c + 2] + t[3] * s[c + 3] + round) >> shift);
      }
    }
    return;
  }
  const int sft = (kShift[fx] + kShift[fy]) / 2;
  const int32_t r1 = (1 << (sft - 1)) + rnd - 1;
  int32_t tmp[16 * 19];
  const int32_t* tv = kTaps[fy];
  for (int r = 0; r < n; ++r) {
    const uint8_t* s0 = src + r * sw;
    const uint8_t* s1 = s0 + sw;
    const uint8_t* s2 = s1 + sw;
    const uint8_t* s3 = s2 + sw;
    int32_t* t = tmp + r * sw;
    for (int c = 0; c < sw; ++c) t[c] = (tv[0] * s0[c] + tv[1] * s1[c] + tv[2] * s2[c] + tv[3] * s3[c] + r1) >> sft;
  }
  const int32_t* th = kTaps[fx];
  const int32_t r2 = 64 - rnd;
  for (int r = 0; r < n; ++r) {
    const int32_t* t = tmp + r * sw;  // t[0] is column -1
    uint8_t* o = out + r * n;
    for (int c = 0; c < n; ++c) {
      o[c] = clampi((th[0] * t[c] + th[1] * t[c + 1] + th[2] * t[c + 2] + th[3] * t[c + 3] + r2) >> 7);
    }
  }
}

}  // namespace

void mc_bilinear_block(uint8_t* dst, int dst_stride, int w, int h, const uint8_t* src, int32_t plane_w,
                       int32_t plane_h, int32_t sx, int32_t sy, int e, int f, int g, int rnd) {
  uint8_t buf[17 * 17];
  const Plane p{src, plane_w, plane_h};
  fetch(p, sx, sy, w + 1, h + 1, buf);
  const int32_t k = g == 8 ? 32 - 4 * rnd : g * g / 2 - rnd;
  const int32_t wa = (g - e) * (g - f), wb = e * (g - f), wc = (g - e) * f, wd = e * f;
  const int shift = g == 8 ? 6 : 4;
  for (int r = 0; r < h; ++r) {
    const uint8_t* a = buf + r * (w + 1);
    const uint8_t* c = a + (w + 1);
    for (int x = 0; x < w; ++x) {
      const int32_t v = (wa * a[x] + wb * a[x + 1] + wc * c[x] + wd * c[x + 1] + k) >> shift;
      dst[r * dst_stride + x] = clamp255(v);
    }
  }
}

int32_t chroma_component(int32_t v) { return (v & 3) == 3 ? (v + 1) >> 1 : v >> 1; }

void mc_vc1_chroma(WmvDecoder& d, YuvFrame& cur, uint32_t mb_y, uint32_t mb_x, const YuvFrame& ref, int32_t vx,
                   int32_t vy, bool fastuvmc, bool backward) {
  (void)d;
  const int32_t cw = int32_t(cur.width / 2), ch = int32_t(cur.height / 2);
  if (cur.width < 2 || cur.height < 2) return;
  int32_t cx = chroma_component(vx), cy = chroma_component(vy);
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
  const int32_t x0 = 8 * int32_t(mb_x), y0 = 8 * int32_t(mb_y);
  const int32_t rcw = int32_t(ref.width / 2), rch = int32_t(ref.height / 2);
  uint8_t out[64];
  for (int pl = 0; pl < 2; ++pl) {
    const uint8_t* src = pl == 0 ? ref.u.data() : ref.v.data();
    mc_bilinear_block(out, 8, 8, 8, src, rcw, rch, x0 + (cx >> 2), y0 + (cy >> 2), 2 * (cx & 3), 2 * (cy & 3), 8,
                      d.rnd ? 1 : 0);
    store(OutPlane{pl == 0 ? cur.u.data() : cur.v.data(), cw, ch}, x0, y0, 8, 8, out);
  }
}

void mc_vc1_block(WmvDecoder& d, YuvFrame& cur, uint32_t mb_y, uint32_t mb_x, const YuvFrame& ref, int32_t vx,
                  int32_t vy, uint8_t mode, bool fastuvmc, bool four_mv_block, int block, bool backward) {
  const int n = four_mv_block ? 8 : 16;
  const int32_t bx = 16 * int32_t(mb_x) + (four_mv_block ? 8 * (block & 1) : 0);
  const int32_t by = 16 * int32_t(mb_y) + (four_mv_block ? 8 * (block >> 1) : 0);
  const int32_t X = bx + (vx >> 2), Y = by + (vy >> 2);
  const int fx = vx & 3, fy = vy & 3;
  const Plane p{ref.y.data(), int32_t(ref.width), int32_t(ref.height)};
  uint8_t out[256];
  const int rnd = d.rnd ? 1 : 0;
  if (mode == uint8_t(MvMode::OneMvHalfPelBilinear)) {
    mc_bilinear_block(out, n, n, n, p.data, p.width, p.height, X, Y, (fx & 2) ? 2 : 0, (fy & 2) ? 2 : 0, 4, rnd);
  } else {
    bicubic(p, X, Y, fx, fy, n, rnd, out);
  }
  store(OutPlane{cur.y.data(), int32_t(cur.width), int32_t(cur.height)}, bx, by, n, n, out);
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
  mc_vc1_block(d, cur, mb_y, mb_x, fwd, fv.x, fv.y, mode, fastuvmc, false, 0, false);
  const int32_t w = int32_t(cur.width), h = int32_t(cur.height), cw = w / 2, ch = h / 2;
  const int32_t x0 = 16 * int32_t(mb_x), y0 = 16 * int32_t(mb_y);
  uint8_t sy[256], su[64], sv[64];
  auto save = [](const uint8_t* plane, int32_t pw, int32_t ph, int32_t px, int32_t py, int n, uint8_t* dst) {
    for (int r = 0; r < n; ++r) {
      for (int c = 0; c < n; ++c) {
        const int32_t x = px + c, y = py + r;
        dst[r * n + c] = (x < pw && y < ph) ? plane[size_t(y) * pw + x] : 0;
      }
    }
  };
  save(cur.y.data(), w, h, x0, y0, 16, sy);
  save(cur.u.data(), cw, ch, x0 / 2, y0 / 2, 8, su);
  save(cur.v.data(), cw, ch, x0 / 2, y0 / 2, 8, sv);
  mc_vc1_block(d, cur, mb_y, mb_x, bwd, bv.x, bv.y, mode, fastuvmc, false, 0, true);
  auto avg = [](uint8_t* plane, int32_t pw, int32_t ph, int32_t px, int32_t py, int n, const uint8_t* saved) {
    for (int r = 0; r < n; ++r) {
      for (int c = 0; c < n; ++c) {
        const int32_t x = px + c, y = py + r;
        if (x < pw && y < ph) {
          uint8_t& s = plane[size_t(y) * pw + x];
          s = uint8_t((saved[r * n + c] + s + 1) >> 1);
        }
      }
    }
  };
  avg(cur.y.data(), w, h, x0, y0, 16, sy);
  if (cur.width >= 2 && cur.height >= 2) {
    avg(cur.u.data(), cw, ch, x0 / 2, y0 / 2, 8, su);
    avg(cur.v.data(), cw, ch, x0 / 2, y0 / 2, 8, sv);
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
