// VC-1 inverse transforms, block writing, overlap smoothing and the intra loop filter.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "kd_wmv_player/decoder.h"
#include "kd_wmv_player/kd_simple_idct.h"
#include "kd_wmv_player/wmv_lanes.h"

namespace quibrel::wmv {

namespace {

inline int32_t w32(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }
inline uint8_t clamp255(int32_t v) { return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v)); }
inline uint8_t clamp64(int64_t v) { return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// The transforms use wrapping 32-bit arithmetic (unsigned), which gives the same low 32 bits as
// exact arithmetic cut to 32 bits, then arithmetic shifts of the signed values.
inline int32_t sh(uint32_t v, int n) { return int32_t(v) >> n; }

using lanes::I32x4;

// k * x for the transform's constants, as shifts and adds (exact in wrapping 32-bit lanes).
template <int K>
inline I32x4 mulk(I32x4 x) {
  using namespace lanes;
  if constexpr (K == 4) return shl<2>(x);
  if constexpr (K == 6) return add(shl<2>(x), shl<1>(x));
  if constexpr (K == 9) return add(shl<3>(x), x);
  if constexpr (K == 12) return add(shl<3>(x), shl<2>(x));
  if constexpr (K == 15) return sub(shl<4>(x), x);
  if constexpr (K == 16) return shl<4>(x);
}

// t8 on four lanes: s[0..7] in, out[0..7] out. With kLowOnly, s[4..7] are zero and not read
// (the terms they would add are zero, so every sum stays the same in wrapping arithmetic).
template <int N, int kRound, int kExtra, bool kLowOnly = false>
inline void t8_lanes(const I32x4* s, I32x4* out) {
  using namespace lanes;
  const I32x4 r = splat32(kRound);
  I32x4 e0, e1, e2, e3, o0, o1, o2, o3;
  if constexpr (kLowOnly) {
    e0 = e1 = add(mulk<12>(s[0]), r);
    e2 = mulk<16>(s[2]);
    e3 = mulk<6>(s[2]);
    o0 = add(mulk<16>(s[1]), mulk<15>(s[3]));
    o1 = sub(mulk<15>(s[1]), mulk<4>(s[3]));
    o2 = sub(mulk<9>(s[1]), mulk<16>(s[3]));
    o3 = sub(mulk<4>(s[1]), mulk<9>(s[3]));
  } else {
    e0 = add(mulk<12>(add(s[0], s[4])), r);
    e1 = add(mulk<12>(sub(s[0], s[4])), r);
    e2 = add(mulk<16>(s[2]), mulk<6>(s[6]));
    e3 = sub(mulk<6>(s[2]), mulk<16>(s[6]));
    o0 = add(add(mulk<16>(s[1]), mulk<15>(s[3])), add(mulk<9>(s[5]), mulk<4>(s[7])));
    o1 = sub(sub(mulk<15>(s[1]), mulk<4>(s[3])), add(mulk<16>(s[5]), mulk<9>(s[7])));
    o2 = add(sub(mulk<9>(s[1]), mulk<16>(s[3])), add(mulk<4>(s[5]), mulk<15>(s[7])));
    o3 = add(sub(mulk<4>(s[1]), mulk<9>(s[3])), sub(mulk<15>(s[5]), mulk<16>(s[7])));
  }
  const I32x4 E0 = add(e0, e2), E1 = add(e1, e3), E2 = sub(e1, e3), E3 = sub(e0, e2);
  out[0] = sra<N>(add(E0, o0));
  out[1] = sra<N>(add(E1, o1));
  out[2] = sra<N>(add(E2, o2));
  out[3] = sra<N>(add(E3, o3));
  if constexpr (kExtra != 0) {
    const I32x4 x = splat32(kExtra);
    out[4] = sra<N>(add(sub(E3, o3), x));
    out[5] = sra<N>(add(sub(E2, o2), x));
    out[6] = sra<N>(add(sub(E1, o1), x));
    out[7] = sra<N>(add(sub(E0, o0), x));
  } else {
    out[4] = sra<N>(sub(E3, o3));
    out[5] = sra<N>(sub(E2, o2));
    out[6] = sra<N>(sub(E1, o1));
    out[7] = sra<N>(sub(E0, o0));
  }
}

// Coefficients within +-kSmall16: every sum of the first stage (at most 90 times the largest
// coefficient, plus 4) fits in 16 bits, and its results (within +-4084) times the second stage's
// constants are exact 32-bit sums of 16-bit products. (A 32-bit first stage feeding the 16-bit
// second stage for larger coefficients measured slower than the 32-bit form with its
// shortcuts.)
constexpr int16_t kSmall16 = 363;

// The first stage over eight 16-bit lanes, for coefficients within +-kSmall16: the same sums as
// t8_lanes<3, 4, 0> (none of them leaves the 16-bit range, so none wraps).
inline void t8_first16(const lanes::I16x8* s, lanes::I16x8* out) {
  using namespace lanes;
  const I16x8 r = splat16(4);
  const I16x8 e0 = add(mul16(add(s[0], s[4]), 12), r), e1 = add(mul16(sub(s[0], s[4]), 12), r);
  const I16x8 e2 = add(shl<4>(s[2]), mul16(s[6], 6)), e3 = sub(mul16(s[2], 6), shl<4>(s[6]));
  const I16x8 o0 = add(add(shl<4>(s[1]), mul16(s[3], 15)), add(mul16(s[5], 9), shl<2>(s[7])));
  const I16x8 o1 = sub(sub(mul16(s[1], 15), shl<2>(s[3])), add(shl<4>(s[5]), mul16(s[7], 9)));
  const I16x8 o2 = add(sub(mul16(s[1], 9), shl<4>(s[3])), add(shl<2>(s[5]), mul16(s[7], 15)));
  const I16x8 o3 = add(sub(shl<2>(s[1]), mul16(s[3], 9)), sub(mul16(s[5], 15), shl<4>(s[7])));
  const I16x8 E0 = add(e0, e2), E1 = add(e1, e3), E2 = sub(e1, e3), E3 = sub(e0, e2);
  out[0] = sra<3>(add(E0, o0));
  out[1] = sra<3>(add(E1, o1));
  out[2] = sra<3>(add(E2, o2));
  out[3] = sra<3>(add(E3, o3));
  out[4] = sra<3>(sub(E3, o3));
  out[5] = sra<3>(sub(E2, o2));
  out[6] = sra<3>(sub(E1, o1));
  out[7] = sra<3>(sub(E0, o0));
}

// The second stage from 16-bit first-stage results t[j] (lanes: the array's columns), pairs of
// them multiplied and summed in 32 bits (dot2); the results go to b.
inline void second_stage16(lanes::I16x8* t, int32_t* b) {
  using namespace lanes;
  transpose8(t);  // t[v]: the first stage's results of frequency row v, lanes x
  I32x4 a[2], c[2], p[2], q[2], f0[2], f1[2], f2[2], f3[2], g0[2], g1[2], g2[2], g3[2];
  dot2(t[0], t[4], 12, 12, a[0], a[1]);
  dot2(t[0], t[4], 12, -12, c[0], c[1]);
  dot2(t[2], t[6], 16, 6, p[0], p[1]);
  dot2(t[2], t[6], 6, -16, q[0], q[1]);
  dot2(t[1], t[3], 16, 15, f0[0], f0[1]);
  dot2(t[1], t[3], 15, -4, f1[0], f1[1]);
  dot2(t[1], t[3], 9, -16, f2[0], f2[1]);
  dot2(t[1], t[3], 4, -9, f3[0], f3[1]);
  dot2(t[5], t[7], 9, 4, g0[0], g0[1]);
  dot2(t[5], t[7], -16, -9, g1[0], g1[1]);
  dot2(t[5], t[7], 4, 15, g2[0], g2[1]);
  dot2(t[5], t[7], 15, -16, g3[0], g3[1]);
  const I32x4 r = splat32(64), one = splat32(1);
  for (int h = 0; h < 2; ++h) {
    const I32x4 e0 = add(a[h], r), e1 = add(c[h], r);
    const I32x4 E0 = add(e0, p[h]), E1 = add(e1, q[h]), E2 = sub(e1, q[h]), E3 = sub(e0, p[h]);
    const I32x4 o0 = add(f0[h], g0[h]), o1 = add(f1[h], g1[h]), o2 = add(f2[h], g2[h]), o3 = add(f3[h], g3[h]);
    int32_t* out = b + 4 * h;
    store32(out, sra<7>(add(E0, o0)));
    store32(out + 8, sra<7>(add(E1, o1)));
    store32(out + 16, sra<7>(add(E2, o2)));
    store32(out + 24, sra<7>(add(E3, o3)));
    store32(out + 32, sra<7>(add(sub(E3, o3), one)));
    store32(out + 40, sra<7>(add(sub(E2, o2), one)));
    store32(out + 48, sra<7>(add(sub(E1, o1), one)));
    store32(out + 56, sra<7>(add(sub(E0, o0), one)));
  }
}

void vc1_8x8(int32_t* b) {
  // A block with only its DC coefficient: every row of the first stage is the same value.
  I32x4 ac = lanes::load32(b + 4);
  for (int i = 8; i < 64; i += 4) ac = lanes::bit_or(ac, lanes::load32(b + i));
  if (lanes::all_zero(ac) && (b[1] | b[2] | b[3]) == 0) {
    const int32_t t0 = sh(12u * uint32_t(b[0]) + 4u, 3);
    const int32_t top = sh(12u * uint32_t(t0) + 64u, 7), bottom = sh(12u * uint32_t(t0) + 65u, 7);
    for (int i = 0; i < 32; ++i) b[i] = top;
    for (int i = 32; i < 64; ++i) b[i] = bottom;
    return;
  }
  {
    // Small coefficients: the 16-bit form. (Saturation keeps every larger value out of range.)
    using namespace lanes;
    I16x8 rows[8];
    I16x8 hi = splat16(-32768), lo = splat16(32767);
    for (int k = 0; k < 8; ++k) {
      rows[k] = narrow_sat(load32(b + 8 * k), load32(b + 8 * k + 4));
      hi = max16(hi, rows[k]);
      lo = min16(lo, rows[k]);
    }
    if (all_zero(bit_or(gt16(hi, splat16(kSmall16)), gt16(splat16(-kSmall16), lo)))) {
      I16x8 t[8];
      t8_first16(rows, t);
      second_stage16(t, b);
      return;
    }
  }
  // Frequency row v is stored in array column v (transposed layout): the first stage runs down
  // the columns, four at a time, and its outputs are transposed for the second, which runs down
  // the columns of the intermediate t[8v + x].
  I32x4 second[2][8];  // [column group][k]
  bool high_zero = false;  // frequency rows 4..7 all zero
  for (int h = 0; h < 2; ++h) {
    I32x4 in[8], out[8];
    for (int k = 0; k < 8; ++k) in[k] = lanes::load32(b + 8 * k + 4 * h);
    I32x4 any = in[0];
    for (int k = 1; k < 8; ++k) any = lanes::bit_or(any, in[k]);
    if (lanes::all_zero(any)) {
      // Four zero columns: the first stage gives (0 + 4) >> 3 = 0 everywhere.
      for (int j = 0; j < 4; ++j) second[0][4 * h + j] = second[1][4 * h + j] = lanes::splat32(0);
      high_zero = h == 1;
      continue;
    }
    t8_lanes<3, 4, 0>(in, out);
    for (int g = 0; g < 2; ++g) {
      lanes::transpose4(out[4 * g], out[4 * g + 1], out[4 * g + 2], out[4 * g + 3]);
      for (int j = 0; j < 4; ++j) second[g][4 * h + j] = out[4 * g + j];
    }
  }
  for (int g = 0; g < 2; ++g) {
    I32x4 out[8];
    if (high_zero) {
      t8_lanes<7, 64, 1, true>(second[g], out);
    } else {
      t8_lanes<7, 64, 1>(second[g], out);
    }
    for (int y = 0; y < 8; ++y) lanes::store32(b + 8 * y + 4 * g, out[y]);
  }
}

// t4 on four lanes: s[0..3] in, out[0..3] out (17 = 16 + 1, 22 = 16 + 4 + 2, 10 = 8 + 2).
template <int N, int kRound>
inline void t4_lanes(const I32x4* s, I32x4* out) {
  using namespace lanes;
  const I32x4 r = splat32(kRound);
  const I32x4 a = add(s[0], s[2]), d = sub(s[0], s[2]);
  const I32x4 e0 = add(add(shl<4>(a), a), r), e1 = add(add(shl<4>(d), d), r);
  const I32x4 s1x2 = shl<1>(s[1]), s3x2 = shl<1>(s[3]);
  const I32x4 o0 = add(add(shl<3>(s1x2), add(shl<1>(s1x2), s1x2)), add(shl<2>(s3x2), s3x2));
  const I32x4 o1 = sub(add(shl<2>(s1x2), s1x2), add(shl<3>(s3x2), add(shl<1>(s3x2), s3x2)));
  out[0] = sra<N>(add(e0, o0));
  out[1] = sra<N>(add(e1, o1));
  out[2] = sra<N>(sub(e1, o1));
  out[3] = sra<N>(sub(e0, o0));
}

// Rows v of the half (coefficients along the row) run through t8 four rows at a time, then the
// columns through t4.
void vc1_8x4(int32_t* b, int row0) {
  using namespace lanes;
  int32_t* base = b + 8 * row0;
  I32x4 in[8], out[8];
  for (int g = 0; g < 2; ++g) {
    for (int v = 0; v < 4; ++v) in[4 * g + v] = load32(base + 8 * v + 4 * g);
    transpose4(in[4 * g], in[4 * g + 1], in[4 * g + 2], in[4 * g + 3]);
  }
  t8_lanes<3, 4, 0>(in, out);  // out[x]: lane v
  for (int g = 0; g < 2; ++g) {
    transpose4(out[4 * g], out[4 * g + 1], out[4 * g + 2], out[4 * g + 3]);  // out[4g + v]: lanes x
    I32x4 col[4];
    t4_lanes<7, 64>(out + 4 * g, col);
    for (int y = 0; y < 4; ++y) store32(base + 8 * y + 4 * g, col[y]);
  }
}

void vc1_4x8(int32_t* b, int col0) {
  using namespace lanes;
  int32_t* base = b + col0;
  I32x4 rows[8];
  for (int g = 0; g < 2; ++g) {
    I32x4 in[4];
    for (int v = 0; v < 4; ++v) in[v] = load32(base + 8 * (4 * g + v));
    transpose4(in[0], in[1], in[2], in[3]);  // in[k]: lane v
    t4_lanes<3, 4>(in, rows + 4 * g);
    transpose4(rows[4 * g], rows[4 * g + 1], rows[4 * g + 2], rows[4 * g + 3]);  // rows[v]: lanes x
  }
  I32x4 out[8];
  t8_lanes<7, 64, 1>(rows, out);
  for (int y = 0; y < 8; ++y) store32(base + 8 * y, out[y]);
}

void vc1_4x4(int32_t* b, int row0, int col0) {
  using namespace lanes;
  int32_t* base = b + 8 * row0 + col0;
  I32x4 in[4], rows[4], out[4];
  for (int v = 0; v < 4; ++v) in[v] = load32(base + 8 * v);
  transpose4(in[0], in[1], in[2], in[3]);
  t4_lanes<3, 4>(in, rows);
  transpose4(rows[0], rows[1], rows[2], rows[3]);
  t4_lanes<7, 64>(rows, out);
  for (int y = 0; y < 4; ++y) store32(base + 8 * y, out[y]);
}

struct PlaneRef {
  uint8_t* data;
  uint32_t width, height, stride;
};

PlaneRef plane_of(YuvFrame& f, int block) {
  if (block < 4) return {f.y.data(), f.width, f.height, f.width};
  uint8_t* d = block == 4 ? f.u.data() : f.v.data();
  return {d, f.width / 2, f.height / 2, f.width / 2};
}

template <class Op>
void write_block(YuvFrame& f, uint32_t mb_y, uint32_t mb_x, int block, const int32_t* v, Op op) {
  const PlaneRef p = plane_of(f, block);
  uint32_t x0, y0;
  if (block < 4) {
    x0 = 16 * mb_x + 8 * uint32_t(block % 2);
    y0 = 16 * mb_y + 8 * uint32_t(block / 2);
  } else {
    x0 = 8 * mb_x;
    y0 = 8 * mb_y;
  }
  if (x0 >= p.width || y0 >= p.height) return;
  const uint32_t w = std::min<uint32_t>(8, p.width - x0);
  const uint32_t h = std::min<uint32_t>(8, p.height - y0);
  for (uint32_t y = 0; y < h; ++y) {
    uint8_t* row = p.data + size_t(y0 + y) * p.stride + x0;
    for (uint32_t x = 0; x < w; ++x) row[x] = op(row[x], v[8 * y + x]);
  }
}

// A whole 8 x 8 block inside the plane is written eight samples at a time: the values are first
// clamped to 16 bits, which changes no clamped sum of a sample (0..255) or 128 and the value.
template <bool Add>
void write_residual(YuvFrame& f, uint32_t mb_y, uint32_t mb_x, int block, const int32_t* v) {
  const PlaneRef p = plane_of(f, block);
  const uint32_t x0 = block < 4 ? 16 * mb_x + 8 * uint32_t(block % 2) : 8 * mb_x;
  const uint32_t y0 = block < 4 ? 16 * mb_y + 8 * uint32_t(block / 2) : 8 * mb_y;
  if (x0 + 8 > p.width || y0 + 8 > p.height) {
    if constexpr (Add) {
      write_block(f, mb_y, mb_x, block, v, [](uint8_t s, int32_t x) { return clamp64(int64_t(s) + x); });
    } else {
      write_block(f, mb_y, mb_x, block, v, [](uint8_t, int32_t x) { return clamp64(int64_t(x) + 128); });
    }
    return;
  }
  using namespace lanes;
  const I16x8 k128 = splat16(128);
  for (uint32_t y = 0; y < 8; ++y) {
    uint8_t* row = p.data + size_t(y0 + y) * p.stride + x0;
    const I16x8 r = narrow_sat(load32(v + 8 * y), load32(v + 8 * y + 4));
    store_u8_sat(row, adds(Add ? load_u8(row) : k128, r));
  }
}

}  // namespace

