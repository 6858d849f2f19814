// The sprite group (0x03): the script's calls on numbered layers. One entry point decodes the
// number, the era and the argument count and acts on the graphics state; the rules every sprite
// call shares live here too.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "quibrel-core/file_source.h"
#include "quibrel-engine/gfx_sys/gfx_state.h"
#include "quibrel-vm/syscall_control.h"
#include "quibrel-vm/vm.h"

namespace quibrel {

// What a sprite call gets from the engine besides the VM.
struct SpriteEnv {
  const FileSource* files = nullptr;  // the game files; null only where no game is mounted
  bool effects_on = true;             // the player's screen-effects switch
  bool skipping = false;              // skip mode, the skip key, or the VM fast-forwarding
  TextDrawing* text = nullptr;        // the message font's drawing; null: the text sprites do nothing
};

// ContinueVoid unless a call states another result; ReturnValue for the queries; Continue(0) for
// the numbers no sprite call serves (nothing changes then). Never fails.
SyscallControl sprite_syscall(GfxState& gfx, VmContext& vm, const SpriteEnv& env);

// Whether `number` is a sprite call the engine does not serve: such calls answer Continue(0).
bool is_unsupported_sprite_number(std::uint32_t number) noexcept;

// The layer-number ranges a sprite call walks.
enum class LayerRange : std::uint8_t {
  Script,  // every layer up to 9999, negative numbers included
  Face,    // 10000 to 19999
  Number,  // 20000 to 29999, the number layers of the early eras
};

// The numbers of the existing layers in the range, ascending.
std::vector<std::int32_t> collect_layer_numbers(const std::map<std::int32_t, Layer>& layers, LayerRange range);
// The same for the half-open range [lo, hi).
std::vector<std::int32_t> collect_layer_numbers(const std::map<std::int32_t, Layer>& layers, std::int32_t lo,
                                                std::int32_t hi);

// The coordinate the script uses to keep a layer where it is.
inline constexpr std::int32_t kKeepPosition = 0xFFFF;

// (x, y) unless either is kKeepPosition; then the layer's pending position when it has one, else
// its position truncated, or (0, 0) when the layer does not exist.
std::pair<std::int32_t, std::int32_t> resolve_layer_position(const std::map<std::int32_t, Layer>& layers,
                                                             std::int32_t layer, std::int32_t x, std::int32_t y);

// The filter kind and parameter of a script's filter number: 1 to 4 the simple filters, 0xN05
// (N 1 to 8, higher bits ignored) and 5 to 12 a box blur of radius N or number - 4; (0, 0), no
// filter, for everything else.
std::pair<std::uint8_t, std::uint8_t> filter_mode_params(std::int32_t mode) noexcept;

// The operand that names no file.
inline constexpr std::int32_t kNoFileOperand = 0x0FFFFFFF;

// ---- shared by the sprite calls ----
namespace sprite_detail {

inline bool early_era(const VmContext& vm) noexcept { return vm.era() == ScriptEra::Era0 || vm.era() == ScriptEra::Era1; }

// 0x08 and 0x09 address the number layers in the early eras: 0x08 with five arguments or more,
// 0x09 with fewer than two.
inline bool number_layer_form(const VmContext& vm) noexcept {
  if (!early_era(vm)) return false;
  return vm.number() == 0x08 ? vm.argc() >= 5 : vm.number() == 0x09 && vm.argc() < 2;
}

// |v| in 64 bits, saturated to the i32 range (|INT32_MIN| is INT32_MAX).
inline std::int32_t abs_sat(std::int32_t v) noexcept {
  const std::int64_t a = v < 0 ? -std::int64_t{v} : std::int64_t{v};
  return a > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(a);
}

// A file operand: bit 28 names a string register, otherwise a FILE.DAT entry; empty when out of range.
std::string file_name(const VmContext& vm, std::int32_t operand);

// base + n saturating at the i32 limits (the face and number layers).
std::int32_t layer_at(std::int32_t base, std::int32_t n) noexcept;

// The layer's sprite, marking the scene changed; null (and nothing marked) without one.
gfx::Sprite* sprite_of(GfxState& gfx, const Layer& layer);
const gfx::Sprite* sprite_of(const GfxState& gfx, const Layer& layer);

// The layer stays on screen and leaves at the next run, unless it is locked.
void mark_for_release(Layer& layer) noexcept;

// The existing layer, or null.
Layer* find_layer(GfxState& gfx, std::int32_t layer);

// Placement, properties and queries; nullopt when `number` is not one of them.
std::optional<SyscallControl> sprite_props_syscall(GfxState& gfx, VmContext& vm, const SpriteEnv& env);
// Creation, showing, hiding and removal; nullopt when `number` is not one of them.
std::optional<SyscallControl> sprite_layers_syscall(GfxState& gfx, VmContext& vm, const SpriteEnv& env);
// Fills, pixels, channels and masks, blurs, blits and the merge list; nullopt when `number` is not
// one of them.
std::optional<SyscallControl> sprite_pixels_syscall(GfxState& gfx, VmContext& vm, const SpriteEnv& env);
// Text sprites and the two script-timed effect timers; nullopt when `number` is not one of them.
std::optional<SyscallControl> sprite_text_syscall(GfxState& gfx, VmContext& vm, const SpriteEnv& env);

}  // namespace sprite_detail
}  // namespace quibrel
