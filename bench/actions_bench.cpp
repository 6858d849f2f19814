// The action slots at full load, and the graphics snapshot a save point takes before every line of
// text.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "quibrel-engine/actions/actions.h"
#include "quibrel-engine/gfx_sys/gfx_state.h"
#include "quibrel-gfx/colour.h"

namespace {

using namespace quibrel;
namespace st = action_step;

constexpr std::uint32_t kW = 1280, kH = 720;

// `n` layers with small pictures; every tenth follows the one before it.
void scene(GfxState& g, std::int32_t n) {
  for (std::int32_t i = 0; i < n; ++i) {
    g.layer_from_image(i, gfx::share(gfx::ImageSurface::filled(64, 64, gfx::argb_to_pixel(0xFF204060u))), 1000 + i);
    Layer& l = g.layers.at(i);
    l.filename = fmt::format("chara/ch{:03}_pose{:02}", i, i % 7);
    l.ani_name = fmt::format("anim/breath{:02}", i % 5);
    if (i % 10 == 9) l.parent = LayerParent{i - 1, 12, -8, 0};
  }
}

// Every entry of every slot runs a long timed step: moves, fades, shakes, turns and scales over
// 100 layers.
void fill(Actions& a) {
  for (std::uint32_t s = 0; s < kActionSlots; ++s) {
    a.current_slot = s;
    for (std::int32_t e = 0; e < static_cast<std::int32_t>(kActionEntries); ++e) {
      ActionStep step;
      step.target = static_cast<std::uint32_t>((static_cast<std::int32_t>(s) * 60 + e) % 100);
      step.b1 = static_cast<std::uint8_t>(e % 5);
      switch (e % 5) {
        case 0: step.params = st::MoveBy{300, 40, 0, 0xFFFFFFFFu}; break;
        case 1: step.params = st::Fade{-255, 0xFFFFFFFFu}; break;
        case 2: step.params = st::Shake{4, 4, 0xFFFFFFFFu}; break;
        case 3: step.params = st::Rotate{0, 0, 360, 0xFFFFFFFFu}; break;
        default: step.params = st::ScaleTo{150, 150, 0xFFFFFFFFu}; break;
      }
      a.push_step(e, step);
    }
  }
  for (std::int32_t s = 0; s < static_cast<std::int32_t>(kActionSlots); ++s) a.start_slot(s, false, false);
}

// One frame of the engine's actions stage: the update, then every command on the layers.
void BM_AllSlotsUpdateAndApply(benchmark::State& state) {
  GfxState g(kW, kH);
  scene(g, 100);
  Actions a;
  fill(a);
  std::uint64_t rng = 1;
  for (auto _ : state) {
    const std::vector<ActionCommand> commands = a.update(false, rng, 1.0 / 60);
    g.apply_action_commands(commands);
    benchmark::DoNotOptimize(commands.data());
  }
  state.counters["commands"] = static_cast<double>(a.running_entries());
}
BENCHMARK(BM_AllSlotsUpdateAndApply)->Unit(benchmark::kMillisecond);

// An idle frame: nothing runs.
void BM_IdleUpdate(benchmark::State& state) {
  Actions a;
  std::uint64_t rng = 1;
  for (auto _ : state) benchmark::DoNotOptimize(a.update(false, rng, 1.0 / 60));
}
BENCHMARK(BM_IdleUpdate)->Unit(benchmark::kMicrosecond);

void BM_Snapshot200Layers(benchmark::State& state) {
  GfxState g(kW, kH);
  scene(g, 200);
  for (auto _ : state) {
    GfxSnapshot snap = g.snapshot();
    benchmark::DoNotOptimize(snap.layers.data());
  }
}
BENCHMARK(BM_Snapshot200Layers)->Unit(benchmark::kMillisecond);

}  // namespace
