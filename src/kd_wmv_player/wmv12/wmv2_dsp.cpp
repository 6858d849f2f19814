// WMV1/WMV2 motion compensation and the WMV2 8x8 inverse transform.
#include <algorithm>
#include <cstring>

#include "kd_wmv_player/wmv12/wmv2.h"

namespace quibrel::wmv {

namespace {

inline int32_t clampi(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }
inline uint8_t clamp255(int32_t v) { return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Copies a w x h block to (x, y) of a plane, leaving out samples right of or below it.
void write_clipped(uint8_t* plane, uint32_t stride, uint32_t pw, uint32_t ph, uint32_t x, uint32_t y,
                   const uint8_t* src, int src_stride, uint32_t w, uint32_t h) {
  if (x >= pw || y >= ph) return;
  const uint32_t cw = std::min(w, pw - x), ch = std::min(h, ph - y);
  for (uint32_t r = 0; r < ch; ++r) std::memcpy(plane + size_t(y + r) * stride + x, src + size_t(r) * src_stride, cw);
}

// Copies the w x h area at (x, y) of a plane with clamped coordinates.
void fetch_clamped(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride, int32_t pw, int32_t ph,
                   int32_t x, int32_t y, int w, int h) {
  if (x >= 0 && y >= 0 && x + w <= pw && y + h <= ph) {
    for (int r = 0; r < h; ++r) std::memcpy(dst + r * dst_stride, src + size_t(y + r) * src_stride + x, size_t(w));
    return;
  }
  for (int r = 0; r < h; ++r) {
    const uint8_t* row = src + size_t(clampi(y + r, 0, ph - 1)) * src_stride;
    for (int c = 0; c < w; ++c) dst[r * dst_stride + c] = row[clampi(x + c, 0, pw - 1)];
  }
}

}  // namespace

// The 8x8 U and V predictions at chroma half-sample position (x2, y2), written at the
// macroblock's place (straight into the planes when the block lies inside them).
static void chroma_predict(YuvFrame& out, const YuvFrame& ref, uint32_t mb_y, uint32_t mb_x, int32_t x2, int32_t y2,
                           bool round_down);

void predict_block_clamped(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride, int32_t pw, int32_t ph,
                           int32_t x2, int32_t y2, int bw, int bh, bool round_down) {
  const int32_t x0 = x2 >> 1, y0 = y2 >> 1;
  const int hx = x2 & 1, hy = y2 & 1;
  const int r1 = round_down ? 0 : 1, r2 = round_down ? 1 : 2;
  uint8_t buf[17 * 17];
  const uint8_t* base;
  int bs;
  if (x0 >= 0 && y0 >= 0 && x0 + bw + hx <= pw && y0 + bh + hy <= ph) {
    // The footprint lies inside the plane: read it in place.
    base = src + size_t(y0) * src_stride + x0;
    bs = src_stride;
  } else {
    fetch_clamped(buf, 17, src, src_stride, pw, ph, x0, y0, bw + 1, bh + 1);
    base = buf;
    bs = 17;
  }
  for (int r = 0; r < bh; ++r) {
    const uint8_t* a = base + r * bs;
    const uint8_t* c = a + bs;
    uint8_t* d = dst + r * dst_stride;
    if (!hx && !hy) {
      if (bw == 16) {
        std::memcpy(d, a, 16);
      } else if (bw == 8) {
        std::memcpy(d, a, 8);
      } else {
        std::memcpy(d, a, size_t(bw));
      }
    } else if (hx && !hy) {
      for (int i = 0; i < bw; ++i) d[i] = uint8_t((a[i] + a[i + 1] + r1) >> 1);
    } else if (!hx) {
      for (int i = 0; i < bw; ++i) d[i] = uint8_t((a[i] + c[i] + r1) >> 1);
    } else {
      for (int i = 0; i < bw; ++i) d[i] = uint8_t((a[i] + a[i + 1] + c[i] + c[i + 1] + r2) >> 2);
    }
  }
}

void mc_wmv1_macroblock(YuvFrame& out, const YuvFrame& ref, uint32_t mb_y, uint32_t mb_x, int32_t mx, int32_t my,
                        bool round_down) {
  const uint32_t w = out.width, h = out.height;
  if (w == 0 || h == 0) return;
  uint8_t blk[16 * 16];
  const size_t ysize = size_t(w) * h;
  if (ref.y.size() == ysize && out.y.size() == ysize && ref.width == w) {
    if (16 * mb_x + 16 <= w && 16 * mb_y + 16 <= h) {
      predict_block_clamped(out.y.data() + size_t(16 * mb_y) * w + 16 * mb_x, int(w), ref.y.data(), int(w),
                            int32_t(w), int32_t(h), int32_t(32 * mb_x) + mx, int32_t(32 * mb_y) + my, 16, 16,
                            round_down);
    } else {
      predict_block_clamped(blk, 16, ref.y.data(), int(w), int32_t(w), int32_t(h), int32_t(32 * mb_x) + mx,
                            int32_t(32 * mb_y) + my, 16, 16, round_down);
      write_clipped(out.y.data(), w, w, h, 16 * mb_x, 16 * mb_y, blk, 16, 16, 16);
    }
  }
  const uint32_t cw = w / 2, ch = h / 2;
  const size_t csize = size_t(cw) * ch;
  if (csize == 0 || ref.u.size() != csize || out.u.size() != csize || ref.v.size() != csize ||
      out.v.size() != csize) {
    return;
  }
  const int32_t cx2 = 2 * (int32_t(8 * mb_x) + (mx >> 2)) + ((mx & 3) != 0 ? 1 : 0);
  const int32_t cy2 = 2 * (int32_t(8 * mb_y) + (my >> 2)) + ((my & 3) != 0 ? 1 : 0);
  chroma_predict(out, ref, mb_y, mb_x, cx2, cy2, round_down);
}

static void chroma_predict(YuvFrame& out, const YuvFrame& ref, uint32_t mb_y, uint32_t mb_x, int32_t x2, int32_t y2,
                           bool round_down) {
  const uint32_t cw = out.width / 2, ch = out.height / 2;
  const bool inside = 8 * mb_x + 8 <= cw && 8 * mb_y + 8 <= ch;
  uint8_t blk[64];
  for (int plane = 0; plane < 2; ++plane) {
    const uint8_t* src = (plane == 0 ? ref.u : ref.v).data();
    uint8_t* dst = (plane == 0 ? out.u : out.v).data();
    if (inside) {
      predict_block_clamped(dst + size_t(8 * mb_y) * cw + 8 * mb_x, int(cw), src, int(cw), int32_t(cw), int32_t(ch),
                            x2, y2, 8, 8, round_down);
    } else {
      predict_block_clamped(blk, 8, src, int(cw), int32_t(cw), int32_t(ch), x2, y2, 8, 8, round_down);
      write_clipped(dst, cw, cw, ch, 8 * mb_x, 8 * mb_y, blk, 8, 8, 8);
    }
  }
}

void put_filtered_8x8(uint8_t* dst, int ds, const uint8_t* s, int ss, int dxy) {
  auto H = [&](int x, int y) {
    const uint8_t* p = s + y * ss + x;
    return filter4(p[0], p[1], p[-1], p[2]);
  };
  auto V = [&](int x, int y) {
    const uint8_t* p = s + y * ss + x;
    return filter4(p[0], p[ss], p[-ss], p[2 * ss]);
  };
  switch (dxy) {
    case 0:
      for (int y = 0; y < 8; ++y) std::memcpy(dst + y * ds, s + y * ss, 8);
      return;
    case 1:
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) dst[y * ds + x] = uint8_t((s[y * ss + x] + H(x, y)) >> 1);
      return;
    case 2:
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) dst[y * ds + x] = H(x, y);
      return;
    case 3:
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) dst[y * ds + x] = uint8_t((s[y * ss + x + 1] + H(x, y)) >> 1);
      return;
    case 4:
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) dst[y * ds + x] = V(x, y);
      return;
    default:
      break;
  }
  // dxy 5..7: the H values of rows -1..9, then V over them.
  uint8_t hb[11 * 8];
  for (int y = -1; y < 10; ++y)
    for (int x = 0; x < 8; ++x) hb[(y + 1) * 8 + x] = H(x, y);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      const uint8_t* p = hb + (y + 1) * 8 + x;
      const uint8_t hv = filter4(p[0], p[8], p[-8], p[16]);
      uint8_t v;
      if (dxy == 5) {
        v = uint8_t((V(x, y) + hv) >> 1);
      } else if (dxy == 6) {
        v = hv;
      } else {
        v = uint8_t((V(x + 1, y) + hv) >> 1);
      }
      dst[y * ds + x] = v;
    }
  }
}

