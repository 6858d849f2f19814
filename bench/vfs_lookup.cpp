// Lookups in a mounted game: 20,000 archive entries in four archives plus 5,000 loose files.
// Loaders try many candidate names per asset, so a miss and a hit must both stay cheap.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <memory>

#include "quibrel-archive/game_dir.h"
#include "quibrel-archive/pac_writer.h"
#include "quibrel-archive/vfs.h"

namespace {

struct Game {
  quibrel::test::TempGameDir dir;
  std::unique_ptr<quibrel::Vfs> vfs;

  Game() {
    for (int a = 0; a < 4; ++a) {
      std::vector<quibrel::test::PacFile> files;
      for (int i = 0; i < 5000; ++i) files.push_back({fmt::format("bg\\A{}_{:05}.pgd", a, i), {1, 2, 3}});
      dir.write(fmt::format("data{}.pac", a), *quibrel::test::write_pac(quibrel::PacVersion::V2, files));
    }
    for (int i = 0; i < 5000; ++i) dir.write(fmt::format("se/Loose{:05}.ogg", i), "x");
    vfs = std::move(*quibrel::Vfs::open_game(dir.path()));
  }
};

Game& game() {
  static Game g;
  return g;
}

void BM_ReadMiss(benchmark::State& state) {
  const auto& vfs = *game().vfs;
  int i = 0;
  for (auto _ : state) {
    // A handful of distinct names, as a candidate search produces them.
    benchmark::DoNotOptimize(vfs.read(i++ % 2 ? "BG\\Missing_Name.PNG" : "bg/missing_name.bmp"));
  }
}
BENCHMARK(BM_ReadMiss);

void BM_ExistsArchiveHit(benchmark::State& state) {
  const auto& vfs = *game().vfs;
  for (auto _ : state) benchmark::DoNotOptimize(vfs.exists("BG\\a0_02500.PGD"));
}
BENCHMARK(BM_ExistsArchiveHit);

void BM_ExistsLooseHit(benchmark::State& state) {
  const auto& vfs = *game().vfs;
  for (auto _ : state) benchmark::DoNotOptimize(vfs.exists("se\\loose02500.ogg"));
}
BENCHMARK(BM_ExistsLooseHit);

void BM_Mount(benchmark::State& state) {
  const auto& g = game();
  for (auto _ : state) benchmark::DoNotOptimize(quibrel::Vfs::open_game(g.dir.path()));
}
BENCHMARK(BM_Mount)->Unit(benchmark::kMillisecond);

}  // namespace
