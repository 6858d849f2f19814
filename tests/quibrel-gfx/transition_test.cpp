#include <gtest/gtest.h>

#include <cstring>

#include "quibrel-gfx/compositor.h"
#include "quibrel-gfx/filters.h"
#include "quibrel-gfx/transition.h"

namespace quibrel::gfx {
namespace {

using Bytes = std::vector<std::uint8_t>;

Framebuffer filled(std::uint32_t w, std::uint32_t h, Rgba8 c) {
  Framebuffer f(w, h);
  for (std::size_t i = 0; i < f.pixels.size(); i += 4) std::memcpy(&f.pixels[i], &c, 4);
  return f;
}

Rgba8 px(const Framebuffer& f, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = &f.pixels[(std::size_t{y} * f.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

// A compositor whose frame is `now`, with a transition of `kind` from `old` at elapsed / duration.
struct Scene {
  Compositor comp{1, 1};
  Transition t;
  Scene(std::uint8_t kind, Framebuffer old, Framebuffer now, std::uint32_t elapsed, std::uint32_t duration) {
    comp.frame = std::move(now);
    t.kind = kind;
    t.old = std::move(old);
    t.elapsed_ms = elapsed;
    t.duration_ms = duration;
  }
  void step() { t.step(comp); }
};

const Rgba8 kWhite{255, 255, 255, 255}, kBlack{0, 0, 0, 255};

TEST(Transition, ProgressAndCrossFade) {
  Transition t;
  t.duration_ms = 0;
  EXPECT_EQ(t.progress(), 1.0f);
  EXPECT_EQ(t.old_weight(), 0);
  t.duration_ms = 100;
  t.elapsed_ms = 50;
  EXPECT_EQ(t.old_weight(), 127);  // truncated
  t.elapsed_ms = 500;
  EXPECT_EQ(t.progress(), 1.0f);

  Scene zero(0, filled(2, 2, kWhite), filled(2, 2, Rgba8{10, 20, 30, 255}), 0, 0);
  zero.step();
  EXPECT_EQ(px(zero.comp.frame, 0, 0), (Rgba8{10, 20, 30, 255}));
  Scene half(0, filled(2, 2, Rgba8{200, 100, 0, 255}), filled(2, 2, Rgba8{0, 50, 255, 9}), 50, 100);
  half.step();
  EXPECT_EQ(px(half.comp.frame, 1, 1), (Rgba8{(200 * 127 + 127) / 255, (100 * 127 + 50 * 128 + 127) / 255,
                                              (255 * 128 + 127) / 255, 255}));
}

TEST(Transition, Blur) {
  Framebuffer old(3, 1);
  old.pixels = {0, 0, 0, 255, 240, 0, 0, 255, 0, 0, 0, 255};
  Scene s(1, old, filled(3, 1, kBlack), 0, 100);
  s.t.blur_pending = 6;
  s.step();
  EXPECT_EQ(s.t.blur_pending, 0u);
  Bytes want = old.pixels;
  for (int i = 0; i < 4; ++i) blur(want, 3, 1);  // at most 4 passes
  EXPECT_EQ(s.t.old.pixels, want);
  EXPECT_EQ(px(s.comp.frame, 1, 0).r, want[4]);  // weight 255 at c = 0
}

TEST(Transition, ShrinkingBox) {
  Scene s(2, filled(640, 480, kWhite), filled(640, 480, kBlack), 50, 100);
  s.step();
  EXPECT_EQ(px(s.comp.frame, 160, 120), kWhite);
  EXPECT_EQ(px(s.comp.frame, 479, 359), kWhite);
  EXPECT_EQ(px(s.comp.frame, 159, 120), kBlack);
  EXPECT_EQ(px(s.comp.frame, 160, 119), kBlack);
  EXPECT_EQ(px(s.comp.frame, 480, 359), kBlack);
  EXPECT_EQ(px(s.comp.frame, 479, 360), kBlack);
  // An old frame of another size is clipped, not stretched.
  Scene small(2, filled(200, 200, kWhite), filled(640, 480, kBlack), 50, 100);
  small.step();
  EXPECT_EQ(px(small.comp.frame, 199, 199), kWhite);
  EXPECT_EQ(px(small.comp.frame, 200, 199), kBlack);
  EXPECT_EQ(px(small.comp.frame, 150, 150), kBlack);  // outside the box
}

TEST(Transition, WhiteOut) {
  Scene s(3, filled(1, 1, kBlack), filled(1, 1, Rgba8{100, 0, 255, 3}), 50, 100);
  s.step();
  const unsigned h = 127;  // 0.5 * 255 truncated
  EXPECT_EQ(px(s.comp.frame, 0, 0),
            (Rgba8{static_cast<std::uint8_t>((100 * (255 - h) + 255 * h + 127) / 255),
                   static_cast<std::uint8_t>((255 * h + 127) / 255), 255, 255}));
}

TEST(Transition, Mosaic) {
  // 300 x 1 old picture: a gradient; at c = 0.5 blocks of 129.
  Framebuffer old(300, 1);
  for (std::uint32_t x = 0; x < 300; ++x) {
    old.pixels[x * 4] = static_cast<std::uint8_t>(x % 256);
    old.pixels[x * 4 + 3] = 255;
  }
  Framebuffer now = filled(300, 1, Rgba8{7, 7, 7, 255});
  Scene s(4, old, now, 50, 100);
  s.step();
  EXPECT_FALSE(s.t.captured);
  Bytes want = old.pixels;
  mosaic(want, 300, 1, 129);
  EXPECT_EQ(s.comp.frame.pixels, want);
  // Just after the midpoint the new frame is captured and mosaicked.
  s.comp.frame = now;
  s.t.elapsed_ms = 51;
  s.step();
  EXPECT_TRUE(s.t.captured);
  EXPECT_EQ(s.t.old.pixels, now.pixels);
  EXPECT_EQ(px(s.comp.frame, 10, 0), (Rgba8{7, 7, 7, 255}));
  // Stretched when the old frame has another size.
  Scene st(4, filled(1, 1, Rgba8{50, 60, 70, 255}), filled(4, 2, kBlack), 0, 100);
  st.step();
  EXPECT_EQ(px(st.comp.frame, 3, 1), (Rgba8{50, 60, 70, 255}));
}

TEST(Transition, Rule) {
  // Mask blue 128 everywhere: old while f >= 129, blended over 32 levels, then new.
  const Rgba8 oldc{200, 0, 0, 255}, newc{0, 0, 100, 255};
  for (std::uint32_t elapsed : {10u, 45u, 60u, 70u}) {
    Scene s(5, filled(2, 2, oldc), filled(2, 2, newc), elapsed, 100);
    s.t.mask = ImageSurface::filled(1, 1, pack_pixel(0, 0, 128, 255));
    s.step();
    const unsigned f = s.t.old_weight(), m = std::min(f + 31, 255u);
    Rgba8 want = newc;
    if (128 < f) {
      want = oldc;
    } else if (128 < m) {
      const unsigned g = (m - 128) * 8;
      want = {static_cast<std::uint8_t>((g * 200 + 127) / 255), 0,
              static_cast<std::uint8_t>(((255 - g) * 100 + 127) / 255), 255};
    }
    EXPECT_EQ(px(s.comp.frame, 1, 1), want) << "f " << f;
  }
  // Without a mask on a 1-pixel-wide frame: old while f > 0, weight 248 once f is 0.
  Scene early(5, filled(1, 3, oldc), filled(1, 3, newc), 90, 100);
  early.step();
  EXPECT_EQ(px(early.comp.frame, 0, 2), oldc);
  Scene done(5, filled(1, 3, oldc), filled(1, 3, newc), 100, 100);
  done.step();
  EXPECT_EQ(px(done.comp.frame, 0, 0),
            (Rgba8{(248 * 200 + 127) / 255, 0, ((255 - 248) * 100 + 127) / 255, 255}));
  // Without a mask the right edge (rule value 255) shows the new frame first.
  Scene wide(5, filled(4, 1, oldc), filled(4, 1, newc), 0, 100);
  wide.step();
  EXPECT_EQ(px(wide.comp.frame, 0, 0), oldc);
  EXPECT_EQ(px(wide.comp.frame, 3, 0), newc);
  // An old frame of another size is stretched.
  Scene st(5, filled(1, 1, oldc), filled(4, 4, newc), 0, 100);
  st.step();
  EXPECT_EQ(px(st.comp.frame, 0, 3), oldc);
}

TEST(Transition, MismatchedBuffersAreEmpty) {
  // An old frame or mask whose buffer is shorter than its size is treated as empty.
  for (std::uint8_t kind = 0; kind <= 5; ++kind) {
    Framebuffer bad_old(8, 8);
    bad_old.pixels.resize(10);
    Scene s(kind, bad_old, filled(4, 4, kWhite), 10, 100);
    ImageSurface bad_mask = ImageSurface::filled(4, 4, 0);
    bad_mask.pixels.resize(3);
    s.t.mask = bad_mask;
    s.t.blur_pending = 2;
    s.step();
    EXPECT_EQ(s.comp.frame.pixels.size(), 64u) << int(kind);
  }
}

TEST(Transition, BlendStretchesAndWeights) {
  Framebuffer dst = filled(4, 2, kBlack);
  const Bytes src = {10, 0, 0, 0, 20, 0, 0, 0};  // 2 x 1, alpha ignored
  transition_blend(dst, src.data(), 2, 1, 255);
  EXPECT_EQ(px(dst, 0, 1), (Rgba8{10, 0, 0, 255}));
  EXPECT_EQ(px(dst, 2, 0), (Rgba8{20, 0, 0, 255}));
  Framebuffer keep = filled(2, 1, Rgba8{1, 2, 3, 4});
  transition_blend(keep, src.data(), 2, 1, 0);
  EXPECT_EQ(px(keep, 0, 0), (Rgba8{1, 2, 3, 4}));
}

}  // namespace
}  // namespace quibrel::gfx
