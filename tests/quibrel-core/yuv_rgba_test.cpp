#include "quibrel-core/yuv_rgba.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <vector>

namespace quibrel {
namespace {

struct Formula {
  YuvMatrix matrix;
  int rv, gu, gv, bu;
};
constexpr std::array<Formula, 2> kFormulas{{{YuvMatrix::Bt601, 409, -100, -208, 516},
                                            {YuvMatrix::Bt709, 459, -55, -136, 541}}};

std::array<std::uint8_t, 4> expected(const Formula& f, int y, int cb, int cr) {
  auto clamp = [](int v) { return static_cast<std::uint8_t>(std::clamp(v >> 8, 0, 255)); };
  const int l = 298 * std::max(y, 16) - 4640, u = cb - 128, v = cr - 128;
  return {clamp(l + f.rv * v), clamp(l + f.gu * u + f.gv * v), clamp(l + f.bu * u), 255};
}

// The luma values where the lane sums reach their extremes or the luma floor of 16 starts (0..23,
// 232..255), and every ninth one between.
std::vector<std::uint8_t> extreme_lumas() {
  std::vector<std::uint8_t> y;
  for (int v = 0; v < 256; ++v) {
    if (v < 24 || v > 231 || v % 9 == 0) y.push_back(static_cast<std::uint8_t>(v));
  }
  return y;
}

// Calls check(u, v) for every chroma pair, with cb filled with u and cr with v.
template <class Check>
void each_chroma_pair(std::vector<std::uint8_t>& cb, std::vector<std::uint8_t>& cr, Check check) {
  for (int u = 0; u < 256; ++u) {
    std::fill(cb.begin(), cb.end(), static_cast<std::uint8_t>(u));
    for (int v = 0; v < 256; ++v) {
      std::fill(cr.begin(), cr.end(), static_cast<std::uint8_t>(v));
      check(u, v);
    }
  }
}

// Every chroma pair of both coefficient sets against the formula in 32 bits, each with the luma
// values where the lane sums reach their extremes or the luma floor of 16 starts (0..23,
// 232..255) and every ninth one between; a row of 71 also takes the scalar tail. The lane
// terms are linear in Y, U and V, so their extremes lie at these corners.
TEST(YuvRowToRgba, EveryChromaPairFollowsTheFormula) {
  const std::vector<std::uint8_t> y = extreme_lumas();
  const std::size_t kWidth = y.size();
  std::vector<std::uint8_t> cb(kWidth), cr(kWidth), out(kWidth * 4);
  for (const Formula& f : kFormulas) {
    std::size_t wrong = 0;
    each_chroma_pair(cb, cr, [&](int u, int v) {
      yuv_row_to_rgba(out.data(), y.data(), cb.data(), cr.data(), kWidth, 0, f.matrix);
      for (std::size_t x = 0; x < kWidth; ++x) {
        const auto want = expected(f, y[x], u, v);
        if (!std::equal(want.begin(), want.end(), out.begin() + 4 * x) && wrong++ == 0) {
          ADD_FAILURE() << "matrix " << int(f.matrix) << " Y " << int(y[x]) << " Cb " << u << " Cr " << v;
        }
      }
    });
    EXPECT_EQ(wrong, 0u) << "matrix " << int(f.matrix);
  }
}

// The same corners on halved chroma, through the single-row form and the row-pair form (the
// second row takes the luma values in reverse, so each chroma term meets both ends): every
// chroma pair of both coefficient sets against the formula. The width of 71 leaves a scalar tail.
TEST(YuvRowToRgba, EveryChromaPairFollowsTheFormulaOnHalvedChroma) {
  const std::vector<std::uint8_t> y0 = extreme_lumas();
  const std::vector<std::uint8_t> y1(y0.rbegin(), y0.rend());
  const std::size_t kWidth = y0.size();
  const std::size_t kChroma = (kWidth + 1) / 2;
  std::vector<std::uint8_t> cb(kChroma), cr(kChroma), single(kWidth * 4), out0(kWidth * 4), out1(kWidth * 4);
  for (const Formula& f : kFormulas) {
    std::size_t wrong = 0;
    each_chroma_pair(cb, cr, [&](int u, int v) {
      yuv_row_to_rgba(single.data(), y0.data(), cb.data(), cr.data(), kWidth, 1, f.matrix);
      yuv_row_pair_to_rgba(out0.data(), out1.data(), y0.data(), y1.data(), cb.data(), cr.data(), kWidth, f.matrix);
      for (std::size_t x = 0; x < kWidth; ++x) {
        const auto want0 = expected(f, y0[x], u, v), want1 = expected(f, y1[x], u, v);
        const bool ok = std::equal(want0.begin(), want0.end(), single.begin() + 4 * x) &&
                        std::equal(want0.begin(), want0.end(), out0.begin() + 4 * x) &&
                        std::equal(want1.begin(), want1.end(), out1.begin() + 4 * x);
        if (!ok && wrong++ == 0) {
          ADD_FAILURE() << "matrix " << int(f.matrix) << " x " << x << " Cb " << u << " Cr " << v;
        }
      }
    });
    EXPECT_EQ(wrong, 0u) << "matrix " << int(f.matrix);
  }
}

// Halved chroma: each chroma sample serves two pixels, in the sixteen-pixel groups and in the
// tail of every width from 1 to 40; nothing past the row is written.
TEST(YuvRowToRgba, HalvedChromaServesPixelPairs) {
  std::mt19937 rng(5);
  for (const Formula& f : kFormulas) {
    for (std::size_t width = 1; width <= 40; ++width) {
      const std::size_t cw = (width + 1) / 2;
      std::vector<std::uint8_t> y(width), cb(cw), cr(cw), out(width * 4 + 4, 0xAB);
      for (auto& s : y) s = static_cast<std::uint8_t>(rng());
      for (auto& s : cb) s = static_cast<std::uint8_t>(rng());
      for (auto& s : cr) s = static_cast<std::uint8_t>(rng());
      yuv_row_to_rgba(out.data(), y.data(), cb.data(), cr.data(), width, 1, f.matrix);
      for (std::size_t x = 0; x < width; ++x) {
        const auto want = expected(f, y[x], cb[x / 2], cr[x / 2]);
        ASSERT_TRUE(std::equal(want.begin(), want.end(), out.begin() + 4 * x))
            << "matrix " << int(f.matrix) << " width " << width << " x " << x;
      }
      EXPECT_EQ(out[width * 4], 0xAB) << width;
    }
  }
}

// Two rows on one halved chroma row: each pixel of both rows against the formula, for every
// width from 1 to 40 and a full 720-pixel row, with samples at both ends of the range (so the
// sums reach their extremes) as well as random ones; nothing past either row is written.
TEST(YuvRowToRgba, RowPairsShareTheirChromaRow) {
  std::mt19937 rng(17);
  auto sample = [&]() {
    const unsigned r = rng() % 4;
    return static_cast<std::uint8_t>(r == 0 ? rng() % 20 : (r == 1 ? 236 + rng() % 20 : rng()));
  };
  std::vector<std::size_t> widths;
  for (std::size_t w = 1; w <= 40; ++w) widths.push_back(w);
  widths.push_back(720);
  for (const Formula& f : kFormulas) {
    for (const std::size_t width : widths) {
      const std::size_t cw = (width + 1) / 2;
      std::vector<std::uint8_t> y0(width), y1(width), cb(cw), cr(cw);
      for (auto* v : {&y0, &y1, &cb, &cr}) {
        for (auto& s : *v) s = sample();
      }
      std::vector<std::uint8_t> out0(width * 4 + 4, 0xAB), out1(width * 4 + 4, 0xCD);
      yuv_row_pair_to_rgba(out0.data(), out1.data(), y0.data(), y1.data(), cb.data(), cr.data(), width, f.matrix);
      for (std::size_t x = 0; x < width; ++x) {
        const auto want0 = expected(f, y0[x], cb[x / 2], cr[x / 2]);
        const auto want1 = expected(f, y1[x], cb[x / 2], cr[x / 2]);
        ASSERT_TRUE(std::equal(want0.begin(), want0.end(), out0.begin() + 4 * x))
            << "matrix " << int(f.matrix) << " width " << width << " row 0 x " << x;
        ASSERT_TRUE(std::equal(want1.begin(), want1.end(), out1.begin() + 4 * x))
            << "matrix " << int(f.matrix) << " width " << width << " row 1 x " << x;
      }
      EXPECT_EQ(out0[width * 4], 0xAB) << width;
      EXPECT_EQ(out1[width * 4], 0xCD) << width;
    }
  }
}

}  // namespace
}  // namespace quibrel