void vc1_inverse_transform(int32_t* b, int tt) {
  switch (tt) {
    case 3:
      vc1_8x4(b, 0);
      vc1_8x4(b, 4);
      break;
    case 6:
      vc1_4x8(b, 0);
      vc1_4x8(b, 4);
      break;
    case 7:
      vc1_4x4(b, 0, 0);
      vc1_4x4(b, 0, 4);
      vc1_4x4(b, 4, 0);
      vc1_4x4(b, 4, 4);
      break;
    default:
      vc1_8x8(b);
      break;
  }
}

void inverse_transform_block(int32_t* b, int tt, bool vc1) {
  if (vc1) {
    vc1_inverse_transform(b, tt);
    return;
  }
  int16_t s[64];
  for (int i = 0; i < 64; ++i) s[i] = int16_t(uint16_t(uint32_t(b[i])));
  switch (tt) {
    case 3:
      simple_idct_8x4(s, 0);
      simple_idct_8x4(s, 4);
      break;
    case 6:
      simple_idct_4x8(s, 0);
      simple_idct_4x8(s, 4);
      break;
    case 7:
      simple_idct_4x4(s, 0, 0);
      simple_idct_4x4(s, 0, 4);
      simple_idct_4x4(s, 4, 0);
      simple_idct_4x4(s, 4, 4);
      break;
    default:
      simple_idct_8x8(s);
      break;
  }
  for (int i = 0; i < 64; ++i) b[i] = s[i];
}

