#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

#include "quibrel-core/rounding.h"

#include "quibrel-gfx/colour.h"
#include "quibrel-gfx/filters.h"
#include "quibrel-gfx/image_compare.h"
#include "quibrel-gfx/pixel_round.h"

namespace quibrel::gfx {
namespace {

using Bytes = std::vector<std::uint8_t>;
namespace tg = quibrel::test::gfx;

ImageSurface surf(std::uint32_t w, std::uint32_t h, Bytes px) { return *ImageSurface::from_rgba(w, h, std::move(px)); }

TEST(Filter, ModesAndSmallCases) {
  struct Case {
    const char* name;
    std::uint8_t mode;
    std::uint8_t param;
    Bytes in;
    Bytes out;
  };
  const std::vector<Case> cases = {
      {"grey red", 2, 0, {255, 0, 0, 9}, {76, 76, 76, 9}},
      {"grey green", 2, 0, {0, 255, 0, 9}, {153, 153, 153, 9}},
      {"grey blue", 2, 0, {0, 0, 255, 9}, {25, 25, 25, 9}},
      {"sepia black", 1, 0, {0, 0, 0, 200}, {12, 0, 0, 200}},
      {"sepia white", 1, 0, {255, 255, 255, 200}, {255, 255, 255, 200}},
      {"negative", 4, 0, {10, 20, 30, 1}, {245, 235, 225, 1}},
      {"negative leaves clear pixels", 4, 0, {10, 20, 30, 0}, {10, 20, 30, 0}},
      {"none", 0, 0, {1, 2, 3, 4}, {1, 2, 3, 4}},
      {"unknown mode", 9, 0, {1, 2, 3, 4}, {1, 2, 3, 4}},
      {"blur 1x1", 3, 0, {10, 20, 30, 40}, {10, 20, 30, 40}},
      {"box blur 1x1", 5, 3, {10, 20, 30, 40}, {10, 20, 30, 40}},
  };
  for (const auto& c : cases) {
    ImageSurface s = surf(1, 1, c.in);
    apply_filter_mode(s, c.mode, c.param);
    EXPECT_EQ(s.pixels, c.out) << c.name;
  }
}

TEST(Filter, Mosaic) {
  // 3 x 3, block 2: blocks of 2x2, 1x2, 2x1 and 1x1.
  Bytes px(9 * 4);
  for (std::size_t i = 0; i < 9; ++i) {
    px[i * 4] = static_cast<std::uint8_t>(i * 10);
    px[i * 4 + 3] = 255;
  }
  Bytes m = px;
  mosaic(m, 3, 3, 1);
  EXPECT_EQ(m, px);
  mosaic(m, 3, 3, 2);
  const std::uint8_t want_r[9] = {20, 20, 35, 20, 20, 35, 65, 65, 80};  // (0+10+30+40)/4, (20+50)/2, (60+70)/2, 80
  for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(m[i * 4], want_r[i]) << i;
  // Alpha is averaged: one opaque and one clear pixel give 127.
  Bytes two = {0, 0, 0, 255, 0, 0, 0, 0};
  mosaic(two, 2, 1, 2);
  EXPECT_EQ(two[3], 127);
  EXPECT_EQ(two[7], 127);
  // Short buffers and zero sizes do nothing.
  Bytes short_buf = {1, 2, 3};
  mosaic(short_buf, 1, 1, 2);
  EXPECT_EQ(short_buf, (Bytes{1, 2, 3}));
}

TEST(Filter, CopyChannel) {
  ImageSurface dst = ImageSurface::filled(3, 2, 0xFF112233u);
  ImageSurface src = ImageSurface::filled(2, 2, 0xFFFF0000u);  // blue 255
  src.pixels[2 + 4] = 0;                                       // (1, 0) blue 0
  // Partly outside both: dst (2, 1) .. (3, 2), src (0, 0) .. (1, 1); only dst (2, 1) <- src (0, 0).
  copy_channel(dst, 2, 1, 2, 2, src, 0, 0);
  for (std::uint32_t y = 0; y < 2; ++y) {
    for (std::uint32_t x = 0; x < 3; ++x) {
      EXPECT_EQ(dst.pixels[(y * 3 + x) * 4 + 3], (x == 2 && y == 1) ? 254 : 255) << x << "," << y;
    }
  }
  copy_channel(dst, 0, 0, 2, 1, src, 0, 0);
  EXPECT_EQ(dst.pixels[3], 254);
  EXPECT_EQ(dst.pixels[7], 0);  // blue 0 clears
  EXPECT_EQ(dst.pixels[0], 0x33);  // colour untouched
  ImageSurface before = dst;
  copy_channel(dst, 0, 0, 0, 5, src, 0, 0);
  copy_channel(dst, INT32_MAX, 0, 5, 5, src, INT32_MAX, 0);  // 64-bit sums, nothing inside
  copy_channel(dst, -5, -5, 3, 3, src, 0, 0);
  EXPECT_EQ(dst.pixels, before.pixels);
  // A rectangle of 2^31 - 1 on each side touches only what both pictures hold, at once.
  ImageSurface whole = ImageSurface::filled(3, 2, 0xFF112233u);
  ImageSurface small = whole;
  copy_channel(whole, 0, 0, INT32_MAX, INT32_MAX, src, 0, 0);
  copy_channel(small, 0, 0, 2, 2, src, 0, 0);
  EXPECT_EQ(whole.pixels, small.pixels);
  EXPECT_EQ(whole.pixels[7], 0);
  copy_channel(whole, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, src, 0, 0);
  EXPECT_EQ(whole.pixels, small.pixels);
}

TEST(Filter, Blur) {
  // 3 x 1 red channel 0, 80, 160: out = (l + r + up + down + 4c) >> 3 with clamped edges.
  Bytes px = {0, 0, 0, 255, 80, 0, 0, 255, 160, 0, 0, 255};
  blur(px, 3, 1);
  EXPECT_EQ(px[0], (0 + 80 + 0 + 0 + 0) >> 3);
  EXPECT_EQ(px[4], (0 + 160 + 80 + 80 + 320) >> 3);
  EXPECT_EQ(px[8], (80 + 160 + 160 + 160 + 640) >> 3);
  EXPECT_EQ(px[3], 255);
}

TEST(Filter, BoxBlurRadiusAndTinyImages) {
  Bytes base(8 * 6 * 4);
  for (std::size_t i = 0; i < base.size(); ++i) base[i] = static_cast<std::uint8_t>((i * 37) ^ (i >> 3));
  for (std::size_t i = 3; i < base.size(); i += 16) base[i] = 0;
  Bytes r0 = base, r1 = base, r200 = base, r8 = base;
  box_blur(r0, 8, 6, 0);
  box_blur(r1, 8, 6, 1);
  box_blur(r200, 8, 6, 200);
  box_blur(r8, 8, 6, 8);
  EXPECT_EQ(r0, r1);
  EXPECT_EQ(r200, r8);
  EXPECT_NE(r1, r8);
  Bytes one = {10, 200, 30, 128};
  box_blur(one, 1, 1, 4);
  EXPECT_EQ(one[0], 10);
  EXPECT_EQ(one[1], 200);
  EXPECT_EQ(one[2], 30);
}

// 4 x 2 with transparent neighbours, radius 1.
//   row 0: (100,0,0,255) (200,0,0,255) (0,0,0,0)   (0,0,0,0)
//   row 1: (100,0,0,255) (0,0,0,0)     (60,0,0,255)(0,0,0,0)
// Half size 2 x 1. Downsample, colour over opaque pixels only, alpha = sum >> 2:
//   A(0,0): opaque 100, 200, 100 -> red 400 / 3 = 133, alpha 765 >> 2 = 191
//   A(1,0): opaque 60            -> red 60,            alpha 255 >> 2 = 63
// Horizontal pass, kernel radius 1: taps -1 and 0, weight 1 each.
//   B(0,0): tap -1 is outside; tap 0 = A(0,0): S = 1, T = 1 -> red 133, alpha 191 / 1
//   B(1,0): taps A(0,0) and A(1,0): S = 2, T = 2 -> red (133 + 60) / 2 = 96, alpha (191 + 63) / 2 = 127
// Vertical pass: hh = 1, only tap 0 is inside: unchanged.
// Upsample: hw / width = 0.5; fx = (x + 0.5) * 0.5 - 0.5 = -0.25, 0.25, 0.75, 1.25, clamped to
// 0 .. 1: 0, 0.25, 0.75, 1. fy = (y + 0.5) * 0.5 - 0.5 clamped to 0 .. 0: 0.
//   x = 0: red 133, alpha 191
//   x = 1: weights 0.75 / 0.25: red (0.75 * 133 + 0.25 * 96) / 1 = 123.75 -> 124; alpha 0.75 * 191 + 0.25 * 127 = 175
//   x = 2: weights 0.25 / 0.75: red 33.25 + 72 = 105.25 -> 105; alpha 47.75 + 95.25 = 143
//   x = 3: red 96, alpha 127
// Both output rows are the same.
TEST(Filter, BoxBlurHandComputed4x2) {
  Bytes px = {100, 0, 0, 255, 200, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0, 0,
              100, 0, 0, 255, 0, 0, 0, 0, 60, 0, 0, 255, 0, 0, 0, 0};
  box_blur(px, 4, 2, 1);
  const Bytes row = {133, 0, 0, 191, 124, 0, 0, 175, 105, 0, 0, 143, 96, 0, 0, 127};
  Bytes want = row;
  want.insert(want.end(), row.begin(), row.end());
  EXPECT_TRUE(tg::rgba_equal(px, want, 4, 2, "box_blur_4x2"));
}

// 4 x 4, radius 2 (taps -2 .. +1, weight 1), a single opaque pixel at (0, 0) of red 200.
// Downsample to 2 x 2: A(0,0) from (0,0),(1,0),(0,1),(1,1): red 200, alpha 255 >> 2 = 63; others clear.
// Horizontal: B(0,0): taps X = -2, -1 outside, 0 and 1 inside: S = 2, T = 1 (only A(0,0) opaque)
//   -> red 200 / 1 = 200, alpha 63 / 2 = 31. B(1,0): taps -1, 0, 1 (2 outside): X = 0, 1: S = 2, T = 1
//   -> red 200, alpha 31. Row 1 of A is all clear: T = 0 -> copied (clear).
// Vertical: C(0,0): rows 0 and 1: S = 2, T = 1 -> red 200, alpha 31 / 2 = 15; C(1,0) likewise;
//   C(0,1): taps rows -1, 0, 1 -> rows 0, 1: S = 2, T = 1 -> red 200, alpha 15; C(1,1) likewise.
// Upsample: every C pixel is (200, 0, 0, 15), so every output pixel is (200, 0, 0, 15).
TEST(Filter, BoxBlurHandComputed4x4) {
  Bytes px(4 * 4 * 4, 0);
  px[0] = 200;
  px[3] = 255;
  box_blur(px, 4, 4, 2);
  Bytes want;
  for (int i = 0; i < 16; ++i) want.insert(want.end(), {200, 0, 0, 15});
  EXPECT_TRUE(tg::rgba_equal(px, want, 4, 4, "box_blur_4x4"));
}

TEST(Filter, Tone) {
  struct Case {
    const char* name;
    SpriteTone tone;
    Bytes in;
    Bytes out;
  };
  SpriteTone gain2;
  gain2.gain = 2.0f;
  SpriteTone minus300;
  minus300.add_r = -300;
  SpriteTone sat0;
  sat0.saturation = 0.0f;
  SpriteTone tiny;
  tiny.mul_r = 1.0000001f;
  // Factors too large for the integer rounding loop take the exact one.
  SpriteTone huge;
  huge.mul_r = 1.0e20f;
  huge.mul_g = -1.0e20f;
  huge.mul_b = std::numeric_limits<float>::infinity();
  // Saturation 0: grey = (0.3 * 100 + 0.6 * 50) + 0.1 * 200 = 80.
  const std::vector<Case> cases = {
      {"gain 2", gain2, {200, 100, 0, 7}, {255, 200, 0, 7}},
      {"add_r -300", minus300, {200, 100, 0, 7}, {0, 100, 0, 7}},
      {"saturation 0", sat0, {100, 50, 200, 7}, {80, 80, 80, 7}},
      {"neutral within 1e-6", tiny, {100, 50, 200, 7}, {100, 50, 200, 7}},
      {"huge factors", huge, {100, 50, 0, 7}, {255, 0, 0, 7}},  // inf * 0 is NaN: 0
  };
  for (const auto& c : cases) {
    Bytes px = c.in;
    apply_sprite_tone(px, c.tone);
    EXPECT_EQ(px, c.out) << c.name;
  }
  EXPECT_TRUE(SpriteTone{}.is_neutral());
  EXPECT_FALSE(gain2.is_neutral());
}

TEST(Filter, Resize) {
  Bytes px(5 * 3 * 4);
  std::iota(px.begin(), px.end(), std::uint8_t{0});
  EXPECT_EQ(resize_rgba(px, 5, 3, 5, 3), px);
  // 2 x 1 -> 4 x 1: weights 1:0, 0.75:0.25, 0.25:0.75, 0:1.
  const Bytes two = {0, 100, 200, 255, 200, 0, 40, 55};
  const Bytes out = resize_rgba(two, 2, 1, 4, 1);
  EXPECT_EQ(out, (Bytes{0, 100, 200, 255, 50, 75, 160, 205, 150, 25, 80, 105, 200, 0, 40, 55}));
  // Zero sizes and a short source give zero bytes of the requested size.
  EXPECT_EQ(resize_rgba(two, 0, 1, 3, 2), Bytes(24, 0));
  EXPECT_EQ(resize_rgba(two, 2, 1, 0, 2), Bytes{});
  EXPECT_EQ(resize_rgba(Bytes(7, 9), 2, 1, 2, 2), Bytes(16, 0));
}

TEST(Filter, Tables) {
  std::uint32_t sums[3] = {0, 0, 0};
  for (std::size_t i = 0; i < 256; ++i) {
    for (int c = 0; c < 3; ++c) {
      sums[c] += SEPIA_TABLE[i][static_cast<std::size_t>(c)];
      if (i > 0) {
        EXPECT_LE(SEPIA_TABLE[i - 1][static_cast<std::size_t>(c)], SEPIA_TABLE[i][static_cast<std::size_t>(c)]);
      }
    }
  }
  // Column sums of the listed values.
  EXPECT_EQ(sums[0], 41591u);
  EXPECT_EQ(sums[1], 35526u);
  EXPECT_EQ(sums[2], 29312u);
  EXPECT_EQ(SEPIA_TABLE[128][0], 177);
  EXPECT_EQ(SEPIA_TABLE[128][1], 146);
  EXPECT_EQ(SEPIA_TABLE[128][2], 109);
  for (std::size_t r = 0; r < 8; ++r) {
    unsigned sum = 0;
    for (std::uint16_t w : BOX_BLUR_KERNELS[r]) sum += w;
    EXPECT_EQ(sum, 2u << r) << "radius " << r + 1;
    // Symmetric about the point between taps -1 and 0.
    for (std::size_t k = 0; k < 8; ++k) EXPECT_EQ(BOX_BLUR_KERNELS[r][7 - k], BOX_BLUR_KERNELS[r][8 + k]);
  }
}

TEST(Filter, RoundingHelpersAgree) {
  // The f32 store equals round-half-away-from-zero then clamp, around every half-way point and on
  // a spread of other values.
  std::vector<float> vals = {-1e30f, -300.0f, -0.5f, -0.0f, 0.0f, 1e-30f, 254.5f, 255.0f, 255.4f, 1e30f,
                             std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                             std::numeric_limits<float>::quiet_NaN()};
  for (int n = -2; n <= 257; ++n) {
    float v = static_cast<float>(n) + 0.5f;
    for (int k = 0; k < 4; ++k) v = std::nextafter(v, -1e9f);
    for (int k = 0; k < 9; ++k, v = std::nextafter(v, 1e9f)) vals.push_back(v);
  }
  for (std::uint32_t i = 0; i < 200000; ++i) vals.push_back(static_cast<float>(i) * 0.0013f - 3.0f);
  for (float v : vals) {
    if (std::isfinite(v) && std::fabs(v) < 1.0e9f) {
      EXPECT_EQ(round_u8_bounded(v), round_clamp_u8f(v)) << v;
    }
    EXPECT_EQ(round_clamp_u8f(v), round_clamp_u8(static_cast<double>(v))) << v;
    EXPECT_EQ(round_clamp_u8(static_cast<double>(v)), clamp_u8(round_sat<std::int64_t>(v))) << v;
  }
}

TEST(Filter, ColourForms) {
  static_assert(argb_to_pixel(0x80112233u) == 0x80332211u);
  static_assert(pixel_to_argb(0x80332211u) == 0x80112233u);
  static_assert(pack_pixel(1, 2, 3, 4) == 0x04030201u);
  EXPECT_EQ(unpack_pixel(0x04030201u), (Rgba8{1, 2, 3, 4}));
  EXPECT_EQ(argb_to_rgba8(0xFF0000FFu), (Rgba8{0, 0, 255, 255}));
}

}  // namespace
}  // namespace quibrel::gfx
