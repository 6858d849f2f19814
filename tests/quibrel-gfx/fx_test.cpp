#include <gtest/gtest.h>

#include "quibrel-gfx/fx.h"
#include "quibrel-gfx/image_compare.h"

namespace quibrel::gfx {
namespace {

using Bytes = std::vector<std::uint8_t>;
namespace tg = quibrel::test::gfx;

Bytes pattern(std::uint32_t w, std::uint32_t h) {
  Bytes px(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>(i * 29 + i / 7);
  return px;
}

TEST(Resample, Bilinear) {
  const Bytes px = {0, 0, 0, 0, 100, 200, 50, 255};  // 2 x 1
  EXPECT_EQ(sample_bilinear(px, 2, 1, 0.5f, 0.0f), (Rgba8{50, 100, 25, 128}));
  EXPECT_EQ(sample_bilinear(px, 2, 1, -3.0f, 9.0f), (Rgba8{0, 0, 0, 0}));  // edges repeat
  EXPECT_EQ(sample_bilinear(px, 2, 1, 7.0f, 0.0f), (Rgba8{100, 200, 50, 255}));
}

TEST(Resample, RasterWave) {
  const Bytes px = pattern(7, 5);
  EXPECT_EQ(raster_wave(px, 7, 5, 1.0f, 0.0f, 3.0f), px);
  // One row: v = 0, so e = sin(phase) * amplitude for it.
  const Bytes row = pattern(5, 1);
  const Bytes shifted = raster_wave(row, 5, 1, 1.5707964f, 0.25f, 100.0f);
  for (std::uint32_t j = 0; j < 5; ++j) {
    const Rgba8 want = sample_bilinear(row, 5, 1, static_cast<float>(j) / 4.0f + 0.25f, 0.0f);
    EXPECT_EQ((Rgba8{shifted[j * 4], shifted[j * 4 + 1], shifted[j * 4 + 2], shifted[j * 4 + 3]}), want) << j;
  }
  EXPECT_EQ(raster_wave(Bytes(3), 1, 1, 0, 1, 1), Bytes(3));  // short buffer: a copy
}

TEST(Resample, ZoomBlur) {
  const Bytes px = pattern(6, 4);
  EXPECT_EQ(zoom_blur(px, 6, 4, 8, 0.5f, 0.5f, 0.0f), px);
  // 1 tap becomes 2; 100 becomes 32 (compare with the explicit counts).
  EXPECT_EQ(zoom_blur(px, 6, 4, 1, 0.3f, 0.6f, 0.5f), zoom_blur(px, 6, 4, 2, 0.3f, 0.6f, 0.5f));
  EXPECT_EQ(zoom_blur(px, 6, 4, 100, 0.3f, 0.6f, 0.5f), zoom_blur(px, 6, 4, 32, 0.3f, 0.6f, 0.5f));
  // Strength 1 with 2 taps: the pixel averaged with the pixel at the centre.
  const Bytes z = zoom_blur(px, 6, 4, 2, 0.0f, 0.0f, 1.0f);
  for (std::size_t i = 0; i < 6 * 4; ++i) {
    for (int c = 0; c < 4; ++c) {
      const unsigned sum = px[i * 4 + static_cast<std::size_t>(c)] + px[static_cast<std::size_t>(c)];
      EXPECT_EQ(z[i * 4 + static_cast<std::size_t>(c)], (sum + 1) / 2) << i;
    }
  }
}

TEST(Resample, Bicubic) {
  const Bytes px = pattern(5, 3);
  EXPECT_EQ(resize_bicubic(px, 5, 3, 5, 3), px);
  const Bytes one = {10, 20, 30, 40};
  Bytes rep;
  for (int i = 0; i < 16; ++i) rep.insert(rep.end(), one.begin(), one.end());
  EXPECT_EQ(resize_bicubic(one, 1, 1, 4, 4), rep);
  EXPECT_EQ(resize_bicubic(px, 0, 3, 2, 2), Bytes(16, 0));
}

TEST(Resample, SpriteAndFrameFx) {
  ImageSurface s = *ImageSurface::from_rgba(5, 3, pattern(5, 3));
  s.offset_x = 4;
  s.offset_y = -2;
  FxItem resize;
  resize.kind = 3;
  resize.p1 = FxParam::from_u32(10);
  resize.p2 = FxParam::from_u32(6);
  const ImageSurface r = apply_sprite_fx(s, resize);
  EXPECT_EQ(r.width, 10u);
  EXPECT_EQ(r.height, 6u);
  EXPECT_EQ(r.canvas_width, 10u);
  EXPECT_EQ(r.offset_x, 4);
  EXPECT_EQ(r.offset_y, -2);
  EXPECT_EQ(r.pixels.size(), 10u * 6 * 4);
  EXPECT_EQ(apply_sprite_fx(s, FxItem{}).pixels, s.pixels);
  // A u32 survives the parameter storage exactly.
  EXPECT_EQ(FxParam::from_u32(0xFFFFFFFFu).as_u32(), 0xFFFFFFFFu);
  EXPECT_EQ(FxParam::from_u32(16777217u).as_u32(), 16777217u);
  EXPECT_EQ(FxParam::from_float(0.1f).as_float(), 0.1f);

  // Frame kind 3 with 0 x 0: one colour from the 4 x 4 pixels around the centre.
  Framebuffer fb(8, 8);
  fb.pixels = pattern(8, 8);
  const Bytes orig = fb.pixels;
  FxItem tiny;
  tiny.kind = 3;
  apply_frame_fx(fb, tiny);
  const Bytes one = resize_bicubic(orig, 8, 8, 1, 1);
  for (std::size_t i = 0; i < 64; ++i) {
    EXPECT_EQ(Bytes(fb.pixels.begin() + static_cast<long>(i * 4), fb.pixels.begin() + static_cast<long>(i * 4 + 4)), one);
  }
  // Its own size: nothing changes.
  Framebuffer same(8, 8);
  same.pixels = orig;
  FxItem own;
  own.kind = 3;
  own.p1 = FxParam::from_u32(8);
  own.p2 = FxParam::from_u32(8);
  apply_frame_fx(same, own);
  EXPECT_EQ(same.pixels, orig);

  // A size past the picture budget (a script's numbers) changes nothing instead of allocating it.
  FxItem huge;
  huge.kind = 3;
  huge.p1 = FxParam::from_u32(0xFFFFFFFFu);
  huge.p2 = FxParam::from_u32(0xFFFFFFFFu);
  const ImageSurface kept = apply_sprite_fx(s, huge);
  EXPECT_EQ(kept.width, 5u);
  EXPECT_EQ(kept.pixels, s.pixels);
  apply_frame_fx(same, huge);
  EXPECT_EQ(same.pixels, orig);
}

}  // namespace
}  // namespace quibrel::gfx
