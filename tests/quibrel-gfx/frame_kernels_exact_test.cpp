// The frame kernels against straightforward scalar versions of their formulas, byte for byte over
// whole outputs: the sprite tone, the composition of a scene (fast path, transformed path, blend
// modes, modulation, clips, overlays), the rule transition and the cross-fade. The sizes are odd
// and small next to the vector widths, so every tail and edge is reached.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <string>

#include "quibrel-gfx/compositor.h"
#include "quibrel-gfx/filters.h"
#include "quibrel-gfx/pixel_lanes.h"
#include "quibrel-gfx/transition.h"

namespace quibrel::gfx {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Pixels with runs of clear, opaque and partly clear alpha, and single odd ones between them.
Bytes picture(std::uint32_t w, std::uint32_t h, std::uint32_t seed, bool opaque = false) {
  // The seed fixes the whole picture, so a reported difference can be reproduced.
  std::mt19937 rng(seed);
  Bytes p(std::size_t{w} * h * 4);
  // The alpha carries over from pixel to pixel. Of 16 draws, 3 make it clear, 3 opaque and 2
  // random, while the other 8 keep it, which produces the runs.
  std::uint8_t a = 0;
  for (std::size_t i = 0; i < p.size(); i += 4) {
    for (int c = 0; c < 3; ++c) p[i + static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(rng());
    const unsigned r = rng() % 16;
    if (r < 3) a = 0;
    else if (r < 6) a = 255;
    else if (r < 8) a = static_cast<std::uint8_t>(rng());
    // The override comes after the draws, so an opaque picture has the same colours as the other
    // one with that seed.
    p[i + 3] = opaque ? 255 : a;
  }
  return p;
}

// Returns an empty string when the buffers are equal. Tests compare the result with "", so a
// failure prints the place and both values instead of two whole buffers.
std::string first_difference(const Bytes& got, const Bytes& want, std::uint32_t w) {
  if (got.size() != want.size()) return "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (got[i] != want[i]) {
      // With a width of 3, byte 17 is in pixel 4, which is (1, 1), and is its byte 1, the green.
      const std::size_t px = i / 4;
      return "pixel (" + std::to_string(px % w) + ", " + std::to_string(px / w) + ") byte " + std::to_string(i % 4) +
             ": " + std::to_string(got[i]) + " instead of " + std::to_string(want[i]);
    }
  }
  return "";
}

// ---- The sprite tone.

std::uint8_t round_clamp(float v) {
  // Written as a negated comparison so that NaN, for which v > 0 is false, gives 0 just as
  // negative values do.
  if (!(v > 0.0f)) return 0;
  // This has to precede the cast, because converting a float outside the range of a byte is
  // undefined.
  if (v >= 255.0f) return 255;
  return static_cast<std::uint8_t>(std::round(v));  // halves away from zero
}

// Works in single precision in a fixed order of operations, since a regrouped sum or product could
// round to another byte. Alpha is not touched.
void tone_reference(Bytes& px, const SpriteTone& t) {
  const auto near_one = [](float v) { return std::fabs(v - 1.0f) < 0.000001f; };
  // A tone within 1e-6 of neutral leaves the buffer as it is. The addends are integers and have to
  // be exactly 0.
  if (near_one(t.mul_r) && near_one(t.mul_g) && near_one(t.mul_b) && near_one(t.gain) && near_one(t.saturation) &&
      t.add_r == 0 && t.add_g == 0 && t.add_b == 0) {
    return;
  }
  // The bound skips a trailing partial pixel: of 38 bytes, the last two keep their values.
  for (std::size_t i = 0; i + 4 <= px.size(); i += 4) {
    float r = px[i], g = px[i + 1], b = px[i + 2];
    // A saturation near 1 skips this step, because subtracting the grey and adding it back may not
    // return the same float.
    if (!near_one(t.saturation)) {
      // For 100, 50, 200 the grey is (30 + 30) + 20 = 80. Saturation 0 puts all three channels
      // there; above 1 pushes them away from it.
      const float grey = (0.3f * r + 0.6f * g) + 0.1f * b;
      r = (r - grey) * t.saturation + grey;
      g = (g - grey) * t.saturation + grey;
      b = (b - grey) * t.saturation + grey;
    }
    const float red = (r * t.mul_r) * t.gain + static_cast<float>(t.add_r);
    const float green = (g * t.mul_g) * t.gain + static_cast<float>(t.add_g);
    const float blue = (b * t.mul_b) * t.gain + static_cast<float>(t.add_b);
    px[i] = round_clamp(red), px[i + 1] = round_clamp(green), px[i + 2] = round_clamp(blue);
  }
}

