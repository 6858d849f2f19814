#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cmath>
#include <vector>

#include "quibrel-text/font_manager.h"
#include "quibrel-text/render.h"
#include "support/quibrel-text/dat_writer.h"

namespace quibrel::text {
namespace {

using Pixel = std::array<std::uint8_t, 4>;

struct Target {
  std::uint32_t width;
  std::uint32_t height;
  std::vector<std::uint8_t> pixels;
  Target(std::uint32_t w, std::uint32_t h, Pixel fill) : width(w), height(h), pixels(std::size_t{w} * h * 4) {
    for (std::size_t i = 0; i < pixels.size(); i += 4) std::copy(fill.begin(), fill.end(), pixels.begin() + i);
  }
  Pixel at(std::uint32_t x, std::uint32_t y) const {
    const std::size_t i = (std::size_t{y} * width + x) * 4;
    return {pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]};
  }
  void blit(const GlyphBitmap& g, int x, int y, std::uint32_t color, std::uint32_t effect_color, TextEffect effect,
            std::uint8_t alpha, std::optional<PixelRect> clip = std::nullopt, bool opaque = false) {
    blit_glyph(pixels, width, height, std::size_t{width} * 4, g, x, y, color, effect_color, effect, alpha, clip, opaque);
  }
};

constexpr Pixel kBlack{0, 0, 0, 255};
constexpr Pixel kClear{0, 0, 0, 0};
constexpr std::uint32_t kWhite = 0xFFFFFFFF;
constexpr std::uint32_t kRed = 0xFF0000FF;
constexpr std::uint32_t kBlue = 0xFFFF0000;

GlyphBitmap solid(std::uint32_t w, std::uint32_t h, std::uint8_t coverage = 255) {
  return GlyphBitmap{std::vector<std::uint8_t>(std::size_t{w} * h, coverage), w, h, 0, 0, static_cast<std::int32_t>(w)};
}

TEST(GlyphDraw, BlendPixel) {
  struct Case {
    Pixel dst;
    std::uint8_t a;
    bool opaque;
    Pixel out;
  };
  const Case cases[] = {
      {{10, 20, 30, 0}, 128, false, {200, 100, 50, 128}},    // onto a transparent pixel: the source colour
      {{100, 50, 0, 255}, 128, true, {150, 75, 25, 255}},    // the even mix, alpha stays 255
      {{100, 50, 0, 255}, 128, false, {150, 75, 25, 255}},   // A' = 127, S = 255
      {{0, 0, 0, 100}, 100, false, {124, 62, 31, 161}},      // A' = 61, S = 161
      {{1, 2, 3, 4}, 255, false, {200, 100, 50, 255}},
      {{1, 2, 3, 4}, 0, false, {1, 2, 3, 4}},                // nothing for a = 0
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> px(c.dst.begin(), c.dst.end());
    blend_glyph_pixel(px, 0, 200, 100, 50, c.a, c.opaque);
    EXPECT_EQ(Pixel({px[0], px[1], px[2], px[3]}), c.out) << int(c.a) << " " << c.opaque;
  }
  // A pixel that does not fit whole is not touched.
  std::vector<std::uint8_t> px(7, 9);
  blend_glyph_pixel(px, 4, 1, 1, 1, 255, true);
  blend_glyph_pixel(px, SIZE_MAX - 1, 1, 1, 1, 255, true);
  EXPECT_EQ(px, std::vector<std::uint8_t>(7, 9));
}

TEST(GlyphDraw, CoverageThreshold) {
  Target t(2, 1, kClear);
  const GlyphBitmap one{{1, 1}, 2, 1, 0, 0, 2};
  t.blit(one, 0, 0, 0xFF204080, 0, TextEffect::None, 255);
  EXPECT_EQ(t.at(0, 0), (Pixel{0x80, 0x40, 0x20, 1}));  // a' = 255: coverage 1 gives alpha 1
  Target u(2, 1, kClear);
  u.blit(one, 0, 0, 0xFF204080, 0, TextEffect::None, 100);
  EXPECT_EQ(u.at(0, 0), kClear);  // a' = 100: 1 x 100 < 128, untouched
  // The colour's own alpha counts too: 0x7F x 1 < 128 draws nothing, 0x80 draws.
  Target v(1, 1, kClear);
  v.blit(solid(1, 1), 0, 0, 0x7FFFFFFF, 0, TextEffect::None, 1);
  EXPECT_EQ(v.at(0, 0), kClear);
  v.blit(solid(1, 1), 0, 0, 0x80FFFFFF, 0, TextEffect::None, 1);
  EXPECT_EQ(v.at(0, 0), (Pixel{255, 255, 255, 1}));
}

// Onto an opaque target, every coverage byte under a few alphas over a row of odd width (two
// pixels at a time, then the last one): a = (coverage x alpha + 127) / 255, nothing below 128,
// d = (c x a + d x (255 - a) + 127) / 255, the target's alpha 255 where something was drawn.
TEST(GlyphDraw, OpaqueRowsMatchTheFormulaForEveryCoverage) {
  GlyphBitmap ramp{std::vector<std::uint8_t>(255), 255, 1, 0, 0, 255};
  for (std::uint32_t x = 0; x < 255; ++x) ramp.coverage[x] = static_cast<std::uint8_t>(x);
  for (const std::uint32_t alpha : {1u, 100u, 128u, 255u}) {
    Target t(255, 1, kBlack);
    for (std::uint32_t x = 0; x < 255; ++x) {
      t.pixels[x * 4] = static_cast<std::uint8_t>(255 - x);
      t.pixels[x * 4 + 1] = static_cast<std::uint8_t>(x);
      t.pixels[x * 4 + 3] = static_cast<std::uint8_t>(x ^ 0x80);
    }
    const std::vector<std::uint8_t> before = t.pixels;
    t.blit(ramp, 0, 0, 0xFF3080F0, 0, TextEffect::None, static_cast<std::uint8_t>(alpha), std::nullopt, true);
    const std::uint32_t colour[3] = {0xF0, 0x80, 0x30};
    for (std::uint32_t x = 0; x < 255; ++x) {
      const std::uint32_t k = x * alpha;
      const std::uint32_t a = k < 128 ? 0 : (k + 127) / 255;
      for (std::uint32_t c = 0; c < 4; ++c) {
        const std::uint32_t d = before[x * 4 + c];
        const std::uint32_t want = c == 3 ? (a != 0 ? 255 : d) : (colour[c] * a + d * (255 - a) + 127) / 255;
        ASSERT_EQ(t.pixels[x * 4 + c], want) << "alpha " << alpha << " coverage " << x << " channel " << c;
      }
    }
  }
}

TEST(GlyphDraw, OutlineAndShadow) {
  struct Case {
    TextEffect effect;
    std::vector<std::pair<int, int>> effect_pixels;
  };
  const Case cases[] = {
      {TextEffect::None, {}},
      {TextEffect::Outline, {{1, 2}, {3, 2}, {2, 1}, {2, 3}}},
      {TextEffect::Shadow, {{3, 3}}},
      {TextEffect::OutlineShadow, {{1, 2}, {3, 2}, {2, 1}, {2, 3}, {3, 3}}},
  };
  for (const Case& c : cases) {
    Target t(5, 5, kClear);
    t.blit(solid(1, 1), 2, 2, kRed, kBlue, c.effect, 255);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 5; ++x) {
        Pixel want = kClear;
        if (x == 2 && y == 2) want = {255, 0, 0, 255};
        for (const auto& [ex, ey] : c.effect_pixels)
          if (ex == x && ey == y) want = {0, 0, 255, 255};
        EXPECT_EQ(t.at(x, y), want) << int(c.effect) << " at " << x << "," << y;
      }
  }
  // The effect takes the strongest neighbour and its colour's alpha; below the threshold it is
  // left out while the glyph is still drawn.
  Target t(3, 1, kClear);
  const GlyphBitmap ramp{{100, 255}, 2, 1, 0, 0, 2};
  t.blit(ramp, 1, 0, kRed, 0x80FF0000, TextEffect::Outline, 255);
  EXPECT_EQ(t.at(0, 0), (Pixel{0, 0, 255, 50}));  // M 100, a' 128: alpha (12800 + 127) / 255
  Target faint(3, 1, kClear);
  faint.blit(ramp, 1, 0, kRed, 0x01FF0000, TextEffect::Outline, 100);
  EXPECT_EQ(faint.at(0, 0), kClear);
  EXPECT_EQ(faint.at(2, 0), (Pixel{255, 0, 0, 100}));
}

