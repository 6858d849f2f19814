// An RGBA8 raster: rows top to bottom, no padding, pixels.size() == width * height * 4.
#pragma once

#include <cstdint>
#include <vector>

namespace quibrel {

struct Framebuffer {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t serial = 0;

  Framebuffer() = default;
  // Filled opaque black, serial 0.
  Framebuffer(std::uint32_t w, std::uint32_t h);

  // Re-sizes, fills opaque black and increments the serial.
  void reset(std::uint32_t w, std::uint32_t h);

  // Fills a clipped rectangle with colour R bits 0-7, G 8-15, B 16-23, A 24-31. Nothing when A is
  // 0; A 255 overwrites; otherwise blends (d*(255-A) + c*A + 127) / 255 with alpha 255.
  void fill_rect(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, std::uint32_t rgba);

  std::uint8_t* row(std::uint32_t y) { return pixels.data() + static_cast<std::size_t>(y) * width * 4; }
  const std::uint8_t* row(std::uint32_t y) const {
    return pixels.data() + static_cast<std::size_t>(y) * width * 4;
  }
};

}  // namespace quibrel
