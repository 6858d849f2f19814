/*
 * Checks Framebuffer's initial state, its reset, and rectangle fills with clipping and alpha
 * blending. Fills are tried first on a small table of edge cases and then against the blending
 * formula for a wide sweep of bytes and alphas. Pixels are four bytes in the order R, G, B, A,
 * while a colour argument holds alpha in its top byte and red in its lowest.
 */
#include "quibrel-core/framebuffer.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace quibrel {
namespace {

// Rows are stored without padding, so pixel (2, 1) of a 3-wide buffer starts at byte (1 * 3 + 2) *
// 4 = 20. There is no bounds check; callers must stay inside the buffer.
std::array<std::uint8_t, 4> px(const Framebuffer& fb, int x, int y) {
  const auto* p = fb.pixels.data() + (static_cast<std::size_t>(y) * fb.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

TEST(Framebuffer, ConstructionAndResetAreOpaqueBlack) {
  Framebuffer fb(3, 2);
  EXPECT_EQ(fb.pixels.size(), 24u);
  EXPECT_EQ(fb.serial, 0u);
  EXPECT_EQ(px(fb, 2, 1), (std::array<std::uint8_t, 4>{0, 0, 0, 255}));
  // Dirties one byte so that reset has to clear old content as well as resize.
  fb.pixels[0] = 9;
  fb.reset(4, 4);
  EXPECT_EQ(fb.serial, 1u);
  EXPECT_EQ(fb.pixels.size(), 64u);
  EXPECT_EQ(px(fb, 0, 0), (std::array<std::uint8_t, 4>{0, 0, 0, 255}));
}

TEST(Framebuffer, FillRectTable) {
  struct Case {
    const char* what;
    std::int32_t x, y, w, h;
    std::uint32_t colour;
    int probe_x, probe_y;
    std::array<std::uint8_t, 4> want;
    int untouched_x, untouched_y;  // -1: none checked
  };
  // 0xFF302010 is stored as 10 20 30 FF. Alpha 128 of white over black gives (255 * 128 + 127) /
  // 255 = 128. Origin -2 with size 3 covers -2 to 0, so only pixel (0, 0) is painted. In the
  // huge-width row x + w exceeds the 32-bit range, so clipping must not add them in that type.
  const Case cases[] = {
      {"alpha 0 changes nothing", 0, 0, 4, 4, 0x00FFFFFFu, 1, 1, {0, 0, 0, 255}, -1, -1},
      {"alpha 255 overwrites", 1, 1, 2, 2, 0xFF302010u, 1, 1, {0x10, 0x20, 0x30, 255}, 0, 0},
      {"alpha 128 over black with 255", 0, 0, 4, 4, 0x80FFFFFFu, 3, 3, {128, 128, 128, 255}, -1, -1},
      {"negative origin clips", -2, -2, 3, 3, 0xFF0000FFu, 0, 0, {255, 0, 0, 255}, 1, 1},
      {"huge width does not overflow", 2, 0, INT32_MAX, 1, 0xFF00FF00u, 3, 0, {0, 255, 0, 255}, 1, 0},
      {"empty clip", 5, 5, 2, 2, 0xFFFFFFFFu, 3, 3, {0, 0, 0, 255}, -1, -1},
      {"negative size", 2, 2, -1, 3, 0xFFFFFFFFu, 2, 2, {0, 0, 0, 255}, -1, -1},
  };
  for (const auto& c : cases) {
    Framebuffer fb(4, 4);
    fb.fill_rect(c.x, c.y, c.w, c.h, c.colour);
    EXPECT_EQ(px(fb, c.probe_x, c.probe_y), c.want) << c.what;
    if (c.untouched_x >= 0) {
      EXPECT_EQ(px(fb, c.untouched_x, c.untouched_y), (std::array<std::uint8_t, 4>{0, 0, 0, 255})) << c.what;
    }
  }
}

TEST(Framebuffer, HalfAlphaBlendsOverExistingColour) {
  Framebuffer fb(1, 1);
  fb.fill_rect(0, 0, 1, 1, 0xFF000064u);  // R = 100
  fb.fill_rect(0, 0, 1, 1, 0x400000C8u);  // A = 64, R = 200
  // (100 * 191 + 200 * 64 + 127) / 255 = 125
  EXPECT_EQ(fb.pixels[0], 125);
}

// Every destination byte under every translucent alpha, for a few colours, over odd and even
// widths (two pixels at a time, then the last one): the formula (d * (255 - A) + c * A + 127) / 255.
TEST(Framebuffer, TranslucentFillsMatchTheFormulaForEveryByte) {
  // Alphas 0 and 255 are left to the table above; the sweep covers those in between.
  for (const std::uint32_t c : {0u, 1u, 127u, 128u, 254u, 255u}) {
    for (std::uint32_t a = 1; a < 255; ++a) {
      Framebuffer fb(255, 1);
      for (std::uint32_t x = 0; x < 255; ++x) {
        fb.pixels[x * 4] = static_cast<std::uint8_t>(x);
        fb.pixels[x * 4 + 1] = static_cast<std::uint8_t>(255 - x);
        fb.pixels[x * 4 + 2] = static_cast<std::uint8_t>(x ^ 0x5A);
        fb.pixels[x * 4 + 3] = static_cast<std::uint8_t>(x);
      }
      const std::vector<std::uint8_t> before = fb.pixels;
      fb.fill_rect(0, 0, 255, 1, a << 24 | c << 16 | (255 - c) << 8 | c);
      const std::uint32_t colour[3] = {c, 255 - c, c};
      for (std::size_t i = 0; i < fb.pixels.size(); ++i) {
        const std::uint32_t k = i % 4;
        // The stored alpha ends as 255 whatever it was before, although the pixels start with
        // varying alpha bytes.
        const std::uint32_t want = k == 3 ? 255 : (before[i] * (255 - a) + colour[k] * a + 127) / 255;
        ASSERT_EQ(fb.pixels[i], want) << "colour " << c << " alpha " << a << " byte " << i;
      }
    }
  }
}

}  // namespace
}  // namespace quibrel
