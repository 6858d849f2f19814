// The host-side cost of a tick around an engine that is not running, and of the audio pull
// layer on top of Mixer::mix.
#include <benchmark/benchmark.h>

#include <string>

#include "quibrel-archive/game_dir.h"
#include "quibrel-capi/runtime.h"

namespace {

struct Instance {
  quibrel::test::TempGameDir dir;
  std::string game, save;
  PluginHandle* handle = nullptr;
  Instance() {
    game = dir.write("not-a-game", "x").string();
    save = (dir.path() / "save").string();
    AndroidLaunchConfig c{};
    c.game_root = game.c_str();
    c.save_root = save.c_str();
    c.audio_sample_rate = 48000;
    handle = quibrel::capi::create_instance(&c, nullptr);
    (void)quibrel::capi::tick_instance(handle, 0.0);  // the one-time messages
  }
  ~Instance() { quibrel::capi::destroy_instance(handle); }
};

void BM_TickNotRunning(benchmark::State& state) {
  Instance inst;
  for (auto _ : state) benchmark::DoNotOptimize(quibrel::capi::tick_instance(inst.handle, 1.0 / 60));
}
BENCHMARK(BM_TickNotRunning);

void BM_MixerMix(benchmark::State& state) {
  Instance inst;
  std::int16_t buf[2 * 256];
  for (auto _ : state) benchmark::DoNotOptimize(inst.handle->runtime->mixer().mix(buf));
}
BENCHMARK(BM_MixerMix);

void BM_PullAudioSlotLayer(benchmark::State& state) {
  Instance inst;
  std::int16_t buf[2 * 256];
  for (auto _ : state) {
    quibrel::capi::pull_audio(inst.handle, buf, 256);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_PullAudioSlotLayer);

}  // namespace
