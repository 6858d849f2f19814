// A whole tick of a running game: the bundled demo played at 1920 x 1080 through the plug-in's C
// exports (libquibrel.so loaded with dlopen, as a host does), with its fallback fonts, a quick save
// and a quick load. Each iteration plays the demo from start to end; the counters give the tick
// times' median, 99th percentile and worst, the ticks over 8 ms after the first two, and the p99
// as a multiple of a frame memcpy at 1920 x 1080 measured in the same run. QUIBREL_TICK_TIMES
// names a file for each tick's time of the last play.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "quibrel-archive/game_dir.h"

extern "C" {
#include "script.h"
}

namespace {

constexpr std::uint32_t kW = 1920, kH = 1080;
constexpr double kDt = 1.0 / 60.0;
constexpr int kRate = 48000;
constexpr long kMaxTicks = 2400;

struct Plugin {
  void* lib = nullptr;
  const tn_plugin_descriptor* d = nullptr;
  Plugin() {
    // QUIBREL_BENCH_PLUGIN names another build's library, to compare two builds side by side.
    const char* other = std::getenv("QUIBREL_BENCH_PLUGIN");
    lib = dlopen(other != nullptr ? other : QUIBREL_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!lib) return;
    void* sym = dlsym(lib, TN_PLUGIN_ENTRY);
    if (!sym) return;
    tn_plugin_entry_fn entry;
    std::memcpy(&entry, &sym, sizeof entry);
    d = entry();
  }
  template <class Fn>
  Fn slot(int i) const {
    Fn fn;
    void* p = d->slots[i];
    std::memcpy(&fn, &p, sizeof fn);
    return fn;
  }
};

const Plugin& plugin() {
  static const Plugin p;
  return p;
}

std::string read_text(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The demo's host options with the screen size set.
std::string options() {
  std::string o = read_text(std::filesystem::path(QUIBREL_SOURCE_DIR) / "scripts/demo-options.json");
  const auto brace = o.find('{');
  if (brace == std::string::npos) return {};
  return o.insert(brace + 1, "\"width\":" + std::to_string(kW) + ",\"height\":" + std::to_string(kH) + ",");
}

double memcpy_frame_ms() {
  std::vector<std::uint8_t> a(std::size_t{kW} * kH * 4, 7), b(a.size());
  std::vector<double> t;
  for (int i = 0; i < 200; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    std::memcpy(b.data(), a.data(), a.size());
    benchmark::ClobberMemory();
    t.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::nth_element(t.begin(), t.begin() + 100, t.end());
  return t[100];
}

void run_action(const Plugin& p, tn_plugin_handle* h, const host_action& a) {
  switch (a.kind) {
    case HOST_ACTION_CLICK: {
      tn_input_event release = a.event;
      release.action = 0;
      p.slot<tn_slot14_input_event>(14)(h, &a.event);
      p.slot<tn_slot14_input_event>(14)(h, &release);
      break;
    }
    case HOST_ACTION_INPUT: p.slot<tn_slot14_input_event>(14)(h, &a.event); break;
    case HOST_ACTION_COMMAND: (void)p.slot<tn_slot17_command>(17)(h, a.a, a.b); break;
    case HOST_ACTION_LIFECYCLE: p.slot<tn_slot5_lifecycle>(5)(h, static_cast<std::uint32_t>(a.a)); break;
    default: break;
  }
}

void BM_DemoTick1920x1080(benchmark::State& state) {
  const Plugin& p = plugin();
  if (!p.d) {
    state.SkipWithError("cannot load the plug-in");
    return;
  }
  host_script script{};
  const std::string script_path = std::string(QUIBREL_SOURCE_DIR) + "/bench/demo_actions_1080.txt";
  if (host_script_load(script_path.c_str(), &script) != 0) {
    state.SkipWithError("cannot read the actions");
    return;
  }
  const std::string opts = options();
  const std::string game = std::string(QUIBREL_SOURCE_DIR) + "/demo";
  std::vector<double> all;
  std::vector<std::int16_t> audio(2 * 4096);
  long ticks = 0;
  for (auto _ : state) {
    state.PauseTiming();
    quibrel::test::TempGameDir dir;
    const std::string save = (dir.path() / "save").string();
    tn_launch_config c{};
    c.game_root = game.c_str();
    c.save_root = save.c_str();
    c.options_json = opts.c_str();
    c.sample_rate = kRate;
    c.fps_cap = 60;
    c.text_scale = 1.0f;
    tn_host_callbacks cb{};
    tn_plugin_handle* h = p.slot<tn_slot2_create>(2)(&c, &cb);
    if (!h || p.slot<tn_slot3_start>(3)(h) != 0) {
      if (h) p.slot<tn_slot8_destroy>(8)(h);
      state.SkipWithError("cannot start the demo");
      break;
    }
    state.ResumeTiming();
    std::size_t next = 0;
    double carry = 0;
    std::vector<double> times;
    std::vector<std::int64_t> starts;
    for (long t = 0; t < kMaxTicks; ++t) {
      for (; next < script.count && script.actions[next].tick <= t; ++next) run_action(p, h, script.actions[next]);
      const auto t0 = std::chrono::steady_clock::now();
      starts.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(t0.time_since_epoch()).count());
      const std::int32_t r = p.slot<tn_slot4_tick>(4)(h, kDt);
      times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      carry += kRate * kDt;
      const auto frames = static_cast<std::int32_t>(carry);
      carry -= frames;
      p.slot<tn_slot13_pull_audio>(13)(h, audio.data(), nullptr, frames);
      tn_frame_info fi{};
      benchmark::DoNotOptimize(p.slot<tn_slot9_frame_info>(9)(h, &fi));
      if (r <= 0) break;
    }
    state.PauseTiming();
    p.slot<tn_slot7_stop>(7)(h);
    p.slot<tn_slot8_destroy>(8)(h);
    ticks = static_cast<long>(times.size());
    if (const char* out = std::getenv("QUIBREL_TICK_TIMES")) {
      // One line a tick, "tick milliseconds start_ns" (the steady clock), for finding the slow ones.
      std::ofstream f(out);
      for (std::size_t i = 0; i < times.size(); ++i) f << i << ' ' << times[i] << ' ' << starts[i] << '\n';
    }
    all.insert(all.end(), times.begin(), times.end());
    state.ResumeTiming();
  }
  host_script_free(&script);
  if (all.empty()) return;
  // The first two ticks of every play (start-up) are left out of the "over 8 ms" count only.
  double over8 = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (i % static_cast<std::size_t>(ticks) >= 2 && all[i] > 8.0) ++over8;
  }
  std::vector<double> sorted = all;
  std::sort(sorted.begin(), sorted.end());
  auto pct = [&](double q) { return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(q * static_cast<double>(sorted.size())))]; };
  const double mc = memcpy_frame_ms();
  state.counters["ticks"] = static_cast<double>(ticks);
  state.counters["p50_ms"] = pct(0.50);
  state.counters["p99_ms"] = pct(0.99);
  state.counters["worst_ms"] = sorted.back();
  state.counters["over8ms_after2"] = over8 / static_cast<double>(state.iterations());
  state.counters["memcpy_ms"] = mc;
  state.counters["p99_x_memcpy"] = pct(0.99) / mc;
  // The slowest ticks and where they fall, for the profile.
  std::vector<std::size_t> idx(all.size());
  for (std::size_t i = 0; i < idx.size(); ++i) idx[i] = i;
  std::partial_sort(idx.begin(), idx.begin() + std::min<std::size_t>(5, idx.size()), idx.end(),
                    [&](std::size_t a, std::size_t b) { return all[a] > all[b]; });
  for (std::size_t k = 0; k < std::min<std::size_t>(5, idx.size()); ++k) {
    state.counters["slow" + std::to_string(k) + "_tick"] = static_cast<double>(idx[k] % static_cast<std::size_t>(ticks));
    state.counters["slow" + std::to_string(k) + "_ms"] = all[idx[k]];
  }
}
BENCHMARK(BM_DemoTick1920x1080)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