TEST(GlyphDraw, ClipsAndBounds) {
  struct Case {
    int x, y;
    std::optional<PixelRect> clip;
    std::vector<std::pair<int, int>> drawn;
  };
  const Case cases[] = {
      {0, 0, std::nullopt, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}},
      {-1, -1, std::nullopt, {{0, 0}}},
      {3, 3, std::nullopt, {{3, 3}}},
      {0, 0, PixelRect{1, 1, 5, 5}, {{1, 1}}},
      {0, 0, PixelRect{-5, -5, 6, 6}, {{0, 0}}},
      {0, 0, PixelRect{INT32_MAX - 1, 0, 10, 10}, {}},
      {0, 0, PixelRect{0, 0, 0, 4}, {}},
      {INT32_MIN, INT32_MAX, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    Target t(4, 4, kBlack);
    t.blit(solid(2, 2), c.x, c.y, kWhite, 0, TextEffect::None, 255, c.clip, true);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) {
        bool want = false;
        for (const auto& [dx, dy] : c.drawn) want = want || (dx == x && dy == y);
        EXPECT_EQ(t.at(x, y), want ? (Pixel{255, 255, 255, 255}) : kBlack) << c.x << "," << c.y << " at " << x << "," << y;
      }
  }
  // The left and top offsets move the bitmap; a row stride wider than the row is kept; a bitmap
  // shorter than its size says is not read.
  std::vector<std::uint8_t> px(3 * 12, 0);
  GlyphBitmap g = solid(1, 1);
  g.left = 1;
  g.top = 2;
  blit_glyph(px, 2, 3, 12, g, 0, 0, kWhite, 0, TextEffect::None, 255, std::nullopt, false);
  EXPECT_EQ(px[2 * 12 + 4 + 3], 255);
  EXPECT_EQ(std::count(px.begin(), px.end(), 255), 4);
  GlyphBitmap torn = solid(2, 2);
  torn.coverage.resize(3);
  Target t(2, 2, kBlack);
  t.blit(torn, 0, 0, kWhite, kWhite, TextEffect::Outline, 255);
  EXPECT_EQ(t.at(0, 0), kBlack);
}

