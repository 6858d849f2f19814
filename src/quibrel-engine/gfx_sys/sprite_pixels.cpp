// Sprite calls that change a layer's pixels: fills, single pixels, channel and alpha copies, masks,
// transparency removal, blurs, blits between layers and from files, and the merge list. The
// pictures of the image cache are shared and never written: every call works on a private copy of
// the layer's displayed picture and hands the copy back by one of three routes:
// - replace: a new picture under the sprite, keeping what the script set on it;
// - re-insert: a fresh sprite under the same id, keeping only its position, visibility and colour;
// - filtered: the copy becomes the sprite's filtered picture and its source stays.
// Coordinates are worked in 64 bits and pixels outside a picture are skipped, never clamped.
#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "quibrel-core/rounding.h"
#include "quibrel-engine/gfx_sys/image_lookup.h"
#include "quibrel-engine/gfx_sys/sprite_syscall.h"
#include "quibrel-gfx/colour.h"
#include "quibrel-gfx/filters.h"
#include "quibrel-gfx/fx.h"

namespace quibrel {
namespace {

using namespace sprite_detail;
using C = SyscallControl;

std::int32_t side_i32(std::uint32_t v) noexcept {
  return static_cast<std::int32_t>(std::min<std::uint32_t>(v, std::numeric_limits<std::int32_t>::max()));
}

std::int64_t abs64(std::int32_t v) noexcept { return v < 0 ? -std::int64_t{v} : std::int64_t{v}; }

// The picture the layer's sprite shows (its filtered picture when present), or null. Looking does
// not mark the scene changed.
gfx::SharedSurface displayed(const GfxState& gfx, std::int32_t number) {
  const auto it = gfx.layers.find(number);
  if (it == gfx.layers.end()) return nullptr;
  const gfx::Sprite* s = sprite_of(gfx, it->second);
  return s ? s->image() : nullptr;
}

// The half-open span [begin, end) of positions start, start + 1, ... (count of them) that lie in
// 0 .. size - 1; empty when count is not positive.
struct Span {
  std::int64_t begin = 0;
  std::int64_t end = 0;
  bool empty() const noexcept { return begin >= end; }
};
Span inside(std::int64_t start, std::int64_t count, std::uint32_t size) noexcept {
  if (count <= 0) return {};
  return {std::max<std::int64_t>(start, 0), std::min<std::int64_t>(start + count, size)};
}

std::uint8_t* pixel_at(gfx::ImageSurface& s, std::int64_t x, std::int64_t y) noexcept {
  return s.row(static_cast<std::uint32_t>(y)) + x * 4;
}

void put(std::uint8_t* p, std::uint32_t colour) noexcept {
  p[0] = static_cast<std::uint8_t>(colour);
  p[1] = static_cast<std::uint8_t>(colour >> 8);
  p[2] = static_cast<std::uint8_t>(colour >> 16);
  p[3] = static_cast<std::uint8_t>(colour >> 24);
}

void replace(GfxState& gfx, std::int32_t number, gfx::ImageSurface image) {
  gfx.replace_layer_image(number, gfx::share(std::move(image)));
}

// A fresh sprite under the layer's id with the layer's priority; x, y, visibility and colour carry
// over, everything else starts again.
void reinsert(GfxState& gfx, std::int32_t number, gfx::ImageSurface image) {
  Layer* l = find_layer(gfx, number);
  if (!l) return;
  const auto it = gfx.compositor.sprites.find(l->sprite_id);
  if (it == gfx.compositor.sprites.end()) return;
  const float x = it->second.x, y = it->second.y;
  const bool visible = it->second.visible;
  const gfx::Rgba8 colour = it->second.color;
  gfx::Sprite& s = gfx.compositor.insert_sprite(l->sprite_id, gfx::share(std::move(image)), l->priority);
  s.x = x;
  s.y = y;
  s.visible = visible;
  s.color = colour;
}

// ---- fills ----

// 0x5D and 0x64: the rectangle first, the colour as a5; fewer than five arguments clear the whole
// picture to 0.
void box_fill(GfxState& gfx, const VmContext& vm) {
  if (vm.argc() < 5) {
    gfx.fill_layer(vm.arg(0), 0, std::nullopt);
    return;
  }
  std::optional<LayerRect> rect;
  if (vm.arg(3) >= 1 && vm.arg(4) >= 1) rect = LayerRect{vm.arg(1), vm.arg(2), vm.arg(3), vm.arg(4)};
  gfx.fill_layer(vm.arg(0), gfx::argb_to_pixel(static_cast<std::uint32_t>(vm.arg(5))), rect);
}

// 0x66: a disc of radius max(a3, 0) around (a1, a2), its edge included.
void circle_fill(GfxState& gfx, const VmContext& vm) {
  const gfx::SharedSurface image = displayed(gfx, vm.arg(0));
  if (!image) return;
  gfx::ImageSurface copy = *image;
  const std::int64_t cx = vm.arg(1), cy = vm.arg(2), r = std::max(vm.arg(3), 0);
  const std::uint32_t colour = gfx::argb_to_pixel(static_cast<std::uint32_t>(vm.arg(4)));
  const Span xs = inside(cx - r, 2 * r + 1, copy.width), ys = inside(cy - r, 2 * r + 1, copy.height);
  const std::int64_t r2 = r * r;  // below 2^62, and so is each squared distance inside the box
  for (std::int64_t y = ys.begin; y < ys.end; ++y) {
    const std::int64_t dy2 = (y - cy) * (y - cy);
    for (std::int64_t x = xs.begin; x < xs.end; ++x) {
      if ((x - cx) * (x - cx) + dy2 <= r2) put(pixel_at(copy, x, y), colour);
    }
  }
  replace(gfx, vm.arg(0), std::move(copy));
}

// ---- single pixels ----

C get_pixel(const GfxState& gfx, const VmContext& vm) {
  const std::int32_t x = vm.arg(1), y = vm.arg(2);
  if (x < 0 || y < 0) return C::return_value(0);
  const gfx::SharedSurface image = displayed(gfx, vm.arg(0));
  const auto px = image ? image->pixel(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)) : std::nullopt;
  return C::return_value(px ? static_cast<std::int32_t>(gfx::pixel_to_argb(*px)) : 0);
}

void set_pixel(GfxState& gfx, const VmContext& vm) {
  const std::int32_t x = vm.arg(1), y = vm.arg(2);
  if (x < 0 || y < 0) return;
  const gfx::SharedSurface image = displayed(gfx, vm.arg(0));
  if (!image) return;
  gfx::ImageSurface copy = *image;
  copy.set_pixel(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                 gfx::argb_to_pixel(static_cast<std::uint32_t>(vm.arg(3))));
  reinsert(gfx, vm.arg(0), std::move(copy));
}

// ---- channels, alpha and masks ----

// Channel numbers: 0 blue, 1 green, 2 red, anything else alpha; as byte indexes of R, G, B, A.
std::size_t channel_byte(std::int32_t channel) noexcept {
  switch (channel) {
    case 0: return 2;
    case 1: return 1;
    case 2: return 0;
    default: return 3;
  }
}

// 0x43: channel a9 of source layer a6's rectangle at (a7, a8) into channel a5 of layer a0 at
// (a1, a2), a3 x a4 pixels.
void channel_copy(GfxState& gfx, const VmContext& vm) {
  const gfx::SharedSurface dst_image = displayed(gfx, vm.arg(0));
  const gfx::SharedSurface src = displayed(gfx, vm.arg(6));
  if (!dst_image || !src) return;
  // The source stays the shared, unchanged picture, which is what a copy of it would hold.
  gfx::ImageSurface dst = *dst_image;
  const std::int64_t dx = vm.arg(1), dy = vm.arg(2), sx = vm.arg(7), sy = vm.arg(8);
  const std::size_t to = channel_byte(vm.arg(5)), from = channel_byte(vm.arg(9));
  // Offsets i, j with both points inside their pictures (all four coordinates not negative).
  const Span di = inside(dy, vm.arg(4), dst.height), si = inside(sy, vm.arg(4), src->height);
  const Span dj = inside(dx, vm.arg(3), dst.width), sj = inside(sx, vm.arg(3), src->width);
  const std::int64_t i0 = std::max(di.begin - dy, si.begin - sy), i1 = std::min(di.end - dy, si.end - sy);
  const std::int64_t j0 = std::max(dj.begin - dx, sj.begin - sx), j1 = std::min(dj.end - dx, sj.end - sx);
  if (j0 < j1) {
    for (std::int64_t i = i0; i < i1; ++i) {
      std::uint8_t* d = pixel_at(dst, dx + j0, dy + i);
      const std::uint8_t* s = src->row(static_cast<std::uint32_t>(sy + i)) + (sx + j0) * 4;
      for (std::int64_t j = j0; j < j1; ++j, d += 4, s += 4) d[to] = s[from];
    }
  }
  replace(gfx, vm.arg(0), std::move(dst));
}

// 0x48: the alpha of layer a0 under the whole of layer a1's picture placed at (a2, a3) is scaled by
// that picture's blue.
void alpha_copy(GfxState& gfx, const VmContext& vm) {
  const gfx::SharedSurface dst_image = displayed(gfx, vm.arg(0));
  const gfx::SharedSurface mask = displayed(gfx, vm.arg(1));
  if (!dst_image || !mask) return;
  gfx::ImageSurface dst = *dst_image;
  gfx::copy_channel(dst, vm.arg(2), vm.arg(3), side_i32(mask->width), side_i32(mask->height), *mask, 0, 0);
  replace(gfx, vm.arg(0), std::move(dst));
}

// 0x37 and 0x62: the mask's rectangle at (a4, a5) scales the alpha of layer a0 at (a2, a3); a6 and
// a7 (read only when given, and when at least 1) limit the size, else the mask's own.
void mask_layer(GfxState& gfx, const VmContext& vm, const gfx::ImageSurface& mask) {
  const Layer* l = find_layer(gfx, vm.arg(0));
  if (!l) return;
  const std::int32_t w = vm.argc() >= 7 && vm.arg(6) >= 1 ? vm.arg(6) : side_i32(mask.width);
  const std::int32_t h = vm.argc() >= 8 && vm.arg(7) >= 1 ? vm.arg(7) : side_i32(mask.height);
  gfx.compositor.copy_channel(l->sprite_id, vm.arg(2), vm.arg(3), w, h, mask, vm.arg(4), vm.arg(5));
}

// 0x44 and 0x46: pixels of the rectangle whose alpha is at most the threshold become 0, 0, 0, 0.
void delete_no_alpha(GfxState& gfx, const VmContext& vm) {
  const gfx::SharedSurface image = displayed(gfx, vm.arg(0));
  if (!image) return;
  std::int32_t threshold = 254;
  if (vm.number() == 0x44) threshold = vm.argc() >= 6 ? std::clamp(vm.arg(5), 0, 255) : 0;
  gfx::ImageSurface copy = *image;
  const std::int64_t w = vm.arg(3) >= 1 ? vm.arg(3) : std::int64_t{copy.width};
  const std::int64_t h = vm.arg(4) >= 1 ? vm.arg(4) : std::int64_t{copy.height};
  const Span xs = inside(vm.arg(1), w, copy.width), ys = inside(vm.arg(2), h, copy.height);
  for (std::int64_t y = ys.begin; y < ys.end; ++y) {
    for (std::int64_t x = xs.begin; x < xs.end; ++x) {
      std::uint8_t* p = pixel_at(copy, x, y);
      if (p[3] <= threshold) std::memset(p, 0, 4);
    }
  }
  replace(gfx, vm.arg(0), std::move(copy));
}

// ---- blurs ----

void box_blur_layer(GfxState& gfx, std::int32_t number, std::int32_t radius) {
  const gfx::SharedSurface image = displayed(gfx, number);
  if (!image) return;
  gfx::ImageSurface copy = *image;
  gfx::box_blur(copy.pixels, copy.width, copy.height, static_cast<std::uint8_t>(std::clamp(radius, 1, 8)));
  reinsert(gfx, number, std::move(copy));
}

// 0x5B and 0x6A: a zoom blur of 8 samples about the picture's centre.
void zoom_blur_layer(GfxState& gfx, std::int32_t number, float strength) {
  const gfx::SharedSurface image = displayed(gfx, number);
  if (!image) return;
  gfx::ImageSurface blurred;
  blurred.pixels = gfx::zoom_blur(image->pixels, image->width, image->height, 8, 0.5f, 0.5f, strength);
  blurred.width = image->width, blurred.height = image->height;
  blurred.offset_x = image->offset_x, blurred.offset_y = image->offset_y;
  blurred.canvas_width = image->canvas_width, blurred.canvas_height = image->canvas_height;
  replace(gfx, number, std::move(blurred));
}

// A step count 1 to 50 times the strength of one step.
float blur_strength(std::int64_t steps, double per_step) noexcept {
  return static_cast<float>(static_cast<double>(std::clamp<std::int64_t>(steps, 1, 50)) * per_step);
}

// ---- blits ----

// Blend modes 0 to 4 as given (negative ones as 0), anything above as 1 (alpha).
std::uint8_t blit_mode(std::int32_t v) noexcept { return v < 5 ? static_cast<std::uint8_t>(std::max(v, 0)) : 1; }

// 0x26: layer a1's rectangle (a4, a5, a6, a7) onto layer a0 at (a2, a3).
void bitblt(GfxState& gfx, const VmContext& vm) {
  const gfx::SharedSurface src = displayed(gfx, vm.arg(1));
  if (!src) return;
  gfx.blit_into_layer(vm.arg(0), *src, vm.arg(2), vm.arg(3), vm.arg(4), vm.arg(5), vm.arg(6), vm.arg(7),
                      blit_mode(vm.arg(8)));
}

// 0x5F: layer a1's rectangle (a6, a7, a8, a9) scaled to a4 x a5 onto layer a0 at (a2, a3).
void stretch_blt(GfxState& gfx, const VmContext& vm) {
  const gfx::SharedSurface src = displayed(gfx, vm.arg(1));
  const std::int32_t dw = vm.arg(4), dh = vm.arg(5);
  if (!src || dw <= 0 || dh <= 0) return;
  const auto sw = static_cast<std::uint32_t>(vm.arg(8) >= 1 ? vm.arg(8) : side_i32(src->width));
  const auto sh = static_cast<std::uint32_t>(vm.arg(9) >= 1 ? vm.arg(9) : side_i32(src->height));
  // Both pictures are sized by the script: neither may pass the picture budget.
  if (!gfx::check_image_size("sp_stretch_blt", sw, sh) || !gfx::check_image_size("sp_stretch_blt", dw, dh)) return;
  gfx::ImageSurface cut = gfx::ImageSurface::filled(sw, sh, 0);
  blit_clipped(cut, *src, 0, 0, vm.arg(6), vm.arg(7), static_cast<std::int32_t>(sw), static_cast<std::int32_t>(sh),
               gfx::BlendMode::Replace);
  auto scaled = gfx::ImageSurface::from_rgba(static_cast<std::uint32_t>(dw), static_cast<std::uint32_t>(dh),
                                             gfx::resize_rgba(cut.pixels, sw, sh, static_cast<std::uint32_t>(dw),
                                                              static_cast<std::uint32_t>(dh)));
  if (!scaled) return;
  gfx.blit_into_layer(vm.arg(0), *scaled, vm.arg(2), vm.arg(3), 0, 0, dw, dh, blit_mode(vm.arg(10)));
}

// 0x1F (alpha blend) and 0x38 (plain copy): the picture of file a5 into part slot a8 of layer a0.
void part_from_file(GfxState& gfx, const VmContext& vm, const SpriteEnv& env) {
  std::int32_t operand = 0, slot = 0;
  if (vm.argc() >= 6) {
    operand = vm.arg(5);
    slot = vm.arg(8);
    if (operand == kNoFileOperand || slot > 7) return;
  }
  if (slot < 0) return;
  gfx::SharedSurface image = gfx.load_layer_image(env.files, file_name(vm, operand));
  if (!image) return;
  const std::uint8_t mode = vm.number() == 0x1F ? 1 : 0;
  gfx.set_layer_part(vm.arg(0), static_cast<std::uint32_t>(slot),
                     LayerPart{std::move(image), vm.arg(1), vm.arg(2), vm.arg(6), vm.arg(7), vm.arg(3), vm.arg(4), mode});
}

// 0x54: the listed layers drawn onto a copy of layer a0 at their own screen positions.
void merge_listed(GfxState& gfx, const VmContext& vm) {
  if (vm.argc() < 1) return;
  const std::int32_t target = vm.arg(0);
  const gfx::SharedSurface image = displayed(gfx, target);
  if (!image) return;
  gfx::ImageSurface copy = *image;
  for (const std::int32_t n : gfx.merge_list) {
    if (n == target) continue;
    const Layer* l = find_layer(gfx, n);
    const gfx::Sprite* s = l ? sprite_of(std::as_const(gfx), *l) : nullptr;
    if (!s || !s->image()) continue;
    const gfx::ImageSurface& src = *s->image();
    blit_clipped(copy, src, round_sat<std::int32_t>(l->x), round_sat<std::int32_t>(l->y), 0, 0, side_i32(src.width),
                 side_i32(src.height), s->blend);
  }
  replace(gfx, target, std::move(copy));
}

}  // namespace