TEST(FrameKernelsExact, SpriteTone) {
  struct Case {
    const char* name;
    float mul_r, mul_g, mul_b, gain, saturation;
    std::int16_t add_r, add_g, add_b;
  };
  // The factors near 0 include subnormal floats. In the case at the bound, 3890 * 1000 * 255 =
  // 991,950,000 stays just under the vector loop's limit of 1e9, while 1.0e6 * 1.0e4 goes past it.
  const Case cases[] = {
      {"bench tone", 0.9f, 1, 1, 1.1f, 0.5f, 0, 0, 10},
      {"saturation 0", 1, 1, 1, 1, 0.0f, 0, 0, 0},
      {"over-saturated, dark", 1.3f, 0.7f, 1.0f, 0.8f, 2.5f, -40, 3, 0},
      {"negative saturation", 1, 1, 1, 1, -1.0f, 5, 5, 5},
      {"negative factors", -1.0f, 0.5f, 2.0f, 1.0f, 0.75f, 255, 0, -10},
      {"halves", 0.5f, 0.25f, 1.5f, 1.0f, 1.0f, 0, 0, 0},
      {"no saturation step, table", 0.8f, 1.2f, 1.0f, 0.95f, 1.0f, 12, -7, 300},
      {"large factors", 9000.0f, -9000.0f, 1.0f, 1.0f, 0.3f, 0, 0, 0},
      {"factors past the integer loop", 1.0e6f, 1.0f, 1.0f, 1.0e4f, 0.5f, 0, 0, 0},
      {"add only", 1, 1, 1, 1, 1, 0, 1, 0},
      {"halves after the saturation step", 0.5f, 1.0f, 1.5f, 1.0f, 0.5f, 0, 0, 3},
      {"factors near 0", 1.0e-40f, 1.0e-38f, 3.0e-39f, 0.01f, 0.5f, 0, 1, -1},
      {"factors near 0, no addends", 1.0e-40f, 1.0e-30f, 1.0f, 1.0e-9f, 0.7f, 0, 0, 0},
      {"factors at the bound of the vector loop", 3890.0f, -3890.0f, 1.0f, 1000.0f, 0.001f, 0, 0, 0},
  };
  // The counts lie on and around multiples of 4, 8 and 16, so a vector loop ends with no pixel
  // left over, one left over, or nearly a full group.
  const std::uint32_t pixels[] = {1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 23, 24, 25, 255, 256, 257, 1023};
  for (const Case& c : cases) {
    SpriteTone t;
    t.mul_r = c.mul_r, t.mul_g = c.mul_g, t.mul_b = c.mul_b, t.gain = c.gain, t.saturation = c.saturation;
    t.add_r = c.add_r, t.add_g = c.add_g, t.add_b = c.add_b;
    for (std::uint32_t n : pixels) {
      Bytes got = picture(n, 1, n * 7 + 1);
      Bytes want = got;
      apply_sprite_tone(got, t);
      tone_reference(want, t);
      EXPECT_EQ(first_difference(got, want, n), "") << c.name << ", " << n << " pixels";
    }
    // A buffer with a trailing partial pixel keeps those bytes.
    Bytes got = picture(9, 1, 3);
    // 9 pixels and 2 more bytes: 77 and 78 have to come back unchanged.
    got.push_back(77), got.push_back(78);
    Bytes want = got;
    apply_sprite_tone(got, t);
    tone_reference(want, t);
    EXPECT_EQ(got, want) << c.name << ", partial pixel";
  }
}

// The rounding store of the tone's vector loop against the scalar rounding: lanes holding twice
// every float next to each half and whole value of 0..256, the largest float below 0.5,
// negatives, tiny values and values up to the loop's bound of 1e9; the alpha bytes stay.
TEST(FrameKernelsExact, ToneRoundingStore) {
  // 0x1.fffffep-2 is the largest float below 0.5; adding 0.5 to it rounds up to 1, so rounding by
  // adding a half would give 1 instead of 0. 8388607.5 is the largest float that still has a
  // fraction.
  std::vector<float> vals = {0.0f, -0.0f, 0x1.fffffep-2f, 0.5f, -0x1.fffffep-2f, -0.5f, -1.5f, -300.0f, 1e-30f,
                             -1e-30f, 1e-40f, 8388607.5f, 8388608.0f, 1.0e9f, -1.0e9f, 32767.5f, 65535.0f};
  // k runs to 520, which is 260.0, so the values also cross the upper clamp at 255. Three steps
  // down and seven values upwards give each point with three neighbours on either side.
  for (int k = 0; k <= 520; ++k) {
    float v = static_cast<float>(k) * 0.5f;
    for (int s = 0; s < 3; ++s) v = std::nextafter(v, -1.0f);
    for (int s = 0; s < 7; ++s, v = std::nextafter(v, 1000.0f)) vals.push_back(v);
  }
  while (vals.size() % 24 != 0) vals.push_back(0.25f);
  // One store takes 24 colour values, 8 pixels of 3 channels. The padding above makes the count a
  // multiple of that, so the last group reads no value past the end.
  for (std::size_t i = 0; i < vals.size(); i += 24) {
    // Eight pixels: lanes 0-3 of each plane pixels 0-3, lanes 4-7 pixels 4-7.
    F4 w[6];
    for (int plane = 0; plane < 6; ++plane) {
      // The store expects doubled values, so the planes hold 2 * v while the reference below
      // rounds v itself.
      for (int l = 0; l < 4; ++l) w[plane][l] = 2.0f * vals[i + static_cast<std::size_t>(plane * 4 + l)];
    }
    std::uint8_t px[32];
    // The bytes start with a varied pattern. The alpha ones are kept in want, so a store that
    // writes alpha shows up.
    for (int b = 0; b < 32; ++b) px[b] = static_cast<std::uint8_t>(b * 37 + 11);
    std::uint8_t want[32];
    std::memcpy(want, px, 32);
    for (int p = 0; p < 8; ++p) {
      for (int c = 0; c < 3; ++c) {
        // Channel c owns planes 2c and 2c + 1. Green of pixel 5 is at (1 * 2 + 1) * 4 + 1 = 13,
        // which is plane 3, lane 1.
        want[p * 4 + c] = round_clamp(vals[i + static_cast<std::size_t>((c * 2 + p / 4) * 4 + p % 4)]);
      }
    }
    lanes::store_rgb8_round_doubled(px, w[0], w[1], w[2], w[3], w[4], w[5]);
    for (int b = 0; b < 32; ++b) {
      // The same mapping from the byte's side, used for the message: byte 21 is the green of pixel
      // 5 and again gives index 13.
      const float v = (b & 3) == 3 ? 0.0f : vals[i + static_cast<std::size_t>(((b & 3) * 2 + b / 16) * 4 + (b / 4) % 4)];
      EXPECT_EQ(px[b], want[b]) << "byte " << b << ", value " << v;
    }
  }
}

