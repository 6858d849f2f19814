/*
 * Checks the texts of WmvError, the plane layout of YuvFrame and the conversion to RGBA with
 * nearest-neighbour scaling. Expected colours come from 8-bit fixed-point arithmetic: luma gives L
 * = 298 * Y - 4640, chroma is taken relative to 128, and the sum is shifted down by 8 and clamped.
 * The coefficients change when the height goes above 576. A table pins the edge values, a full
 * sweep covers each chroma pair, and the last tests cover scaling and planes that are too short.
 */
#include "kd_wmv_player/color.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "kd_wmv_player/wmv_error.h"

namespace quibrel::wmv {
namespace {

TEST(WmvErrorTest, DisplayTexts) {
  EXPECT_EQ(WmvError::io("x").display(), "I/O error: x");
  EXPECT_EQ(WmvError::invalid_data("y").display(), "Invalid data: y");
  EXPECT_EQ(WmvError::unsupported("z").display(), "Unsupported feature: z");
  EXPECT_EQ(WmvError::end_of_stream().display(), "End of stream");
}

TEST(YuvFrameTest, NewAndClone) {
  YuvFrame f = YuvFrame::make(322, 242);
  EXPECT_EQ(f.y.size(), 322u * 242u);
  // Chroma is halved both ways: 161 * 121 = 19481.
  EXPECT_EQ(f.u.size(), 19481u);
  EXPECT_EQ(f.v.size(), 19481u);
  EXPECT_EQ(f.chroma_stride(), 161u);
  // A new frame is black, which is luma 16 and chroma 128, not zeros.
  EXPECT_EQ(f.y[0], 16);
  EXPECT_EQ(f.u[100], 128);
  YuvFrame c = f.clone();
  // Writing to the clone must leave the source as it was, so the planes are copied and not shared.
  c.y[0] = 99;
  EXPECT_EQ(f.y[0], 16);
}

// Fills the frame with one colour and converts it at its own size, so the first pixel speaks for
// the whole picture. The height matters beyond the size, since it picks the coefficient set.
std::array<uint8_t, 4> pixel(uint8_t y, uint8_t u, uint8_t v, uint32_t w, uint32_t h) {
  YuvFrame f = YuvFrame::make(w, h);
  std::fill(f.y.begin(), f.y.end(), y);
  std::fill(f.u.begin(), f.u.end(), u);
  std::fill(f.v.begin(), f.v.end(), v);
  auto out = yuv420_to_rgba_scaled(f, w, h);
  return {out[0], out[1], out[2], out[3]};
}

TEST(YuvToRgbaTest, ConversionTable) {
  // The uint8_t casts in the table would wrap and not clamp, so channels that leave the range are
  // written as 0 or 255 outright. For {116, 0, 128} blue is 29928 - 516 * 128 = -36120, hence 0.
  struct Case {
    uint8_t y, u, v;
    uint32_t w, h;
    std::array<uint8_t, 4> rgba;
  } cases[] = {
      {16, 128, 128, 4, 4, {0, 0, 0, 255}},
      {235, 128, 128, 4, 4, {255, 255, 255, 255}},
      {235, 128, 128, 720, 577, {255, 255, 255, 255}},
      {0, 128, 128, 4, 4, {0, 0, 0, 255}},  // below 16 is raised to 16
      // BT.601 at 576 rows against BT.709 at 577: L = 298*116-4640 = 29928, V' = 72.
      {116, 128, 200, 720, 576, {uint8_t((29928 + 409 * 72) >> 8), uint8_t((29928 - 208 * 72) >> 8), 116, 255}},
      {116, 128, 200, 720, 577, {uint8_t((29928 + 459 * 72) >> 8), uint8_t((29928 - 136 * 72) >> 8), 116, 255}},
      {116, 0, 128, 2, 2, {116, uint8_t((29928 + 100 * 128) >> 8), 0, 255}},
      // The extremes of every channel, in both coefficient sets: L = 298 * 255 - 4640 = 71350 at
      // the top, 298 * 16 - 4640 = 128 at the bottom.
      {255, 255, 255, 4, 4, {255, uint8_t((71350 - 308 * 127) >> 8), 255, 255}},
      {255, 255, 255, 4, 578, {255, uint8_t((71350 - 191 * 127) >> 8), 255, 255}},
      {0, 0, 0, 4, 4, {0, uint8_t((128 + 308 * 128) >> 8), 0, 255}},
      {0, 0, 0, 4, 578, {0, uint8_t((128 + 191 * 128) >> 8), 0, 255}},
      {255, 0, 255, 6, 2, {255, uint8_t((71350 + 100 * 128 - 208 * 127) >> 8), uint8_t((71350 - 516 * 128) >> 8), 255}},
      {16, 255, 0, 6, 2, {0, uint8_t((128 - 100 * 127 + 208 * 128) >> 8), 255, 255}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pixel(c.y, c.u, c.v, c.w, c.h), c.rgba) << int(c.y) << " " << int(c.u) << " " << int(c.v) << " " << c.h;
  }
}

// Every pair of chroma samples with several luma values each, in both coefficient sets and at
// widths that leave a tail after the sixteen-pixel groups, against the formula in 32 bits.
TEST(YuvToRgbaTest, EveryChromaPairMatchesTheFormula) {
  // One height on each side of the 576 limit. Of the widths, 512 is 32 groups of sixteen and 518
  // leaves six pixels over.
  for (const uint32_t height : {512u, 580u}) {
    for (const uint32_t width : {512u, 518u}) {
      YuvFrame f = YuvFrame::make(width, height);
      for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) f.y[size_t(y) * width + x] = uint8_t(x * 7 + y * 13 + (x * y) % 5);
      }
      const uint32_t cw = width / 2;
      for (uint32_t y = 0; y < height / 2; ++y) {
        for (uint32_t x = 0; x < cw; ++x) {
          // At least 256 columns and 256 rows of chroma, with u following x and v following y,
          // bring up each of the 65536 pairs.
          f.u[size_t(y) * cw + x] = uint8_t(x);
          f.v[size_t(y) * cw + x] = uint8_t(y);
        }
      }
      const auto out = yuv420_to_rgba_scaled(f, width, height);
      const bool bt601 = height <= 576;
      const int32_t rv = bt601 ? 409 : 459, gu = bt601 ? -100 : -55, gv = bt601 ? -208 : -136, bu = bt601 ? 516 : 541;
      // The shift comes before the clamp, so a small negative sum becomes -1 and then 0.
      auto clamp = [](int32_t v) { return uint8_t(std::clamp(v >> 8, 0, 255)); };
      size_t wrong = 0;
      for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
          // Luma is raised to 16 first, which keeps l at 128 or more.
          const int32_t l = 298 * std::max<int32_t>(f.y[size_t(y) * width + x], 16) - 4640;
          const int32_t u = f.u[size_t(y / 2) * cw + x / 2] - 128, v = f.v[size_t(y / 2) * cw + x / 2] - 128;
          const uint8_t* px = out.data() + (size_t(y) * width + x) * 4;
          const bool same = px[0] == clamp(l + rv * v) && px[1] == clamp(l + gu * u + gv * v) &&
                            px[2] == clamp(l + bu * u) && px[3] == 255;
          // Just the first differing pixel is reported in full; the rest are counted, so a broken
          // conversion does not print a message per pixel.
          if (!same && wrong++ == 0) ADD_FAILURE() << width << "x" << height << " differs at " << x << "," << y;
        }
      }
      EXPECT_EQ(wrong, 0u) << width << "x" << height;
    }
  }
}