void mc_wmv2_macroblock(YuvFrame& out, const YuvFrame& ref, uint32_t mb_y, uint32_t mb_x, int32_t mx, int32_t my,
                        int quarter_flag, bool round_down) {
  const uint32_t w = out.width, h = out.height;
  if (w == 0 || h == 0) return;
  const int32_t iw = int32_t(w), ih = int32_t(h);
  const size_t ysize = size_t(w) * h;
  if (ref.y.size() == ysize && out.y.size() == ysize && ref.width == w) {
    const int32_t sx = clampi(int32_t(16 * mb_x) + (mx >> 1), -16, iw);
    const int32_t sy = clampi(int32_t(16 * mb_y) + (my >> 1), -16, ih);
    int dxy = 4 * (my & 1) + 2 * (mx & 1) + (quarter_flag & 1);
    if (sx == -16 || sx == iw) dxy &= ~3;
    if (sy == -16 || sy == ih) dxy &= ~4;
    // Footprint: rows sy-1..sy+17, columns sx-1..sx+18.
    constexpr int kS = 20;
    uint8_t src[kS * 19];
    fetch_clamped(src, kS, ref.y.data(), iw, iw, ih, sx - 1, sy - 1, kS, 19);
    uint8_t blk[16 * 16];
    const uint8_t* o = src + kS + 1;
    put_filtered_8x8(blk, 16, o, kS, dxy);
    put_filtered_8x8(blk + 8, 16, o + 8, kS, dxy);
    put_filtered_8x8(blk + 128, 16, o + 8 * kS, kS, dxy);
    put_filtered_8x8(blk + 136, 16, o + 8 * kS + 8, kS, dxy);
    write_clipped(out.y.data(), w, w, h, 16 * mb_x, 16 * mb_y, blk, 16, 16, 16);
  }
  const uint32_t cw = w / 2, ch = h / 2;
  if (cw == 0 || ch == 0 || out.u.empty() || ref.u.empty()) return;
  const size_t csize = size_t(cw) * ch;
  if (ref.u.size() < csize || out.u.size() < csize || ref.v.size() < csize || out.v.size() < csize) return;
  bool hx = (mx & 3) != 0, hy = (my & 3) != 0;
  const int32_t cx = clampi(int32_t(8 * mb_x) + (mx >> 2), -8, int32_t(cw));
  const int32_t cy = clampi(int32_t(8 * mb_y) + (my >> 2), -8, int32_t(ch));
  if (cx == int32_t(cw)) hx = false;
  if (cy == int32_t(ch)) hy = false;
  const int32_t x2 = 2 * cx + (hx ? 1 : 0), y2 = 2 * cy + (hy ? 1 : 0);
  chroma_predict(out, ref, mb_y, mb_x, x2, y2, round_down);
}