void put_vc1_block(YuvFrame& f, uint32_t mb_y, uint32_t mb_x, int block, const int32_t* v) {
  write_residual<false>(f, mb_y, mb_x, block, v);
}

void add_vc1_block(YuvFrame& f, uint32_t mb_y, uint32_t mb_x, int block, const int32_t* v) {
  write_residual<true>(f, mb_y, mb_x, block, v);
}

void put_vc1_samples(YuvFrame& f, uint32_t mb_y, uint32_t mb_x, int block, const int32_t* v, bool doubled) {
  const PlaneRef p = plane_of(f, block);
  const uint32_t x0 = block < 4 ? 16 * mb_x + 8 * uint32_t(block % 2) : 8 * mb_x;
  const uint32_t y0 = block < 4 ? 16 * mb_y + 8 * uint32_t(block / 2) : 8 * mb_y;
  if (x0 + 8 > p.width || y0 + 8 > p.height) {
    if (doubled) {
      write_block(f, mb_y, mb_x, block, v, [](uint8_t, int32_t x) { return clamp64(2 * int64_t(x) - 128); });
    } else {
      write_block(f, mb_y, mb_x, block, v, [](uint8_t, int32_t x) { return clamp64(x); });
    }
    return;
  }
  // As in write_residual, 16-bit saturation first changes no clamped result (2 v - 128 too: it
  // saturates only beyond the range that clamps to 0 or 255).
  using namespace lanes;
  const I16x8 m128 = splat16(-128);
  for (uint32_t y = 0; y < 8; ++y) {
    uint8_t* row = p.data + size_t(y0 + y) * p.stride + x0;
    I16x8 r = narrow_sat(load32(v + 8 * y), load32(v + 8 * y + 4));
    if (doubled) r = adds(adds(r, r), m128);
    store_u8_sat(row, r);
  }
}

