// One frame's budget on the VM: 4608 simple instructions, 64 of them stub SYSCALLs.
#include <benchmark/benchmark.h>

#include <string>

#include "quibrel-script/script_loader.h"
#include "quibrel-script/test_game.h"
#include "quibrel-vm/vm.h"

namespace {

using namespace quibrel;

std::string loop_source() {
  std::string s = ".era 2\nloop:\n";
  // The 35 pairs make 70 instructions, and the syscall and jump bring a round to 72, so 4608 / 72
  // = 64 rounds; another pair count changes the syscall share.
  for (int i = 0; i < 35; ++i) s += "    add r1, r1, 1\n    xor r2, r2, r1\n";
  s += "    syscall 0a:11\n    jmp loop\n";  // 72 instructions a round, 64 rounds a frame
  return s;
}

class Stub final : public SyscallHandler {
 public:
  // Does no work of its own, so the timing covers the VM's syscall path and not a handler's.
  Result<SyscallControl> handle_syscall(VmContext&) override { return SyscallControl::continue_void(); }
};

void BM_VmFrameBudget(benchmark::State& state) {
  const auto g = test::assemble_or_die(loop_source());
  auto fs = test::game_source(g);
  auto script = load_script(*fs);
  if (!script) {
    state.SkipWithError("script does not load");
    return;
  }
  Vm vm(std::move(script).value());
  Stub stub;
  for (auto _ : state) {
    auto r = vm.run_main(kBackgroundBudget + kMainBudget, stub);
    benchmark::DoNotOptimize(r);
  }
  // Counts instructions, not calls: the script jumps back forever, so the budget is what ends a
  // run.
  state.SetItemsProcessed(state.iterations() * (kBackgroundBudget + kMainBudget));
}
BENCHMARK(BM_VmFrameBudget)->Unit(benchmark::kMicrosecond);

}  // namespace
