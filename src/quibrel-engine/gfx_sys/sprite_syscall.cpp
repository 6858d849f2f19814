// The sprite group's entry point and the rules its calls share: file operands, layer ranges,
// marking layers for release, and the position that keeps a layer where it is.
#include "quibrel-engine/gfx_sys/sprite_syscall.h"

#include <algorithm>
#include <limits>

#include "quibrel-core/rounding.h"

namespace quibrel {

using namespace sprite_detail;

bool is_unsupported_sprite_number(std::uint32_t n) noexcept {
  if (n < 0x02 || n > 0x7A) return true;
  // These blocks and the single numbers below are gaps between served calls. A number given a
  // handler must also leave this list, since sprite_syscall tests it first.
  if ((n >= 0x3B && n <= 0x3E) || (n >= 0x4A && n <= 0x51) || (n >= 0x67 && n <= 0x69) || (n >= 0x75 && n <= 0x79)) {
    return true;
  }
  switch (n) {
    case 0x55: case 0x56: case 0x5A: case 0x5E: case 0x60: case 0x61: case 0x63: case 0x6B: case 0x6C:
      return true;
    default: return false;
  }
}

SyscallControl sprite_syscall(GfxState& gfx, VmContext& vm, const SpriteEnv& env) {
  if (is_unsupported_sprite_number(vm.number())) return SyscallControl::continue_with(0);
  // The first group to answer ends the search. A group must therefore return nullopt for each
  // number or call form it leaves to another, and the order matters if two groups accept the same
  // one.
  if (auto c = sprite_layers_syscall(gfx, vm, env)) return *c;
  if (auto c = sprite_props_syscall(gfx, vm, env)) return *c;
  if (auto c = sprite_pixels_syscall(gfx, vm, env)) return *c;
  if (auto c = sprite_text_syscall(gfx, vm, env)) return *c;
  // Every number from 2 to 0x7A is either unsupported or served above.
  return SyscallControl::continue_with(0);
}

std::vector<std::int32_t> collect_layer_numbers(const std::map<std::int32_t, Layer>& layers, std::int32_t lo,
                                                std::int32_t hi) {
  std::vector<std::int32_t> out;
  if (lo >= hi) return out;
  // The result is a copy of the numbers, so a caller may erase layers while going through it.
  for (auto it = layers.lower_bound(lo); it != layers.end() && it->first < hi; ++it) out.push_back(it->first);
  return out;
}

std::vector<std::int32_t> collect_layer_numbers(const std::map<std::int32_t, Layer>& layers, LayerRange range) {
  switch (range) {
    case LayerRange::Script: {
      std::vector<std::int32_t> out;
      // Starting at the map's beginning takes in negative numbers without naming a lower bound.
      for (auto it = layers.begin(); it != layers.end() && it->first < kFaceLayerBase; ++it) out.push_back(it->first);
      return out;
    }
    case LayerRange::Face: return collect_layer_numbers(layers, kFaceLayerBase, kNumberLayerBase);
    case LayerRange::Number: return collect_layer_numbers(layers, kNumberLayerBase, kMovieLayerBase);
  }
  return {};
}

void GfxState::clear_layers(std::int32_t layer) {
  if (layer < 0) {
    // Layers are only marked, not erased, so the iterator stays valid; locked ones are passed over
    // by mark_for_release.
    for (auto it = layers.begin(); it != layers.end() && it->first < kFaceLayerBase; ++it) mark_for_release(it->second);
  } else if (const auto it = layers.find(layer); it != layers.end()) {
    mark_for_release(it->second);
  }
}

std::pair<std::int32_t, std::int32_t> resolve_layer_position(const std::map<std::int32_t, Layer>& layers,
                                                             std::int32_t layer, std::int32_t x, std::int32_t y) {
  // One keep value is enough to replace both coordinates: (0xFFFF, 50) ignores the 50.
  if (x != kKeepPosition && y != kKeepPosition) return {x, y};
  const auto it = layers.find(layer);
  if (it == layers.end()) return {0, 0};
  if (it->second.pending_position) return *it->second.pending_position;
  // Truncation goes toward zero, so 12.9 gives 12 and -3.7 gives -3. The layer's offset is not
  // added, unlike in the position query 0x1C.
  return {trunc_sat<std::int32_t>(it->second.x), trunc_sat<std::int32_t>(it->second.y)};
}

namespace sprite_detail {

std::string file_name(const VmContext& vm, std::int32_t operand) {
  return vm.files().get(operand, vm.string_regs()).value_or(std::string());
}

std::int32_t layer_at(std::int32_t base, std::int32_t n) noexcept {
  // Added in 64 bits, because the i32 sum could overflow before it is clamped.
  const std::int64_t v = std::int64_t{base} + n;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

gfx::Sprite* sprite_of(GfxState& gfx, const Layer& layer) {
  const auto it = gfx.compositor.sprites.find(layer.sprite_id);
  if (it == gfx.compositor.sprites.end()) return nullptr;
  // The lookup itself marks the scene, on the assumption that the caller will change the sprite.
  // Code that only reads should go through the const overload.
  gfx.compositor.touch();
  return &it->second;
}

const gfx::Sprite* sprite_of(const GfxState& gfx, const Layer& layer) { return gfx.compositor.sprite(layer.sprite_id); }

void mark_for_release(Layer& l) noexcept {
  if (l.locked) return;
  // A pending show is cancelled together with the mark, so the next run does not find both
  // requests on one layer.
  l.show_at_run = false;
  l.release_at_run = true;
}

Layer* find_layer(GfxState& gfx, std::int32_t layer) {
  const auto it = gfx.layers.find(layer);
  // The pointer refers into the map: adding or removing other layers leaves it valid, erasing this
  // one does not.
  return it == gfx.layers.end() ? nullptr : &it->second;
}

}  // namespace sprite_detail
}  // namespace quibrel
