#include "kd_mpeg2_decoder/video/idct.h"

#include <algorithm>
#include <cstdlib>

namespace quibrel::mpeg2 {
namespace {

constexpr std::int32_t W1 = 22725;
constexpr std::int32_t W2 = 21407;
constexpr std::int32_t W3 = 19266;
constexpr std::int32_t W4 = 16383;
constexpr std::int32_t W5 = 12873;
constexpr std::int32_t W6 = 8867;
constexpr std::int32_t W7 = 4520;

// Row pass over all eight rows; t[k * 8 + r] receives output k of row r (transposed), so that
// the column pass reads its inputs as whole rows of eight lanes.
inline void row_pass(const std::int16_t* blk, std::int16_t* t) {
  for (int r = 0; r < 8; ++r) {
    const std::int16_t* x = blk + r * 8;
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
    // The odd and even terms of r4..r7 add nothing when those are zero, so they are always added.
    a0 += W4 * r4 + W6 * r6;
    a1 += -W4 * r4 - W2 * r6;
    a2 += -W4 * r4 + W2 * r6;
    a3 += W4 * r4 - W6 * r6;
    b0 += W5 * r5 + W7 * r7;
    b1 += -W1 * r5 - W5 * r7;
    b2 += W7 * r5 + W3 * r7;
    b3 += W3 * r5 - W1 * r7;
    t[0 * 8 + r] = static_cast<std::int16_t>((a0 + b0) >> 11);
    t[1 * 8 + r] = static_cast<std::int16_t>((a1 + b1) >> 11);
    t[2 * 8 + r] = static_cast<std::int16_t>((a2 + b2) >> 11);
    t[3 * 8 + r] = static_cast<std::int16_t>((a3 + b3) >> 11);
    t[4 * 8 + r] = static_cast<std::int16_t>((a3 - b3) >> 11);
    t[5 * 8 + r] = static_cast<std::int16_t>((a2 - b2) >> 11);
    t[6 * 8 + r] = static_cast<std::int16_t>((a1 - b1) >> 11);
    t[7 * 8 + r] = static_cast<std::int16_t>((a0 - b0) >> 11);
  }
}

// Column pass. `t` holds, for column c, its eight inputs at t[c * 8 + k]; out is raster order.
// T is the accumulator type: 64 bits in general; 32 bits give the same sums whenever every
// input is at most kNarrowLimit in magnitude (8 * 22725 * 11000 + 524256 < 2^31).
constexpr int kNarrowLimit = 11000;

template <class T>
inline void column_pass(const std::int16_t* t, std::int32_t* out) {
  // Lanes are the eight columns: c[k][col] = input k of column col.
  T c[8][8];
  for (int col = 0; col < 8; ++col)
    for (int k = 0; k < 8; ++k) c[k][col] = t[col * 8 + k];
  for (int col = 0; col < 8; ++col) {
    const T a0 = W4 * c[0][col] + W2 * c[2][col] + W4 * c[4][col] + W6 * c[6][col] + 524256;
    const T a1 = W4 * c[0][col] + W6 * c[2][col] - W4 * c[4][col] - W2 * c[6][col] + 524256;
    const T a2 = W4 * c[0][col] - W6 * c[2][col] - W4 * c[4][col] + W2 * c[6][col] + 524256;
    const T a3 = W4 * c[0][col] - W2 * c[2][col] + W4 * c[4][col] - W6 * c[6][col] + 524256;
    const T b0 = W1 * c[1][col] + W3 * c[3][col] + W5 * c[5][col] + W7 * c[7][col];
    const T b1 = W3 * c[1][col] - W7 * c[3][col] - W1 * c[5][col] - W5 * c[7][col];
    const T b2 = W5 * c[1][col] - W1 * c[3][col] + W7 * c[5][col] + W3 * c[7][col];
    const T b3 = W7 * c[1][col] - W5 * c[3][col] + W3 * c[5][col] - W1 * c[7][col];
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

void idct_transform(std::int16_t* block, std::int32_t* out) {
  alignas(16) std::int16_t t[64];
  row_pass(block, t);
  int peak = 0;
  for (int i = 0; i < 64; ++i) peak = std::max(peak, std::abs(static_cast<int>(t[i])));
  if (peak <= kNarrowLimit) {
    column_pass<std::int32_t>(t, out);
  } else {
    column_pass<std::int64_t>(t, out);
  }
  for (int i = 0; i < 64; ++i) block[i] = static_cast<std::int16_t>(out[i]);
}

void idct_put(std::uint8_t* dest, std::ptrdiff_t stride, std::int16_t* block) {
  alignas(16) std::int32_t out[64];
  idct_transform(block, out);
  for (int y = 0; y < 8; ++y) {
    std::uint8_t* d = dest + y * stride;
    for (int x = 0; x < 8; ++x) d[x] = clamp_u8(out[y * 8 + x]);
  }
}

void idct_add(std::uint8_t* dest, std::ptrdiff_t stride, std::int16_t* block) {
  alignas(16) std::int32_t out[64];
  idct_transform(block, out);
  for (int y = 0; y < 8; ++y) {
    std::uint8_t* d = dest + y * stride;
    for (int x = 0; x < 8; ++x) d[x] = clamp_u8(d[x] + out[y * 8 + x]);
  }
}

}  // namespace quibrel::mpeg2
