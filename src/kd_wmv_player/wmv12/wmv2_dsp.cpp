// WMV1/WMV2 motion compensation and the WMV2 8x8 inverse transform.
#include <algorithm>
#include <cstring>

#include "kd_wmv_player/wmv12/wmv2.h"
#include "kd_wmv_player/wmv_lanes.h"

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
  if ((bw == 16 || bw == 8) && hx != hy) {
    // One half-sample direction: the mean of two samples, sixteen or eight byte lanes a row.
    for (int r = 0; r < bh; ++r) {
      using namespace lanes;
      const uint8_t* a = base + r * bs;
      const uint8_t* o = hx ? a + 1 : a + bs;
      uint8_t* d = dst + r * dst_stride;
      if (bw == 16) {
        const U8x16 p = load_u8x16(a), q = load_u8x16(o);
        store_u8x16(d, round_down ? mean_down_u8(p, q) : mean_up_u8(p, q));
      } else {
        const U8x16 p = load_u8x8(a), q = load_u8x8(o);
        store_u8x8(d, round_down ? mean_down_u8(p, q) : mean_up_u8(p, q));
      }
    }
    return;
  }
  if (bw % 8 == 0 && (hx || hy)) {
    // Eight samples at a time in 16-bit lanes (the sums stay below 1024).
    const lanes::I16x8 k1 = lanes::splat16(int16_t(r1)), k2 = lanes::splat16(int16_t(r2));
    for (int r = 0; r < bh; ++r) {
      const uint8_t* a = base + r * bs;
      const uint8_t* c = a + bs;
      uint8_t* d = dst + r * dst_stride;
      for (int i = 0; i < bw; i += 8) {
        using namespace lanes;
        if (hx && hy) {
          const I16x8 sum = add(add(load_u8(a + i), load_u8(a + i + 1)), add(load_u8(c + i), load_u8(c + i + 1)));
          store_u8_sat(d + i, sra<2>(add(sum, k2)));
        } else {
          const I16x8 other = load_u8(hx ? a + i + 1 : c + i);
          store_u8_sat(d + i, sra<1>(add(add(load_u8(a + i), other), k1)));
        }
      }
    }
    return;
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

namespace {

// filter4 on eight lanes: 9 (b + c) - a - d + 8 >> 4, clamped to 0..255 (the sums lie within
// -510..4598).
inline lanes::I16x8 filter4_lanes(lanes::I16x8 a, lanes::I16x8 b, lanes::I16x8 c, lanes::I16x8 d) {
  using namespace lanes;
  const I16x8 bc = add(b, c);
  return clamp_u8(sra<4>(add(sub(sub(add(shl<3>(bc), bc), a), d), splat16(8))));
}
// The horizontal filter of the eight samples from p: taps p[-1], p[0], p[1], p[2].
inline lanes::I16x8 filter_h(const uint8_t* p) {
  return filter4_lanes(lanes::load_u8(p - 1), lanes::load_u8(p), lanes::load_u8(p + 1), lanes::load_u8(p + 2));
}
inline lanes::I16x8 filter_v(const uint8_t* p, int ss) {
  return filter4_lanes(lanes::load_u8(p - ss), lanes::load_u8(p), lanes::load_u8(p + ss), lanes::load_u8(p + 2 * ss));
}
inline lanes::I16x8 half_sum(lanes::I16x8 a, lanes::I16x8 b) { return lanes::sra<1>(lanes::add(a, b)); }

}  // namespace

void put_filtered_8x8(uint8_t* dst, int ds, const uint8_t* s, int ss, int dxy) {
  using namespace lanes;
  switch (dxy) {
    case 0:
      for (int y = 0; y < 8; ++y) std::memcpy(dst + y * ds, s + y * ss, 8);
      return;
    case 1:
    case 2:
    case 3:
      for (int y = 0; y < 8; ++y) {
        const uint8_t* p = s + y * ss;
        const I16x8 h = filter_h(p);
        store_u8_sat(dst + y * ds, dxy == 2 ? h : half_sum(load_u8(dxy == 1 ? p : p + 1), h));
      }
      return;
    case 4:
      for (int y = 0; y < 8; ++y) store_u8_sat(dst + y * ds, filter_v(s + y * ss, ss));
      return;
    default:
      break;
  }
  // dxy 5..7: the H values of rows -1..9, then V over them.
  I16x8 hb[11];
  for (int y = -1; y < 10; ++y) hb[y + 1] = filter_h(s + y * ss);
  for (int y = 0; y < 8; ++y) {
    const I16x8 hv = filter4_lanes(hb[y], hb[y + 1], hb[y + 2], hb[y + 3]);
    I16x8 v = hv;
    if (dxy == 5) {
      v = half_sum(filter_v(s + y * ss, ss), hv);
    } else if (dxy == 7) {
      v = half_sum(filter_v(s + y * ss + 1, ss), hv);
    }
    store_u8_sat(dst + y * ds, v);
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

constexpr int16_t W0 = 2048, W1 = 2841, W2 = 2676, W3 = 2408, W5 = 1609, W6 = 1108, W7 = 565;

using lanes::I16x8;
using lanes::I32x4;

// Four lines of one pass from their eight products a[0..7] (a0, a1, ..., a7 of the line
// formula), 32-bit wrapping like the rest of the transform.
template <bool kColumn>
inline void idct_finish(const I32x4* a, I32x4* out) {
  using namespace lanes;
  I32x4 a0 = a[0], a1 = a[1], a2 = a[2], a3 = a[3], a4 = a[4], a5 = a[5], a6 = a[6], a7 = a[7];
  if (kColumn) {
    const I32x4 four = splat32(4);
    a1 = sra<3>(add(a1, four));
    a7 = sra<3>(add(a7, four));
    a5 = sra<3>(add(a5, four));
    a3 = sra<3>(add(a3, four));
    a2 = sra<3>(add(a2, four));
    a6 = sra<3>(add(a6, four));
    a0 = sra<3>(a0);
    a4 = sra<3>(a4);
  }
  const I32x4 r128 = splat32(128);
  const I32x4 s1 = sra<8>(add(mul(sub(add(sub(a1, a5), a7), a3), 181), r128));
  const I32x4 s2 = sra<8>(add(mul(add(sub(sub(a1, a5), a7), a3), 181), r128));
  const I32x4 round = splat32(kColumn ? 8192 : 128);
  constexpr int kShift = kColumn ? 14 : 8;
  const I32x4 e0 = add(add(a0, a2), round), e3 = add(sub(a0, a2), round);
  const I32x4 e1 = add(add(a4, a6), round), e2 = add(sub(a4, a6), round);
  out[0] = sra<kShift>(add(e0, add(a1, a5)));
  out[1] = sra<kShift>(add(e1, s1));
  out[2] = sra<kShift>(add(e2, s2));
  out[3] = sra<kShift>(add(e3, add(a7, a3)));
  out[4] = sra<kShift>(sub(e3, add(a7, a3)));
  out[5] = sra<kShift>(sub(e2, s2));
  out[6] = sra<kShift>(sub(e1, s1));
  out[7] = sra<kShift>(sub(e0, add(a1, a5)));
}

// One pass over eight lines: x[k] holds coefficient k of each line (a lane per line); on return
// x[k] holds output k of each line, cut to 16 bits.
template <bool kColumn>
inline void idct_pass(I16x8* x) {
  I32x4 lo[8], hi[8];
  lanes::dot2(x[0], x[4], W0, W0, lo[0], hi[0]);
  lanes::dot2(x[0], x[4], W0, int16_t(-W0), lo[4], hi[4]);
  lanes::dot2(x[1], x[7], W1, W7, lo[1], hi[1]);
  lanes::dot2(x[1], x[7], W7, int16_t(-W1), lo[7], hi[7]);
  lanes::dot2(x[5], x[3], W5, W3, lo[5], hi[5]);
  lanes::dot2(x[5], x[3], W3, int16_t(-W5), lo[3], hi[3]);
  lanes::dot2(x[2], x[6], W2, W6, lo[2], hi[2]);
  lanes::dot2(x[2], x[6], W6, int16_t(-W2), lo[6], hi[6]);
  I32x4 olo[8], ohi[8];
  idct_finish<kColumn>(lo, olo);
  idct_finish<kColumn>(hi, ohi);
  for (int k = 0; k < 8; ++k) x[k] = lanes::narrow_trunc(olo[k], ohi[k]);
}

// The transform of b into rows[0..7]. A block whose only coefficient is its DC transforms to
// one value: the row pass gives r = 8 b0 (cut to 16 bits) in row 0, the column pass
// ((2048 r >> 3) + 8192) >> 14 cut to 16 bits, exactly as the general form gives.
inline void idct_rows(const int16_t* b, I16x8* rows) {
  for (int r = 0; r < 8; ++r) rows[r] = lanes::load16(b + 8 * r);
  I16x8 ac = rows[1];
  for (int r = 2; r < 8; ++r) ac = lanes::bit_or(ac, rows[r]);
  if (lanes::all_zero(ac) && (b[1] | b[2] | b[3] | b[4] | b[5] | b[6] | b[7]) == 0) {
    const int32_t row = int16_t(uint16_t(uint32_t(int32_t(b[0])) * 8u));
    const int32_t dc = int32_t(uint32_t(row) * 2048u);
    const I16x8 v = lanes::splat16(int16_t(uint16_t(uint32_t(((dc >> 3) + 8192) >> 14))));
    for (int r = 0; r < 8; ++r) rows[r] = v;
    return;
  }
  lanes::transpose8(rows);
  idct_pass<false>(rows);
  lanes::transpose8(rows);
  idct_pass<true>(rows);
}

}  // namespace

void wmv2_idct(Coeffs& block) {
  I16x8 rows[8];
  idct_rows(block.data(), rows);
  for (int r = 0; r < 8; ++r) lanes::store16(block.data() + 8 * r, rows[r]);
}

void wmv2_idct_put(uint8_t* plane, uint32_t stride, uint32_t pw, uint32_t ph, uint32_t x, uint32_t y, Coeffs block) {
  if (x >= pw || y >= ph) return;
  I16x8 rows[8];
  idct_rows(block.data(), rows);
  const uint32_t cw = std::min(8u, pw - x), ch = std::min(8u, ph - y);
  if (cw == 8) {
    for (uint32_t r = 0; r < ch; ++r) lanes::store_u8_sat(plane + size_t(y + r) * stride + x, rows[r]);
    return;
  }
  for (int r = 0; r < 8; ++r) lanes::store16(block.data() + 8 * r, rows[r]);
  for (uint32_t r = 0; r < ch; ++r) {
    uint8_t* d = plane + size_t(y + r) * stride + x;
    for (uint32_t c = 0; c < cw; ++c) d[c] = clamp255(block[r * 8 + c]);
  }
}

// The sum of a sample (0..255) and a 16-bit value saturates at 32767 only above 255, and cannot
// fall below -32768, so the saturating add and the clamp to bytes give the exact clamped sum.
void wmv2_idct_add(uint8_t* plane, uint32_t stride, uint32_t pw, uint32_t ph, uint32_t x, uint32_t y, Coeffs block) {
  if (x >= pw || y >= ph) return;
  I16x8 rows[8];
  idct_rows(block.data(), rows);
  const uint32_t cw = std::min(8u, pw - x), ch = std::min(8u, ph - y);
  if (cw == 8) {
    for (uint32_t r = 0; r < ch; ++r) {
      uint8_t* d = plane + size_t(y + r) * stride + x;
      lanes::store_u8_sat(d, lanes::adds(lanes::load_u8(d), rows[r]));
    }
    return;
  }
  for (int r = 0; r < 8; ++r) lanes::store16(block.data() + 8 * r, rows[r]);
  for (uint32_t r = 0; r < ch; ++r) {
    uint8_t* d = plane + size_t(y + r) * stride + x;
    for (uint32_t c = 0; c < cw; ++c) d[c] = clamp255(d[c] + block[r * 8 + c]);
  }
}

}  // namespace quibrel::wmv
