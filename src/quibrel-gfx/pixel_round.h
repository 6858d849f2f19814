// Rounding of bounded f32 pixel values, for the hot loops.
#pragma once

#include <cstdint>
#include <cstring>

namespace quibrel::gfx {

// round_clamp_u8f for a value known to be finite with |v| < 2^30 (weighted sums of bytes with
// bounded weights). Integer steps only, so pixel loops vectorise: the truncation is exact, the
// fraction of a float of that size is exact, and a negative value always ends at 0.
inline std::uint8_t round_u8_bounded(float v) noexcept {
  const int i = static_cast<int>(v);
  int r = i + (v - static_cast<float>(i) >= 0.5f ? 1 : 0);
  r = r < 0 ? 0 : r;
  r = r > 255 ? 255 : r;
  return static_cast<std::uint8_t>(r);
}

// Four lanes (the channels of one pixel) in the compilers' vector extension: each lane does the
// same IEEE f32 operations as the scalar formula, so results are bit for bit the same.
using F4 = float __attribute__((vector_size(16)));
using I4 = std::int32_t __attribute__((vector_size(16)));

using U8x4 = std::uint8_t __attribute__((vector_size(4)));

inline F4 load_px(const std::uint8_t* p) {
  U8x4 b;
  std::memcpy(&b, p, 4);
  return __builtin_convertvector(b, F4);
}

// round_u8_bounded on four lanes.
inline I4 round_px(F4 v) {
  I4 i = __builtin_convertvector(v, I4);
  const F4 frac = v - __builtin_convertvector(i, F4);
  i -= static_cast<I4>(frac >= 0.5f);  // true lanes are -1
  i &= ~static_cast<I4>(i < 0);
  const I4 big = static_cast<I4>(i > 255);
  return (i & ~big) | (255 & big);
}

inline void store_px(F4 v, std::uint8_t* out) {
  const U8x4 b = __builtin_convertvector(round_px(v), U8x4);  // lanes are 0..255
  std::memcpy(out, &b, 4);
}

}  // namespace quibrel::gfx
