// AniProgram::parse under both render modes, then 64 steps of an AniInstance, on arbitrary bytes:
// long enough for a single thread adding 128 effects a step to pass both live-effect limits, which
// every step must keep (a thread holds at most its limit of timed effects plus one wait or
// stepping).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "quibrel-gfx/ani.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quibrel::gfx;
  for (RenderMode mode : {RenderMode::Modern3D, RenderMode::Legacy2D}) {
    auto p = AniProgram::parse({data, size}, mode);
    if (!p) continue;
    AniInstance inst(std::make_shared<const AniProgram>(std::move(*p)), size);
    for (std::uint32_t i = 0; i < 64; ++i) {
      inst.step(i % 3 == 0 ? 0 : 16 * i);
      (void)inst.take_cell_pick();
      (void)inst.take_clip_pick();
      (void)inst.take_warning();
      if (inst.rotation() > 511) std::abort();
      // A thread is started by an instruction naming its id, so they are bounded by the program.
      if (inst.threads.size() > 1 + size / 9) std::abort();
      std::size_t timed = 0;
      for (const AniThread& t : inst.threads) {
        std::size_t blocking = 0;
        for (const AniEffect& e : t.effects) blocking += e.type == AniEffect::Wait || e.type == AniEffect::Stepping;
        if (blocking > 1 || t.effects.size() - blocking > AniInstance::kMaxEffectsPerThread) std::abort();
        timed += t.effects.size() - blocking;
      }
      if (timed > AniInstance::kMaxEffectsPerInstance) std::abort();
    }
  }
  return 0;
}