// ---- Composition.

inline unsigned div255(unsigned v) { return (v + 127) / 255; }

// Blends one source colour, already modulated, into the pixel at d. A pixel that is written
// becomes opaque. Except for Replace, a source alpha of 0 leaves the pixel alone, its alpha
// included.
void blend_reference(std::uint8_t* d, const unsigned c[4], BlendMode mode) {
  const unsigned a = c[3];
  switch (mode) {
    case BlendMode::Replace:
      for (int k = 0; k < 3; ++k) d[k] = static_cast<std::uint8_t>(c[k]);
      d[3] = 255;
      return;
    case BlendMode::Alpha:
      if (a == 0) return;
      // With c = 200, a = 128 and d = 100 this is (25600 + 12700 + 127) / 255 = 150. The added 127
      // makes the division round to the nearest value.
      for (int k = 0; k < 3; ++k) d[k] = static_cast<std::uint8_t>(a == 255 ? c[k] : (c[k] * a + d[k] * (255 - a) + 127) / 255);
      d[3] = 255;
      return;
    case BlendMode::Add:
      if (a == 0) return;
      // The source is weighted by its alpha before the sum, and the sum stops at 255: 200 + 100
      // gives 255, not 44.
      for (int k = 0; k < 3; ++k) d[k] = static_cast<std::uint8_t>(std::min(255u, d[k] + (c[k] * a + 127) / 255));
      d[3] = 255;
      return;
    case BlendMode::Multiply:
      if (a == 0) return;
      // Alpha only decides whether this happens; the product itself is not weighted by it.
      for (int k = 0; k < 3; ++k) d[k] = static_cast<std::uint8_t>((c[k] * d[k] + 127) / 255);
      d[3] = 255;
      return;
    case BlendMode::SelfMultiply:
      if (a == 0) return;
      // The source colour has no part here: the destination is multiplied by itself, so 128
      // becomes 64.
      for (int k = 0; k < 3; ++k) d[k] = static_cast<std::uint8_t>((unsigned{d[k]} * d[k] + 127) / 255);
      d[3] = 255;
      return;
  }
}

// The right and bottom edges are exclusive. 64-bit values leave room for the sum of two 32-bit
// numbers.
struct Clip {
  std::int64_t x0, y0, x1, y1;
};

// The far edge is computed from the unclamped position, so a rectangle at -3 of width 61 ends at
// 58. The result can be empty or reversed, which the callers check for.
Clip clamp_clip(const ClipRect& r, std::uint32_t w, std::uint32_t h) {
  auto cl = [](std::int64_t v, std::uint32_t hi) { return std::clamp<std::int64_t>(v, 0, hi); };
  return {cl(r.x, w), cl(r.y, h), cl(std::min<std::int64_t>(std::int64_t{r.x} + r.width, INT32_MAX), w),
          cl(std::min<std::int64_t>(std::int64_t{r.y} + r.height, INT32_MAX), h)};
}

