/*
 * Keeps an RGBA raster and draws clipped, optionally translucent rectangles into it. The
 * constructor and reset share one black fill, and fill_rect then works on the pixels in place. Its
 * blended path handles two pixels at a time and finishes an odd last one singly, leaving the alpha
 * at 255 in both.
 */
#include "quibrel-core/framebuffer.h"

#include <algorithm>
#include <cstring>

#include "quibrel-core/pixel_blend.h"

namespace quibrel {

namespace {
void fill_black(std::vector<std::uint8_t>& px, std::uint32_t w, std::uint32_t h) {
  // Widening w first makes the whole product std::size_t, so it is not cut to 32 bits.
  px.assign(static_cast<std::size_t>(w) * h * 4, 0);
  for (std::size_t i = 3; i < px.size(); i += 4) px[i] = 255;
}
}  // namespace

Framebuffer::Framebuffer(std::uint32_t w, std::uint32_t h) : width(w), height(h) {
  fill_black(pixels, w, h);
}

void Framebuffer::reset(std::uint32_t w, std::uint32_t h) {
  width = w;
  height = h;
  fill_black(pixels, w, h);
  ++serial;
}

void Framebuffer::fill_rect(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                            std::uint32_t rgba) {
  const std::uint32_t a = rgba >> 24;
  if (a == 0) return;
  const std::int64_t x0 = std::max<std::int64_t>(x, 0);
  const std::int64_t y0 = std::max<std::int64_t>(y, 0);
  // The right edge is summed in 64 bits because x + w may not fit in 32. With x = -5 and w = 20 on
  // a width of 800, columns 0 to 14 remain; a negative w leaves nothing.
  const std::int64_t x1 = std::min<std::int64_t>(static_cast<std::int64_t>(x) + w, width);
  const std::int64_t y1 = std::min<std::int64_t>(static_cast<std::int64_t>(y) + h, height);
  if (x0 >= x1 || y0 >= y1) return;
  const std::uint32_t c[3] = {rgba & 0xFF, (rgba >> 8) & 0xFF, (rgba >> 16) & 0xFF};
  const auto n = static_cast<std::size_t>(x1 - x0);
  if (a == 255) {
    const std::uint8_t px[4] = {static_cast<std::uint8_t>(c[0]), static_cast<std::uint8_t>(c[1]),
                                static_cast<std::uint8_t>(c[2]), 255};
    for (std::int64_t yy = y0; yy < y1; ++yy) {
      std::uint8_t* p = pixels.data() + (static_cast<std::size_t>(yy) * width + static_cast<std::size_t>(x0)) * 4;
      for (std::size_t i = 0; i < n; ++i, p += 4) std::memcpy(p, px, 4);
    }
    return;
  }
  // The colour's share with the alpha lanes at 255 x 255, so that they come out 255.
  const auto ca = [&](std::uint32_t k) { return static_cast<std::uint16_t>(c[k] * a); };
  // A lane's sum is at most 255 * 255 = 65025, which fits in 16 bits. For c = 200, a = 128 and an
  // old value of 100 it is 100 * 127 + 200 * 128 = 38300, giving 150.
  const blend::U16x8 colour = {ca(0), ca(1), ca(2), 65025, ca(0), ca(1), ca(2), 65025};
  // The zeros drop the old alpha, leaving only the 65025 from colour.
  const blend::U16x8 keep = {static_cast<std::uint16_t>(255 - a), static_cast<std::uint16_t>(255 - a),
                             static_cast<std::uint16_t>(255 - a), 0, static_cast<std::uint16_t>(255 - a),
                             static_cast<std::uint16_t>(255 - a), static_cast<std::uint16_t>(255 - a), 0};
  for (std::int64_t yy = y0; yy < y1; ++yy) {
    std::uint8_t* p = pixels.data() + (static_cast<std::size_t>(yy) * width + static_cast<std::size_t>(x0)) * 4;
    std::size_t i = 0;
    for (; i + 2 <= n; i += 2, p += 8) {
      blend::U8x8 d8;
      std::memcpy(&d8, p, 8);
      const blend::U16x8 out = blend::div255(__builtin_convertvector(d8, blend::U16x8) * keep + colour);
      const blend::U8x8 o8 = __builtin_convertvector(out, blend::U8x8);
      std::memcpy(p, &o8, 8);
    }
    // Uses the same weights as the paired loop, so the last column of an odd width matches its
    // neighbours.
    for (; i < n; ++i, p += 4) {
      for (int k = 0; k < 3; ++k) p[k] = static_cast<std::uint8_t>(blend::div255(p[k] * (255 - a) + c[k] * a));
      p[3] = 255;
    }
  }
}

}  // namespace quibrel
