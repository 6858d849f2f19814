// Filters, fx, composition, transitions and animation at 1280 x 720, against a memcpy of a frame.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "quibrel-gfx/ani.h"
#include "quibrel-gfx/ani_assembler.h"
#include "quibrel-gfx/compositor.h"
#include "quibrel-gfx/filters.h"
#include "quibrel-gfx/fx.h"
#include "quibrel-gfx/transition.h"

namespace {

using namespace quibrel::gfx;
using Bytes = std::vector<std::uint8_t>;
// Times image filters, compositing, transitions and sprite animation on 1280 x 720 RGBA data made
// in memory. Most cases prepare their inputs first, construct a MemcpyRatio directly before the
// loop and call report() directly after it, so that preparation stays out of the ratio.
// compose_one and transition_bench hold the bodies that several cases share, and the small BM_
// functions only choose their parameters. Test pictures come from one generator with a fixed seed,
// so each run works on the same bytes.
constexpr std::uint32_t kW = 1280, kH = 720;

// Times as multiples of a frame memcpy: the median of timed copies of one 1280 x 720 frame, made
// once in the run, so that runs on a loaded machine compare. A case takes a MemcpyRatio before
// its loop and reports it after; the counter x_memcpy is its time per iteration over that memcpy.
double frame_memcpy_seconds() {
  // The static lambda runs on the first call only; later calls return the stored median.
  static const double s = [] {
    // Both buffers are written here, so the first touch of their memory does not fall into a timed
    // copy.
    std::vector<std::uint8_t> a(std::size_t{kW} * kH * 4, 7), b(a.size());
    std::vector<double> t;
    for (int i = 0; i < 101; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      std::memcpy(b.data(), a.data(), a.size());
      // Nothing reads b, so without this barrier the compiler could drop the copy.
      benchmark::ClobberMemory();
      t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    // With 101 samples, index 50 has 50 values on either side. nth_element puts the median there
    // without a full sort, and a few slow copies do not shift it.
    std::nth_element(t.begin(), t.begin() + 50, t.end());
    return t[50];
  }();
  return s;
}

class MemcpyRatio {
 public:
  // The comma operator finishes the one-time memcpy measurement before the clock is read. In the
  // other order the first case would be charged for the 101 copies.
  MemcpyRatio() : start_((frame_memcpy_seconds(), std::chrono::steady_clock::now())) {}
  // Returns the loop's time per iteration, in seconds.
  double report(benchmark::State& state) const {
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    // kAvgIterations divides by the iteration count, so the whole loop time goes in undivided: 2 s
    // over a 1 ms memcpy is 2000, and after 100 iterations the counter shows 20.
    state.counters["x_memcpy"] = benchmark::Counter(s / frame_memcpy_seconds(), benchmark::Counter::kAvgIterations);
    // The lower bound of 1 avoids a division by zero when no iteration ran.
    return s / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

// Red rises with x, green with y, and blue is noise. The generator is seeded anew in each call, so
// equal arguments give equal bytes.
Bytes picture(std::uint32_t w, std::uint32_t h, bool alpha) {
  Bytes p(std::size_t{w} * h * 4);
  std::mt19937 rng(11);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* o = &p[(std::size_t{y} * w + x) * 4];
      o[0] = static_cast<std::uint8_t>(x * 255 / w), o[1] = static_cast<std::uint8_t>(y * 255 / h);
      o[2] = static_cast<std::uint8_t>(rng() & 0xFF);
      // Characters: an opaque body, a soft edge and clear surroundings.
      const std::uint32_t dx = x > w / 2 ? x - w / 2 : w / 2 - x;
      // dx is the distance from the middle column. For w = 500 the body is opaque while dx < 166,
      // then alpha falls by 12 a column: 255 at 166, 135 at 176, 27 at 185, and 0 from 186 on. The
      // ramp's 20 columns keep the subtraction from going below zero.
      o[3] = !alpha ? 255 : dx < w / 3 ? 255 : dx < w / 3 + 20 ? static_cast<std::uint8_t>(255 - (dx - w / 3) * 12) : 0;
    }
  }
  return p;
}

const Bytes& frame_pixels() {
  static const Bytes p = picture(kW, kH, false);
  return p;
}

using Clock = std::chrono::steady_clock;

void BM_MemcpyFrame(benchmark::State& state) {
  const Bytes& src = frame_pixels();
  Bytes dst(src.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * src.size()));
}
BENCHMARK(BM_MemcpyFrame);

void BM_RasterWave(benchmark::State& state) {
  const MemcpyRatio ratio;
  for (auto _ : state) benchmark::DoNotOptimize(raster_wave(frame_pixels(), kW, kH, 0.3f, 0.01f, 12.0f));
  ratio.report(state);
}
BENCHMARK(BM_RasterWave)->Unit(benchmark::kMillisecond);

void BM_SpriteTone(benchmark::State& state) {
  // A copy of its own, because frame_pixels() is one constant picture shared by the other cases.
  Bytes px = frame_pixels();
  SpriteTone t;
  t.mul_r = 0.9f, t.gain = 1.1f, t.saturation = 0.5f, t.add_b = 10;
  const MemcpyRatio ratio;
  for (auto _ : state) {
    apply_sprite_tone(px, t);
    benchmark::ClobberMemory();
  }
  ratio.report(state);
}
BENCHMARK(BM_SpriteTone)->Unit(benchmark::kMicrosecond);

void BM_BoxBlur8(benchmark::State& state) {
  Bytes px = picture(kW, kH, true);
  const MemcpyRatio ratio;
  for (auto _ : state) {
    box_blur(px, kW, kH, 8);
    benchmark::ClobberMemory();
  }
  ratio.report(state);
}
BENCHMARK(BM_BoxBlur8)->Unit(benchmark::kMillisecond);

void BM_BicubicHalfAndBack(benchmark::State& state) {
  const MemcpyRatio ratio;
  for (auto _ : state) {
    // Each iteration scales down to 640 x 360 and up again, so the reported time is the sum of
    // both.
    const Bytes half = resize_bicubic(frame_pixels(), kW, kH, kW / 2, kH / 2);
    benchmark::DoNotOptimize(resize_bicubic(half, kW / 2, kH / 2, kW, kH));
  }
  ratio.report(state);
}
BENCHMARK(BM_BicubicHalfAndBack)->Unit(benchmark::kMillisecond);

void BM_ZoomBlur8(benchmark::State& state) {
  const MemcpyRatio ratio;
  for (auto _ : state) benchmark::DoNotOptimize(zoom_blur(frame_pixels(), kW, kH, 8, 0.5f, 0.5f, 0.2f));
  ratio.report(state);
}
BENCHMARK(BM_ZoomBlur8)->Unit(benchmark::kMillisecond);

void BM_Thumbnail160x90(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(make_thumbnail(frame_pixels(), kW, kH, 160, 90, true, 4));
}
BENCHMARK(BM_Thumbnail160x90)->Unit(benchmark::kMicrosecond);

SharedSurface surface(std::uint32_t w, std::uint32_t h, bool alpha) {
  return share(*ImageSurface::from_rgba(w, h, picture(w, h, alpha)));
}

void BM_ComposeScene(benchmark::State& state) {
  Compositor c(kW, kH);
  c.add_sprite(surface(kW, kH, false), 0);
  // All six characters share this one surface, so its pixels are made only once.
  const SharedSurface chara = surface(500, 700, true);
  for (int i = 0; i < 6; ++i) {
    Sprite* s = c.sprite_mut(c.add_sprite(chara, 10 + i));
    // Positions run from -100 to 650 in steps of 150, so the first character starts outside the
    // left edge and has to be clipped.
    s->x = static_cast<float>(i * 150 - 100);
    s->y = 20;
  }
  const SharedSurface ui = surface(200, 60, true);
  for (int i = 0; i < 12; ++i) {
    Sprite* s = c.sprite_mut(c.add_sprite(ui, 100 + i));
    // The panels form two rows of six: i = 7 lands at x = 210, y = 630.
    s->x = static_cast<float>((i % 6) * 210);
    s->y = static_cast<float>(560 + (i / 6) * 70);
  }
  OverlayRect ov;
  ov.rect = OverlayRect::Rect{0, 540, 1280, 180};
  ov.color = Rgba8{0, 0, 40, 128};
  // 50 lies between the characters' 10 to 15 and the panels' 100 to 111.
  ov.priority = 50;
  c.overlays.push_back(ov);
  const MemcpyRatio ratio;
  for (auto _ : state) {
    c.compose();
    benchmark::ClobberMemory();
  }
  ratio.report(state);
}
BENCHMARK(BM_ComposeScene)->Unit(benchmark::kMillisecond);

void compose_one(benchmark::State& state, bool alpha, bool transformed) {
  Compositor c(kW, kH);
  Sprite* s = c.sprite_mut(c.add_sprite(surface(kW, kH, alpha), 0));
  if (transformed) {
    s->rotation_deg = 30;
    s->scale_x = s->scale_y = 1.5f;
    // Pivot and position are both the frame's centre, (640, 360), so the picture turns and grows
    // about the middle.
    s->pivot_x = kW / 2.0f, s->pivot_y = kH / 2.0f;
    s->x = kW / 2.0f, s->y = kH / 2.0f;
  }
  const MemcpyRatio ratio;
  for (auto _ : state) {
    c.compose();
    benchmark::ClobberMemory();
  }
  // Taken before the comparison below, whose setup and 51 composes would otherwise count towards
  // this case.
  const double per_iteration = ratio.report(state);
  if (transformed) {
    // The goal of the transformed case is a multiple of the alpha blit: measured here too.
    Compositor plain(kW, kH);
    plain.add_sprite(surface(kW, kH, alpha), 0);
    std::vector<double> t;
    for (int i = 0; i < 51; ++i) {
      const auto t0 = Clock::now();
      plain.compose();
      benchmark::ClobberMemory();
      t.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    std::nth_element(t.begin(), t.begin() + 25, t.end());
    // Both values are seconds for one compose, so this counter needs no averaging flag: 6 ms
    // against a median of 2 ms gives 3.
    state.counters["x_alpha_blit"] = per_iteration / t[25];
  }
}
void BM_ComposeOpaqueFullScreen(benchmark::State& state) { compose_one(state, false, false); }
BENCHMARK(BM_ComposeOpaqueFullScreen)->Unit(benchmark::kMicrosecond);
void BM_ComposeAlphaFullScreen(benchmark::State& state) { compose_one(state, true, false); }
BENCHMARK(BM_ComposeAlphaFullScreen)->Unit(benchmark::kMicrosecond);
void BM_ComposeTransformedFullScreen(benchmark::State& state) { compose_one(state, true, true); }
BENCHMARK(BM_ComposeTransformedFullScreen)->Unit(benchmark::kMicrosecond);

void transition_bench(benchmark::State& state, std::uint8_t kind, bool with_mask, std::uint32_t blur_passes,
                      bool memcpy_ratio = false) {
  Compositor c(kW, kH);
  // The new frame and the old one below hold equal bytes; the case measures cost, not a visible
  // change.
  c.frame.pixels = frame_pixels();
  Transition t;
  t.kind = kind;
  t.old = quibrel::Framebuffer(kW, kH);
  t.old.pixels = picture(kW, kH, false);
  t.duration_ms = 1000;
  t.elapsed_ms = 400;
  if (with_mask) t.mask = *ImageSurface::from_rgba(kW, kH, picture(kW, kH, false));
  const MemcpyRatio ratio;
  for (auto _ : state) {
    // Both fields are set again before each step, so that whatever step() does to them, the next
    // iteration starts with the same passes and capture state.
    t.blur_pending = blur_passes;
    t.captured = false;
    t.step(c);
    benchmark::ClobberMemory();
  }
  if (memcpy_ratio) ratio.report(state);
}
void BM_TransitionCrossFade(benchmark::State& state) { transition_bench(state, 0, false, 0); }
BENCHMARK(BM_TransitionCrossFade)->Unit(benchmark::kMicrosecond);
void BM_TransitionRuleMask(benchmark::State& state) { transition_bench(state, 5, true, 0); }
BENCHMARK(BM_TransitionRuleMask)->Unit(benchmark::kMicrosecond);
void BM_TransitionMosaic(benchmark::State& state) { transition_bench(state, 4, false, 0); }
BENCHMARK(BM_TransitionMosaic)->Unit(benchmark::kMicrosecond);
void BM_TransitionBlur4(benchmark::State& state) { transition_bench(state, 1, false, 4, true); }
BENCHMARK(BM_TransitionBlur4)->Unit(benchmark::kMillisecond);

void BM_UpdateAnimations500x4Threads(benchmark::State& state) {
  quibrel::test::gfx::AniAssembler a;
  a.start(1, 1).start(2, 2).start(3, 3);
  // Each label's code jumps back to its own start, so the program never runs out and later updates
  // still have work. The stop() after a jump is not reached. This first loop moves 10 out and 10
  // back, returning after 600 ms.
  a.label(0).move(10, 0, 0, 300).wait(300).move(-10, 0, 0, 300).wait(300).jump(0).stop();
  a.label(1).alpha(-100, 500).wait(500).alpha(100, 500).wait(500).jump(1).stop();
  a.label(2).oscillate(false, 0, 0, 5, 5, 128, 128, 0, 0, 1000).wait(1000).jump(2).stop();
  a.label(3).random_wait(50, 400).rotate(0, 0, 8).jump(3).stop();
  // Parsed once; the 500 sprites share the program through the pointer.
  auto prog = std::make_shared<const AniProgram>(*AniProgram::parse(a.bytes(), RenderMode::Modern3D));
  Compositor c(kW, kH);
  const SharedSurface img = share(ImageSurface::filled(16, 16, 0xFFFFFFFFu));
  for (int i = 0; i < 500; ++i) c.sprite_mut(c.add_sprite(img, i))->set_animation(prog, static_cast<std::uint64_t>(i));
  // An update of 0 before the loop keeps the first-time work of newly set animations out of the
  // timing.
  c.update_animations(0);
  for (auto _ : state) c.update_animations(16);
}
BENCHMARK(BM_UpdateAnimations500x4Threads)->Unit(benchmark::kMicrosecond);

}  // namespace