// The sprite procedure for a sprite without an animation, fx or tone, and no shake.
void draw_reference(Bytes& frame, std::uint32_t fw, std::uint32_t fh, const Sprite& s) {
  // For an 8-bit channel, (255 * r + 127) / 255 is r again, so mr to ma equal the sprite's colour.
  const unsigned mr = div255(255 * s.color.r), mg = div255(255 * s.color.g), mb = div255(255 * s.color.b);
  const unsigned ma = div255(255 * s.color.a);
  // 255 * a is at most 127 only for a = 0, so a sprite with alpha 1 is still drawn. Replace
  // ignores alpha and is drawn even at 0.
  if (255u * s.color.a <= 127 && s.blend != BlendMode::Replace) return;
  const ImageSurface& img = *s.image();
  const std::uint32_t W = img.width, H = img.height;
  Clip src{0, 0, W, H};
  if (s.src_clip) {
    src = clamp_clip(*s.src_clip, W, H);
    if (src.x1 <= src.x0 || src.y1 <= src.y0) return;
  }
  const std::int64_t w = src.x1 - src.x0, h = src.y1 - src.y0;
  Clip dst{0, 0, fw, fh};
  if (s.dst_clip) dst = clamp_clip(*s.dst_clip, fw, fh);
  if (dst.x1 <= dst.x0 || dst.y1 <= dst.y0) return;
  const float ex = s.scale_x, ey = s.scale_y;
  // The mapping from frame to picture below divides by both scales, so a scale next to 0 draws
  // nothing.
  if (std::fabs(ex) < 1e-6f || std::fabs(ey) < 1e-6f) return;
  float Px = 0.0f + (s.origin_x + s.x), Py = 0.0f + (s.origin_y + s.y);
  if (s.shakes) Px = 0.0f + Px, Py = 0.0f + Py;
  const float step = 2.0f * std::numbers::pi_v<float> / 512.0f;
  // A full turn has 512 steps, and the mask wraps negative counts too: -1 becomes 511. A count of
  // 77 is about 54.1 degrees.
  const std::uint32_t steps = static_cast<std::uint32_t>(s.rotation_steps) & 511;
  const float theta = static_cast<float>(steps) * step + s.rotation_deg * 0.017453292f;
  const bool rotated = std::fabs(theta) >= 1e-6f;
  float sn, cs;
  // Without an angle in degrees, the cosine is the sine 128 steps further on. Its last bits can
  // differ from those of std::cos, which is enough to move a sample to the next source pixel, so
  // the two ways stay separate.
  if (std::fabs(s.rotation_deg) < 1e-6f) {
    sn = std::sin(static_cast<float>(steps) * step);
    cs = std::sin(static_cast<float>((steps + 128) & 511) * step);
  } else {
    sn = std::sin(theta);
    cs = std::cos(theta);
  }
  float pvx = s.pivot_x, pvy = s.pivot_y;
  // An unrotated, scaled sprite without a pivot scales about its centre. With width 70, x = 10 and
  // scale 0.6, the pivot is 35 and Px 45, so it covers 24 to 66 and stays centred on 45.
  if (!rotated && pvx == 0.0f && pvy == 0.0f && (std::fabs(ex - 1.0f) > 1e-6f || std::fabs(ey - 1.0f) > 1e-6f)) {
    pvx = static_cast<float>(w) / 2.0f, pvy = static_cast<float>(h) / 2.0f;
    Px += pvx, Py += pvy;
  }
  // col and row count from the corner of the source clip, so the clip's origin is added before
  // indexing. The caller guarantees that dx and dy are inside the frame.
  auto take = [&](std::int64_t dx, std::int64_t dy, std::int64_t col, std::int64_t row) {
    const std::uint8_t* p = &img.pixels[(static_cast<std::size_t>(src.y0 + row) * W + static_cast<std::size_t>(src.x0 + col)) * 4];
    unsigned c[4] = {p[0], p[1], p[2], p[3]};
    if (!(mr == 255 && mg == 255 && mb == 255 && ma == 255)) {
      c[0] = div255(c[0] * mr), c[1] = div255(c[1] * mg), c[2] = div255(c[2] * mb), c[3] = div255(c[3] * ma);
    }
    blend_reference(&frame[(static_cast<std::size_t>(dy) * fw + static_cast<std::size_t>(dx)) * 4], c, s.blend);
  };
  // Without a transform, source pixels map one to one and the position is rounded, halves away
  // from zero: 10.5 becomes 11 and 3.49 becomes 3. Flipped sprites take the general way below.
  if (!rotated && std::fabs(ex - 1.0f) < 1e-6f && std::fabs(ey - 1.0f) < 1e-6f && !s.flip_x && !s.flip_y) {
    const std::int64_t x0 = std::lround(Px - pvx), y0 = std::lround(Py - pvy);
    for (std::int64_t dy = std::max(y0, dst.y0); dy < std::min(y0 + h, dst.y1); ++dy) {
      for (std::int64_t dx = std::max(x0, dst.x0); dx < std::min(x0 + w, dst.x1); ++dx) take(dx, dy, dx - x0, dy - y0);
    }
    return;
  }
  const float fwf = static_cast<float>(w), fhf = static_cast<float>(h);
  float min_x = INFINITY, min_y = INFINITY, max_x = -INFINITY, max_y = -INFINITY;
  const float corners[4][2] = {{0, 0}, {fwf, 0}, {0, fhf}, {fwf, fhf}};
  // The four transformed corners give a box that contains the whole sprite. It merely limits the
  // search, since the test on fx and fy decides for each pixel.
  for (const auto& c : corners) {
    const float u = (c[0] - pvx) * ex, v = (c[1] - pvy) * ey;
    const float X = u * cs - v * sn + Px, Y = u * sn + v * cs + Py;
    min_x = std::min(min_x, X), max_x = std::max(max_x, X), min_y = std::min(min_y, Y), max_y = std::max(max_y, Y);
  }
  const std::int64_t bx0 = std::max<std::int64_t>(static_cast<std::int64_t>(std::floor(min_x)), dst.x0);
  const std::int64_t by0 = std::max<std::int64_t>(static_cast<std::int64_t>(std::floor(min_y)), dst.y0);
  const std::int64_t bx1 = std::min<std::int64_t>(static_cast<std::int64_t>(std::ceil(max_x)), dst.x1);
  const std::int64_t by1 = std::min<std::int64_t>(static_cast<std::int64_t>(std::ceil(max_y)), dst.y1);
  for (std::int64_t dy = by0; dy < by1; ++dy) {
    for (std::int64_t dx = bx0; dx < bx1; ++dx) {
      // Takes the centre of the frame pixel and reverses the transform: remove the position,
      // rotate back, divide by the scale, add the pivot.
      const float ddx = static_cast<float>(dx) + 0.5f - Px, ddy = static_cast<float>(dy) + 0.5f - Py;
      const float fx = (ddx * cs + ddy * sn) / ex + pvx;
      const float fy = (ddy * cs - ddx * sn) / ey + pvy;
      if (!(fx >= 0.0f && fx < fwf && fy >= 0.0f && fy < fhf)) continue;
      // fx can be exactly 0, and a flip then gives the full width, one column past the end. The
      // minimum brings it back to w - 1.
      const std::int64_t col = std::min<std::int64_t>(static_cast<std::int64_t>(std::floor(s.flip_x ? fwf - fx : fx)), w - 1);
      const std::int64_t row = std::min<std::int64_t>(static_cast<std::int64_t>(std::floor(s.flip_y ? fhf - fy : fy)), h - 1);
      take(dx, dy, col, row);
    }
  }
}

