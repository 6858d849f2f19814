// Layer properties kept in step with their sprites, parent links, and drawing into a layer's
// picture (parts, blits, texts). Pixel changes always make a new picture; shared pictures are never
// written in place.
#include <algorithm>
#include <limits>

#include "quibrel-engine/gfx_sys/gfx_state.h"
#include "quibrel-engine/gfx_sys/image_lookup.h"

namespace quibrel {
namespace {

std::int32_t sat_i32(std::int64_t v) noexcept {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

std::uint8_t alpha_of(std::uint32_t argb) noexcept { return static_cast<std::uint8_t>(argb >> 24); }

}  // namespace

void GfxState::set_layer_position(std::int32_t layer, std::int32_t x, std::int32_t y, bool immediate) {
  if (const auto it = layers.find(layer); it != layers.end()) {
    Layer& l = it->second;
    if (!immediate && !l.visible) {
      l.pending_position = std::pair{x, y};
    } else {
      l.x = static_cast<float>(x);
      l.y = static_cast<float>(y);
      l.pending_position.reset();
      compositor.touch();
      if (gfx::Sprite* s = find_sprite(l.sprite_id)) {
        s->x = l.x;
        s->y = l.y;
      }
    }
  }
  sync_children();
}

void GfxState::move_layer_by(std::int32_t layer, std::int32_t dx, std::int32_t dy) {
  if (const auto it = layers.find(layer); it != layers.end()) {
    Layer& l = it->second;
    l.x += static_cast<float>(dx);
    l.y += static_cast<float>(dy);
    compositor.touch();
    if (gfx::Sprite* s = find_sprite(l.sprite_id)) {
      s->x = l.x;
      s->y = l.y;
    }
  }
  sync_children();
}

void GfxState::set_layer_alpha(std::int32_t layer, std::uint8_t alpha) {
  auto apply = [&](Layer& l) {
    l.pending_alpha = alpha;
    if (!l.visible) return;
    l.color_argb = std::uint32_t{alpha} << 24 | (l.color_argb & 0x00FFFFFFu);
    compositor.touch();
    if (gfx::Sprite* s = find_sprite(l.sprite_id)) s->color.a = alpha;
  };
  if (layer < 0) {
    for (auto it = layers.begin(); it != layers.end() && it->first < kFaceLayerBase; ++it) apply(it->second);
  } else if (const auto it = layers.find(layer); it != layers.end()) {
    apply(it->second);
  }
  sync_children();
}

void GfxState::set_layer_pivot(std::int32_t layer, float pivot_x, float pivot_y) {
  const auto it = layers.find(layer);
  if (it == layers.end()) return;
  Layer& l = it->second;
  l.pivot_x = pivot_x;
  l.pivot_y = pivot_y;
  compositor.touch();
  if (gfx::Sprite* s = find_sprite(l.sprite_id)) {
    s->pivot_x = pivot_x;
    s->pivot_y = pivot_y;
  }
}

void GfxState::sync_children() {
  // One pass in ascending number: a child numbered below its parent's parent follows the
  // position that parent had before this pass.
  for (auto& [number, child] : layers) {
    if (child.parent) sync_child(child);
  }
}

void GfxState::sync_child(Layer& child) {
  const auto p = layers.find(child.parent->layer);
  if (p == layers.end()) return;
  const Layer& parent = p->second;
  child.x = parent.x + static_cast<float>(child.parent->dx);
  child.y = parent.y + static_cast<float>(child.parent->dy);
  gfx::Sprite* s = find_sprite(child.sprite_id);
  if (!s) return;
  const auto a = static_cast<std::uint8_t>(
      (unsigned{alpha_of(child.color_argb)} * alpha_of(parent.color_argb) + 127) / 255);
  const bool v = parent.visible && child.visible;
  // NaN positions never compare equal, so they are always rewritten.
  if (s->x != child.x || s->y != child.y || s->color.a != a || s->visible != v) {
    compositor.touch();
    s->x = child.x;
    s->y = child.y;
    s->color.a = a;
    s->visible = v;
  }
}

void GfxState::set_layer_part(std::int32_t layer, std::uint32_t slot, LayerPart part) {
  if (slot >= 8 || !part.image) return;
  const auto it = layers.find(layer);
  if (it == layers.end()) return;
  const gfx::Sprite* s = compositor.sprite(it->second.sprite_id);
  if (!s || !s->source) return;
  // The record goes on while the sprite still shows the picture it made; anything else that
  // replaced the picture starts a fresh composition on the new one.
  PartsRecord& rec = parts[layer];
  if (rec.last_composite.lock() != s->source) {
    rec = PartsRecord{};
    rec.base = gfx::share(*s->source);
  }
  rec.parts[slot] = std::move(part);
  gfx::ImageSurface composite = *rec.base;
  for (const auto& p : rec.parts) {
    if (!p) continue;
    const gfx::ImageSurface& img = *p->image;
    blit_clipped(composite, img, p->dst_x, p->dst_y, p->src_x, p->src_y,
                 p->width > 0 ? p->width : static_cast<std::int32_t>(img.width),
                 p->height > 0 ? p->height : static_cast<std::int32_t>(img.height),
                 static_cast<gfx::BlendMode>(p->mode));
  }
  gfx::SharedSurface image = gfx::share(std::move(composite));
  rec.last_composite = image;
  replace_layer_image(layer, std::move(image));
}

void GfxState::blit_into_layer(std::int32_t layer, const gfx::ImageSurface& image, std::int32_t dst_x,
                               std::int32_t dst_y, std::int32_t src_x, std::int32_t src_y, std::int32_t width,
                               std::int32_t height, std::uint8_t mode) {
  // 1. Sizes below 1 mean the image's.
  if (width < 1) width = static_cast<std::int32_t>(std::min<std::uint32_t>(image.width, INT32_MAX));
  if (height < 1) height = static_cast<std::int32_t>(std::min<std::uint32_t>(image.height, INT32_MAX));
  // 2. A missing layer gets a canvas that holds the rectangle (hidden until the next run).
  if (!layers.contains(layer)) {
    const std::int32_t w = dst_x >= 1 ? sat_i32(std::int64_t{width} + dst_x) : width;
    const std::int32_t h = dst_y >= 1 ? sat_i32(std::int64_t{height} + dst_y) : height;
    if (!create_sprite_surface(layer, std::max(w, 1), std::max(h, 1), default_priority)) return;
  }
  // 3.-5. A copy of the current picture; a filter in effect is baked into it.
  const gfx::Sprite* s = compositor.sprite(layers.at(layer).sprite_id);
  if (!s || !s->image()) return;
  gfx::ImageSurface copy = *s->image();
  blit_clipped(copy, image, dst_x, dst_y, src_x, src_y, width, height, static_cast<gfx::BlendMode>(mode));
  replace_layer_image(layer, gfx::share(std::move(copy)));
}

void GfxState::draw_text_layer(std::int32_t layer, std::string_view text, std::int32_t x, std::int32_t y,
                               TextDrawing& drawing, bool create) {
  // 1. Lines as wide as the screen.
  LaidOutText laid = drawing.lay_out(text, static_cast<std::int32_t>(std::min<std::uint32_t>(screen_width, INT32_MAX)));
  // 2. A missing layer gets a canvas of the text's size, its position and a margin of 8.
  if (!layers.contains(layer)) {
    if (!create) return;
    const std::int32_t w = sat_i32(std::int64_t{std::max(laid.width, 0)} + std::max(x, 0) + 8);
    const std::int32_t h = sat_i32(std::int64_t{std::max(laid.height, 0)} + std::max(y, 0) + 8);
    if (!create_sprite_surface(layer, w, h, default_priority)) return;
  }
  // 3.-4.
  Layer& l = layers.at(layer);
  const gfx::Sprite* s = compositor.sprite(l.sprite_id);
  if (!s || !s->image()) return;
  gfx::ImageSurface copy = *s->image();
  drawing.render(copy, laid, x, y);
  replace_layer_image(layer, gfx::share(std::move(copy)));
  // 5. Kept for the host's text-layout export.
  l.texts.push_back(LayerText{x, y, std::move(laid.layout)});
}

}  // namespace quibrel