// ---- Overlap smoothing ----

namespace {

inline void overlap_line(int32_t& a, int32_t& b, int32_t& c, int32_t& d, int line) {
  const int32_t r1 = (line & 1) ? 3 : 4, r2 = (line & 1) ? 4 : 3;
  const int64_t d1 = int64_t(a) - d, d2 = int64_t(a) - d + b - c;
  const int64_t na = (8 * int64_t(a) - d1 + r1) >> 3;
  const int64_t nb = (8 * int64_t(b) - d2 + r2) >> 3;
  const int64_t nc = (8 * int64_t(c) + d2 + r1) >> 3;
  const int64_t nd = (8 * int64_t(d) + d1 + r2) >> 3;
  a = w32(na);
  b = w32(nb);
  c = w32(nc);
  d = w32(nd);
}

}  // namespace

void overlap_filter_vertical_edge(int32_t* l, int32_t* r) {
  for (int y = 0; y < 8; ++y) overlap_line(l[8 * y + 6], l[8 * y + 7], r[8 * y], r[8 * y + 1], y);
}

void overlap_filter_horizontal_edge(int32_t* u, int32_t* lo) {
  for (int x = 0; x < 8; ++x) overlap_line(u[48 + x], u[56 + x], lo[x], lo[8 + x], x);
}

