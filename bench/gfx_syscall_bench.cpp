// The sprite calls a script makes every frame when it animates by hand: sp_set_pos on visible
// layers, 10,000 calls through the VM and gfx_syscall per iteration. Each call must touch only its
// layer and sprite (no recomposition, no copy of a picture).
#include <benchmark/benchmark.h>

#include <memory>

#include "quibrel-asm/assembler.h"
#include "quibrel-engine/gfx_sys/dispatch.h"
#include "quibrel-gfx/colour.h"
#include "quibrel-script/script_loader.h"
#include "quibrel-test/memory_file_source.h"

namespace {

using namespace quibrel;

constexpr std::uint32_t kW = 1280, kH = 720;
constexpr std::uint32_t kCalls = 10000;
constexpr std::uint32_t kInstructionsPerCall = 7;  // one lap of the loop below

// A script that moves layers 1 to 11 round and round: layer (n mod 11) + 1 to the packed position n.
constexpr std::string_view kMover = R"(.era 2
loop:
    mod r2, r1, 11
    add r2, r2, 1
    push r2
    push r1
    syscall sp_set_pos, 2
    add r1, r1, 1
    jmp loop
)";

std::unique_ptr<Vm> mover() {
  auto g = qasm::assemble(kMover);
  if (!g) return nullptr;
  test::MemoryFileSource fs;
  fs.add("SCRIPT.SRC", g->script_src);
  fs.add("TEXT.DAT", g->text_dat);
  fs.add("FILE.DAT", g->file_dat);
  fs.add("POINT.DAT", g->point_dat);
  fs.add("MEM.DAT", g->mem_dat);
  ScriptLoadOptions o;
  o.encoding = g->encoding;
  auto s = load_script(fs, o);
  if (!s) return nullptr;
  return std::make_unique<Vm>(std::move(s).value());
}

void BM_SpSetPos10k(benchmark::State& state) {
  GfxState g(kW, kH);
  g.layer_from_image(0, gfx::share(gfx::ImageSurface::filled(kW, kH, gfx::argb_to_pixel(0xFF304050))), 100);
  for (std::int32_t i = 1; i < 12; ++i) {
    g.layer_from_image(i, gfx::share(gfx::ImageSurface::filled(300, 500, gfx::argb_to_pixel(0xFF000000u | (0x102030u * i)))), 1000 + i);
  }
  auto vm = mover();
  if (!vm) return state.SkipWithError("the script does not assemble");
  std::uint64_t rng = 1;
  std::uint64_t calls = 0;
  FunctionSyscallHandler handler([&](VmContext& ctx) -> Result<SyscallControl> {
    ++calls;
    return gfx_syscall(g, ctx, GfxEnv{rng, nullptr, true, false, false});
  });
  const std::uint32_t budget = kCalls * kInstructionsPerCall;
  for (auto _ : state) {
    calls = 0;
    benchmark::DoNotOptimize(vm->run_main(budget, handler));
    if (calls != kCalls) return state.SkipWithError("the budget did not give 10,000 calls");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kCalls);
}
BENCHMARK(BM_SpSetPos10k)->Unit(benchmark::kMillisecond);

}  // namespace