// Glyphs from a default font whose 'a' is a solid 2 x 2 block advancing 4 at 4 px.
class GlyphDrawLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    test::DatSpec dat;
    dat.tm_height = 4;
    dat.tm_ascent = 2;
    test::DatGlyph a;
    a.width = 2;
    a.height = 2;
    a.origin_y = 2;
    a.inc_x = 4;
    a.grey.assign(4, 64);
    dat.glyphs['a'] = a;
    ASSERT_TRUE(fm_.set_default_font(test::write_default_font_dat(dat)));
  }
  static PlacedGlyph glyph(PlacedContent content, std::int32_t x, std::uint64_t reveal) {
    PlacedGlyph g;
    g.content = std::move(content);
    g.reveal_index = reveal;
    g.style.font_id = 4;
    g.style.size = 4;
    g.x = x;
    g.advance = 4;
    g.color = {255, 255, 255, 255};
    g.bk_color = {0, 0, 255, 255};
    return g;
  }
  // `n` characters 'a' in a row, reveal steps 0..n-1.
  static TextLayout row_of(std::size_t n) {
    TextLayout l;
    for (std::size_t i = 0; i < n; ++i) l.glyphs.push_back(glyph(PlacedChar{'a'}, static_cast<std::int32_t>(4 * i), i));
    l.reveal_count = n;
    return l;
  }
  // The alpha each character of a row was drawn with (opaque black target: the red channel).
  std::vector<int> drawn_alphas(const TextLayout& l, const RenderOptions& o) {
    Target t(static_cast<std::uint32_t>(4 * l.glyphs.size()), 2, kBlack);
    render_layout(t.pixels, t.width, t.height, std::size_t{t.width} * 4, fm_, l, o);
    std::vector<int> out;
    for (std::uint32_t i = 0; i < l.glyphs.size(); ++i) {
      EXPECT_EQ(t.at(4 * i, 0), t.at(4 * i + 1, 1));
      EXPECT_EQ(t.at(4 * i + 2, 0), kBlack);
      out.push_back(t.at(4 * i, 0)[0]);
    }
    return out;
  }
  FontManager fm_;
};