void GfxState::fill_layer(std::int32_t layer, std::uint32_t colour, std::optional<LayerRect> rect) {
  // 1. A missing layer gets a canvas of the rectangle's size, or the screen's.
  if (!layers.contains(layer)) {
    const std::int32_t w = rect ? std::max(rect->width, 1) : side_i32(screen_width);
    const std::int32_t h = rect ? std::max(rect->height, 1) : side_i32(screen_height);
    if (!create_sprite_surface(layer, w, h, default_priority)) return;
  }
  // 2. The region of a copy of the displayed picture.
  const gfx::SharedSurface image = displayed(*this, layer);
  if (!image) return;
  gfx::ImageSurface copy = *image;
  Span xs{0, copy.width}, ys{0, copy.height};
  if (rect) {
    const auto clip = [](std::int64_t from, std::int64_t length, std::uint32_t size) {
      const auto at = [&](std::int64_t v) { return std::min<std::int64_t>(size, std::max<std::int64_t>(v, 0)); };
      return Span{at(from), at(from + length)};
    };
    xs = clip(rect->x, rect->width, copy.width);
    ys = clip(rect->y, rect->height, copy.height);
  }
  // 3. The fill, by rows.
  if (!xs.empty()) {
    for (std::int64_t y = ys.begin; y < ys.end; ++y) {
      std::uint8_t* p = pixel_at(copy, xs.begin, y);
      for (std::int64_t x = xs.begin; x < xs.end; ++x, p += 4) put(p, colour);
    }
  }
  const bool whole = xs.begin == 0 && xs.end == copy.width && ys.begin == 0 && ys.end == copy.height;
  replace_layer_image(layer, gfx::share(std::move(copy)));
  // 4. Nothing drawn before is left to export.
  if (whole) layers.at(layer).texts.clear();
}

