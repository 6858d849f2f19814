// Sprite calls that draw lines of TEXT.DAT into layers with the message font or measure them, and
// the two effect timers (particles and hole wind) that the script itself starts, advances and
// polls. The engine draws nothing for the timers and its frame update never advances them.
#include <algorithm>
#include <limits>

#include "quibrel-engine/gfx_sys/sprite_syscall.h"

namespace quibrel {
namespace {

using namespace sprite_detail;
using C = SyscallControl;

std::string text_of(const VmContext& vm, std::int32_t operand) {
  return vm.texts().get(operand, vm.string_regs()).text;
}

// Width and height, each clamped to 0 .. 0xFFFF, as width << 16 | height. Built unsigned: from a
// width of 0x8000 on the script sees a negative value.
std::int32_t pack_size(TextSize size) noexcept {
  const auto side = [](std::int32_t v) { return static_cast<std::uint32_t>(std::clamp(v, 0, 0xFFFF)); };
  return static_cast<std::int32_t>(side(size.width) << 16 | side(size.height));
}

C poll(const EffectTimer& t, bool skipping) noexcept {
  return C::return_value(skipping || !t.active || t.elapsed >= t.duration ? 1 : 0);
}

void start(EffectTimer& t, std::int32_t duration) noexcept { t = EffectTimer{true, 0, duration}; }

}  // namespace

namespace sprite_detail {

std::optional<SyscallControl> sprite_text_syscall(GfxState& gfx, VmContext& vm, const SpriteEnv& env) {
  const std::int32_t a0 = vm.arg(0);
  const std::size_t argc = vm.argc();
  switch (vm.number()) {
    // ---- text sprites ----
    case 0x16:  // sp_text: a missing layer gets a canvas that fits the text
    case 0x3A:  // draw_text: the layer must exist
      if (env.text) gfx.draw_text_layer(a0, text_of(vm, vm.arg(1)), vm.arg(2), vm.arg(3), *env.text, vm.number() == 0x16);
      break;
    case 0x42:  // sp_text_get_size
      return C::return_value(env.text ? pack_size(env.text->measure_as_message(text_of(vm, a0))) : 0);

    // ---- the particle timer ----
    case 0x6D: {
      // Twelve arguments; only a5 and a6 count.
      std::int64_t d = argc >= 6 ? std::max(vm.arg(5), 0) : 0;
      if (argc >= 7) d += std::max(vm.arg(6), 0);
      start(gfx.particle_timer, static_cast<std::int32_t>(std::clamp<std::int64_t>(d, 1, INT32_MAX)));
      break;
    }
    case 0x6E:
      if (gfx.particle_timer.active) gfx.particle_timer.elapsed = a0;
      break;
    case 0x6F: return poll(gfx.particle_timer, env.skipping);
    case 0x70: gfx.particle_timer.active = false; break;

    // ---- the hole-wind timer ----
    case 0x71:
      // Six arguments; only a4 and a5 count.
      start(gfx.wind_timer, std::clamp(std::max(vm.arg(4), vm.arg(5)), 1, 5000));
      break;
    case 0x72:
      if (gfx.wind_timer.active) gfx.wind_timer.elapsed = a0;
      break;
    case 0x73: return poll(gfx.wind_timer, env.skipping);
    case 0x74: gfx.wind_timer.active = false; break;

    case 0x7A: return C::return_value(0);
    default: return std::nullopt;
  }
  return C::continue_void();
}

}  // namespace sprite_detail
}  // namespace quibrel
