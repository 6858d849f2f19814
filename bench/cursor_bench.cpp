// The cursor scan of every game start: a folder whose only candidate is a 64 MiB program without
// cursors (read from the page cache), and the resource parsing of that program once read.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "quibrel-archive/pe_writer.h"
#include "quibrel-engine/cursor/cursor.h"
#include "quibrel-gfx/cursor_writers.h"

namespace {

namespace fs = std::filesystem;

// A small valid PE whose only resource is a version string, padded with filler up to the largest
// size the cursor code accepts. It holds no cursors, so a search of it cannot end early on a find.
std::vector<std::uint8_t> big_program() {
  std::vector<std::uint8_t> pe = quibrel::test::write_pe({.string_tables = {{{"ProductName", "Bench"}}}});
  pe.resize(quibrel::kMaxCursorSourceBytes, 0x5A);
  return pe;
}

// Owns a temporary game folder: the constructor fills it and the destructor deletes it with all
// its contents, after the timed loop of the benchmark that holds it.
class Folder {
 public:
  Folder() {
    root_ = fs::temp_directory_path() / ("qbr_cursor_bench_" + std::to_string(::getpid()));
    fs::create_directories(root_);
    const auto pe = big_program();
    // The stream is a temporary, closed at the end of this statement, so the program is fully
    // written before any scan.
    std::ofstream(root_ / "Game.exe", std::ios::binary)
        .write(reinterpret_cast<const char*>(pe.data()), static_cast<std::streamsize>(pe.size()));
    // Small neighbours, two of them also .exe files, which the scan has to pass over. Each
    // contains just its own name.
    for (const char* name : {"data.pac", "readme.txt", "unins000.exe", "Setup.exe"}) std::ofstream(root_ / name) << name;
  }
  ~Folder() { fs::remove_all(root_); }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

void BM_ScanFolderWith64MiBProgram(benchmark::State& state) {
  Folder folder;
  (void)quibrel::scan_cursor_sources(folder.root());  // warm the page cache
  for (auto _ : state) benchmark::DoNotOptimize(quibrel::scan_cursor_sources(folder.root()));
}
BENCHMARK(BM_ScanFolderWith64MiBProgram)->Unit(benchmark::kMillisecond);

void BM_ParseResourcesOf64MiBProgram(benchmark::State& state) {
  // Built once outside the loop, so neither the padding nor any file access is timed.
  const auto pe = big_program();
  for (auto _ : state) benchmark::DoNotOptimize(quibrel::read_pe_cursor_resources(pe));
}
BENCHMARK(BM_ParseResourcesOf64MiBProgram)->Unit(benchmark::kMicrosecond);

// Loads an animation of eight 32 x 32 frames at 32 bits, assembled in memory beforehand.
void BM_LoadAnimatedCursor(benchmark::State& state) {
  namespace tg = quibrel::test::gfx;
  std::vector<tg::Bytes> icons;
  for (int i = 0; i < 8; ++i) {
    icons.push_back(tg::cursor_directory(
        2, {{.image = tg::cursor_dib({.width = 32, .rows = 32, .bits = 32, .pixels = tg::test_pattern(32, 32)})}}));
  }
  const auto ani = tg::ani_file({.icons = icons, .header_rate = 6});
  for (auto _ : state) benchmark::DoNotOptimize(quibrel::load_cursor(ani, std::nullopt));
}
BENCHMARK(BM_LoadAnimatedCursor)->Unit(benchmark::kMicrosecond);

}  // namespace