void overlay_reference(Bytes& frame, std::uint32_t fw, std::uint32_t fh, const OverlayRect& o) {
  std::int64_t x0 = 0, y0 = 0, x1 = fw, y1 = fh;
  if (o.rect) {
    auto sat = [](std::int64_t v) { return std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX); };
    // The near edge is raised to 0, but the far edge still uses the original x: -5 with width 100
    // covers 0 to 45 on a frame 45 wide.
    x0 = std::clamp<std::int64_t>(std::max(o.rect->x, 0), 0, fw);
    y0 = std::clamp<std::int64_t>(std::max(o.rect->y, 0), 0, fh);
    x1 = std::clamp<std::int64_t>(sat(std::int64_t{o.rect->x} + o.rect->width), 0, fw);
    y1 = std::clamp<std::int64_t>(sat(std::int64_t{o.rect->y} + o.rect->height), 0, fh);
  }
  const unsigned c[4] = {o.color.r, o.color.g, o.color.b, o.color.a};
  for (std::int64_t y = y0; y < y1; ++y) {
    for (std::int64_t x = x0; x < x1; ++x) blend_reference(&frame[(static_cast<std::size_t>(y) * fw + static_cast<std::size_t>(x)) * 4], c, o.mode);
  }
}

// The defaults describe an opaque, untransformed, unclipped sprite. The cases fill the fields by
// position, so changing the order of the fields changes their meaning.
struct SpriteCase {
  const char* name;
  std::uint32_t w, h;
  float x, y;
  float rotation_deg = 0;
  std::int32_t rotation_steps = 0;
  float scale_x = 1, scale_y = 1;
  float pivot_x = 0, pivot_y = 0;
  bool flip_x = false, flip_y = false;
  Rgba8 color{255, 255, 255, 255};
  BlendMode blend = BlendMode::Alpha;
  std::optional<ClipRect> src_clip = std::nullopt, dst_clip = std::nullopt;
};