namespace sprite_detail {

std::optional<SyscallControl> sprite_pixels_syscall(GfxState& gfx, VmContext& vm, const SpriteEnv& env) {
  const std::int32_t a0 = vm.arg(0);
  const std::size_t argc = vm.argc();
  switch (vm.number()) {
    case 0x28: {
      // sp_paint: a rectangle only in the later eras, with six arguments and a size of at least 1.
      std::optional<LayerRect> rect;
      if (argc >= 6 && !early_era(vm) && vm.arg(4) >= 1 && vm.arg(5) >= 1) {
        rect = LayerRect{vm.arg(2), vm.arg(3), vm.arg(4), vm.arg(5)};
      }
      gfx.fill_layer(a0, gfx::argb_to_pixel(static_cast<std::uint32_t>(vm.arg(1))), rect);
      break;
    }
    case 0x5D:
    case 0x64: box_fill(gfx, vm); break;
    case 0x66: circle_fill(gfx, vm); break;
    case 0x40: return get_pixel(gfx, vm);
    case 0x41: set_pixel(gfx, vm); break;
    case 0x43: channel_copy(gfx, vm); break;
    case 0x48: alpha_copy(gfx, vm); break;
    case 0x37: {
      const gfx::SharedSurface mask = gfx.load_layer_image(env.files, file_name(vm, vm.arg(1)));
      if (mask) mask_layer(gfx, vm, *mask);
      break;
    }
    case 0x62: {
      const gfx::SharedSurface mask = displayed(gfx, vm.arg(1));
      if (mask && displayed(gfx, a0)) mask_layer(gfx, vm, *mask);
      break;
    }
    case 0x44:
    case 0x46: delete_no_alpha(gfx, vm); break;
    case 0x3F: box_blur_layer(gfx, a0, argc > 5 ? vm.arg(5) : 1); break;
    case 0x47: box_blur_layer(gfx, a0, argc >= 2 ? vm.arg(1) : 1); break;
    case 0x5B: {
      // The larger of |a2| and |a3| (a3 missing with three arguments) in steps of 0.005.
      const float s = argc < 3 ? 0.005f : blur_strength(std::max(abs64(vm.arg(2)), abs64(vm.arg(3))), 0.005);
      zoom_blur_layer(gfx, a0, s);
      break;
    }
    case 0x6A: zoom_blur_layer(gfx, a0, argc < 4 ? 0.004f : blur_strength(abs64(vm.arg(3)), 0.004)); break;
    case 0x26: bitblt(gfx, vm); break;
    case 0x5F: stretch_blt(gfx, vm); break;
    case 0x1F:
    case 0x38: part_from_file(gfx, vm, env); break;
    case 0x52: gfx.merge_list.clear(); break;
    case 0x53: gfx.merge_list.push_back(a0); break;
    case 0x54: merge_listed(gfx, vm); break;
    default: return std::nullopt;
  }
  return C::continue_void();
}

}  // namespace sprite_detail
}  // namespace quibrel
