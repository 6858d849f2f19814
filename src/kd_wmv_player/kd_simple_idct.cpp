/*
 * Computes inverse transforms in two passes: rows first, then columns over the stored row results.
 * Each pass gathers one line into a local array before writing it back, so the work can be done in
 * place. Rows lie 8 values apart even in the smaller blocks, which is why column passes use step
 * 8. The two adding variants work on a local copy, leave the coefficients unchanged and add the
 * column results straight to the picture.
 */
#include "kd_wmv_player/kd_simple_idct.h"

namespace quibrel::wmv {

namespace {

constexpr int32_t W1 = 22725, W2 = 21407, W3 = 19266, W4 = 16383, W5 = 12873, W6 = 8867, W7 = 4520;
constexpr int32_t R0 = 23170, R1 = 30274, R2 = 12540;
constexpr int32_t C0 = 2896, C1 = 3784, C2 = 1567;

// Keeps the low 16 bits, so a value out of range wraps instead of saturating: 40000 becomes
// -25536.
inline int16_t lo16(int32_t v) { return int16_t(uint16_t(uint32_t(v))); }
// Sums are formed in 64 bits and cut to 32 bits (two's complement) before the shift, so that
// extreme coefficients wrap as 32-bit arithmetic does instead of overflowing.
inline int32_t w32(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }

// 8-point stage over values at p[0], p[step], ..., p[7 * step]. `row` selects the row form (DC
// shortcut, 1024 rounding, shift 11); the column form uses 524256 and shift 20.
void idct8(int16_t* p, int step, bool row, int32_t* out) {
  const int32_t r0 = p[0], r1 = p[step], r2 = p[2 * step], r3 = p[3 * step];
  const int32_t r4 = p[4 * step], r5 = p[5 * step], r6 = p[6 * step], r7 = p[7 * step];
  // This is more than a time saver, since it rounds differently for large values: r0 = 1025 gives
  // 8200 here, while the general path would give 8199.
  if (row && !(r1 | r2 | r3 | r4 | r5 | r6 | r7)) {
    for (int i = 0; i < 8; ++i) out[i] = r0 * 8;
    return;
  }
  // 524256 is 32 * W4, so the column rounding acts like adding 32 to the first input. A lone first
  // coefficient of 64 becomes 512 after the rows and 8 after the columns.
  const int32_t round = row ? 1024 : 524256;
  const int shift = row ? 11 : 20;
  int64_t a0 = int64_t(W4) * r0 + W2 * r2 + round;
  int64_t a1 = int64_t(W4) * r0 + W6 * r2 + round;
  int64_t a2 = int64_t(W4) * r0 - W6 * r2 + round;
  int64_t a3 = int64_t(W4) * r0 - W2 * r2 + round;
  int64_t b0 = int64_t(W1) * r1 + W3 * r3;
  int64_t b1 = int64_t(W3) * r1 - W7 * r3;
  int64_t b2 = int64_t(W5) * r1 - W1 * r3;
  int64_t b3 = int64_t(W7) * r1 - W5 * r3;
  // Leaving out these terms when all four inputs are zero changes no result.
  if (!row || (r4 | r5 | r6 | r7)) {
    a0 += int64_t(W4) * r4 + W6 * r6;
    a1 -= int64_t(W4) * r4 + W2 * r6;
    a2 += -int64_t(W4) * r4 + W2 * r6;
    a3 += int64_t(W4) * r4 - W6 * r6;
    b0 += int64_t(W5) * r5 + W7 * r7;
    b1 -= int64_t(W1) * r5 + W5 * r7;
    b2 += int64_t(W7) * r5 + W3 * r7;
    b3 += int64_t(W3) * r5 - W1 * r7;
  }
  // The a sums hold the even inputs and the b sums the odd ones. Outputs i and 7 - i share the
  // same pair and differ only in the sign of b.
  out[0] = w32(a0 + b0) >> shift;
  out[1] = w32(a1 + b1) >> shift;
  out[2] = w32(a2 + b2) >> shift;
  out[3] = w32(a3 + b3) >> shift;
  out[4] = w32(a3 - b3) >> shift;
  out[5] = w32(a2 - b2) >> shift;
  out[6] = w32(a1 - b1) >> shift;
  out[7] = w32(a0 - b0) >> shift;
}

// Four-point row stage with shift 11. With idct4_col's shift 17, a lone coefficient of 64 becomes
// 724 and then 16 in a 4x4 block.
void idct4_row(int16_t* p, int step, int32_t* out) {
  const int32_t r0 = p[0], r1 = p[step], r2 = p[2 * step], r3 = p[3 * step];
  const int64_t e0 = int64_t(r0 + r2) * R0, e1 = int64_t(r0 - r2) * R0;
  const int64_t o0 = int64_t(R1) * r1 + int64_t(R2) * r3, o1 = int64_t(R2) * r1 - int64_t(R1) * r3;
  out[0] = w32(e0 + o0 + 1024) >> 11;
  out[1] = w32(e1 + o1 + 1024) >> 11;
  out[2] = w32(e1 - o1 + 1024) >> 11;
  out[3] = w32(e0 - o0 + 1024) >> 11;
}

void idct4_col(int16_t* p, int step, int32_t* out) {
  const int32_t c0 = p[0], c1 = p[step], c2 = p[2 * step], c3 = p[3 * step];
  const int64_t e0 = int64_t(c0 + c2) * C0, e1 = int64_t(c0 - c2) * C0;
  const int64_t o0 = int64_t(C1) * c1 + int64_t(C2) * c3, o1 = int64_t(C2) * c1 - int64_t(C1) * c3;
  out[0] = w32(e0 + o0 + 65536) >> 17;
  out[1] = w32(e1 + o1 + 65536) >> 17;
  out[2] = w32(e1 - o1 + 65536) >> 17;
  out[3] = w32(e0 - o0 + 65536) >> 17;
}

void store(int16_t* p, int step, const int32_t* v, int n) {
  for (int i = 0; i < n; ++i) p[i * step] = lo16(v[i]);
}

inline uint8_t clamp255(int32_t v) { return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v)); }

}  // namespace

