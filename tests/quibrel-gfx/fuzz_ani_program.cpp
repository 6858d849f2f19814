// AniProgram::parse under both render modes, then 50 steps of an AniInstance, on arbitrary bytes.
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
    for (std::uint32_t i = 0; i < 50; ++i) {
      inst.step(i % 3 == 0 ? 0 : 16 * i);
      (void)inst.take_cell_pick();
      (void)inst.take_clip_pick();
      if (inst.rotation() > 511) std::abort();
      if (inst.threads.size() > 1 + 50 * 256) std::abort();
    }
  }
  return 0;
}
