// The two colour forms of the graphics code, kept apart by name:
// - ARGB, 0xAARRGGBB: the colours scripts pass;
// - pixel order: R, G, B, A in memory; packed as r | g << 8 | b << 16 | a << 24.
#pragma once

#include <cstdint>

namespace quibrel::gfx {

struct Rgba8 {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Rgba8&) const = default;
};

constexpr std::uint32_t pack_pixel(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) noexcept {
  return std::uint32_t{r} | std::uint32_t{g} << 8 | std::uint32_t{b} << 16 | std::uint32_t{a} << 24;
}
constexpr std::uint32_t pack_pixel(Rgba8 c) noexcept { return pack_pixel(c.r, c.g, c.b, c.a); }
constexpr Rgba8 unpack_pixel(std::uint32_t px) noexcept {
  return {static_cast<std::uint8_t>(px), static_cast<std::uint8_t>(px >> 8), static_cast<std::uint8_t>(px >> 16),
          static_cast<std::uint8_t>(px >> 24)};
}
constexpr Rgba8 argb_to_rgba8(std::uint32_t argb) noexcept {
  return {static_cast<std::uint8_t>(argb >> 16), static_cast<std::uint8_t>(argb >> 8), static_cast<std::uint8_t>(argb),
          static_cast<std::uint8_t>(argb >> 24)};
}
constexpr std::uint32_t rgba8_to_argb(Rgba8 c) noexcept {
  return std::uint32_t{c.a} << 24 | std::uint32_t{c.r} << 16 | std::uint32_t{c.g} << 8 | std::uint32_t{c.b};
}
// 0xAARRGGBB -> pixel order.
constexpr std::uint32_t argb_to_pixel(std::uint32_t argb) noexcept { return pack_pixel(argb_to_rgba8(argb)); }
// Pixel order -> 0xAARRGGBB.
constexpr std::uint32_t pixel_to_argb(std::uint32_t px) noexcept { return rgba8_to_argb(unpack_pixel(px)); }

}  // namespace quibrel::gfx