void simple_idct_8x8(int16_t* b) {
  int32_t t[8];
  for (int r = 0; r < 8; ++r) {
    idct8(b + 8 * r, 1, true, t);
    store(b + 8 * r, 1, t, 8);
  }
  for (int c = 0; c < 8; ++c) {
    idct8(b + c, 8, false, t);
    store(b + c, 8, t, 8);
  }
}

// first_row may be at most 4 in a 64-value block, as rows first_row to first_row + 3 are
// rewritten.
void simple_idct_8x4(int16_t* b, int first_row) {
  int32_t t[8];
  int16_t* base = b + 8 * first_row;
  for (int r = 0; r < 4; ++r) {
    idct8(base + 8 * r, 1, true, t);
    store(base + 8 * r, 1, t, 8);
  }
  for (int c = 0; c < 8; ++c) {
    idct4_col(base + c, 8, t);
    store(base + c, 8, t, 4);
  }
}

// Only columns first_column to first_column + 3 change, so the other half of the block can hold a
// separate transform.
void simple_idct_4x8(int16_t* b, int first_column) {
  int32_t t[8];
  int16_t* base = b + first_column;
  for (int r = 0; r < 8; ++r) {
    idct4_row(base + 8 * r, 1, t);
    store(base + 8 * r, 1, t, 4);
  }
  for (int c = 0; c < 4; ++c) {
    idct8(base + c, 8, false, t);
    store(base + c, 8, t, 8);
  }
}

void simple_idct_4x4(int16_t* b, int first_row, int first_column) {
  int32_t t[4];
  int16_t* base = b + 8 * first_row + first_column;
  for (int r = 0; r < 4; ++r) {
    idct4_row(base + 8 * r, 1, t);
    store(base + 8 * r, 1, t, 4);
  }
  for (int c = 0; c < 4; ++c) {
    idct4_col(base + c, 8, t);
    store(base + c, 8, t, 4);
  }
}

void simple_idct_8x4_add(std::span<uint8_t> dest, size_t start, size_t stride, const int16_t* coeffs) {
  int16_t b[32];
  // Reads 32 coefficients, so the caller must supply four full rows of eight.
  for (int i = 0; i < 32; ++i) b[i] = coeffs[i];
  int32_t t[8];
  for (int r = 0; r < 4; ++r) {
    idct8(b + 8 * r, 1, true, t);
    store(b + 8 * r, 1, t, 8);
  }
  for (int c = 0; c < 8; ++c) {
    idct4_col(b + c, 8, t);
    // The column output is added at 32 bits, without the cut to 16 bits that store() makes.
    for (int r = 0; r < 4; ++r) {
      const size_t at = start + size_t(r) * stride + size_t(c);
      if (at < dest.size()) dest[at] = clamp255(dest[at] + t[r]);
    }
  }
}

void simple_idct_4x8_add(std::span<uint8_t> dest, size_t start, size_t stride, const int16_t* coeffs) {
  int16_t b[64];
  // All 64 values are copied, although only columns 0 to 3 are transformed and added.
  for (int i = 0; i < 64; ++i) b[i] = coeffs[i];
  int32_t t[8];
  for (int r = 0; r < 8; ++r) {
    idct4_row(b + 8 * r, 1, t);
    store(b + 8 * r, 1, t, 4);
  }
  for (int c = 0; c < 4; ++c) {
    idct8(b + c, 8, false, t);
    for (int r = 0; r < 8; ++r) {
      const size_t at = start + size_t(r) * stride + size_t(c);
      if (at < dest.size()) dest[at] = clamp255(dest[at] + t[r]);
    }
  }
}

}  // namespace quibrel::wmv
