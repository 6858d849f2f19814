// Sprite calls that create, load, show, hide, lock and remove layers, and the cross-fades that
// replace or remove a picture.
#include <algorithm>
#include <cmath>

#include "quibrel-core/rounding.h"
#include "quibrel-engine/gfx_sys/sprite_syscall.h"
#include "quibrel-gfx/colour.h"

namespace quibrel {
namespace {

using namespace sprite_detail;
using C = SyscallControl;

std::uint8_t alpha_of(std::uint32_t argb) noexcept { return static_cast<std::uint8_t>(argb >> 24); }

std::int32_t sat_i32(std::int64_t v) noexcept {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

bool fades(const SpriteEnv& env, std::int64_t ms) noexcept { return env.effects_on && ms > 0 && !env.skipping; }

// The layer leaves the table and its sprite the compositor, at once, locked or not.
void remove_now(GfxState& gfx, std::int32_t number) {
  const auto it = gfx.layers.find(number);
  if (it == gfx.layers.end()) return;
  const std::uint32_t id = it->second.sprite_id;
  gfx.layers.erase(it);
  gfx.compositor.remove_sprite(id);
}

// 0x02 sp_set and 0x03: file a0 into layer a1 at (a2, a3), shown at the next run.
void set_from_file(GfxState& gfx, const VmContext& vm, const SpriteEnv& env) {
  const std::int32_t layer = vm.argc() < 2 ? 0 : vm.arg(1);
  const auto [x, y] = resolve_layer_position(gfx.layers, layer, vm.arg(2), vm.arg(3));
  gfx.set_layer_image(layer, file_name(vm, vm.arg(0)), x, y, gfx.default_priority, false, env.files);
  if (vm.number() == 0x03 && !early_era(vm) && vm.argc() >= 5 && vm.arg(2) != kKeepPosition &&
      vm.arg(3) != kKeepPosition) {
    if (Layer* l = find_layer(gfx, layer)) l->z = static_cast<float>(vm.arg(4));
  }
}

// 0x14 face_set: the picture's bottom centre on the face slot's point, scaled to the screen height.
void face_set(GfxState& gfx, const VmContext& vm, const SpriteEnv& env) {
  const std::int32_t slot = vm.arg(1);
  const FaceSlot face = slot >= 0 && slot < 8 ? gfx.face_slots[static_cast<std::size_t>(slot)] : FaceSlot{};
  std::int64_t x = vm.arg(2), y = vm.arg(3);
  const std::string name = file_name(vm, vm.arg(0));
  if (face.x != -1 && face.y != -1) {
    if (const gfx::SharedSurface img = gfx.load_layer_image(env.files, name)) {
      const double g = gfx.screen_height <= 720 ? 1.0 : static_cast<double>(gfx.screen_height) / 720.0;
      x += std::int64_t{trunc_sat<std::int32_t>(face.x * g)} - img->width / 2 - img->offset_x;
      y += std::int64_t{trunc_sat<std::int32_t>(face.y * g)} - img->height - img->offset_y;
    }
  }
  gfx.set_layer_image(layer_at(kFaceLayerBase, slot), name, sat_i32(x), sat_i32(y), face.priority, false, env.files);
}

// 0x32 sp_set_transition: the layer's picture is replaced by file a0, cross-fading over a3 ms.
void set_transition(GfxState& gfx, const VmContext& vm, const SpriteEnv& env) {
  if (vm.arg(0) == kNoFileOperand) return;
  const std::int32_t number = vm.arg(1);
  const std::int64_t ms = vm.argc() >= 4 ? std::max(vm.arg(3), 0) : 0;
  std::optional<std::uint32_t> old_sprite;
  std::int32_t x = 0, y = 0, priority = gfx.default_priority;
  std::uint8_t alpha = 255;
  Layer* l = find_layer(gfx, number);
  if (l) {
    old_sprite = l->sprite_id;
    x = round_sat<std::int32_t>(l->x);
    y = round_sat<std::int32_t>(l->y);
    priority = l->priority;
    alpha = alpha_of(l->color_argb);
  }
  std::string name = file_name(vm, vm.arg(0));
  gfx::SharedSurface image = gfx.load_layer_image(env.files, name);
  if (!image) return;
  const std::uint32_t id = gfx.compositor.add_sprite(std::move(image), priority);
  gfx::Sprite& s = gfx.compositor.sprites.at(id);
  s.x = static_cast<float>(x);
  s.y = static_cast<float>(y);
  s.visible = true;
  if (l) {
    l->sprite_id = id;
    l->filename = std::move(name);
    l->visible = true;
    l->show_at_run = false;
    l->release_at_run = false;
  } else {
    gfx.insert_layer(number, id, std::move(name), x, y, priority, true, std::nullopt);
  }
  if (fades(env, ms)) {
    gfx.compositor.set_crossfade(old_sprite, id, alpha, static_cast<std::uint32_t>(ms));
  } else if (old_sprite) {
    gfx.compositor.remove_sprite(*old_sprite);
  }
}

// 0x2B sp_draw: the layer shows now, with its pending values.
void draw_now(GfxState& gfx, std::int32_t number) {
  gfx.drop_kept_sprites(number);
  Layer* l = find_layer(gfx, number);
  if (!l) return;
  l->visible = true;
  l->show_at_run = false;
  if (l->pending_position) {
    l->x = static_cast<float>(l->pending_position->first);
    l->y = static_cast<float>(l->pending_position->second);
    l->pending_position.reset();
  }
  if (l->pending_color) {
    l->color_argb = *l->pending_color;
    l->pending_color.reset();
  }
  if (l->pending_alpha) {
    l->color_argb = std::uint32_t{*l->pending_alpha} << 24 | (l->color_argb & 0x00FFFFFFu);
    l->pending_alpha.reset();
  }
  if (gfx::Sprite* s = sprite_of(gfx, *l)) {
    s->visible = true;
    s->x = l->x;
    s->y = l->y;
    s->color = gfx::argb_to_rgba8(l->color_argb);
  }
}

// 0x33 sp_copy_image: the layer shows a private copy of its picture on a fresh sprite.
void copy_image(GfxState& gfx, std::int32_t number) {
  Layer* l = find_layer(gfx, number);
  if (!l) return;
  const auto it = gfx.compositor.sprites.find(l->sprite_id);
  if (it == gfx.compositor.sprites.end() || !it->second.image()) return;
  const gfx::Sprite& old = it->second;
  gfx::ImageSurface copy = *old.image();
  const float x = old.x, y = old.y;
  const bool visible = old.visible;
  const gfx::Rgba8 colour = old.color;
  gfx::Sprite& s = gfx.compositor.insert_sprite(l->sprite_id, gfx::share(std::move(copy)), l->priority);
  s.x = x;
  s.y = y;
  s.visible = visible;
  s.color = colour;
}

// 0x0D sp_cls_transition: the layer leaves the table now; its picture fades out over a1 ms.
void clear_with_fade(GfxState& gfx, const VmContext& vm, const SpriteEnv& env) {
  const std::int64_t ms = std::max(vm.arg(1), 0);
  const auto it = gfx.layers.find(vm.arg(0));
  if (it == gfx.layers.end()) return;
  const std::uint32_t id = it->second.sprite_id;
  const std::uint8_t alpha = alpha_of(it->second.color_argb);
  gfx.layers.erase(it);
  if (fades(env, ms)) {
    gfx.compositor.set_crossfade(id, std::nullopt, alpha, static_cast<std::uint32_t>(ms));
  } else {
    gfx.compositor.remove_sprite(id);
  }
}

// 0x36 get_backbuffer: the composed frame as a new picture on layer a0.
void take_backbuffer(GfxState& gfx, std::int32_t number) {
  gfx.refresh();
  const Framebuffer& f = gfx.compositor.frame;
  auto image = gfx::ImageSurface::from_rgba(f.width, f.height, f.pixels);
  if (!image) return;
  gfx.layer_from_image(number, gfx::share(std::move(image).value()), gfx.default_priority);
}

}  // namespace

namespace sprite_detail {

std::optional<SyscallControl> sprite_layers_syscall(GfxState& gfx, VmContext& vm, const SpriteEnv& env) {
  const std::int32_t a0 = vm.arg(0), a1 = vm.arg(1);
  const std::size_t argc = vm.argc();
  switch (vm.number()) {
    case 0x02:
    case 0x03: set_from_file(gfx, vm, env); break;
    case 0x08:
      // The early eras' number layer: file a1 at (a4, a5), shown at once.
      if (!number_layer_form(vm)) return std::nullopt;
      gfx.set_layer_image(layer_at(kNumberLayerBase, a0), file_name(vm, a1), vm.arg(4), argc < 6 ? 0 : vm.arg(5),
                          gfx.default_priority, true, env.files);
      break;
    case 0x09:
      // The early eras' number-layer removal.
      if (!number_layer_form(vm)) return std::nullopt;
      remove_now(gfx, layer_at(kNumberLayerBase, a0));
      break;
    case 0x0A:
      for (const std::int32_t n : collect_layer_numbers(gfx.layers, LayerRange::Number)) remove_now(gfx, n);
      break;
    case 0x05: gfx.clear_layers(a0); break;
    case 0x0B: {
      if (a0 < -1 || a0 > 128) break;
      const std::int32_t end = argc < 2 ? a0 : std::min(layer_at(a0, a1), 128);
      // Layer by layer: clear_layers(-1) would mean every layer.
      for (const std::int32_t n : collect_layer_numbers(gfx.layers, a0, end)) mark_for_release(gfx.layers.at(n));
      break;
    }
    case 0x0D: clear_with_fade(gfx, vm, env); break;
    case 0x13:
      if (a0 >= 0 && a0 < 8) gfx.face_slots[static_cast<std::size_t>(a0)] = FaceSlot{vm.arg(2), vm.arg(3), vm.arg(4)};
      break;
    case 0x14: face_set(gfx, vm, env); break;
    case 0x17:
      if (a0 < 0) {
        for (const std::int32_t n : collect_layer_numbers(gfx.layers, LayerRange::Face)) gfx.layers.at(n).release_at_run = true;
      } else if (Layer* l = find_layer(gfx, layer_at(kFaceLayerBase, a0))) {
        l->release_at_run = true;
      }
      break;
    case 0x20:
    case 0x65:
      gfx.create_sprite_surface(a0, std::max(vm.arg(2), 1), std::max(vm.arg(3), 1),
                                argc >= 5 && vm.arg(4) != 0 ? vm.arg(4) : gfx.default_priority);
      break;
    case 0x29: (void)gfx.load_layer_image(env.files, file_name(vm, a1)); break;
    case 0x2A: break;  // loading is synchronous
    case 0x2B: draw_now(gfx, a0); break;
    case 0x2C:
    case 0x2D:
      if (Layer* l = find_layer(gfx, a0)) l->locked = vm.number() == 0x2C;
      break;
    case 0x2E:
    case 0x2F:
      if (Layer* l = find_layer(gfx, a0)) {
        const bool show = vm.number() == 0x2E;
        l->visible = show;
        l->show_at_run = false;
        if (gfx::Sprite* s = sprite_of(gfx, *l)) s->visible = show;
      }
      break;
    case 0x32: set_transition(gfx, vm, env); break;
    case 0x33: copy_image(gfx, a0); break;
    case 0x34:
      // The layer's picture fades in from nothing over a1 ms.
      if (argc >= 2 && env.effects_on && a1 >= 1 && !env.skipping) {
        if (const Layer* l = find_layer(gfx, a0)) {
          gfx.compositor.set_crossfade(std::nullopt, l->sprite_id, alpha_of(l->color_argb), static_cast<std::uint32_t>(a1));
        }
      }
      break;
    case 0x36: take_backbuffer(gfx, a0); break;
    default: return std::nullopt;
  }
  return C::continue_void();
}

}  // namespace sprite_detail
}  // namespace quibrel
