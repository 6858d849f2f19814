// Rounding of bounded f32 pixel values, for the hot loops.
#pragma once

#include <cstdint>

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

}  // namespace quibrel::gfx
