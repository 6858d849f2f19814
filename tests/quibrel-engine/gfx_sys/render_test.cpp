/*
 * Drives GfxState through the per-frame path and checks what comes out. update_effects advances
 * shakes, rasters, flushes, transitions and particles by a step in milliseconds, and render then
 * composes the scene if needed and copies it to the output. The tests write effect records
 * straight into the state's fields, step it, and compare sprites, compositor fields and pixels
 * with values worked out by hand. Where an effect is random, a reference generator started from
 * the same seed runs beside it, so the number of draws is checked as well as their values. Later
 * tests cover particle drawing, the scaled copy, priorities, movie layers and clicks.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "gfx_sys_fixture.h"
#include "quibrel-core/random.h"
#include "quibrel-engine/gfx_sys/gfx_state.h"
#include "quibrel-gfx/ani_assembler.h"

namespace quibrel {
namespace {

namespace tg = test::gfx;

// Goes through the layer's current sprite id on each call, so a test sees the sprite the layer
// owns now. The reference is mutable because one test writes through it.
gfx::Sprite& sprite_of(GfxState& g, std::int32_t layer) { return g.compositor.sprites.at(g.layers.at(layer).sprite_id); }

// Gives the layer a solid 2 x 2 picture, so with no offset only the top-left four pixels of the
// frame show it.
void shown_layer(GfxState& g, std::int32_t layer, std::uint32_t argb, std::int32_t priority = 1000) {
  g.layer_from_image(layer, gfx::share(gfx::ImageSurface::filled(2, 2, gfx::argb_to_pixel(argb))), priority);
}

// The upper 32 bits of the reference generator's next output.
std::uint32_t reference_draw(std::uint64_t& state) {
  // Advances the caller's state, so a test can compare both the drawn value and the generator
  // state that is left.
  return static_cast<std::uint32_t>(tg::reference_splitmix64(state) >> 32);
}

// The draw key decides whether render composes again or only copies the frame it already has.
TEST(GfxRender, NothingRunningMovesNothing) {
  GfxState g(4, 4);
  shown_layer(g, 1, 0xFF00FF00);
  std::uint64_t rng = 42;
  Framebuffer out(4, 4);
  g.render(out);
  // The first render composes and stores the key of that scene, which the later renders compare
  // against.
  EXPECT_EQ(g.drawn_key, g.redraw_key());
  EXPECT_EQ(test::argb_at(out, 0, 0), 0xFF00FF00u);
  const std::uint64_t gen = g.compositor.generation;
  // Neither a step of 0 ms nor one of 16 ms may touch the generation or draw a random number while
  // no effect is active. A bump here would make an idle scene compose on every frame.
  g.update_effects(0, false, rng);
  g.update_effects(16, false, rng);
  EXPECT_EQ(g.compositor.generation, gen);
  EXPECT_EQ(rng, 42u);
  // The same key: render only copies what was composed.
  g.compositor.frame.pixels[0] = 7;
  // The 7 was poked into the composed frame by hand, so finding it in the output proves that
  // nothing was drawn over it.
  g.render(out);
  EXPECT_EQ(out.pixels[0], 7);
  // Any change composes again.
  g.move_layer_by(1, 0, 0);
  // Moving by (0, 0) leaves the picture alike but still changes the key. The picture is pure
  // green, so red is 0 again once the poked 7 has been drawn over.
  g.render(out);
  EXPECT_EQ(out.pixels[0], 0);
  // Extras force the composition after them.
  g.compose(std::vector<gfx::ExtraDraw>{gfx::ExtraDraw{[](gfx::Compositor&) {}, 0}});
  // All bits set marks the stored key as stale, so the extras drawn into this frame do not linger
  // as if they belonged to the scene.
  EXPECT_EQ(g.drawn_key, ~std::uint64_t{0});
}

// The key is particle_frames rotated left by 17 bits plus the compositor's generation, so a change
// in either one alters it.
TEST(GfxRender, RedrawKey) {
  GfxState g(4, 4);
  g.compositor.generation = 5;
  g.particle_frames = 3;
  // 3 shifted by 17 is 393216, and adding 5 gives 393221.
  EXPECT_EQ(g.redraw_key(), (std::uint64_t{3} << 17) + 5);
  g.particle_frames = std::uint64_t{1} << 63;
  g.compositor.generation = ~std::uint64_t{0};
  // Bit 63 rotated by 17 lands on bit 16, as 80 mod 64 is 16. Adding the largest 64-bit value then
  // wraps to 65536 - 1 = 65535. A plain shift would have lost the bit.
  EXPECT_EQ(g.redraw_key(), (std::uint64_t{1} << 16) - 1);  // rotated, and the sum wraps
}

TEST(GfxRender, LayerShakeDrawsOncePerFrame) {
  GfxState g(64, 64);
  shown_layer(g, 1, 0xFFFFFFFF);
  Layer& l = g.layers.at(1);
  l.offset_x = 5;
  l.offset_y = 6;
  // Active, with an amplitude of 3 across and 0 down, for 500 ms.
  l.shake = LayerShake{1, 3, 0, 500, 0, 0, 0};
  std::uint64_t rng = 9, ref = 9;
  for (int frame = 1; frame <= 31; ++frame) {  // 31 x 16 = 496 ms
    g.update_effects(16, false, rng);
    // An amplitude of 3 has 2 x 3 + 1 = 7 possible offsets. The remainder 0 to 6 less 3 gives -3
    // to 3, so a draw with remainder 5 moves the layer by 2.
    const std::int32_t jx = static_cast<std::int32_t>(reference_draw(ref) % 7) - 3;
    ASSERT_EQ(rng, ref) << frame;  // one draw: none for the amplitude of 0
    EXPECT_EQ(l.shake.jitter_x, jx);
    EXPECT_EQ(l.shake.jitter_y, 0);
    // The jitter is added to the layer's own offset and only the sprite receives the sum, so the
    // offset of 5 is still there to return to.
    EXPECT_EQ(sprite_of(g, 1).origin_x, 5.0f + static_cast<float>(jx));
    EXPECT_EQ(sprite_of(g, 1).origin_y, 6.0f);
  }
  g.update_effects(16, false, rng);  // 512 ms: over
  // The frame that ends the shake takes no draw. One extra draw would shift the random sequence
  // for whatever uses the generator next.
  EXPECT_EQ(rng, ref);
  EXPECT_EQ(l.shake.active, 0);
  EXPECT_EQ(sprite_of(g, 1).origin_x, 5.0f);
  // Without a duration a shake ends only by skipping.
  l.shake = LayerShake{1, 2, 2, 0, 0, 0, 0};
  // 100 steps of 250 ms make 25 seconds, far beyond any elapsed limit the earlier shake had.
  for (int i = 0; i < 100; ++i) g.update_effects(250, false, rng);
  EXPECT_EQ(l.shake.active, 1);
  g.update_effects(16, true, rng);
  EXPECT_EQ(l.shake.active, 0);
  EXPECT_EQ(sprite_of(g, 1).origin_y, 6.0f);
}

// In both raster records state 0 runs at full strength without end, state 1 fades out over the
// duration, and state 2 is off.
TEST(GfxRender, LayerAndScreenRasters) {
  GfxState g(64, 64);
  shown_layer(g, 1, 0xFFFFFFFF);
  Layer& l = g.layers.at(1);
  l.raster = LayerRaster{0.1f, 2.0f, 4.0f, 0.0f, 1000, 0, 1};
  std::uint64_t rng = 1;
  g.update_effects(500, false, rng);
  const gfx::FxItem& fx = sprite_of(g, 1).fx;
  EXPECT_EQ(fx.kind, 1u);
  // Half of the 1000 ms has passed, so the amplitude is 0.1 x (1 - 500 / 1000) = 0.05.
  EXPECT_FLOAT_EQ(fx.p2.as_float(), 0.05f);
  EXPECT_FLOAT_EQ(fx.p1.as_float(), 2.0f);  // 4 rad/s for 0.5 s
  EXPECT_EQ(fx.p3.as_float(), 2.0f);
  // 999 ms in total, one short of the duration, so the fade must still count as running.
  g.update_effects(499, false, rng);
  EXPECT_EQ(l.raster.state, 1);
  g.update_effects(1, false, rng);
  EXPECT_EQ(l.raster.state, 2);
  // Ending the raster also clears the effect on the sprite, as otherwise its last distortion would
  // stay on screen.
  EXPECT_EQ(sprite_of(g, 1).fx.kind, 0u);
  // The phase wraps modulo 2 pi and keeps the sign of the dividend.
  l.raster = LayerRaster{0.2f, 1.0f, -10.0f, 0.0f, 0, 0, 0};
  g.update_effects(1000, false, rng);
  // -10 rad less one negative turn is about -3.717. It is not moved into the range from 0 to 2 pi.
  EXPECT_FLOAT_EQ(l.raster.phase, std::fmod(-10.0f, 2.0f * 3.14159265f));
  EXPECT_LT(l.raster.phase, 0.0f);

  // The screen raster: one frame effect after every sprite.
  g.screen_raster = ScreenRaster{0.1f, 3.0f, 1.0f, 0.0f, 400, 0, 1};
  // 100 of 400 ms leaves three quarters of the amplitude, 0.075, and the phase is 1 rad/s x 0.1 s
  // = 0.1.
  g.update_effects(100, false, rng);
  ASSERT_EQ(g.compositor.frame_fx.size(), 1u);
  const gfx::FxItem& wave = g.compositor.frame_fx[0];
  EXPECT_EQ(wave.kind, 1u);
  // The largest 32-bit priority sorts the wave behind the sprite in the draw list, so it distorts
  // the finished picture.
  EXPECT_EQ(wave.priority, 0x7FFFFFFF);
  EXPECT_FLOAT_EQ(wave.p2.as_float(), 0.075f);
  EXPECT_FLOAT_EQ(wave.p1.as_float(), 0.1f);
  EXPECT_EQ(wave.p3.as_float(), 3.0f);
  const auto list = g.compositor.draw_list();
  EXPECT_EQ(list.back().kind, gfx::DrawItem::FrameFxItem);
  g.update_effects(300, false, rng);  // 400 reached: the wave is gone
  EXPECT_EQ(g.screen_raster.state, 2);
  EXPECT_TRUE(g.compositor.frame_fx.empty());
  g.screen_raster = ScreenRaster{0.1f, 3.0f, 0.0f, 0.0f, 0, 0, 0};
  // In state 0 with a duration of 0, ten seconds change nothing in the amplitude.
  g.update_effects(10000, false, rng);
  ASSERT_EQ(g.compositor.frame_fx.size(), 1u);
  EXPECT_EQ(g.compositor.frame_fx[0].p2.as_float(), 0.1f);
}

// The alpha falls in a straight line from its starting value to 0 over the duration. State 0 is a
// flush nobody waits for and state 1 a waited one; both fade alike and differ only in the state
// they end with.
TEST(GfxRender, FlushFadesOut) {
  GfxState g(8, 8);
  std::uint64_t rng = 1;
  for (const std::uint8_t state : {std::uint8_t{0}, std::uint8_t{1}}) {
    g.flush = FlushState{400, 0, 255, 255, 255, 200, state};
    g.update_effects(100, false, rng);
    // 200 x (400 - 100) / 400 = 150, and after 200 ms 200 x 200 / 400 = 100.
    EXPECT_EQ(g.compositor.fade, (gfx::Rgba8{255, 255, 255, 150}));
    g.update_effects(100, false, rng);
    EXPECT_EQ(g.compositor.fade, (gfx::Rgba8{255, 255, 255, 100}));
    g.update_effects(200, false, rng);
    // At the full duration the fade is removed rather than left with an alpha of 0.
    EXPECT_FALSE(g.compositor.fade);
    EXPECT_EQ(g.flush.elapsed_ms, 400u);
    EXPECT_EQ(g.flush.state, state == 0 ? 2 : 1);  // a waited flush waits for its syscall
    // Skipping ends it in the same frame.
    g.flush = FlushState{400, 0, 0, 0, 0, 255, state};
    g.compositor.fade = gfx::Rgba8{0, 0, 0, 255};
    g.update_effects(16, true, rng);
    EXPECT_FALSE(g.compositor.fade);
    // Skipping moves the elapsed time to the duration. A waited flush stays in state 1, so the
    // elapsed time is what shows that it is over.
    EXPECT_EQ(g.flush.elapsed_ms, 400u);
    EXPECT_EQ(g.flush.state, state == 0 ? 2 : 1);
  }
}

// The skipping flag ends a running shake at once, but a transition only if it is marked skippable.
TEST(GfxRender, SkippingEndsWhatMayBeSkipped) {
  GfxState g(8, 8);
  std::uint64_t rng = 1;
  auto transition = [](bool skippable) {
    gfx::Transition t;
    t.duration_ms = 1000;
    t.skippable = skippable;
    return t;
  };
  g.compositor.transition = transition(false);
  g.shake_wait = true;
  g.compositor.shake.base_x = 3;
  g.compositor.shake.active = true;
  g.compositor.shake.duration_ms = 5000;
  g.update_effects(16, true, rng);
  EXPECT_TRUE(g.compositor.transition);  // not skippable
  EXPECT_FALSE(g.compositor.shake.active);
  // Ending the shake also takes back its base offset, or the whole picture would stay 3 pixels
  // off.
  EXPECT_EQ(g.compositor.shake.base_x, 0);
  EXPECT_TRUE(g.shake_wait);  // the waiting shake syscall clears it
  g.compositor.transition = transition(true);
  g.update_effects(16, true, rng);
  EXPECT_FALSE(g.compositor.transition);
}

TEST(GfxRender, ParticlesMoveAndReEnter) {
  GfxState g(100, 50);
  ParticleSystem snow;
  // The fields are x, y, the two speeds, the phase, the radius and the alpha. The margin is 16
  // pixels on every side: in a 100 x 50 picture a particle re-enters once it is below 66, left of
  // -16 or right of 116. The first three sit half a pixel beyond one limit each, and the fourth
  // stays inside.
  snow.particles = {Particle{10, 66.5f, 0, 0, 0, 3, 200},   // below the bottom: back in at the top
                    Particle{-16.5f, 10, 0, 0, 0, 3, 200},  // past the left edge
                    Particle{116.5f, 10, 0, 0, 0, 3, 200},  // past the right edge
                    Particle{20, 20, 5, 10, 0, 3, 200}};
  g.particles.push_back(snow);
  g.particles.push_back(ParticleSystem{});  // empty systems count too
  std::uint64_t rng = 77, ref = 77;
  // A step of 0 ms moves nothing but still applies the limits and counts a particle frame.
  g.update_effects(0, false, rng);
  const auto& p = g.particles[0].particles;
  EXPECT_EQ(p[0].y, -16.0f);
  // Only a re-entry at the top picks a new random column, the draw modulo the width. The sideways
  // ones keep their height and need no draw.
  EXPECT_EQ(p[0].x, static_cast<float>(reference_draw(ref) % 100));
  EXPECT_EQ(rng, ref);  // one draw for one re-entry
  EXPECT_EQ(p[1].x, 116.0f);
  EXPECT_EQ(p[2].x, -16.0f);
  EXPECT_EQ(g.particle_frames, 1u);
  // Motion over one second: sway by sin(phase), speeds in pixels per second.
  g.particles[0].sway = 2.0f;
  g.update_effects(1000, false, rng);
  EXPECT_FLOAT_EQ(p[3].phase, 2.5f);
  // The phase advances by 2.5 rad/s before it is used, so the sway takes sin(2.5) and not sin(0).
  EXPECT_FLOAT_EQ(p[3].x, 20.0f + (std::sin(2.5f) * 2.0f + 5.0f));
  EXPECT_FLOAT_EQ(p[3].y, 30.0f);
  EXPECT_EQ(g.particle_frames, 2u);
  // With particles every render composes.
  Framebuffer out(100, 50);
  g.render(out);
  EXPECT_EQ(g.drawn_key, ~std::uint64_t{0});
}

// Looks at the red byte only. That is enough here because both disc colours have red in them and
// the background is black.
std::size_t lit_pixels(const Framebuffer& f) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < f.pixels.size(); i += 4) n += f.pixels[i] != 0;
  return n;
}

TEST(GfxRender, ParticleDiscsAndImages) {
  // A radius of 0 is drawn like 1: the centre and its four direct neighbours, five pixels.
  for (const std::int32_t radius : {0, 1}) {
    GfxState g(9, 9);
    ParticleSystem snow;
    snow.particles = {Particle{4.4f, 4.5f, 0, 0, 0, radius, 255}};
    g.particles.push_back(snow);
    g.compose();
    EXPECT_EQ(lit_pixels(g.compositor.frame), 5u) << radius;
    EXPECT_EQ(test::argb_at(g.compositor.frame, 4, 5), 0xFFF5F8FFu);  // round(4.5) = 5
    EXPECT_EQ(test::argb_at(g.compositor.frame, 4, 4), 0xFFF5F8FFu);
    // The centre is (4, 5), so (3, 4) is a diagonal neighbour, at squared distance 2, and stays
    // dark.
    EXPECT_EQ(test::argb_at(g.compositor.frame, 3, 4), 0xFF000000u);
  }
  // A sakura disc of alpha 128 over black; a disc cut by the edge.
  GfxState g(9, 9);
  ParticleSystem sakura;
  sakura.sakura = true;
  sakura.particles = {Particle{0, 0, 0, 0, 0, 2, 128}};
  g.particles.push_back(sakura);
  g.compose();
  EXPECT_EQ(test::argb_at(g.compositor.frame, 0, 0), 0xFF80606Au);  // (255, 192, 212) * 128 / 255
  // The offsets (0,0), (1,0), (2,0), (0,1), (0,2) and (1,1) have a squared distance of at most 4.
  // The rest of the disc falls outside the frame and must be clipped.
  EXPECT_EQ(lit_pixels(g.compositor.frame), 6u);                    // the quarter of a radius-2 disc
  // With an image: centred (halves truncated), alpha = particle alpha x pixel alpha.
  GfxState h(8, 8);
  ParticleSystem pic;
  gfx::ImageSurface img = gfx::ImageSurface::filled(3, 2, gfx::argb_to_pixel(0xFFFF0000));
  img.row(0)[3] = 0;  // the first pixel transparent
  pic.image = gfx::share(img);
  // The 3 x 2 picture at (4, 4) starts at (4 - 1, 4 - 1), so it covers columns 3 to 5 and rows 3
  // to 4.
  pic.particles = {Particle{4, 4, 0, 0, 0, 3, 255}, Particle{-0.6f, 7, 0, 0, 0, 3, 255}};
  h.particles.push_back(pic);
  const std::uint64_t gen = h.compositor.generation;
  h.compose();
  EXPECT_GT(h.compositor.generation, gen);
  EXPECT_EQ(test::argb_at(h.compositor.frame, 3, 3), 0xFF000000u);  // transparent pixel
  EXPECT_EQ(test::argb_at(h.compositor.frame, 4, 3), 0xFFFF0000u);
  EXPECT_EQ(test::argb_at(h.compositor.frame, 5, 4), 0xFFFF0000u);
  EXPECT_EQ(test::argb_at(h.compositor.frame, 6, 4), 0xFF000000u);
  EXPECT_EQ(test::argb_at(h.compositor.frame, 0, 7), 0xFFFF0000u);  // round(-0.6) - 1 = -2: two columns off
  EXPECT_EQ(test::argb_at(h.compositor.frame, 1, 7), 0xFF000000u);
  // Blending must leave the frame opaque, also under the transparent pixel.
  for (std::size_t i = 3; i < h.compositor.frame.pixels.size(); i += 4) ASSERT_EQ(h.compositor.frame.pixels[i], 255);
}

TEST(GfxRender, ParticlePictureRowsBlendPixelByPixel) {
  // Rows long enough for the four-pixel steps and a tail, against the per-pixel rule.
  GfxState g(20, 4);
  Framebuffer& f = g.compositor.frame;
  std::uint64_t seed = 11;
  // Random colours but opaque alpha, so each destination pixel differs and an off-by-one in the
  // row shows up.
  for (std::size_t i = 0; i < f.pixels.size(); ++i) f.pixels[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>(next_u32(seed));
  gfx::ImageSurface img = gfx::ImageSurface::filled(13, 3, 0);
  for (std::uint8_t& b : img.pixels) b = static_cast<std::uint8_t>(next_u32(seed));
  // Makes sure that a fully transparent and a fully opaque pixel stand close together in one row,
  // whatever the seed gives.
  img.row(1)[3] = 0;
  img.row(1)[7] = 255;
  ParticleSystem pic;
  pic.image = gfx::share(img);
  // 13 / 2 = 6 and 3 / 2 = 1, which puts the corner at (9 - 6, 2 - 1).
  pic.particles = {Particle{9, 2, 0, 0, 0, 3, 200}};  // top-left at (3, 1)
  g.particles.push_back(pic);
  const Framebuffer before = f;
  // Called directly instead of through compose, so the particles are blended onto the random
  // frame.
  g.draw_particles();
  for (std::uint32_t y = 0; y < 4; ++y) {
    for (std::uint32_t x = 0; x < 20; ++x) {
      const std::uint8_t* d = before.row(y) + x * 4;
      std::uint32_t expected = test::argb_at(before, x, y);
      if (x >= 3 && x < 16 && y >= 1) {
        const std::uint8_t* s = img.row(y - 1) + (x - 3) * 4;
        // Adding 127 before dividing by 255 rounds to the nearest value: a pixel alpha of 128
        // gives (25600 + 127) / 255 = 100. The blend below rounds the same way, and the match must
        // be exact.
        const unsigned a = (200u * s[3] + 127) / 255;
        auto mix = [&](int c) { return (s[c] * a + d[c] * (255 - a) + 127) / 255; };
        expected = 0xFF000000u | mix(0) << 16 | mix(1) << 8 | mix(2);
      }
      ASSERT_EQ(test::argb_at(f, x, y), expected) << x << "," << y;
    }
  }
}

TEST(GfxRender, CopyToFrame) {
  GfxState g(640, 360);
  Framebuffer& src = g.compositor.frame;
  for (std::uint32_t y = 0; y < 360; ++y)
    for (std::uint32_t x = 0; x < 640; ++x) {
      std::uint8_t* p = src.row(y) + x * 4;
      // The alpha of 17 tells the two copy paths apart: an equal size keeps it, while a scaled
      // copy writes 255.
      p[0] = static_cast<std::uint8_t>(x), p[1] = static_cast<std::uint8_t>(y), p[2] = 9, p[3] = 17;
    }
  Framebuffer same(640, 360);
  g.copy_to_frame(same);
  EXPECT_EQ(same.pixels, src.pixels);  // byte for byte, alpha included
  Framebuffer big(1280, 720);
  g.copy_to_frame(big);
  for (std::uint32_t y = 0; y < 720; y += 37)
    for (std::uint32_t x = 0; x < 1280; x += 13) {
      // Doubling takes the nearest source pixel, so output columns 0 and 1 both read source column
      // 0.
      const std::uint32_t sx = x / 2, sy = y / 2;
      ASSERT_EQ(test::argb_at(big, x, y), 0xFF000009u | (sx & 0xFF) << 16 | (sy & 0xFF) << 8) << x << "," << y;
    }
  Framebuffer small(3, 2);
  g.copy_to_frame(small);
  // Column 2 of 3 reads source column 1280 / 3 = 426, whose low byte is 170. Row 1 of 2 reads row
  // 180.
  EXPECT_EQ(test::argb_at(small, 2, 1), 0xFF000009u | ((2 * 640 / 3) & 0xFF) << 16 | 180 << 8);
  Framebuffer empty;
  g.copy_to_frame(empty);
  EXPECT_TRUE(empty.pixels.empty());
  Framebuffer broken(640, 360);
  broken.pixels.resize(10);
  // The buffer is far shorter than its width and height claim, so the copy must check it and leave
  // it alone.
  g.copy_to_frame(broken);
  EXPECT_EQ(broken.pixels.size(), 10u);
}

// In these cases the priorities that count lie a whole number of steps of 134 below 1000: 866 is
// one step, 598 three and -72 eight. 1000 itself does not count, nor do 900 or 999, and with no
// match the result is empty. INT32_MIN is there because its distance from 1000 does not fit in 32
// bits.
TEST(GfxRender, LowestSteppedPriority) {
  struct Case {
    std::vector<std::int32_t> priorities;
    std::optional<std::int32_t> expected;
  };
  const Case cases[] = {
      {{1000, 866, 598}, 598}, {{1000, 900}, std::nullopt}, {{866, -72, 999}, -72}, {{INT32_MIN, 2000}, std::nullopt}};
  for (const Case& c : cases) {
    GfxState g(8, 8);
    std::int32_t layer = 0;
    for (const std::int32_t p : c.priorities) shown_layer(g, layer++, 0xFFFFFFFF, p);
    EXPECT_EQ(g.lowest_stepped_priority(), c.expected) << c.priorities[0];
  }
  GfxState g(8, 8);
  shown_layer(g, 1, 0xFFFFFFFF, 866);
  shown_layer(g, 2, 0xFFFFFFFF, 62);
  g.compositor.sprites.at(g.layers.at(2).sprite_id).visible = false;  // hidden: not counted
  shown_layer(g, 3, 0xFFFFFFFF, 196);
  g.layers.at(3).release_at_run = true;                               // leaving at the run
  // 62, 196 and 330 are all on a step and lower than 866, so each would win if its layer were not
  // left out.
  g.add_raw_sprite(0, 0, 0, 330, 1, 1, test::solid_rgba(1, 1, 0xFFFFFFFF));  // a movie layer
  EXPECT_EQ(g.lowest_stepped_priority(), 866);
}

TEST(GfxRender, MovieFrameLayers) {
  GfxState g(8, 8);
  // The first argument is the movie's number, and its layer is that number plus 30000.
  g.add_raw_sprite(2, 3, 4, 500, 2, 2, test::solid_rgba(2, 2, 0xFF102030));
  ASSERT_TRUE(g.layers.contains(30002));
  const Layer& l = g.layers.at(30002);
  EXPECT_TRUE(l.locked);
  EXPECT_TRUE(l.visible);
  EXPECT_FALSE(l.show_at_run);
  EXPECT_TRUE(l.filename.empty());
  const std::uint32_t id = l.sprite_id;
  EXPECT_EQ(sprite_of(g, 30002).x, 3.0f);
  EXPECT_TRUE(sprite_of(g, 30002).visible);
  sprite_of(g, 30002).scale_x = 3;  // settings made between frames do not survive
  g.add_raw_sprite(2, 5, 6, 400, 2, 2, test::solid_rgba(2, 2, 0xFF405060));
  // A new frame reuses the layer's sprite, so the id stays valid while a movie plays.
  EXPECT_EQ(g.layers.at(30002).sprite_id, id);
  EXPECT_EQ(g.layers.at(30002).x, 5.0f);
  EXPECT_EQ(g.layers.at(30002).priority, 400);
  EXPECT_EQ(sprite_of(g, 30002).scale_x, 1.0f);
  EXPECT_EQ(test::argb_at(*sprite_of(g, 30002).source, 0, 0), 0xFF405060u);
  // A frame of the wrong length is dropped.
  g.add_raw_sprite(3, 0, 0, 500, 320, 240, std::vector<std::uint8_t>(307'199));
  EXPECT_FALSE(g.layers.contains(30003));
  // Saturating numbers; release one, then all.
  g.add_raw_sprite(INT32_MAX, 0, 0, 500, 1, 1, test::solid_rgba(1, 1, 0));
  EXPECT_TRUE(g.layers.contains(INT32_MAX));
  g.add_raw_sprite(7, 0, 0, 500, 1, 1, test::solid_rgba(1, 1, 0));
  shown_layer(g, 29999, 0xFFFFFFFF);
  // Takes the movie's number, not the layer's. -1 releases all movie layers, and 29999, just below
  // their range, must survive it.
  g.release_layer(7);
  EXPECT_FALSE(g.layers.contains(30007));
  g.release_layer(-1);
  EXPECT_FALSE(g.layers.contains(30002));
  EXPECT_FALSE(g.layers.contains(INT32_MAX));
  EXPECT_TRUE(g.layers.contains(29999));
  EXPECT_EQ(g.compositor.sprites.size(), 1u);
  g.release_layer(5);  // missing: ignored
}

// The arguments are whether a press came and whether skip mode is on. The result says whether the
// press was used up here and must not reach the text as well.
TEST(GfxRender, ClickEndsAwaitedEffects) {
  GfxState g(8, 8);
  EXPECT_FALSE(g.end_waits_on_click(true, false));  // nothing waits: the press is the text UI's
  gfx::Transition t;
  t.duration_ms = 500;
  t.awaited = true;
  t.skippable = false;
  g.compositor.transition = t;
  EXPECT_FALSE(g.end_waits_on_click(false, false));
  EXPECT_TRUE(g.end_waits_on_click(true, false));
  EXPECT_TRUE(g.compositor.transition);  // not skippable: it runs on, the press is still consumed
  g.compositor.transition->skippable = true;
  EXPECT_FALSE(g.end_waits_on_click(false, true));  // skipping ends it without a press
  EXPECT_FALSE(g.compositor.transition);
  // A waited flush and a waited shake.
  g.flush = FlushState{300, 10, 0, 0, 0, 255, 1};
  g.compositor.fade = gfx::Rgba8{0, 0, 0, 200};
  g.shake_wait = true;
  g.compositor.shake.active = true;
  // One press ends the flush and the shake together.
  EXPECT_TRUE(g.end_waits_on_click(true, false));
  EXPECT_EQ(g.flush.elapsed_ms, 300u);
  EXPECT_FALSE(g.compositor.fade);
  EXPECT_FALSE(g.compositor.shake.active);
  // The flush's elapsed time has reached its duration, so it no longer counts as waiting and the
  // next press is free again.
  EXPECT_FALSE(g.end_waits_on_click(true, false));
}

}  // namespace
}  // namespace quibrel
