// Pixel filters on RGBA8 buffers: sprite filter modes, tone, mosaic, channel copy, blurs, resize.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "quibrel-gfx/image.h"

namespace quibrel::gfx {

enum class FilterMode : std::uint8_t { None = 0, Sepia = 1, Grey = 2, Blur = 3, Negative = 4, BoxBlur = 5 };

struct SpriteTone {
  float mul_r = 1.0f;
  float mul_g = 1.0f;
  float mul_b = 1.0f;
  float gain = 1.0f;
  float saturation = 1.0f;
  std::int16_t add_r = 0;
  std::int16_t add_g = 0;
  std::int16_t add_b = 0;

  bool is_neutral() const noexcept;
  bool operator==(const SpriteTone&) const = default;
};

// Sepia colour (r, g, b) by grey value.
extern const std::array<std::array<std::uint8_t, 3>, 256> SEPIA_TABLE;
// Sixteen weights per radius 1-8, taps -8 .. +7.
extern const std::array<std::array<std::uint16_t, 16>, 8> BOX_BLUR_KERNELS;

// (3r + 6g + b) / 10.
constexpr std::uint8_t grey_value(std::uint8_t r, std::uint8_t g, std::uint8_t b) noexcept {
  return static_cast<std::uint8_t>((3u * r + 6u * g + b) / 10u);
}

// Applies a FilterMode value (0-5; other values do nothing) to the whole surface.
void apply_filter_mode(ImageSurface& surface, std::uint8_t mode, std::uint8_t param);
void apply_sprite_tone(std::span<std::uint8_t> rgba, const SpriteTone& tone);
void mosaic(std::span<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height, std::uint32_t block);
// Destination alpha = alpha * source blue >> 8 inside the rectangle, clipped pixel by pixel.
void copy_channel(ImageSurface& dst, std::int32_t dst_x, std::int32_t dst_y, std::int32_t width,
                  std::int32_t height, const ImageSurface& src, std::int32_t src_x, std::int32_t src_y);
void blur(std::span<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height);
void box_blur(std::span<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height, std::uint8_t radius);
// Bilinear; zero-filled when a size is 0 or the source is shorter than src_w * src_h * 4.
std::vector<std::uint8_t> resize_rgba(std::span<const std::uint8_t> src, std::uint32_t src_w, std::uint32_t src_h,
                                      std::uint32_t dst_w, std::uint32_t dst_h);

}  // namespace quibrel::gfx