TEST(YuvToRgbaTest, NearestNeighbourScaling) {
  YuvFrame f = YuvFrame::make(4, 2);
  f.y = {20, 40, 60, 80, 100, 120, 140, 160};
  auto out = yuv420_to_rgba_scaled(f, 2, 1);
  ASSERT_EQ(out.size(), 8u);
  // Two output pixels from four columns take columns 0 and 2 of the first row, luma 20 and 60. The
  // chroma is still 128, so red equals L >> 8: 5 and 51.
  EXPECT_EQ(out[0], uint8_t((298 * 20 - 4640) >> 8));
  EXPECT_EQ(out[4], uint8_t((298 * 60 - 4640) >> 8));
  // A zero width gives an empty buffer, not an error.
  EXPECT_TRUE(yuv420_to_rgba_scaled(f, 0, 5).empty());
  // Up-scaling repeats samples.
  auto up = yuv420_to_rgba_scaled(f, 8, 4);
  EXPECT_EQ(up.size(), 8u * 4u * 4u);
  // Eight columns from four: output pixels 0 and 1 both come from column 0.
  EXPECT_EQ(up[0], up[4]);
}

TEST(YuvToRgbaTest, OutOfPlaneSamples) {
  // A frame whose planes are shorter than its size: missing luma gives L = 128, missing chroma 0.
  YuvFrame f;
  f.width = 2;
  f.height = 2;
  f.y = {235};
  auto out = yuv420_to_rgba_scaled(f, 2, 2);
  // Missing chroma counts as neutral. Were it read as sample value 0, which is -128 after
  // centring, red would be (65390 - 409 * 128) >> 8 = 50.
  EXPECT_EQ(out[0], 255);
  EXPECT_EQ(out[4], 0);  // 128 >> 8
  EXPECT_EQ(out[7], 255);
}

}  // namespace
}  // namespace quibrel::wmv
