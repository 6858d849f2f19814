// Numeric helpers shared by the graphics, text and audio code. A plain cast of an out-of-range
// float to an integer is undefined behaviour; these saturate instead (NaN gives 0).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace quibrel {

// Saturating conversion of an already-integral double to an integer type; NaN -> 0.
template <class Int>
constexpr Int saturate_cast(double v) noexcept {
  static_assert(std::is_integral_v<Int>);
  if (v != v) return 0;
  constexpr double lo = static_cast<double>(std::numeric_limits<Int>::min());
  constexpr double hi = static_cast<double>(std::numeric_limits<Int>::max());
  if (v <= lo) return std::numeric_limits<Int>::min();
  if (v >= hi) return std::numeric_limits<Int>::max();
  return static_cast<Int>(v);
}

// Round half away from zero (like roundf), saturating; NaN -> 0.
template <class Int>
inline Int round_sat(double v) noexcept {
  return saturate_cast<Int>(std::round(v));
}

// Truncate toward zero, saturating; NaN -> 0.
template <class Int>
inline Int trunc_sat(double v) noexcept {
  return saturate_cast<Int>(std::trunc(v));
}

// (a * b + 127) / 255 for 8-bit values.
constexpr std::uint8_t mul_div255(std::uint32_t a, std::uint32_t b) noexcept {
  return static_cast<std::uint8_t>((a * b + 127) / 255);
}

// A 64-bit sum or difference of 32-bit values, saturated to the i32 range.
constexpr std::int32_t saturate_i32(std::int64_t v) noexcept {
  return static_cast<std::int32_t>(v < std::numeric_limits<std::int32_t>::min()   ? std::numeric_limits<std::int32_t>::min()
                                   : v > std::numeric_limits<std::int32_t>::max() ? std::numeric_limits<std::int32_t>::max()
                                                                                  : v);
}

constexpr std::uint8_t clamp_u8(std::int64_t v) noexcept {
  return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

}  // namespace quibrel

namespace quibrel {

// Rounds half away from zero and clamps to 0-255 (NaN gives 0): the pixel store of every f32
// colour formula. Same result as clamp_u8 of round_sat, without the library call.
inline std::uint8_t round_clamp_u8(double v) noexcept {
  // min/max without branches so that pixel loops stay straight; max(0, NaN) is 0.
  const double c = std::min(std::max(0.0, v), 255.0);
  return static_cast<std::uint8_t>(static_cast<int>(c + 0.5));
}

}  // namespace quibrel

namespace quibrel {

// round_clamp_u8 for an f32 value, with the same result: the fraction test is exact in f32 for
// 0 <= c <= 255, and the steps map to vector min/max/truncate so pixel loops vectorise.
inline std::uint8_t round_clamp_u8f(float v) noexcept {
  float c = v > 0.0f ? v : 0.0f;  // NaN gives 0
  c = c < 255.0f ? c : 255.0f;
  const int i = static_cast<int>(c);
  return static_cast<std::uint8_t>(i + (c - static_cast<float>(i) >= 0.5f ? 1 : 0));
}

}  // namespace quibrel