void overlap_smooth_mb_horizontal_edges(WmvDecoder& d, uint32_t i, uint32_t j) {
  const uint32_t mb = i * d.mb_width + j;
  const uint8_t* intra = d.block_intra.data() + size_t(mb) * 6;
  auto edge = [&](uint32_t mb_u, int bu, int bl) {
    if (d.block_intra[size_t(mb_u) * 6 + bu] && intra[bl]) {
      overlap_filter_horizontal_edge(d.block_at(mb_u, bu), d.block_at(mb, bl));
    }
  };
  if (i > 0) {
    edge(mb - d.mb_width, 2, 0);
    edge(mb - d.mb_width, 3, 1);
  }
  edge(mb, 0, 2);
  edge(mb, 1, 3);
  if (i > 0) {
    edge(mb - d.mb_width, 4, 4);
    edge(mb - d.mb_width, 5, 5);
  }
}

void overlap_smooth_frame(WmvDecoder& d, bool doubling) {
  for (uint32_t i = 0; i < d.mb_height; ++i) {
    for (uint32_t j = 0; j < d.mb_width; ++j) {
      const uint32_t mb = i * d.mb_width + j;
      auto vedge = [&](uint32_t ml, int bl, uint32_t mr, int br) {
        if (d.block_intra[size_t(ml) * 6 + bl] && d.block_intra[size_t(mr) * 6 + br]) {
          overlap_filter_vertical_edge(d.block_at(ml, bl), d.block_at(mr, br));
        }
      };
      if (j > 0) {
        vedge(mb - 1, 1, mb, 0);
        vedge(mb, 0, mb, 1);
        vedge(mb - 1, 3, mb, 2);
        vedge(mb, 2, mb, 3);
        vedge(mb - 1, 4, mb, 4);
        vedge(mb - 1, 5, mb, 5);
      } else {
        vedge(mb, 0, mb, 1);
        vedge(mb, 2, mb, 3);
      }
      if (j > 0) overlap_smooth_mb_horizontal_edges(d, i, j - 1);
      if (j + 1 == d.mb_width) overlap_smooth_mb_horizontal_edges(d, i, j);
      // Doubling comes last: after this macroblock's left and inner vertical edges (and, for the
      // last of a row, its horizontal edges), before its right edge and horizontal edges.
      if (doubling) {
        int32_t* v = d.block_at(mb, 0);
        for (int k = 0; k < 6 * 64; ++k) v[k] = w32(int64_t(v[k]) * 2);
      }
    }
  }
}