TEST(FrameKernelsExact, ComposeSprites) {
  constexpr std::uint32_t kFw = 97, kFh = 61;
  // In the faint case the picture's alpha is multiplied by 1 / 255 and rounded: 127 gives 0 and
  // leaves the pixel, 128 gives 1 and blends it.
  const SpriteCase cases[] = {
      {"inside", 31, 17, 5, 7},
      {"over every edge", 120, 80, -9, -6},
      {"one pixel wide", 1, 40, 50, -3},
      {"odd widths past the right edge", 37, 9, 70, 55},
      {"rounded position", 23, 19, 10.5f, 3.49f},
      {"modulated", 41, 29, 3, 2, 0, 0, 1, 1, 0, 0, false, false, {200, 128, 255, 180}},
      {"faint", 41, 29, 3, 2, 0, 0, 1, 1, 0, 0, false, false, {255, 255, 255, 1}},
      {"replace", 33, 21, 40, 30, 0, 0, 1, 1, 0, 0, false, false, {255, 255, 255, 255}, BlendMode::Replace},
      {"add", 33, 21, 40, 30, 0, 0, 1, 1, 0, 0, false, false, {255, 255, 255, 255}, BlendMode::Add},
      {"multiply", 33, 21, 40, 30, 0, 0, 1, 1, 0, 0, false, false, {255, 255, 255, 255}, BlendMode::Multiply},
      {"self multiply", 33, 21, 40, 30, 0, 0, 1, 1, 0, 0, false, false, {255, 255, 255, 255}, BlendMode::SelfMultiply},
      {"clipped", 50, 40, 2, 2, 0, 0, 1, 1, 0, 0, false, false, {255, 255, 255, 255}, BlendMode::Alpha,
       ClipRect{3, 5, 31, 17}, ClipRect{10, 8, 45, 33}},
      {"rotated 30, scaled 1.5", 60, 44, 48, 30, 30, 0, 1.5f, 1.5f, 30, 22},
      {"rotated by steps", 45, 31, 40, 25, 0, 77, 1, 1, 20, 15},
      {"scaled down about the centre", 70, 50, 10, 5, 0, 0, 0.6f, 0.8f},
      {"scaled up, odd", 13, 11, 20, 12, 0, 0, 3.3f, 2.7f},
      {"flipped", 35, 23, 30, 20, 0, 0, 1, 1, 0, 0, true, true},
      {"negative scale, rotated, modulated", 40, 30, 50, 30, 200, 0, -1.25f, 0.9f, 20, 15, false, true,
       {100, 255, 50, 200}},
      {"rotated, clipped, add", 40, 40, 45, 30, 45, 0, 1, 1, 20, 20, true, false, {255, 255, 255, 255},
       BlendMode::Add, ClipRect{4, 4, 25, 30}, ClipRect{20, 5, 50, 40}},
      {"rotated past the frame", 200, 150, 40, 30, 10, 0, 1.1f, 1.1f, 100, 75},
      // Source coordinates that are whole numbers, on the edges among them: the lanes' products
      // must hand every such pixel to the division.
      {"scaled by a half: whole coordinates", 61, 41, 29.75f, 19.75f, 0, 0, 0.5f, 0.5f},
      {"the same, flipped", 61, 41, 29.75f, 19.75f, 0, 0, 0.5f, 0.5f, 0, 0, true, true},
      {"scaled by two, a quarter turn by steps", 23, 17, 39.5f, 24.5f, 0, 128, 2, 2, 11, 8},
      {"the same, flipped", 23, 17, 39.5f, 24.5f, 0, 128, 2, 2, 11, 8, true, true},
      {"a half turn by steps, scaled by a half", 50, 30, 48, 30, 0, 256, 0.5f, 0.5f, 25, 15},
      {"the same, flipped and modulated", 50, 30, 48, 30, 0, 256, 0.5f, 0.5f, 25, 15, true, false,
       {255, 255, 255, 200}},
      {"rotated, scaled by three, modulated", 17, 13, 48, 30, 0, 40, 3, 3, 8.5f, 6.5f, false, false,
       {255, 200, 255, 255}},
      {"flipped both ways, rotated, scaled", 44, 30, 48, 30, 20, 0, 1.3f, 0.7f, 22, 15, true, true},
      {"flipped, rotated, scaled, replace", 44, 30, 48, 30, -35, 0, 0.9f, 1.6f, 22, 15, true, false,
       {255, 255, 255, 255}, BlendMode::Replace},
      // An offset too large for the products' bound: the division throughout.
      {"pivot far away", 40, 30, 3750020, 20, 0, 0, 1.25f, 1.5f, 3000000, 0},
      // Wider than 2^15 pixels: the offsets are multiplied in full.
      {"wider than 32767 pixels", 33000, 3, -16440, 10, 0.1f, 0, 1, 1},
  };
  std::uint32_t seed = 5;
  for (const SpriteCase& c : cases) {
    Compositor comp(kFw, kFh);
    comp.background = 0xFF203040u;
    const SharedSurface img = share(*ImageSurface::from_rgba(c.w, c.h, picture(c.w, c.h, ++seed)));
    // A backdrop of partly clear pixels under the sprite, so every blend has a destination.
    const SharedSurface back = share(*ImageSurface::from_rgba(kFw, kFh, picture(kFw, kFh, ++seed)));
    comp.add_sprite(back, 0);
    // The pointer is taken after both sprites have been added, and no sprite is added while it is
    // in use.
    Sprite* s = comp.sprite_mut(comp.add_sprite(img, 1));
    s->x = c.x, s->y = c.y, s->rotation_deg = c.rotation_deg, s->rotation_steps = c.rotation_steps;
    s->scale_x = c.scale_x, s->scale_y = c.scale_y, s->pivot_x = c.pivot_x, s->pivot_y = c.pivot_y;
    s->flip_x = c.flip_x, s->flip_y = c.flip_y, s->color = c.color, s->blend = c.blend;
    s->src_clip = c.src_clip, s->dst_clip = c.dst_clip;
    OverlayRect ov;
    ov.rect = OverlayRect::Rect{-3, 40, 61, 30};
    ov.color = Rgba8{0, 10, 40, 128};
    ov.priority = 2;
    comp.overlays.push_back(ov);
    comp.compose();

    Bytes want(std::size_t{kFw} * kFh * 4);
    // The background 0xFF203040 keeps red in its lowest byte, so the bytes in memory are 40, 30,
    // 20, FF.
    for (std::size_t i = 0; i < want.size(); i += 4) want[i] = 0x40, want[i + 1] = 0x30, want[i + 2] = 0x20, want[i + 3] = 0xFF;
    // Follows the priorities: backdrop 0, sprite 1, overlay 2. Blending depends on what is already
    // there, so another order would give other bytes. Id 1 has to be the first sprite added, the
    // backdrop.
    draw_reference(want, kFw, kFh, *comp.sprite_mut(1));
    draw_reference(want, kFw, kFh, *s);
    overlay_reference(want, kFw, kFh, ov);
    EXPECT_EQ(first_difference(comp.frame.pixels, want, kFw), "") << c.name;
  }
}

