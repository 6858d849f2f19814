// The text-layout export's writer: a full snapshot (64 blocks of 2048 clusters, the document
// cut at its cap) exported as a host does it, and the cheap export of an unchanged screen (the
// host asks for the length with a NULL buffer and sees the generation stay).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "quibrel-capi/runtime.h"
#include "quibrel-capi/text_layout.h"

namespace {

using namespace quibrel;

std::vector<text::LayoutBlock> blocks(int count, std::uint32_t clusters, int variant) {
  std::vector<text::LayoutBlock> out;
  for (int i = 0; i < count; ++i) {
    text::LayoutBlock b{fmt::format("ui-layer-{}-0", i), text::LayoutRole::Ui, text::WritingMode::Ltr,
                        std::string(clusters * 3, 'a'), {}};
    for (std::uint32_t c = 0; c < clusters; ++c)
      b.clusters.push_back({c * 3, c * 3 + 3, 10.0f + static_cast<float>(c % 40) * 18.5f + static_cast<float>(variant),
                            300.0f + static_cast<float>(c / 40) * 28.0f, 18.5f, 28.0f});
    out.push_back(std::move(b));
  }
  return out;
}

// Each round stores a changed full snapshot and copies its document out.
void BM_ExportFullSnapshot(benchmark::State& state) {
  const std::vector<text::LayoutBlock> a = blocks(64, 2048, 0);
  const std::vector<text::LayoutBlock> b = blocks(64, 2048, 1);
  Poisonable<text::TextLayoutSnapshot> snap;
  std::vector<char> buf(capi::kMaxTextLayoutJsonBytes + 1);
  std::uint64_t generation = 0;
  bool flip = false;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<text::LayoutBlock> next = flip ? a : b;
    flip = !flip;
    state.ResumeTiming();
    capi::EngineRuntime::store_text_layout(snap, 1280, 720, std::move(next));
    benchmark::DoNotOptimize(capi::write_text_layout_json(snap, &generation, buf.data(), buf.size()));
  }
}
BENCHMARK(BM_ExportFullSnapshot)->Unit(benchmark::kMillisecond);

// The screen does not change: the host asks for the length with a NULL buffer and sees the same
// generation. Argument 0: a message screen (speaker, dialogue, three choices); 1: the full
// snapshot.
void BM_ExportUnchangedLengthOnly(benchmark::State& state) {
  const std::vector<text::LayoutBlock> screen = state.range(0) == 0 ? blocks(5, 40, 0) : blocks(64, 2048, 0);
  Poisonable<text::TextLayoutSnapshot> snap;
  capi::EngineRuntime::store_text_layout(snap, 1280, 720, screen);
  std::uint64_t generation = 0;
  benchmark::DoNotOptimize(capi::write_text_layout_json(snap, &generation, nullptr, 0));
  const std::uint64_t first = generation;
  for (auto _ : state) {
    capi::EngineRuntime::store_text_layout(snap, 1280, 720, screen);
    benchmark::DoNotOptimize(capi::write_text_layout_json(snap, &generation, nullptr, 0));
  }
  if (generation != first) state.SkipWithError("the generation moved");
}
BENCHMARK(BM_ExportUnchangedLengthOnly)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
