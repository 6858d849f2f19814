// Blending of RGBA bytes by an opacity of 0 to 255, with the rounding (d * (255 - a) + c * a +
// 127) / 255. The lane form does two pixels at a time in 16-bit lanes: a sum of two byte products
// whose factors add up to 255 is at most 255 x 255, so it and its rounding fit in 16 bits and the
// lanes give exactly what the scalar form gives.
#pragma once

#include <cstdint>

namespace quibrel::blend {

// (x + 127) / 255, rounded down; exact for x up to 65 152.
constexpr unsigned div255(unsigned x) noexcept {
  x += 128;
  return (x + (x >> 8)) >> 8;
}

using U8x8 = std::uint8_t __attribute__((vector_size(8)));
using U16x8 = std::uint16_t __attribute__((vector_size(16)));

inline U16x8 div255(U16x8 x) noexcept {
  x += 128;
  return (x + (x >> 8)) >> 8;
}

// The alpha lanes of two pixels.
inline constexpr U16x8 kAlphaLanes = {0, 0, 0, 0xFFFF, 0, 0, 0, 0xFFFF};

}  // namespace quibrel::blend