TEST(FrameKernelsExact, Overlays) {
  constexpr std::uint32_t kFw = 45, kFh = 23;
  const BlendMode modes[] = {BlendMode::Replace, BlendMode::Alpha, BlendMode::Add, BlendMode::Multiply,
                             BlendMode::SelfMultiply};
  // Alpha 0, 1, 128 and 255 cover the skipped blend, the weakest one, a middle one and the full
  // one.
  const Rgba8 colours[] = {{0, 0, 40, 128}, {255, 3, 9, 0}, {10, 200, 30, 255}, {90, 91, 92, 1}};
  // No rectangle means the whole frame. The others lie inside, start outside the top left corner,
  // and have a far edge beyond the 32-bit range.
  const std::optional<OverlayRect::Rect> rects[] = {std::nullopt, OverlayRect::Rect{3, 2, 17, 9},
                                                    OverlayRect::Rect{-5, -5, 100, 11},
                                                    OverlayRect::Rect{40, 20, INT32_MAX, INT32_MAX}};
  std::uint32_t seed = 100;
  for (BlendMode m : modes) {
    for (const Rgba8& col : colours) {
      for (const auto& r : rects) {
        Compositor comp(kFw, kFh);
        const SharedSurface back = share(*ImageSurface::from_rgba(kFw, kFh, picture(kFw, kFh, ++seed)));
        comp.add_sprite(back, 0);
        OverlayRect ov;
        ov.rect = r, ov.color = col, ov.mode = m, ov.priority = 1;
        comp.overlays.push_back(ov);
        comp.compose();
        Bytes want(std::size_t{kFw} * kFh * 4);
        // No background is set here, so the reference starts from opaque black.
        for (std::size_t i = 3; i < want.size(); i += 4) want[i] = 0xFF;
        draw_reference(want, kFw, kFh, *comp.sprite_mut(1));
        overlay_reference(want, kFw, kFh, ov);
        EXPECT_EQ(first_difference(comp.frame.pixels, want, kFw), "")
            << "mode " << static_cast<int>(m) << " alpha " << int{col.a} << " rect " << (r ? r->x : -1);
      }
    }
  }
}

// ---- Transitions.

unsigned mix_reference(unsigned s, unsigned d, unsigned w) { return (s * w + d * (255 - w) + 127) / 255; }

TEST(FrameKernelsExact, RuleTransition) {
  struct Case {
    const char* name;
    std::uint32_t w, h;          // frame
    std::uint32_t ow, oh;        // old frame
    std::uint32_t mw, mh;        // mask, 0: none
    std::uint32_t elapsed, duration;
  };
  const Case cases[] = {
      {"mask of the frame's size", 37, 13, 37, 13, 37, 13, 300, 1000},
      {"mask stretched", 41, 17, 41, 17, 9, 5, 500, 1000},
      {"mask shrunk", 23, 9, 23, 9, 50, 20, 650, 1000},
      {"no mask", 35, 7, 35, 7, 0, 0, 450, 1000},
      {"no mask, one column", 1, 5, 1, 5, 0, 0, 450, 1000},
      {"old frame stretched", 29, 11, 13, 7, 29, 11, 200, 1000},
      {"start", 19, 7, 19, 7, 19, 7, 0, 1000},
      {"end", 19, 7, 19, 7, 19, 7, 1000, 1000},
      {"wide", 131, 3, 131, 3, 67, 2, 800, 1000},
  };
  std::uint32_t seed = 200;
  for (const Case& c : cases) {
    Compositor comp(c.w, c.h);
    comp.frame.pixels = picture(c.w, c.h, ++seed);
    Transition t;
    t.kind = static_cast<std::uint8_t>(TransitionKind::Rule);
    t.old = Framebuffer(c.ow, c.oh);
    t.old.pixels = picture(c.ow, c.oh, ++seed);
    // The rule values run over the whole range, with noise, so every weight band is reached.
    if (c.mw != 0) {
      Bytes m = picture(c.mw, c.mh, ++seed);
      // The rule value is the mask's byte 2. It rises from 0 towards 254 across the picture, with
      // 0 to 8 of noise on top, so near the end it can wrap past 255 to a small value.
      for (std::uint32_t i = 0; i < c.mw * c.mh; ++i) m[std::size_t{i} * 4 + 2] = static_cast<std::uint8_t>(i * 255 / (c.mw * c.mh) + m[std::size_t{i} * 4] % 9);
      t.mask = *ImageSurface::from_rgba(c.mw, c.mh, m);
    }
    t.elapsed_ms = c.elapsed, t.duration_ms = c.duration;
    // Two steps: the second reuses whatever the first kept, at a later progress.
    for (int round = 0; round < 2; ++round) {
      // Copied before the step, because the step writes its result into the frame it reads.
      Bytes want = comp.frame.pixels;
      const unsigned f = t.old_weight();
      // The soft edge is 31 values wide above f, and narrower near the end of the range, where m
      // stops at 255.
      const unsigned m = std::min(f + 31u, 255u);
      for (std::uint32_t i = 0; i < c.h; ++i) {
        for (std::uint32_t j = 0; j < c.w; ++j) {
          unsigned v;
          if (c.mw != 0) {
            // Picks the nearest lower row: with 5 mask rows over 17 frame rows, row 16 reads 80 /
            // 17 = 4, the last one. The product is 64 bits wide so that it cannot overflow.
            const std::uint32_t my = static_cast<std::uint32_t>(std::uint64_t{c.mh} * i / c.h);
            const std::uint32_t mx = static_cast<std::uint32_t>(std::uint64_t{c.mw} * j / c.w);
            v = t.mask->pixels[(std::size_t{my} * c.mw + mx) * 4 + 2];
          } else {
            // Without a mask the rule is a ramp from 0 at the left to 255 at the right. A frame
            // one pixel wide would divide by zero, so it uses 0.
            v = c.w < 2 ? 0u : static_cast<unsigned>(std::uint64_t{j} * 255 / (c.w - 1));
          }
          // g is the weight of the old frame. For f = 100 and m = 131, a rule value of 99 gives
          // 255, 100 gives 248, 120 gives 88, 130 gives 8 and 131 gives 0.
          const unsigned g = v >= m ? 0u : v < f ? 255u : (m - v) * 8;
          const std::uint32_t oy = static_cast<std::uint32_t>(std::uint64_t{c.oh} * i / c.h);
          const std::uint32_t ox = static_cast<std::uint32_t>(std::uint64_t{c.ow} * j / c.w);
          const std::uint8_t* o = &t.old.pixels[(std::size_t{oy} * c.ow + ox) * 4];
          std::uint8_t* d = &want[(std::size_t{i} * c.w + j) * 4];
          for (int k = 0; k < 3; ++k) d[k] = static_cast<std::uint8_t>(mix_reference(o[k], d[k], g));
          // A pixel with any share of the old frame becomes opaque; with weight 0 the mix returns
          // d[3] unchanged.
          d[3] = static_cast<std::uint8_t>(mix_reference(255, d[3], g != 0 ? 255 : 0));
        }
      }
      t.step(comp);
      EXPECT_EQ(first_difference(comp.frame.pixels, want, c.w), "") << c.name << ", step " << round;
      // The cap keeps the progress within the duration, so the case that starts at the end repeats
      // the final state.
      t.elapsed_ms = std::min(t.duration_ms, t.elapsed_ms + 170);
    }
  }
}