TEST_F(GlyphDrawLayout, RevealFadeAndLimit) {
  RenderOptions o;
  o.opaque_target = true;
  o.reveal_progress = 3.0f;
  o.fade_chars = 1.5f;
  EXPECT_EQ(drawn_alphas(row_of(5), o), (std::vector<int>{255, 255, 170, 0, 0}));
  o.fade_chars = 0;
  EXPECT_EQ(drawn_alphas(row_of(5), o), (std::vector<int>{255, 255, 255, 0, 0}));
  o.reveal_progress = 2.5f;
  o.fade_chars = 1.5f;  // 255 x 0.5 / 1.5 = 85; 255 x 1.5 / 1.5 = 255
  EXPECT_EQ(drawn_alphas(row_of(5), o), (std::vector<int>{255, 255, 85, 0, 0}));
  RenderOptions limit;
  limit.opaque_target = true;
  limit.max_chars = 5;
  EXPECT_EQ(drawn_alphas(row_of(7), limit), (std::vector<int>{255, 255, 255, 255, 255, 0, 0}));
  limit.reveal_progress = 100.0f;
  EXPECT_EQ(drawn_alphas(row_of(7), limit), (std::vector<int>{255, 255, 255, 255, 255, 0, 0}));
  RenderOptions faded;
  faded.opaque_target = true;
  faded.alpha = 128;  // the overall alpha: (255 x 128 + 127) / 255 = 128
  EXPECT_EQ(drawn_alphas(row_of(2), faded), (std::vector<int>{128, 128}));
  faded.alpha = 0;
  EXPECT_EQ(drawn_alphas(row_of(2), faded), (std::vector<int>{0, 0}));
}

TEST_F(GlyphDrawLayout, OffsetsAndClip) {
  RenderOptions o;
  o.offset_x = 1;
  o.offset_y = 1;
  o.clip = PixelRect{0, 0, 6, 3};
  Target t(8, 3, kClear);
  render_layout(t.pixels, t.width, t.height, 32, fm_, row_of(2), o);
  const Pixel on{255, 255, 255, 255};
  for (std::uint32_t x = 0; x < 8; ++x) {
    EXPECT_EQ(t.at(x, 0), kClear);
    const bool drawn = x == 1 || x == 2 || x == 5;  // the second glyph is cut at column 6
    EXPECT_EQ(t.at(x, 1), drawn ? on : kClear) << x;
    EXPECT_EQ(t.at(x, 2), drawn ? on : kClear) << x;
  }
  Framebuffer fb(8, 2);
  render_layout(fb, fm_, row_of(1), RenderOptions{});
  EXPECT_EQ(fb.pixels[4], 255);
  EXPECT_EQ(fb.pixels[8], 0);
}

