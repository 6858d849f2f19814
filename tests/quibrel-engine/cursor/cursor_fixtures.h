// Small cursor fixtures shared by the cursor tests.
#pragma once

#include <cstdint>
#include <vector>

#include "quibrel-engine/cursor/cursor.h"
#include "quibrel-gfx/cursor_writers.h"

namespace quibrel::test {

namespace tg = quibrel::test::gfx;
using Bytes = std::vector<std::uint8_t>;

// A 32-bit w x h cursor bitmap of the test pattern (opaque).
inline Bytes pattern_dib(std::uint32_t w, std::uint32_t h) {
  return tg::cursor_dib({.width = w, .rows = h, .bits = 32, .pixels = tg::test_pattern(w, h)});
}

// A one-entry .cur of the test pattern with the hotspot.
inline Bytes pattern_cur(std::uint32_t w, std::uint32_t h, std::uint16_t hx, std::uint16_t hy) {
  return tg::cursor_directory(2, {{.image = pattern_dib(w, h), .width = static_cast<std::uint8_t>(w),
                                   .height = static_cast<std::uint8_t>(h), .field4 = hx, .field6 = hy}});
}

// An opaque w x h picture of one colour.
inline Bytes flat(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  Bytes px(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < px.size(); i += 4) px[i] = r, px[i + 1] = g, px[i + 2] = b, px[i + 3] = 255;
  return px;
}

// A one-entry .cur of one colour, w x h.
inline Bytes flat_cur(std::uint32_t w, std::uint32_t h, std::uint8_t shade) {
  return tg::cursor_directory(
      2, {{.image = tg::cursor_dib({.width = w, .rows = h, .bits = 32, .pixels = flat(w, h, shade, shade, shade)}),
           .width = static_cast<std::uint8_t>(w),
           .height = static_cast<std::uint8_t>(h)}});
}

}  // namespace quibrel::test
