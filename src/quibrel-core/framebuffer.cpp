#include "quibrel-core/framebuffer.h"

#include <algorithm>

namespace quibrel {

namespace {
void fill_black(std::vector<std::uint8_t>& px, std::uint32_t w, std::uint32_t h) {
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
  const std::int64_t x1 = std::min<std::int64_t>(static_cast<std::int64_t>(x) + w, width);
  const std::int64_t y1 = std::min<std::int64_t>(static_cast<std::int64_t>(y) + h, height);
  if (x0 >= x1 || y0 >= y1) return;
  const std::uint32_t c[3] = {rgba & 0xFF, (rgba >> 8) & 0xFF, (rgba >> 16) & 0xFF};
  for (std::int64_t yy = y0; yy < y1; ++yy) {
    std::uint8_t* p = pixels.data() + (static_cast<std::size_t>(yy) * width + static_cast<std::size_t>(x0)) * 4;
    for (std::int64_t xx = x0; xx < x1; ++xx, p += 4) {
      if (a == 255) {
        p[0] = static_cast<std::uint8_t>(c[0]);
        p[1] = static_cast<std::uint8_t>(c[1]);
        p[2] = static_cast<std::uint8_t>(c[2]);
      } else {
        for (int k = 0; k < 3; ++k) {
          p[k] = static_cast<std::uint8_t>((p[k] * (255 - a) + c[k] * a + 127) / 255);
        }
      }
      p[3] = 255;
    }
  }
}

}  // namespace quibrel
