// The graphics state's hot paths: the redraw of a scene, the copy into the host's frame, particle
// drawing, the per-frame effects update and an image-cache hit.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "quibrel-engine/gfx_sys/gfx_state.h"
#include "quibrel-core/random.h"
#include "quibrel-gfx/colour.h"
#include "quibrel-gfx/png_writer.h"
#include "quibrel-test/memory_file_source.h"

namespace {

using quibrel::Framebuffer;
using quibrel::GfxState;
namespace gfx = quibrel::gfx;

// Times single GfxState calls on states filled with plain-coloured layers, particles or effects.
// Each case builds its state before the loop and then repeats one call, so loading and allocation
// during setup are not measured. BM_Render12Layers and BM_ComposeOnly use the same scene(), so the
// gap between them shows what render() costs beyond composing, and BM_MemcpyFrame gives the price
// of a bare frame copy to compare with.
constexpr std::uint32_t kW = 1280, kH = 720;

gfx::SharedSurface picture(std::uint32_t w, std::uint32_t h, std::uint32_t argb) {
  return gfx::share(gfx::ImageSurface::filled(w, h, gfx::argb_to_pixel(argb)));
}

// A full-screen background and eleven characters and props, some half transparent.
void scene(GfxState& g) {
  g.layer_from_image(0, picture(kW, kH, 0xFF304050), 100);
  for (std::int32_t i = 1; i < 12; ++i) {
    const std::uint32_t w = 160 + 40 * static_cast<std::uint32_t>(i), h = 200 + 30 * static_cast<std::uint32_t>(i);
    // Layers 3, 6 and 9 are half transparent. For i = 3 the size is 280 x 290 and the colour
    // 0x80306090. The largest product, 0xB16210 at i = 11, fits in 24 bits, so it never disturbs
    // the alpha byte.
    g.layer_from_image(i, picture(w, h, (i % 3 == 0 ? 0x80000000u : 0xFF000000u) | (0x102030u * i)), 1000 + i);
    g.set_layer_position(i, 60 * i, 20 * i, true);
  }
}

void BM_Render12Layers(benchmark::State& state) {
  GfxState g(kW, kH);
  scene(g);
  Framebuffer out(kW, kH);
  for (auto _ : state) {
    g.compositor.touch();  // something changed: compose, make opaque, copy
    g.render(out);
    benchmark::DoNotOptimize(out.pixels.data());
  }
}
BENCHMARK(BM_Render12Layers)->Unit(benchmark::kMillisecond);

void BM_MemcpyFrame(benchmark::State& state) {
  std::vector<std::uint8_t> a(std::size_t{kW} * kH * 4, 1), b(a.size());
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size());
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_MemcpyFrame)->Unit(benchmark::kMicrosecond);

void BM_CopyToFrame(benchmark::State& state) {
  // Argument: the side divisor of the compositor's frame (1: equal sizes, 2: scaled up twice).
  const auto d = static_cast<std::uint32_t>(state.range(0));
  // With argument 2 the state is 640 x 360 while the output stays 1280 x 720, so the copy has to
  // scale.
  GfxState g(kW / d, kH / d);
  Framebuffer out(kW, kH);
  for (auto _ : state) {
    g.copy_to_frame(out);
    benchmark::DoNotOptimize(out.pixels.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_CopyToFrame)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_DrawParticles(benchmark::State& state) {
  // Argument 0: discs; 1: a 24 x 24 picture per particle.
  GfxState g(kW, kH);
  std::uint64_t rng = 5;
  // One system of each sort, 256 particles apiece, so a draw handles 512.
  for (const bool sakura : {false, true}) {
    quibrel::ParticleSystem system;
    system.sakura = sakura;
    if (state.range(0) == 1) system.image = picture(24, 24, 0xC0FFC0D0);
    for (int i = 0; i < 256; ++i) {
      const auto r = quibrel::next_u32(rng);
      // One random word feeds four fields. The remainders bound them: x below 1280, y below 720,
      // the size-like value 3 to 7, and the last one 160 to 255, which still fits a byte.
      system.particles.push_back(quibrel::Particle{static_cast<float>(r % kW), static_cast<float>((r >> 12) % kH), 0,
                                                   60, 0, static_cast<std::int32_t>(r % 5 + 3),
                                                   static_cast<std::uint8_t>(r % 96 + 160)});
    }
    g.particles.push_back(std::move(system));
  }
  for (auto _ : state) {
    g.draw_particles();
    benchmark::DoNotOptimize(g.compositor.frame.pixels.data());
  }
}
BENCHMARK(BM_DrawParticles)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_UpdateEffects200Layers(benchmark::State& state) {
  // 200 layers: every fourth follows a parent, a few shake, a few ripple.
  GfxState g(kW, kH);
  const auto img = picture(4, 4, 0xFFFFFFFF);
  for (std::int32_t i = 0; i < 200; ++i) {
    g.layer_from_image(i, img, 1000);
    quibrel::Layer& l = g.layers.at(i);
    // Layer 7 follows 6, layer 11 follows 10. The parent was added one step earlier and never has
    // a parent itself, so chains are one link long.
    if (i % 4 == 3) l.parent = quibrel::LayerParent{i - 1, 10, 10, 0};
    // Hits layers 7, 57, 107 and 157; of these 7 and 107 also follow a parent.
    if (i % 50 == 7) l.shake = quibrel::LayerShake{1, 4, 4, 0, 0, 0, 0};
    if (i % 50 == 9) l.raster = quibrel::LayerRaster{0.05f, 1.0f, 2.0f, 0.0f, 0, 0, 0};
  }
  std::uint64_t rng = 3;
  for (auto _ : state) {
    g.update_effects(16, false, rng);
    benchmark::DoNotOptimize(rng);
  }
}
BENCHMARK(BM_UpdateEffects200Layers)->Unit(benchmark::kMicrosecond);

void BM_CacheHit(benchmark::State& state) {
  quibrel::test::MemoryFileSource files;
  files.add("bg_school_day.png", *gfx::encode_png_rgba(gfx::ImageSurface::filled(64, 64, 0xFF000000u)));
  GfxState g(kW, kH);
  // This first load decodes the picture and fills the cache, so the loop sees hits only. If it
  // fails, SkipWithError keeps the loop from running.
  if (!g.load_layer_image(&files, "bg_school_day")) state.SkipWithError("the picture did not load");
  // The leading space and the capitals differ from the name loaded above, so the measured time
  // includes matching such a variant to the cached entry.
  for (auto _ : state) benchmark::DoNotOptimize(g.load_layer_image(&files, " BG_School_Day"));
}
BENCHMARK(BM_CacheHit)->Unit(benchmark::kNanosecond);

}  // namespace

namespace {
void BM_ComposeOnly(benchmark::State& state) {
  GfxState g(kW, kH);
  scene(g);
  for (auto _ : state) {
    g.compositor.compose();
    benchmark::DoNotOptimize(g.compositor.frame.pixels.data());
  }
}
BENCHMARK(BM_ComposeOnly)->Unit(benchmark::kMillisecond);
}  // namespace