// ---- Inverse transform ----

namespace {

constexpr int64_t W0 = 2048, W1 = 2841, W2 = 2676, W3 = 2408, W5 = 1609, W6 = 1108, W7 = 565;

// 32-bit two's-complement wrap of a wider intermediate.
inline int32_t w32(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }
inline int16_t w16(int32_t v) { return int16_t(uint16_t(uint32_t(v))); }

template <bool kColumn>
inline void idct_line(int16_t* p, int step) {
  const int64_t b0 = p[0], b1 = p[step], b2 = p[2 * step], b3 = p[3 * step];
  const int64_t b4 = p[4 * step], b5 = p[5 * step], b6 = p[6 * step], b7 = p[7 * step];
  int32_t a0, a1, a2, a3, a4, a5, a6, a7;
  if (kColumn) {
    a1 = w32(W1 * b1 + W7 * b7 + 4) >> 3;
    a7 = w32(W7 * b1 - W1 * b7 + 4) >> 3;
    a5 = w32(W5 * b5 + W3 * b3 + 4) >> 3;
    a3 = w32(W3 * b5 - W5 * b3 + 4) >> 3;
    a2 = w32(W2 * b2 + W6 * b6 + 4) >> 3;
    a6 = w32(W6 * b2 - W2 * b6 + 4) >> 3;
    a0 = w32(W0 * b0 + W0 * b4) >> 3;
    a4 = w32(W0 * b0 - W0 * b4) >> 3;
  } else {
    a1 = w32(W1 * b1 + W7 * b7);
    a7 = w32(W7 * b1 - W1 * b7);
    a5 = w32(W5 * b5 + W3 * b3);
    a3 = w32(W3 * b5 - W5 * b3);
    a2 = w32(W2 * b2 + W6 * b6);
    a6 = w32(W6 * b2 - W2 * b6);
    a0 = w32(W0 * b0 + W0 * b4);
    a4 = w32(W0 * b0 - W0 * b4);
  }
  const int64_t A0 = a0, A1 = a1, A2 = a2, A3 = a3, A4 = a4, A5 = a5, A6 = a6, A7 = a7;
  const int64_t s1 = w32(int64_t(181) * w32(A1 - A5 + A7 - A3) + 128) >> 8;
  const int64_t s2 = w32(int64_t(181) * w32(A1 - A5 - A7 + A3) + 128) >> 8;
  constexpr int64_t kRound = kColumn ? 8192 : 128;
  constexpr int kShift = kColumn ? 14 : 8;
  p[0] = w16(w32(A0 + A2 + A1 + A5 + kRound) >> kShift);
  p[step] = w16(w32(A4 + A6 + s1 + kRound) >> kShift);
  p[2 * step] = w16(w32(A4 - A6 + s2 + kRound) >> kShift);
  p[3 * step] = w16(w32(A0 - A2 + A7 + A3 + kRound) >> kShift);
  p[4 * step] = w16(w32(A0 - A2 - A7 - A3 + kRound) >> kShift);
  p[5 * step] = w16(w32(A4 - A6 - s2 + kRound) >> kShift);
  p[6 * step] = w16(w32(A4 + A6 - s1 + kRound) >> kShift);
  p[7 * step] = w16(w32(A0 + A2 - A1 - A5 + kRound) >> kShift);
}

}  // namespace

