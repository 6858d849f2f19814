// The engine-state document as the host asks for it: a full document (64 layers, 64 recent
// syscalls, 64 log lines, the value areas of a late-era machine) built and written as compact text.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "quibrel-asm/assembler.h"
#include "quibrel-engine/engine.h"

namespace {

using namespace quibrel;

// Starts a real engine on a small assembled script in a temporary directory, then overwrites its
// state by hand to get a document of fixed shape. One step runs before the filling and none after
// it, so the values written here are the ones that get serialized. Registers, call frames, layers
// and log lines are prepared outside the loop; the timing covers building the document and dumping
// it.
void BM_StateDocumentFull(benchmark::State& state) {
  const auto base = std::filesystem::temp_directory_path() / ("quibrel-bench-" + std::to_string(::getpid()) + "doc");
  std::string src = ".era 3b\nloop:\n    add r1, r1, 1\n";
  // Four pushes match the argument count of 4. The digit is appended to "15:0", so i has to stay
  // below 10; here the calls run from 15:00 to 15:07.
  for (int i = 0; i < 8; ++i) src += "    push r1\n    push 7\n    push -1\n    push 3\n    syscall 15:0" + std::to_string(i) + ", 4\n";
  src += "    jmp loop\n";
  auto g = qasm::assemble(src);
  if (!g || !qasm::write_game_files(*g, base / "game")) return state.SkipWithError("no game");
  auto made = QuibrelEngine::create({base / "game", base / "save", std::nullopt}, GameConfig{}, EngineSettings{});
  if (!made || !(*made)->start_game()) return state.SkipWithError("no engine");
  QuibrelEngine& e = **made;
  (void)e.step(1.0 / 60);
  VmState& vm = e.vm->state();
  for (std::size_t i = 0; i < vm.regs.size(); i += 3) vm.regs[i] = static_cast<std::int32_t>(i);
  for (std::size_t i = 0; i < vm.local_vars.size(); i += 5) vm.local_vars[i] = -static_cast<std::int32_t>(i);
  for (std::size_t i = 0; i < vm.globals.size(); i += 2) vm.globals[i] = 1;
  for (std::size_t i = 0; i < vm.temp_arr.size(); ++i) vm.temp_arr[i] = static_cast<std::int32_t>(i * 7);
  for (std::uint32_t i = 0; i < 24; ++i) vm.call_stack.push_back({i * 16, 0, 0});
  for (int i = 0; i < 64; ++i) {
    Layer l;
    l.layer = 100 + i;
    l.filename = "BG\\set" + std::to_string(i) + "\\room.pgd";
    l.visible = i % 2 == 0;
    l.x = static_cast<float>(i) * 10.5f;
    // The map key repeats the layer's own number, 100 to 163.
    e.gfx.layers[l.layer] = l;
  }
  std::vector<std::string> logs;
  for (int i = 0; i < 64; ++i) {
    logs.push_back("QuibREL start: line " + std::to_string(i) + " read " + (base / "game").string() + "/bg/x.pgd");
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    // Indent -1 gives compact output, and the replace handler substitutes invalid UTF-8 where the
    // default handler would throw.
    const std::string text = e.state_document(logs, "ok", "tick_boundary")
                                 .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  std::filesystem::remove_all(base);
}
BENCHMARK(BM_StateDocumentFull)->Unit(benchmark::kMicrosecond);

}  // namespace
