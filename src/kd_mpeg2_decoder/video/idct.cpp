#include "kd_mpeg2_decoder/video/idct.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace quibrel::mpeg2 {
namespace {

constexpr std::int32_t W1 = 22725;
constexpr std::int32_t W2 = 21407;
constexpr std::int32_t W3 = 19266;
constexpr std::int32_t W4 = 16383;
constexpr std::int32_t W5 = 12873;
constexpr std::int32_t W6 = 8867;
constexpr std::int32_t W7 = 4520;

// Row pass, row by row (u[r][k] = output k of row r). A row whose coefficients are all zero
// yields zeros ((0 + 1024) >> 11 = 0) and is passed over. Returns the mask of non-zero rows.
inline unsigned row_pass(const std::int16_t* blk, std::int16_t* u) {
  unsigned rows = 0;
  for (int r = 0; r < 8; ++r) {
    const std::int16_t* x = blk + r * 8;
    std::int16_t* o = u + r * 8;
    std::uint64_t lo, hi;
    std::memcpy(&lo, x, 8);
    std::memcpy(&hi, x + 4, 8);
    if ((lo | hi) == 0) {
      std::memset(o, 0, 16);
      continue;
    }
    rows |= 1u << r;
    const std::int32_t r0 = x[0], r1 = x[1], r2 = x[2], r3 = x[3];
    const std::int32_t r4 = x[4], r5 = x[5], r6 = x[6], r7 = x[7];
    std::int32_t a0 = W4 * r0 + W2 * r2 + 1024;
    std::int32_t a1 = W4 * r0 + W6 * r2 + 1024;
    std::int32_t a2 = W4 * r0 - W6 * r2 + 1024;
    std::int32_t a3 = W4 * r0 - W2 * r2 + 1024;
    std::int32_t b0 = W1 * r1 + W3 * r3;
    std::int32_t b1 = W3 * r1 - W7 * r3;
    std::int32_t b2 = W5 * r1 - W1 * r3;
    std::int32_t b3 = W7 * r1 - W5 * r3;
    if (hi != 0) {
      a0 += W4 * r4 + W6 * r6;
      a1 += -W4 * r4 - W2 * r6;
      a2 += -W4 * r4 + W2 * r6;
      a3 += W4 * r4 - W6 * r6;
      b0 += W5 * r5 + W7 * r7;
      b1 += -W1 * r5 - W5 * r7;
      b2 += W7 * r5 + W3 * r7;
      b3 += W3 * r5 - W1 * r7;
    }
    o[0] = static_cast<std::int16_t>((a0 + b0) >> 11);
    o[1] = static_cast<std::int16_t>((a1 + b1) >> 11);
    o[2] = static_cast<std::int16_t>((a2 + b2) >> 11);
    o[3] = static_cast<std::int16_t>((a3 + b3) >> 11);
    o[4] = static_cast<std::int16_t>((a3 - b3) >> 11);
    o[5] = static_cast<std::int16_t>((a2 - b2) >> 11);
    o[6] = static_cast<std::int16_t>((a1 - b1) >> 11);
    o[7] = static_cast<std::int16_t>((a0 - b0) >> 11);
  }
  return rows;
}

// Column pass over all eight columns at once (the inner loops run across the columns). T is
// the accumulator: 64 bits in general; 32 bits give the same sums whenever every input is at
// most kNarrowLimit in magnitude (8 * 22725 * 11000 + 524256 < 2^31).
constexpr int kNarrowLimit = 11000;

template <class T>
inline void column_pass(const std::int16_t* __restrict u, std::int32_t* __restrict out) {
  const std::int16_t* c0 = u;
  const std::int16_t* c1 = u + 8;
  const std::int16_t* c2 = u + 16;
  const std::int16_t* c3 = u + 24;
  const std::int16_t* c4 = u + 32;
  const std::int16_t* c5 = u + 40;
  const std::int16_t* c6 = u + 48;
  const std::int16_t* c7 = u + 56;
  for (int col = 0; col < 8; ++col) {
    const T x0 = c0[col], x1 = c1[col], x2 = c2[col], x3 = c3[col];
    const T x4 = c4[col], x5 = c5[col], x6 = c6[col], x7 = c7[col];
    const T a0 = W4 * x0 + W2 * x2 + W4 * x4 + W6 * x6 + 524256;
    const T a1 = W4 * x0 + W6 * x2 - W4 * x4 - W2 * x6 + 524256;
    const T a2 = W4 * x0 - W6 * x2 - W4 * x4 + W2 * x6 + 524256;
    const T a3 = W4 * x0 - W2 * x2 + W4 * x4 - W6 * x6 + 524256;
    const T b0 = W1 * x1 + W3 * x3 + W5 * x5 + W7 * x7;
    const T b1 = W3 * x1 - W7 * x3 - W1 * x5 - W5 * x7;
    const T b2 = W5 * x1 - W1 * x3 + W7 * x5 + W3 * x7;
    const T b3 = W7 * x1 - W5 * x3 + W3 * x5 - W1 * x7;
    out[0 * 8 + col] = static_cast<std::int32_t>((a0 + b0) >> 20);
    out[1 * 8 + col] = static_cast<std::int32_t>((a1 + b1) >> 20);
    out[2 * 8 + col] = static_cast<std::int32_t>((a2 + b2) >> 20);
    out[3 * 8 + col] = static_cast<std::int32_t>((a3 + b3) >> 20);
    out[4 * 8 + col] = static_cast<std::int32_t>((a3 - b3) >> 20);
    out[5 * 8 + col] = static_cast<std::int32_t>((a2 - b2) >> 20);
    out[6 * 8 + col] = static_cast<std::int32_t>((a1 - b1) >> 20);
    out[7 * 8 + col] = static_cast<std::int32_t>((a0 - b0) >> 20);
  }
}

inline std::uint8_t clamp_u8(std::int32_t v) {
  return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

}  // namespace

namespace {

inline void transform(const std::int16_t* block, std::int32_t* out) {
  alignas(16) std::int16_t t[64];
  const unsigned rows = row_pass(block, t);
  if (rows <= 1) {
    // Only the first row has coefficients: every column's odd and even terms but the first
    // vanish, so each output row is (W4 * c0 + 524256) >> 20 of its column.
    for (int col = 0; col < 8; ++col) out[col] = (W4 * t[col] + 524256) >> 20;
    for (int r = 1; r < 8; ++r) std::memcpy(out + r * 8, out, 8 * sizeof(std::int32_t));
    return;
  }
  std::int16_t lo = 0, hi = 0;
  for (int i = 0; i < 64; ++i) {
    lo = std::min(lo, t[i]);
    hi = std::max(hi, t[i]);
  }
  if (lo >= -kNarrowLimit && hi <= kNarrowLimit) {
    column_pass<std::int32_t>(t, out);
  } else {
    column_pass<std::int64_t>(t, out);
  }
}

}  // namespace

void idct_transform(std::int16_t* block, std::int32_t* out) {
  transform(block, out);
  for (int i = 0; i < 64; ++i) block[i] = static_cast<std::int16_t>(out[i]);
}

void idct_put(std::uint8_t* dest, std::ptrdiff_t stride, std::int16_t* block) {
  alignas(16) std::int32_t out[64];
  transform(block, out);
  std::memset(block, 0, 64 * sizeof(std::int16_t));
  for (int y = 0; y < 8; ++y) {
    std::uint8_t* d = dest + y * stride;
    for (int x = 0; x < 8; ++x) d[x] = clamp_u8(out[y * 8 + x]);
  }
}

void idct_add(std::uint8_t* dest, std::ptrdiff_t stride, std::int16_t* block) {
  alignas(16) std::int32_t out[64];
  transform(block, out);
  std::memset(block, 0, 64 * sizeof(std::int16_t));
  for (int y = 0; y < 8; ++y) {
    std::uint8_t* d = dest + y * stride;
    for (int x = 0; x < 8; ++x) d[x] = clamp_u8(d[x] + out[y * 8 + x]);
  }
}

}  // namespace quibrel::mpeg2