// A row whose AC terms are all 0 transforms to 8 * b0 in every position (exactly the general
// form: (2048 * b0 + 128) >> 8); a column likewise to one value.
void wmv2_idct(Coeffs& block) {
  int16_t* b = block.data();
  bool rows_dc_only = true;
  for (int r = 0; r < 8; ++r) {
    int16_t* p = b + 8 * r;
    if ((p[1] | p[2] | p[3] | p[4] | p[5] | p[6] | p[7]) == 0) {
      const int16_t v = w16(int32_t(p[0]) * 8);
      for (int k = 0; k < 8; ++k) p[k] = v;
    } else {
      idct_line<false>(p, 1);
      rows_dc_only = false;
    }
  }
  if (rows_dc_only) {
    // Every row is constant: each column is (b0, 0, ...) only when rows 1..7 are 0.
    bool only_row0 = true;
    for (int k = 8; k < 64 && only_row0; k += 8) only_row0 = b[k] == 0;
    if (only_row0) {
      const int16_t v = w16(((w32(int64_t(2048) * b[0]) >> 3) + 8192) >> 14);
      for (int k = 0; k < 64; ++k) b[k] = v;
      return;
    }
  }
  for (int c = 0; c < 8; ++c) idct_line<true>(b + c, 8);
}

void wmv2_idct_put(uint8_t* plane, uint32_t stride, uint32_t pw, uint32_t ph, uint32_t x, uint32_t y, Coeffs block) {
  if (x >= pw || y >= ph) return;
  wmv2_idct(block);
  const uint32_t cw = std::min(8u, pw - x), ch = std::min(8u, ph - y);
  for (uint32_t r = 0; r < ch; ++r) {
    uint8_t* d = plane + size_t(y + r) * stride + x;
    for (uint32_t c = 0; c < cw; ++c) d[c] = clamp255(block[r * 8 + c]);
  }
}

void wmv2_idct_add(uint8_t* plane, uint32_t stride, uint32_t pw, uint32_t ph, uint32_t x, uint32_t y, Coeffs block) {
  if (x >= pw || y >= ph) return;
  wmv2_idct(block);
  const uint32_t cw = std::min(8u, pw - x), ch = std::min(8u, ph - y);
  for (uint32_t r = 0; r < ch; ++r) {
    uint8_t* d = plane + size_t(y + r) * stride + x;
    for (uint32_t c = 0; c < cw; ++c) d[c] = clamp255(d[c] + block[r * 8 + c]);
  }
}

}  // namespace quibrel::wmv