void overlap_smooth_mb_flagged(WmvDecoder& d, uint32_t i, uint32_t j) {
  const uint32_t mb = i * d.mb_width + j;
  if (!d.overlap_flags[mb]) return;
  const bool upper = i > 0 && d.overlap_flags[mb - d.mb_width];
  if (upper) {
    overlap_filter_horizontal_edge(d.block_at(mb - d.mb_width, 2), d.block_at(mb, 0));
    overlap_filter_horizontal_edge(d.block_at(mb - d.mb_width, 3), d.block_at(mb, 1));
  }
  overlap_filter_horizontal_edge(d.block_at(mb, 0), d.block_at(mb, 2));
  overlap_filter_horizontal_edge(d.block_at(mb, 1), d.block_at(mb, 3));
  if (upper) {
    overlap_filter_horizontal_edge(d.block_at(mb - d.mb_width, 4), d.block_at(mb, 4));
    overlap_filter_horizontal_edge(d.block_at(mb - d.mb_width, 5), d.block_at(mb, 5));
  }
}

// ---- Loop filter ----

namespace {

inline int sign_of(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// Returns true when the line counts as filtered.
inline bool filter_line(uint8_t* p5, ptrdiff_t across, int pquant) {
  const int q1 = p5[-4 * across], q2 = p5[-3 * across], q3 = p5[-2 * across], q4 = p5[-across];
  const int q5 = p5[0], q6 = p5[across], q7 = p5[2 * across], q8 = p5[3 * across];
  const int a0 = (2 * (q3 - q6) - 5 * (q4 - q5) + 4) >> 3;
  if (std::abs(a0) >= pquant) return false;
  const int a1 = std::abs((2 * (q1 - q4) - 5 * (q2 - q3) + 4) >> 3);
  const int a2 = std::abs((2 * (q5 - q8) - 5 * (q6 - q7) + 4) >> 3);
  if (a1 >= std::abs(a0) && a2 >= std::abs(a0)) return false;
  const int clip = std::abs(q4 - q5) >> 1;
  if (clip == 0) return false;
  if (sign_of(a0) != sign_of(q4 - q5)) {
    int dd = std::min((5 * (std::abs(a0) - std::min(a1, a2))) >> 3, clip);
    if (q4 - q5 < 0) dd = -dd;
    p5[-across] = clamp255(q4 - dd);
    p5[0] = clamp255(q5 + dd);
  }
  return true;
}

}  // namespace

namespace {

using lanes::I16x8;

// filter_line on eight lines at once: q[0..7] hold the samples q1..q8 of each line (a lane per
// line); lines go in groups of four (lanes 0..3, 4..7) whose third line decides for the group.
// On return q[3] and q[4] hold the new q4 and q5.
inline void filter_lines8(I16x8* q, int pquant) {
  using namespace lanes;
  const I16x8 zero = splat16(0), four = splat16(4);
  auto measure = [&](I16x8 a, I16x8 b, I16x8 c, I16x8 d) {  // (2 (a - d) - 5 (b - c) + 4) >> 3
    const I16x8 bc = sub(b, c);
    return sra<3>(add(sub(shl<1>(sub(a, d)), add(shl<2>(bc), bc)), four));
  };
  const I16x8 a0 = measure(q[2], q[3], q[4], q[5]);
  const I16x8 a0abs = abs16(a0);
  const I16x8 a1 = abs16(measure(q[0], q[1], q[2], q[3]));
  const I16x8 a2 = abs16(measure(q[4], q[5], q[6], q[7]));
  const I16x8 m = min16(a1, a2);
  const I16x8 d = sub(q[3], q[4]);
  const I16x8 clip = sra<1>(abs16(d));
  // |a0| < pquant, min(a1, a2) < |a0| and clip != 0.
  const I16x8 filtered = bit_and(bit_and(gt16(splat16(int16_t(pquant)), a0abs), gt16(a0abs, m)), gt16(clip, zero));
  // The samples change unless a0 and q4 - q5 have the same (non-zero) sign.
  const I16x8 same = bit_or(bit_and(gt16(a0, zero), gt16(d, zero)), bit_and(gt16(zero, a0), gt16(zero, d)));
  const I16x8 apply = and_not(same, bit_and(filtered, spread_third(filtered)));
  const I16x8 diff = sub(a0abs, m);
  const I16x8 dd = min16(sra<3>(add(shl<2>(diff), diff)), clip);
  const I16x8 neg = gt16(zero, d);
  // dd with the sign of q4 - q5, where the line changes.
  const I16x8 signed_dd = bit_and(apply, bit_or(and_not(neg, dd), bit_and(neg, sub(zero, dd))));
  q[3] = clamp_u8(sub(q[3], signed_dd));
  q[4] = clamp_u8(add(q[4], signed_dd));
}

void filter_groups_scalar(uint8_t* first, ptrdiff_t along, ptrdiff_t across, int from, int lines, int pquant) {
  for (int g = from; g + 4 <= lines; g += 4) {
    uint8_t* base = first + along * g;
    if (filter_line(base + 2 * along, across, pquant)) {
      filter_line(base, across, pquant);
      filter_line(base + along, across, pquant);
      filter_line(base + 3 * along, across, pquant);
    }
  }
}

}  // namespace

void vc1_loop_filter_edge(uint8_t* first, ptrdiff_t along, ptrdiff_t across, int lines, int pquant) {
  int g = 0;
  if (along == 1) {
    // Lines are columns: the eight samples of one row of eight lines lie side by side.
    for (; g + 8 <= lines; g += 8) {
      uint8_t* p = first + g;
      I16x8 q[8];
      for (int k = 0; k < 8; ++k) q[k] = lanes::load_u8(p + (k - 4) * across);
      filter_lines8(q, pquant);
      lanes::store_u8_sat(p - across, q[3]);
      lanes::store_u8_sat(p, q[4]);
    }
  } else if (across == 1) {
    // Lines are rows: eight rows of eight samples around the edge, transposed; the two new
    // samples of each row stored side by side.
    for (; g + 8 <= lines; g += 8) {
      I16x8 q[8];
      lanes::load_transposed_u8(first + along * g - 4, along, q);
      filter_lines8(q, pquant);
      lanes::store_pairs_u8(first + along * g - 1, along, q[3], q[4]);
    }
  }
  // Single groups (and other layouts) one line at a time: the deciding line often ends a group.
  filter_groups_scalar(first, along, across, g, lines, pquant);
}

namespace {

void filter_plane_intra(uint8_t* data, uint32_t w, uint32_t h, uint32_t stride, int pquant) {
  // Horizontal edges at y = 8, 16, ...: lines are columns, groups of 4 complete columns.
  // The groups of one edge touch separate samples, so a whole edge is one call.
  for (uint32_t y = 8; y + 4 <= h; y += 8) {
    vc1_loop_filter_edge(data + size_t(y) * stride, 1, ptrdiff_t(stride), int(w & ~3u), pquant);
  }
  // Vertical edges at x = 8, 16, ...: lines are rows. An edge reads columns x - 4 .. x + 3 and
  // writes x - 1 and x, so the edges touch separate samples: they go band by band (eight rows,
  // then the last four), which keeps the rows at hand, in the same groups of four lines.
  const uint32_t lines = h & ~3u;
  for (uint32_t y = 0; y < lines; y += 8) {
    const int n = lines - y >= 8 ? 8 : 4;
    for (uint32_t x = 8; x + 4 <= w; x += 8) {
      vc1_loop_filter_edge(data + size_t(y) * stride + x, ptrdiff_t(stride), 1, n, pquant);
    }
  }
}

}  // namespace

void loop_filter_intra_frame(YuvFrame& f, int pquant) {
  filter_plane_intra(f.y.data(), f.width, f.height, f.width, pquant);
  filter_plane_intra(f.u.data(), f.width / 2, f.height / 2, f.width / 2, pquant);
  filter_plane_intra(f.v.data(), f.width / 2, f.height / 2, f.width / 2, pquant);
}

}  // namespace quibrel::wmv