TEST(FrameKernelsExact, CrossFade) {
  struct Case {
    const char* name;
    std::uint32_t w, h, ow, oh, elapsed;
  };
  const Case cases[] = {
      {"opaque old frame, odd size", 37, 5, 37, 5, 0},
      {"one pixel", 1, 1, 1, 1, 0},
      {"half way", 39, 7, 39, 7, 500},
      {"near the end", 45, 9, 45, 9, 990},
      {"stretched, start", 31, 9, 11, 4, 0},
      {"stretched, half way", 31, 9, 11, 4, 400},
  };
  std::uint32_t seed = 300;
  for (const Case& c : cases) {
    Compositor comp(c.w, c.h);
    comp.frame.pixels = picture(c.w, c.h, ++seed);
    Transition t;
    t.kind = static_cast<std::uint8_t>(TransitionKind::CrossFade);
    t.old = Framebuffer(c.ow, c.oh);
    t.old.pixels = picture(c.ow, c.oh, ++seed);
    t.elapsed_ms = c.elapsed, t.duration_ms = 1000;
    // Both buffers are indexed with the same offset, which is valid only when the two frames have
    // the same size.
    if (c.w == c.ow && c.h == c.oh) {
      // Runs of pixels the old and new frames share (opaque, or not), which a blend may leave.
      for (std::size_t i = 0; i < comp.frame.pixels.size(); i += 4) {
        // Copies whole pixels, alpha included, for 6 of every 11.
        if ((i / 4) % 11 < 6) std::memcpy(&t.old.pixels[i], &comp.frame.pixels[i], 4);
        // Runs after the copy, so some shared pixels, such as pixel 2, keep equal colours while
        // the new frame's alpha is raised to 255.
        if ((i / 4) % 23 == 2) comp.frame.pixels[i + 3] = 255;
      }
    }
    Bytes want = comp.frame.pixels;
    const unsigned f = t.old_weight();
    for (std::uint32_t i = 0; i < c.h; ++i) {
      for (std::uint32_t j = 0; j < c.w; ++j) {
        const std::uint32_t oy = static_cast<std::uint32_t>(std::uint64_t{c.oh} * i / c.h);
        const std::uint32_t ox = static_cast<std::uint32_t>(std::uint64_t{c.ow} * j / c.w);
        const std::uint8_t* o = &t.old.pixels[(std::size_t{oy} * c.ow + ox) * 4];
        std::uint8_t* d = &want[(std::size_t{i} * c.w + j) * 4];
        // The shortcut changes no result: at weight 255 the mix gives (o * 255 + 127) / 255, which
        // is o.
        for (int k = 0; k < 3; ++k) d[k] = static_cast<std::uint8_t>(f == 255 ? o[k] : mix_reference(o[k], d[k], f));
        // The result is opaque even where both colours agree, so code that skips such pixels still
        // has to set their alpha.
        d[3] = 255;
      }
    }
    t.step(comp);
    EXPECT_EQ(first_difference(comp.frame.pixels, want, c.w), "") << c.name;
  }
}

}  // namespace
}  // namespace quibrel::gfx
