/*
 * Checks drawing at two levels: blend_pixel against a table of formulas, and whole frames that
 * Compositor::compose builds from background, sprites, overlays, extra draws and a fade. The usual
 * path is to add a sprite, change it through sprite_mut, call compose and read the frame through
 * at or covered_columns. compose starts from the background again, so a block can alter one
 * property and compose once more without traces of the earlier picture, whereas sprite settings
 * stay until they are reset. The last test compares hashes of full frames for rotated, scaled and
 * flipped sprites.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "quibrel-gfx/ani.h"
#include "quibrel-gfx/ani_assembler.h"
#include "quibrel-gfx/compositor.h"
#include "quibrel-gfx/image_compare.h"

namespace quibrel::gfx {
namespace {

using Bytes = std::vector<std::uint8_t>;
namespace tg = quibrel::test::gfx;

// The table of blend modes, written out channel by channel.
std::uint8_t expected_channel(BlendMode mode, unsigned c, unsigned a, unsigned d) {
  // c is the source channel, a the source alpha and d the value already in the frame. Adding 127
  // before dividing by 255 rounds to the nearest integer.
  switch (mode) {
    case BlendMode::Replace: return static_cast<std::uint8_t>(c);
    // The branch for a == 255 agrees with the formula, since (c * 255 + 127) / 255 is c.
    case BlendMode::Alpha: return a == 255 ? static_cast<std::uint8_t>(c) : static_cast<std::uint8_t>((c * a + d * (255 - a) + 127) / 255);
    // The source is scaled by alpha and rounded first, then added and clamped: d 100 with c 200 at
    // alpha 255 gives 300, stored as 255.
    case BlendMode::Add: return static_cast<std::uint8_t>(std::min(255u, d + (c * a + 127) / 255));
    // Neither multiply mode looks at alpha here; the caller handles alpha 0 separately.
    case BlendMode::Multiply: return static_cast<std::uint8_t>((c * d + 127) / 255);
    case BlendMode::SelfMultiply: return static_cast<std::uint8_t>((d * d + 127) / 255);
  }
  // Reached only for a value outside the enumerators handled above.
  return 0;
}

TEST(Compose, BlendPixelExhaustive) {
  for (BlendMode mode : {BlendMode::Replace, BlendMode::Alpha, BlendMode::Add, BlendMode::Multiply,
                         BlendMode::SelfMultiply}) {
    // One mode covers 256 * 256 * 256 combinations, so mismatches are counted and only the first
    // is printed.
    std::uint64_t bad = 0;
    for (unsigned c = 0; c < 256; ++c) {
      for (unsigned a = 0; a < 256; ++a) {
        // Three different colour channels so that a channel mix-up shows.
        const unsigned cg = 255 - c, cb = c ^ 0x5A;
        // Red sits in the lowest byte and alpha in the highest. For c 1 and a 255 the word is
        // 0xFF5BFE01.
        const std::uint32_t colour = c | cg << 8 | cb << 16 | a << 24;
        for (unsigned d = 0; d < 256; ++d) {
          const std::uint8_t dg = static_cast<std::uint8_t>(d ^ 0xA5), db = static_cast<std::uint8_t>(255 - d);
          // The starting alpha 77 differs from the 255 that a blend writes, so an untouched pixel
          // can be told from a written one.
          std::uint8_t px[4] = {static_cast<std::uint8_t>(d), dg, db, 77};
          blend_pixel(px, colour, mode);
          // Alpha 0 leaves all four bytes alone except in Replace mode. The multiply formulas
          // ignore alpha and would otherwise darken the pixel.
          const bool unchanged = a == 0 && mode != BlendMode::Replace;
          const std::uint8_t want[4] = {
              unchanged ? static_cast<std::uint8_t>(d) : expected_channel(mode, c, a, d),
              unchanged ? dg : expected_channel(mode, cg, a, dg),
              unchanged ? db : expected_channel(mode, cb, a, db),
              static_cast<std::uint8_t>(unchanged ? 77 : 255)};
          // bad++ runs only when the bytes differ, because && stops at the first false operand. It
          // yields the old count, so the failure is added once per mode.
          if (std::memcmp(px, want, 4) != 0 && bad++ == 0) {
            ADD_FAILURE() << "mode " << int(mode) << " c " << c << " a " << a << " d " << d;
          }
        }
      }
    }
    EXPECT_EQ(bad, 0u) << "mode " << int(mode);
  }
}

// The inline Alpha path of the fast path against blend_pixel: a 256 x 256 sprite whose pixel
// (x, y) is colour x with alpha y, composed over each of the 256 background values.
TEST(Compose, InlineAlphaPathMatchesBlendPixel) {
  Bytes px(256 * 256 * 4);
  for (unsigned y = 0; y < 256; ++y) {
    for (unsigned x = 0; x < 256; ++x) {
      std::uint8_t* p = &px[(y * 256 + x) * 4];
      p[0] = static_cast<std::uint8_t>(x), p[1] = static_cast<std::uint8_t>(255 - x), p[2] = static_cast<std::uint8_t>(x ^ 0x5A);
      p[3] = static_cast<std::uint8_t>(y);
    }
  }
  // Frame and sprite have the same size and the sprite stays at its default position, so index i
  // means the same pixel in px and in the frame.
  Compositor c(256, 256);
  c.add_sprite(share(*ImageSurface::from_rgba(256, 256, px)), 0);
  std::uint64_t bad = 0;
  for (unsigned d = 0; d < 256; ++d) {
    // Only the background changes between rounds; the sprite is added once and composed again over
    // a freshly filled frame.
    c.background = pack_pixel(static_cast<std::uint8_t>(d), static_cast<std::uint8_t>(d ^ 0xA5),
                              static_cast<std::uint8_t>(255 - d), 255);
    c.compose();
    for (unsigned i = 0; i < 256 * 256; ++i) {
      std::uint8_t want[4] = {static_cast<std::uint8_t>(d), static_cast<std::uint8_t>(d ^ 0xA5),
                              static_cast<std::uint8_t>(255 - d), 255};
      const std::uint8_t* s = &px[i * 4];
      // want begins as the background pixel and is blended in place, so blend_pixel, checked by
      // the test above, acts as the reference.
      blend_pixel(want, pack_pixel(s[0], s[1], s[2], s[3]), BlendMode::Alpha);
      if (std::memcmp(&c.frame.pixels[i * 4], want, 4) != 0 && bad++ == 0) {
        ADD_FAILURE() << "d " << d << " pixel " << i;
      }
    }
  }
  EXPECT_EQ(bad, 0u);
}

SharedSurface solid(std::uint32_t w, std::uint32_t h, Rgba8 c) {
  return share(ImageSurface::filled(w, h, pack_pixel(c)));
}

// Does no range check: x and y have to lie inside the frame, and a negative value would turn into
// a huge index.
Rgba8 at(const Compositor& c, std::int64_t x, std::int64_t y) {
  const std::uint8_t* p = &c.frame.pixels[(static_cast<std::size_t>(y) * c.frame.width + static_cast<std::size_t>(x)) * 4];
  return {p[0], p[1], p[2], p[3]};
}

// Columns (or rows) of the frame where the pixel differs from the background.
std::pair<std::int64_t, std::int64_t> covered_columns(const Compositor& c, std::uint32_t row) {
  // Scans one row and returns the first and last differing column, or -1 for both if there is
  // none. Gaps in between go unnoticed. The comparison is with opaque black, so it suits only
  // compositors that keep the default background.
  std::int64_t lo = -1, hi = -1;
  for (std::uint32_t x = 0; x < c.frame.width; ++x) {
    if (at(c, x, row) != Rgba8{0, 0, 0, 255}) {
      if (lo < 0) lo = x;
      hi = x;
    }
  }
  return {lo, hi};
}

TEST(Compose, Cases) {
  const Rgba8 red{255, 0, 0, 255}, green{0, 255, 0, 255}, blue{0, 0, 255, 255};
  {
    Compositor c(3, 2);
    // The background's own alpha of 4 reaches the frame; it is not forced to 255.
    c.background = pack_pixel(1, 2, 3, 4);
    c.compose();
    for (int i = 0; i < 6; ++i) EXPECT_EQ(at(c, i % 3, i / 3), (Rgba8{1, 2, 3, 4}));
  }
  {
    // Priorities 5 and -3: -3 first, so 5 is on top.
    Compositor c(2, 1);
    // Inserted in the opposite order to the one in which they are to be drawn, so plain insertion
    // order would leave green on top.
    c.add_sprite(solid(2, 1, red), 5);
    c.add_sprite(solid(2, 1, green), -3);
    c.compose();
    EXPECT_EQ(at(c, 0, 0), red);
    // Equal priorities keep insertion order whatever the ids.
    Compositor e(1, 1);
    // The larger id goes in first. If ids decided the order, red would be drawn last and win.
    e.insert_sprite(90, solid(1, 1, red), 0);
    e.insert_sprite(10, solid(1, 1, blue), 0);
    e.compose();
    EXPECT_EQ(at(e, 0, 0), blue);
    // A sprite before an overlay of the same priority.
    Compositor o(1, 1);
    OverlayRect ov;
    ov.color = green;
    // The overlay is added before the sprite, yet has to be drawn after it, which the draw list
    // confirms below.
    o.overlays.push_back(ov);
    o.add_sprite(solid(1, 1, red), 0);
    o.compose();
    EXPECT_EQ(at(o, 0, 0), green);
    const auto list = o.draw_list();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].kind, DrawItem::SpriteItem);
  }
  {
    // Alpha 0: skipped in Alpha mode, drawn in Replace mode (alpha written 255).
    Compositor c(1, 1);
    const std::uint32_t id = c.add_sprite(solid(1, 1, Rgba8{9, 8, 7, 0}), 0);
    c.sprite_mut(id)->color.a = 0;
    c.compose();
    EXPECT_EQ(at(c, 0, 0), (Rgba8{0, 0, 0, 255}));
    c.sprite_mut(id)->blend = BlendMode::Replace;
    // With a background of alpha 0, the 255 in the result can only have been written by the
    // Replace draw.
    c.background = 0;
    c.compose();
    EXPECT_EQ(at(c, 0, 0), (Rgba8{9, 8, 7, 255}));
  }
  {
    // x 10.5 lands in column 11, -10.5 in column -11 (so column 0 takes source column 11).
    Compositor c(40, 1);
    Bytes grad(20 * 4);
    // Red holds the source column plus one, so a frame pixel tells where it came from: 12 means
    // source column 11.
    for (int i = 0; i < 20; ++i) grad[i * 4] = static_cast<std::uint8_t>(i + 1), grad[i * 4 + 3] = 255;
    const std::uint32_t id = c.add_sprite(share(*ImageSurface::from_rgba(20, 1, grad)), 0);
    c.sprite_mut(id)->x = 10.5f;
    c.compose();
    // Halves round away from zero. The sprite is 20 wide, so starting at 11 it ends at 30.
    EXPECT_EQ(covered_columns(c, 0), (std::pair<std::int64_t, std::int64_t>{11, 30}));
    c.sprite_mut(id)->x = -10.5f;
    c.compose();
    EXPECT_EQ(at(c, 0, 0).r, 12);
  }
  {
    // 100 x 50 scaled by 2 at (0, 0): covers -50 .. 150 and -25 .. 75 (clipped to the frame).
    Compositor c(200, 100);
    const std::uint32_t id = c.add_sprite(solid(100, 50, red), 0);
    // Scaling grows the sprite around its centre. Unscaled it would cover 60 .. 159; at double
    // width it takes 50 more on both sides, 10 .. 209.
    c.sprite_mut(id)->x = 60;
    c.sprite_mut(id)->y = 30;
    c.sprite_mut(id)->scale_x = 2;
    c.sprite_mut(id)->scale_y = 2;
    c.compose();
    // The conditional is the clipping written out: the right end 209 is cut to the last frame
    // column, 199.
    EXPECT_EQ(covered_columns(c, 50), (std::pair<std::int64_t, std::int64_t>{10, 209 > 199 ? 199 : 209}));
    // Rows: 30 - 25 = 5 .. 30 + 75 - 1 = 104 -> 5 .. 99.
    EXPECT_EQ(at(c, 20, 4), (Rgba8{0, 0, 0, 255}));
    EXPECT_EQ(at(c, 20, 5), red);
    // A larger frame shows all four edges unclipped: columns 100 - 50 = 50 .. 249 and rows 100 -
    // 25 = 75 .. 174.
    Compositor d(400, 200);
    const std::uint32_t id2 = d.add_sprite(solid(100, 50, red), 0);
    d.sprite_mut(id2)->x = 100;
    d.sprite_mut(id2)->y = 100;
    d.sprite_mut(id2)->scale_x = 2;
    d.sprite_mut(id2)->scale_y = 2;
    d.compose();
    EXPECT_EQ(covered_columns(d, 100), (std::pair<std::int64_t, std::int64_t>{50, 249}));
    EXPECT_EQ(at(d, 100, 74), (Rgba8{0, 0, 0, 255}));
    EXPECT_EQ(at(d, 100, 75), red);
    EXPECT_EQ(at(d, 100, 174), red);
    EXPECT_EQ(at(d, 100, 175), (Rgba8{0, 0, 0, 255}));
  }
  {
    // Steps 512 is not rotated; flip_x alone mirrors.
    Bytes row = {1, 0, 0, 255, 2, 0, 0, 255, 3, 0, 0, 255};
    Compositor c(3, 1);
    const std::uint32_t id = c.add_sprite(share(*ImageSurface::from_rgba(3, 1, row)), 0);
    c.sprite_mut(id)->rotation_steps = 512;
    c.compose();
    EXPECT_EQ(c.frame.pixels, row);
    // Back to no rotation, so that the mirrored row below is the work of flip_x alone.
    c.sprite_mut(id)->rotation_steps = 0;
    c.sprite_mut(id)->flip_x = true;
    c.compose();
    EXPECT_EQ(c.frame.pixels, (Bytes{3, 0, 0, 255, 2, 0, 0, 255, 1, 0, 0, 255}));
  }
  {
    // Clips outside draw nothing.
    Compositor c(4, 4);
    const std::uint32_t id = c.add_sprite(solid(4, 4, red), 0);
    // The clip starts at source column 10 of an image 4 wide, so the overlap is empty.
    c.sprite_mut(id)->src_clip = ClipRect{10, 10, 4, 4};
    c.compose();
    EXPECT_EQ(covered_columns(c, 0).first, -1);
    // Sprite settings outlive compose; a source clip left in place would keep hiding the sprite in
    // the checks that follow.
    c.sprite_mut(id)->src_clip.reset();
    // Covers columns -10 .. -6 and so ends before the frame begins.
    c.sprite_mut(id)->dst_clip = ClipRect{-10, 0, 5, 4};
    c.compose();
    EXPECT_EQ(covered_columns(c, 0).first, -1);
    // A source clip selects the part drawn at the position.
    c.sprite_mut(id)->dst_clip = ClipRect{1, 0, 2, 4};
    c.compose();
    EXPECT_EQ(covered_columns(c, 0), (std::pair<std::int64_t, std::int64_t>{1, 2}));
  }
  {
    // Add 100 + 200 -> 255, Multiply 128 x 128 -> 64, SelfMultiply 128 -> 64.
    struct B {
      BlendMode mode;
      Rgba8 colour;
      std::uint8_t want;
    };
    for (const B& b : {B{BlendMode::Add, {200, 0, 0, 255}, 255}, B{BlendMode::Multiply, {128, 0, 0, 255}, 64},
                       B{BlendMode::SelfMultiply, {17, 0, 0, 255}, 64}}) {
      Compositor c(1, 1);
      // Add needs 100 below its 200 to overflow. For both multiply modes (128 * 128 + 127) / 255
      // is 64, and the source red of 17 must not influence SelfMultiply.
      c.background = pack_pixel(b.mode == BlendMode::Add ? 100 : 128, 0, 0, 255);
      const std::uint32_t id = c.add_sprite(solid(1, 1, b.colour), 0);
      c.sprite_mut(id)->blend = b.mode;
      c.compose();
      EXPECT_EQ(at(c, 0, 0).r, b.want) << int(b.mode);
    }
  }
  {
    // A fade of alpha 128 goes over everything, extras included.
    Compositor c(2, 1);
    c.add_sprite(solid(2, 1, Rgba8{200, 100, 0, 255}), 100);
    c.fade = Rgba8{0, 0, 0, 128};
    // Byte 6 is the blue channel of pixel 1, which the sprite left at 0. Priority 1000 runs the
    // callback after the sprite at 100.
    std::vector<ExtraDraw> extras = {{[](Compositor& comp) { comp.frame.pixels[6] = 250; }, 1000}};
    c.compose(extras);
    // The black fade keeps 127 parts of 255: 200 becomes 100 and 100 becomes 50. Blue 250 becomes
    // 125 in the next check, which shows that the fade comes after the extra draw.
    EXPECT_EQ(at(c, 0, 0), (Rgba8{(200 * 127 + 127) / 255, (100 * 127 + 127) / 255, 0, 255}));
    EXPECT_EQ(at(c, 1, 0).b, (250 * 127 + 127) / 255);
  }
  {
    // Modulation by the sprite colour and tone processing.
    Compositor c(1, 1);
    const std::uint32_t id = c.add_sprite(solid(1, 1, Rgba8{200, 100, 50, 255}), 0);
    c.sprite_mut(id)->color = Rgba8{128, 255, 255, 255};
    c.compose();
    EXPECT_EQ(at(c, 0, 0), (Rgba8{(200 * 128 + 127) / 255, 100, 50, 255}));
    // White switches the modulation off, so the next result comes from the tone alone: gain 2
    // turns 200 into 400, clamped to 255, and doubles the others.
    c.sprite_mut(id)->color = Rgba8{255, 255, 255, 255};
    c.sprite_mut(id)->tone.gain = 2.0f;
    c.compose();
    EXPECT_EQ(at(c, 0, 0), (Rgba8{255, 200, 100, 255}));
    EXPECT_EQ(c.sprite(id)->source->pixels[0], 200);  // the copy is processed, not the source
  }
  {
    // Overlay rectangles are clipped; saturating ends.
    Compositor c(4, 2);
    OverlayRect ov;
    // The left part at -2 and -1 is cut off, leaving columns 0 and 1. The bottom, 1 + INT32_MAX,
    // would overflow a 32-bit integer unless the sum saturates.
    ov.rect = OverlayRect::Rect{-2, 1, 4, INT32_MAX};
    ov.color = green;
    c.overlays.push_back(ov);
    c.compose();
    EXPECT_EQ(at(c, 1, 1), green);
    EXPECT_EQ(at(c, 2, 1), (Rgba8{0, 0, 0, 255}));
    EXPECT_EQ(at(c, 1, 0), (Rgba8{0, 0, 0, 255}));
  }
}

TEST(Compose, AnimationAndShake) {
  Compositor c(20, 1);
  const std::uint32_t id = c.add_sprite(solid(2, 1, Rgba8{255, 0, 0, 255}), 0);
  tg::AniAssembler a;
  // The move by 5 and the alpha change of -255 both last one time unit, so a single step of 1
  // finishes them.
  a.move(5, 0, 0, 1).alpha(-255, 1).stop();
  auto prog = AniProgram::parse(a.bytes(), RenderMode::Modern3D);
  ASSERT_TRUE(prog);
  c.sprite_mut(id)->set_animation(std::make_shared<const AniProgram>(*prog), 1);
  c.update_animations(0);  // starts the effects
  c.update_animations(1);  // completes them: offset 5, alpha 0
  c.compose();
  EXPECT_EQ(covered_columns(c, 0).first, -1);  // alpha 0: skipped
  // Restores visibility but leaves the moved offset. The two-pixel sprite then stands at 5, plus 3
  // from the shake, which is 8 .. 9.
  c.sprite_mut(id)->animation->base_alpha = 255;
  c.shake.base_x = 3;
  c.compose();
  EXPECT_EQ(covered_columns(c, 0), (std::pair<std::int64_t, std::int64_t>{8, 9}));
  c.sprite_mut(id)->shakes = false;
  c.compose();
  EXPECT_EQ(covered_columns(c, 0), (std::pair<std::int64_t, std::int64_t>{5, 6}));
}

// Rotated and scaled sprites on a 64 x 48 frame against hashes recorded once and reviewed as
// PNG dumps (QUIBREL_TEST_DUMP=1 writes them).
TEST(Compose, TransformedFrames) {
  // The test image has no symmetry: red rises with x, green with y, the top row and left column
  // have full blue, and the first three columns are half transparent. A wrong flip or turn
  // therefore changes the hash.
  Bytes px(20 * 12 * 4);
  for (std::uint32_t y = 0; y < 12; ++y) {
    for (std::uint32_t x = 0; x < 20; ++x) {
      std::uint8_t* p = &px[(y * 20 + x) * 4];
      p[0] = static_cast<std::uint8_t>(x * 12), p[1] = static_cast<std::uint8_t>(y * 20);
      p[2] = static_cast<std::uint8_t>(x == 0 || y == 0 ? 255 : 60);
      p[3] = static_cast<std::uint8_t>(x < 3 ? 128 : 255);
    }
  }
  const SharedSurface img = share(*ImageSurface::from_rgba(20, 12, px));
  struct Case {
    const char* name;
    // Rotation can be given in steps or in degrees; the cases use one of them at a time and leave
    // the other 0.
    std::int32_t steps;
    float deg, sx, sy, pivot_x, pivot_y;
    bool flip_x, flip_y;
    std::uint64_t hash;
  };
  const std::vector<Case> cases = {
      {"rot64", 64, 0, 1, 1, 10, 6, false, false, 0x55e63e28aa8fc2a9ull},
      {"rot30deg_scale1.5", 0, 30, 1.5f, 1.5f, 10, 6, false, false, 0x4ac9006e0881d761ull},
      {"scale2x0.5", 0, 0, 2, 0.5f, 0, 0, false, false, 0x746b559f3453ecf5ull},
      {"rot128_flipy", 128, 0, 1, 1, 0, 0, false, true, 0x0323feffdd22ebf6ull},
      {"rot200_flipxy_scale0.7", 200, 0, 0.7f, 1.3f, 5, 5, true, true, 0x06ea4f29b4f1be2bull},
  };
  // Only the presence of the variable counts, so setting it to 0 also turns the dump on.
  const bool dump = std::getenv("QUIBREL_TEST_DUMP") != nullptr;
  for (const auto& k : cases) {
    Compositor c(64, 48);
    const std::uint32_t id = c.add_sprite(img, 0);
    Sprite* s = c.sprite_mut(id);
    s->x = 32, s->y = 24;
    s->rotation_steps = k.steps;
    s->rotation_deg = k.deg;
    s->scale_x = k.sx, s->scale_y = k.sy;
    s->pivot_x = k.pivot_x, s->pivot_y = k.pivot_y;
    s->flip_x = k.flip_x, s->flip_y = k.flip_y;
    c.compose();
    // Covers the whole frame including background, so a change in rounding or edge coverage of a
    // single pixel is enough to fail.
    const std::uint64_t h = tg::pixel_hash(c.frame.pixels);
    if (dump) {
      tg::dump_png(*ImageSurface::from_rgba(64, 48, c.frame.pixels), std::string("compose_") + k.name);
      std::printf("%s 0x%016llx\n", k.name, static_cast<unsigned long long>(h));
    }
    // A hash of 0 marks a case without a recorded value: it is drawn, and dumped on request, but
    // not compared.
    if (k.hash != 0) {
      EXPECT_EQ(h, k.hash) << k.name;
    }
  }
}

}  // namespace
}  // namespace quibrel::gfx