TEST_F(GlyphDrawLayout, RunRevealClip) {
  // Ten 'a' in one run: a bitmap 38 px wide advancing 40; at x 10 the clip spans 8..52, 44 px.
  auto run_layout = [&](bool rtl) {
    TextLayout l;
    PlacedGlyph g = glyph(PlacedRun{"aaaaaaaaaa", 10, rtl}, 10, 0);
    g.advance = 40;
    l.glyphs.push_back(g);
    l.rtl = rtl;
    return l;
  };
  auto columns = [&](bool rtl, std::optional<float> progress, std::optional<std::size_t> max_chars,
                     std::optional<PixelRect> clip = std::nullopt) {
    Target t(64, 2, kBlack);
    RenderOptions o;
    o.opaque_target = true;
    o.reveal_progress = progress;
    o.fade_chars = 1.5f;  // runs are never faded
    o.max_chars = max_chars;
    o.clip = clip;
    render_layout(t.pixels, t.width, t.height, 256, fm_, run_layout(rtl), o);
    std::vector<int> drawn;
    for (std::uint32_t x = 0; x < 64; ++x)
      if (t.at(x, 0) != kBlack) drawn.push_back(static_cast<int>(x));
    return drawn;
  };
  std::vector<int> all;
  for (int k = 0; k < 10; ++k) all.insert(all.end(), {10 + 4 * k, 11 + 4 * k});
  auto within = [&](int from, int to) {
    std::vector<int> out;
    for (int x : all)
      if (x >= from && x < to) out.push_back(x);
    return out;
  };
  EXPECT_EQ(columns(false, 10.0f, std::nullopt), all);
  EXPECT_EQ(columns(false, std::nullopt, std::nullopt), all);
  // ceil(44 x 0.4) = 18 columns: 8..26 from the left, 34..52 from the right.
  EXPECT_EQ(columns(false, 4.0f, std::nullopt), within(8, 26));
  EXPECT_EQ(columns(true, 4.0f, std::nullopt), within(34, 52));
  EXPECT_EQ(columns(false, std::nullopt, 4), within(8, 26));
  EXPECT_EQ(columns(false, 0.0f, std::nullopt), std::vector<int>{});
  EXPECT_EQ(columns(false, 9.0f, 0), std::vector<int>{});
  // The partial clip is intersected with the options' clip.
  EXPECT_EQ(columns(false, 4.0f, std::nullopt, PixelRect{15, 0, 100, 2}), within(15, 26));
  EXPECT_EQ(columns(false, 4.0f, std::nullopt, PixelRect{0, 0, 20, 2}), within(8, 20));
  EXPECT_EQ(columns(false, 4.0f, std::nullopt, PixelRect{0, 1, 64, 1}), std::vector<int>{});  // row 0 cut
}

TEST_F(GlyphDrawLayout, Icons) {
  ExFont sheet;
  sheet.cell_size = 2;
  sheet.cells = {{255, 0, 0, 255}, {255, 255, 255, 255}};
  auto draw = [&](std::uint8_t digit, std::uint32_t size) {
    TextLayout l;
    PlacedGlyph g = glyph(PlacedIcon{digit}, 0, 0);
    g.style.size = size;
    l.glyphs.push_back(g);
    Target t(4, 4, kBlack);
    RenderOptions o;
    o.opaque_target = true;
    render_layout(t.pixels, 4, 4, 16, fm_, l, o);
    std::vector<int> lit;
    for (std::uint32_t y = 0; y < 4; ++y)
      for (std::uint32_t x = 0; x < 4; ++x)
        if (t.at(x, y) != kBlack) lit.push_back(static_cast<int>(y * 4 + x));
    return lit;
  };
  EXPECT_EQ(draw(0, 2), std::vector<int>{});  // no sheet loaded
  fm_.set_ex_font(sheet);
  EXPECT_EQ(draw(0, 2), (std::vector<int>{0, 5}));  // copied unchanged at the cell's own side
  EXPECT_EQ(draw(1, 3), (std::vector<int>{0, 1, 2, 4, 5, 6, 8, 9, 10}));  // scaled to 3 x 3
  EXPECT_EQ(draw(2, 2), std::vector<int>{});  // beyond the sheet
  EXPECT_EQ(draw(1, 5000), std::vector<int>{});
}

}  // namespace
}  // namespace quibrel::text
