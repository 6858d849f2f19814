// Sprite calls that place a layer and set how it is drawn, and the queries that read it back.
#include <algorithm>
#include <limits>
#include <utility>

#include "quibrel-core/rounding.h"
#include "quibrel-engine/gfx_sys/image_lookup.h"
#include "quibrel-engine/gfx_sys/sprite_syscall.h"
#include "quibrel-gfx/colour.h"

namespace quibrel {

std::pair<std::uint8_t, std::uint8_t> filter_mode_params(std::int32_t mode) noexcept {
  // Negative numbers and 0 both mean no filter, so the code below sees positive modes only.
  if (mode <= 0) return {0, 0};
  if (mode <= 4) return {static_cast<std::uint8_t>(mode), 0};
  // The radius sits in bits 8 to 15 and anything above is ignored: 0x305 and 0x10305 both give {5,
  // 3}.
  const auto radius = static_cast<std::uint8_t>((mode >> 8) & 0xFF);
  if ((mode & 0xFF) == 5 && radius >= 1 && radius <= 8) return {5, radius};
  // Plain 5 has a zero radius byte, fails the packed test above and lands here as {5, 1}; 12
  // becomes {5, 8}. 0x905 fails both tests, since its radius is 9, and gives no filter.
  if (mode <= 12) return {5, static_cast<std::uint8_t>(mode - 4)};
  return {0, 0};
}

namespace {

using namespace sprite_detail;
using C = SyscallControl;

constexpr std::int32_t kPriorityStep = 134;

// Callers compute in 64 bits and narrow here, so a large result sticks at the limit instead of
// changing sign.
std::int32_t sat_i32(std::int64_t v) noexcept {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// The picture the layer's sprite draws, or null.
const gfx::ImageSurface* displayed_image(const GfxState& gfx, std::int32_t number) {
  const auto it = gfx.layers.find(number);
  if (it == gfx.layers.end()) return nullptr;
  // With a const GfxState the const sprite_of is chosen, so asking for a picture does not mark the
  // scene changed. The returned pointer owns nothing and is meant to be read at once.
  const gfx::Sprite* s = sprite_of(gfx, it->second);
  return s ? s->image().get() : nullptr;
}

// Applies `f` to the layer, or to every layer up to 9999 for a negative number.
template <class F>
void for_layers(GfxState& gfx, std::int32_t number, F&& f) {
  if (number < 0) {
    // The map is ordered, so the walk starts at the lowest number, negative ones included, and
    // stops at the first face layer. `f` must not erase the layer it is given, because the
    // iterator still stands on it.
    for (auto it = gfx.layers.begin(); it != gfx.layers.end() && it->first < kFaceLayerBase; ++it) f(it->second);
  } else if (Layer* l = find_layer(gfx, number)) {
    f(*l);
  }
}

// 0x18 sp_set_rect: a side that does not pass its opposite edge is taken as the size itself.
void set_clip(GfxState& gfx, const VmContext& vm) {
  Layer* l = find_layer(gfx, vm.arg(0));
  if (!l) return;
  gfx::Sprite* s = sprite_of(gfx, *l);
  // The clip lives on the sprite alone, so for a layer without one the call leaves no trace.
  if (!s) return;
  // Widened to 64 bits so that right - left cannot overflow; even the full i32 span, 4294967295,
  // still fits the unsigned width.
  const std::int64_t left = vm.arg(1), top = vm.arg(2), right = vm.arg(3), bottom = vm.arg(4);
  // Left 100 and right 300 give a width of 200; left 100 and right 50 give 50, the right value
  // itself. A negative right that does not pass left gives 0.
  const std::int64_t w = right > left ? right - left : std::max<std::int64_t>(right, 0);
  const std::int64_t h = bottom > top ? bottom - top : std::max<std::int64_t>(bottom, 0);
  s->src_clip = gfx::ClipRect{vm.arg(1), vm.arg(2), static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
}

// 0x0F sp_set_rect_pos: the clip moves to cell (column, row) of its own size.
void set_clip_cell(GfxState& gfx, const VmContext& vm) {
  Layer* l = find_layer(gfx, vm.arg(0));
  if (!l) return;
  gfx::Sprite* s = sprite_of(gfx, *l);
  if (!s) return;
  // Negative cells count as cell 0, which also keeps the conversion to unsigned from producing a
  // huge index.
  const auto column = static_cast<std::uint32_t>(std::max(vm.arg(1), 0));
  const auto row = static_cast<std::uint32_t>(std::max(vm.arg(2), 0));
  std::uint32_t w = 0, h = 0;
  // An explicit cell size wins, then the current clip's size, then the whole picture. Cell (3, 1)
  // of 64 by 48 puts the clip at (192, 48). With none of the three the clip is empty at (0, 0).
  if (s->cell_size) {
    std::tie(w, h) = *s->cell_size;
  } else if (s->src_clip) {
    w = s->src_clip->width, h = s->src_clip->height;
  } else if (s->source) {
    w = s->source->width, h = s->source->height;
  }
  // The products wrap at 32 bits.
  s->src_clip = gfx::ClipRect{static_cast<std::int32_t>(column * w), static_cast<std::int32_t>(row * h), w, h};
}

// 0x27 sp_set_shake: the layer jitters by up to (|a1|, |a2|) for a3 ms; zero amplitudes stop it.
void set_layer_shake(GfxState& gfx, const VmContext& vm, const SpriteEnv& env) {
  Layer* l = find_layer(gfx, vm.arg(0));
  if (!l) return;
  const std::int32_t ax = abs_sat(vm.arg(1)), ay = abs_sat(vm.arg(2));
  if (ax != 0 || ay != 0) {
    // While skipping, or with effects off, a start request is dropped and a shake already running
    // is left alone. The stop path below has no such test, so a shake can be ended in either
    // state.
    if (env.skipping || !env.effects_on) return;
    // The whole record is replaced, so a new shake starts afresh over a running one; a negative
    // time becomes 0.
    l->shake = LayerShake{1, ax, ay, static_cast<std::uint32_t>(std::max(vm.arg(3), 0)), 0, 0, 0};
    return;
  }
  l->shake.active = 0;
  if (gfx::Sprite* s = sprite_of(gfx, *l)) {
    // Clearing the flag does not move the sprite, so its origin is set back to the layer's own
    // offset here.
    s->origin_x = l->offset_x;
    s->origin_y = l->offset_y;
  }
}

// 0x39 and 0x5C: the animation program of file a1 runs on the layer.
void set_animation(GfxState& gfx, const VmContext& vm, const SpriteEnv& env) {
  const std::string name = file_name(vm, vm.arg(1));
  auto program = load_ani_program(env.files, name);
  // The program is loaded before the layer is touched, so a file that fails to load leaves the
  // layer's current animation and name in place.
  if (!program) return;
  Layer* l = find_layer(gfx, vm.arg(0));
  if (!l) return;
  // The name is recorded even when the layer has no sprite to run the program on.
  l->ani_name = name;
  if (gfx::Sprite* s = sprite_of(gfx, *l)) {
    s->set_animation(std::move(program), static_cast<std::uint64_t>(static_cast<std::int64_t>(vm.arg(0))));
  }
}

// 0x08 (later form): the layer's file name, also into string register a1 & 0xEFFFFFFF.
SyscallControl layer_name(GfxState& gfx, VmContext& vm) {
  const Layer* l = find_layer(gfx, vm.arg(0));
  std::string name = l ? l->filename : std::string();
  // Taken before the name is moved into the register below; asking afterwards would read a
  // moved-from string.
  const bool any = !name.empty();
  if (vm.argc() >= 2) {
    // The mask drops bit 28, the string register mark: 0x10000005 selects register 5. Numbers from
    // 256 on are not written, but the return value still tells whether there is a name. A missing
    // layer stores an empty string.
    const std::uint32_t r = static_cast<std::uint32_t>(vm.arg(1)) & 0xEFFFFFFFu;
    if (r < 256) vm.set_string_reg(r, std::move(name));
  }
  return C::return_value(any ? 1 : 0);
}

// 0x1C sp_get_pos: x, y and (with four arguments) z into the frame variables a1, a2, a3.
void layer_position(GfxState& gfx, VmContext& vm) {
  std::int32_t x = 0, y = 0, z = 0;
  if (const Layer* l = find_layer(gfx, vm.arg(0))) {
    // The offset is part of the reported position, and the sum is rounded only once, after the
    // addition.
    x = round_sat<std::int32_t>(l->x + l->offset_x);
    y = round_sat<std::int32_t>(l->y + l->offset_y);
    z = round_sat<std::int32_t>(l->z);
  }
  std::vector<std::int32_t>& vars = vm.frame_vars();
  auto put = [&](std::int32_t index, std::int32_t v) {
    // An index outside the frame variables is skipped by itself; the other coordinates are still
    // stored. A missing layer stores zeros.
    if (index >= 0 && static_cast<std::size_t>(index) < vars.size()) vars[static_cast<std::size_t>(index)] = v;
  };
  put(vm.arg(1), x);
  put(vm.arg(2), y);
  if (vm.argc() >= 4) put(vm.arg(3), z);
}

// 0x49 sp_get_rect: left, top, right and bottom of the clip (or of the picture) into registers
// from a1 on.
void layer_rect(GfxState& gfx, VmContext& vm) {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  if (const Layer* l = find_layer(gfx, vm.arg(0))) {
    // gfx is not const here, so as_const is needed to pick the sprite_of that leaves the scene
    // unmarked.
    if (const gfx::Sprite* s = sprite_of(std::as_const(gfx), *l)) {
      if (s->src_clip) {
        const gfx::ClipRect& c = *s->src_clip;
        left = c.x, top = c.y;
        // 32-bit sums, as the script's registers hold them.
        right = static_cast<std::int32_t>(static_cast<std::uint32_t>(c.x) + c.width);
        bottom = static_cast<std::int32_t>(static_cast<std::uint32_t>(c.y) + c.height);
      } else if (const gfx::SharedSurface& img = s->image()) {
        // Without a clip the rectangle is the whole picture, so left and top keep their 0.
        right = static_cast<std::int32_t>(img->width);
        bottom = static_cast<std::int32_t>(img->height);
      }
    }
  }
  if (vm.argc() < 2) return;
  const std::size_t base = static_cast<std::uint32_t>(vm.arg(1)) & 0xFFFFu;
  std::vector<std::int32_t>& regs = vm.regs();
  // All four registers must fit or none is written. A missing layer or sprite still gets this far
  // and writes four zeros.
  if (base + 3 >= regs.size()) return;
  regs[base] = left;
  regs[base + 1] = top;
  regs[base + 2] = right;
  regs[base + 3] = bottom;
}

C query(std::int32_t v) noexcept { return C::return_value(v); }

}  // namespace

namespace sprite_detail {

// A case that breaks out of the switch ends in ContinueVoid, a query returns its value directly,
// and nullopt tells sprite_syscall to try the next group. Several numbers carry two meanings,
// chosen by era and argument count.
std::optional<SyscallControl> sprite_props_syscall(GfxState& gfx, VmContext& vm, const SpriteEnv& env) {
  const std::int32_t a0 = vm.arg(0), a1 = vm.arg(1), a2 = vm.arg(2), a3 = vm.arg(3);
  const std::size_t argc = vm.argc();
  const bool early = early_era(vm);
  switch (vm.number()) {
    // ---- position, pivot and movement ----
    case 0x04:
      if (gfx.layers.contains(a0)) {
        // (x, y) packed into a1: the low half sign-extended, the high half shifted with its sign.
        gfx.set_layer_position(a0, static_cast<std::int16_t>(a1 & 0xFFFF), a1 >> 16, true);
      } else {
        gfx.set_layer_position(gfx.last_layer, a0, a1, true);
      }
      break;
    case 0x0E: gfx.set_layer_position(a0, a1, a2, early || argc < 4 || a3 == 0); break;
    case 0x19: gfx.move_layer_by(a0, a1, a2); break;
    case 0x15:
      // Only the early eras with three or more arguments move the layer; every other form reads
      // its colour. A missing layer answers -1, the same bits as opaque white, 0xFFFFFFFF.
      if (!early || argc < 3) {
        const Layer* l = find_layer(gfx, a0);
        return query(l ? static_cast<std::int32_t>(l->color_argb) : -1);
      }
      gfx.move_layer_by(a0, a1, a2);
      break;
    case 0x09:
      if (number_layer_form(vm)) return std::nullopt;
      gfx.set_layer_pivot(a0, static_cast<float>(a1), static_cast<float>(a2));
      break;
    case 0x1A:
      if (!early || argc < 3) {
        const Layer* l = find_layer(gfx, a0);
        // Shifting the unsigned colour leaves just its alpha byte, 0 to 255.
        return query(l ? static_cast<std::int32_t>(l->color_argb >> 24) : 0);
      }
      gfx.set_layer_pivot(a0, static_cast<float>(a1), static_cast<float>(a2));
      break;
    case 0x31:
      // a1 is the child and a0 the parent; a negative a0 detaches the child. The sync after this
      // runs even when the child does not exist.
      if (Layer* child = find_layer(gfx, a1)) {
        if (a0 >= 0) {
          child->parent = LayerParent{a0, a2, a3, vm.arg(4)};
        } else {
          child->parent.reset();
        }
      }
      gfx.sync_children();
      break;

    // ---- appearance ----
    case 0x06: gfx.set_layer_alpha(a0, argc < 2 ? 0 : static_cast<std::uint8_t>(std::clamp(a1, 0, 255))); break;
    case 0x25:
      if (Layer* l = find_layer(gfx, a0)) {
        const auto argb = static_cast<std::uint32_t>(a1);
        // The colour is always remembered as pending, but a hidden layer's current colour and its
        // sprite stay as they are.
        l->pending_color = argb;
        if (l->visible) {
          l->color_argb = argb;
          if (gfx::Sprite* s = sprite_of(gfx, *l)) s->color = gfx::argb_to_rgba8(argb);
        }
      }
      break;
    case 0x11:
    case 0x57:
      if (Layer* l = find_layer(gfx, a0)) {
        // 0x11 scales both axes by a1, while 0x57 takes y from a2. The layer keeps percentages for
        // the scale queries and the sprite gets factors, so 150 becomes 1.5.
        const std::int32_t sy = vm.number() == 0x11 ? a1 : a2;
        l->scale_x_pct = a1;
        l->scale_y_pct = sy;
        if (gfx::Sprite* s = sprite_of(gfx, *l)) {
          s->scale_x = static_cast<float>(a1) / 100.0f;
          s->scale_y = static_cast<float>(sy) / 100.0f;
        }
      }
      break;
    case 0x12:
      if (Layer* l = find_layer(gfx, a0)) {
        l->rotate_xyz = {a1, a2, a3};
        // The layer stores all three angles for query 0x1B, but only the third reaches the sprite.
        if (gfx::Sprite* s = sprite_of(gfx, *l)) s->rotation_steps = a3;
      }
      break;
    case 0x22:
      if (Layer* l = find_layer(gfx, a0)) {
        l->priority = a1;
        if (gfx::Sprite* s = sprite_of(gfx, *l)) s->priority = a1;
      }
      break;
    case 0x07: {
      // Later layers start higher; the product and the sum saturate.
      const std::int64_t step = sat_i32(std::int64_t{a0} * kPriorityStep);
      gfx.default_priority = sat_i32(gfx.default_priority + step);
      break;
    }
    case 0x10:
      if (Layer* l = find_layer(gfx, a0)) {
        const std::int32_t mode = std::max(a1, 0);
        l->render_mode = static_cast<std::uint32_t>(mode);
        // Modes from 5 on draw as Alpha, while the layer keeps the number asked for. The test also
        // keeps the cast within 0 to 4.
        if (gfx::Sprite* s = sprite_of(gfx, *l)) s->blend = mode < 5 ? static_cast<gfx::BlendMode>(mode) : gfx::BlendMode::Alpha;
      }
      break;
    case 0x0C: {
      const auto filter = filter_mode_params(a1);
      for_layers(gfx, a0, [&](Layer& l) {
        // The layer keeps the script's raw number; the sprite gets the decoded pair.
        l.filter_mode = a1;
        if (gfx::Sprite* s = sprite_of(gfx, l)) s->set_filter(filter.first, filter.second);
      });
      break;
    }
    case 0x35:
      if (Layer* l = find_layer(gfx, a0)) l->aspect_pos_type = a1;
      break;

    // ---- clipping, shake, animation ----
    case 0x18: set_clip(gfx, vm); break;
    case 0x0F: set_clip_cell(gfx, vm); break;
    case 0x27: set_layer_shake(gfx, vm, env); break;
    case 0x39:
    case 0x5C: set_animation(gfx, vm, env); break;
    case 0x21:
      if (Layer* l = find_layer(gfx, a0)) {
        l->ani_name.reset();
        if (gfx::Sprite* s = sprite_of(gfx, *l)) {
          s->animation.reset();
          s->cells.reset();
        }
      }
      break;

    // ---- queries ----
    case 0x08:
      if (number_layer_form(vm)) return std::nullopt;
      return layer_name(gfx, vm);
    case 0x1B: {
      // In the early eras the form with four or more arguments changes nothing and returns no
      // value.
      if (early && argc >= 4) break;
      const Layer* l = find_layer(gfx, a0);
      // Any axis but 0 and 1, negative ones included, reads the third angle, which keeps the index
      // inside the array.
      const std::size_t axis = a1 == 0 || a1 == 1 ? static_cast<std::size_t>(a1) : 2;
      return query(l ? l->rotate_xyz[axis] : 0);
    }
    case 0x1C: layer_position(gfx, vm); break;
    case 0x1D:
    case 0x1E: {
      const gfx::ImageSurface* img = displayed_image(gfx, a0);
      // These two answer -1 without a picture, whereas 0x23 below answers 0.
      if (!img) return query(-1);
      return query(static_cast<std::int32_t>(vm.number() == 0x1D ? img->width : img->height));
    }
    case 0x23: {
      const gfx::ImageSurface* img = displayed_image(gfx, a0);
      if (!img) return query(0);
      return query(static_cast<std::int32_t>(argc >= 2 && a1 == 1 ? img->height : img->width));
    }
    case 0x24:
    case 0x58:
    case 0x59: {
      const Layer* l = find_layer(gfx, a0);
      // A missing layer reads as unscaled, 100 percent.
      if (!l) return query(100);
      return query(vm.number() == 0x59 ? l->scale_y_pct : l->scale_x_pct);
    }
    case 0x30: {
      const Layer* l = find_layer(gfx, a0);
      // A layer marked for release is still in the map but already counts as gone. 0x45 below also
      // requires it to be visible.
      return query(l && !l->release_at_run ? 1 : 0);
    }
    case 0x45: {
      const Layer* l = find_layer(gfx, a0);
      return query(l && l->visible && !l->release_at_run ? 1 : 0);
    }
    case 0x49: layer_rect(gfx, vm); break;
    default: return std::nullopt;
  }
  return C::continue_void();
}

}  // namespace sprite_detail
}  // namespace quibrel
