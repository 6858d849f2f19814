// The engine's frame step: an idle running step (the script paused on a message) and a step whose
// script runs its whole budget with recorded syscalls.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "quibrel-asm/assembler.h"
#include "quibrel-engine/engine.h"

namespace {

using namespace quibrel;

// The same name gives the same path throughout the process, which lets the benchmarks work out the
// folder again to delete it.
std::filesystem::path bench_dir(const std::string& name) {
  return std::filesystem::temp_directory_path() / ("quibrel-bench-" + std::to_string(::getpid()) + name);
}

// Assembles the source, writes it out as a game, then creates and starts an engine on it. A
// failure at any stage returns null, which the callers report as a skip.
std::unique_ptr<QuibrelEngine> start(const std::string& source, const std::string& name) {
  const auto base = bench_dir(name);
  auto g = qasm::assemble(source);
  if (!g || !qasm::write_game_files(*g, base / "game")) return nullptr;
  auto e = QuibrelEngine::create({base / "game", base / "save", std::nullopt}, GameConfig{}, EngineSettings{});
  if (!e || !(*e)->start_game()) return nullptr;
  return std::move(e).value();
}

// The script shows one message and waits there, so each step finds nothing to run.
void BM_EngineIdleStep(benchmark::State& state) {
  auto e = start(".era 2\n.text a \"A\"\n    push none\n    push 0\n    push #a\n    push 0\n    syscall text\n    end\n",
                 "idle");
  if (!e) return state.SkipWithError("no engine");
  for (auto _ : state) benchmark::DoNotOptimize(e->step(1.0 / 60));
  std::filesystem::remove_all(bench_dir("idle"));
}
BENCHMARK(BM_EngineIdleStep)->Unit(benchmark::kMicrosecond);

void BM_EngineScriptStep(benchmark::State& state) {
  std::string src = ".era 2\nloop:\n";
  // One round is 32 instructions: 30 additions, a syscall and the jump back. The script never ends
  // by itself, so the step's budget is what stops it.
  for (int i = 0; i < 30; ++i) src += "    add r1, r1, 1\n";
  src += "    syscall 07:7f, 0\n    jmp loop\n";  // unserved: answered Continue(0) and recorded
  auto e = start(src, "script");
  if (!e) return state.SkipWithError("no engine");
  for (auto _ : state) benchmark::DoNotOptimize(e->step(1.0 / 60));
  std::filesystem::remove_all(bench_dir("script"));
}
BENCHMARK(BM_EngineScriptStep)->Unit(benchmark::kMicrosecond);

}  // namespace
