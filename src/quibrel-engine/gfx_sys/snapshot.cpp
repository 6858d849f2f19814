// The graphics snapshot: capture of the layer table, the reset that empties the scene, and the
// restore that rebuilds layers and sprites from a saved snapshot.
#include "quibrel-engine/gfx_sys/snapshot.h"

#include <algorithm>

#include "quibrel-engine/gfx_sys/gfx_state.h"
#include "quibrel-engine/gfx_sys/image_lookup.h"
#include "quibrel-engine/gfx_sys/sprite_syscall.h"
#include "quibrel-gfx/colour.h"

namespace quibrel {
namespace {

// A saved canvas as it is made again: sides below 1 count as 1, and a canvas beyond what any
// picture may hold (only a damaged save has one) becomes 1 x 1.
std::pair<std::uint32_t, std::uint32_t> canvas_size(const std::optional<std::array<std::uint32_t, 2>>& saved) {
  if (!saved) return {1, 1};
  const std::uint32_t w = std::max<std::uint32_t>((*saved)[0], 1);
  const std::uint32_t h = std::max<std::uint32_t>((*saved)[1], 1);
  if (std::uint64_t{w} * h > gfx::kMaxImagePixels) return {1, 1};
  return {w, h};
}

gfx::Rgba8 argb_colour(std::uint32_t argb) noexcept {
  return gfx::Rgba8{static_cast<std::uint8_t>(argb >> 16), static_cast<std::uint8_t>(argb >> 8),
                    static_cast<std::uint8_t>(argb), static_cast<std::uint8_t>(argb >> 24)};
}

}  // namespace

GfxSnapshot GfxState::snapshot() const {
  GfxSnapshot snap;
  snap.default_priority = default_priority;
  snap.layers.reserve(layers.size());
  for (const auto& [number, l] : layers) {
    if (number >= kMovieLayerBase) break;  // movie frames are never saved
    if (l.release_at_run) continue;
    LayerSnapshot& s = snap.layers.emplace_back();
    s.layer = number;
    s.filename = l.filename;
    s.priority = l.priority;
    s.locked = l.locked;
    s.visible = l.visible || l.show_at_run;
    s.x = l.x, s.y = l.y, s.z = l.z;
    s.offset_x = l.offset_x, s.offset_y = l.offset_y;
    s.pivot_x = l.pivot_x, s.pivot_y = l.pivot_y;
    s.scale_x_pct = l.scale_x_pct, s.scale_y_pct = l.scale_y_pct;
    s.rotate_xyz = l.rotate_xyz;
    s.color_argb = l.color_argb;
    s.render_mode = l.render_mode;
    s.filter_mode = l.filter_mode;
    s.aspect_pos_type = l.aspect_pos_type;
    if (l.parent) s.parent = std::array{l.parent->layer, l.parent->dx, l.parent->dy, l.parent->link_mode};
    s.ani_name = l.ani_name;
    if (l.created_canvas) s.created_canvas = std::array{l.created_canvas->first, l.created_canvas->second};
  }
  if (screen_raster.state != 2) {
    snap.screen_raster =
        std::array{screen_raster.amplitude, screen_raster.frequency, screen_raster.speed, screen_raster.phase};
  }
  return snap;
}

void GfxState::reset() {
  // 1.-2. The layers and the effects around them.
  layers.clear();
  merge_list.clear();
  shake_wait = false;
  flush.state = 2;
  screen_raster.state = 2;
  particles.clear();
  run_waiting = false;
  pending_removals.clear();
  default_priority = 1000;
  // 3. The scene; sprite ids and sequence numbers go on growing.
  gfx::Compositor& c = compositor;
  c.sprites.clear();
  c.overlays.clear();
  c.crossfades.clear();
  c.fade.reset();
  c.frame_fx.clear();
  c.shake = gfx::CameraShake{};
  c.transition.reset();
  c.background = 0xFF000000u;
  std::uint8_t* px = c.frame.pixels.data();
  for (std::size_t i = 0; i + 3 < c.frame.pixels.size(); i += 4) px[i] = px[i + 1] = px[i + 2] = 0, px[i + 3] = 255;
  c.touch();
  // 4. The next render composes.
  ++particle_frames;
  drawn_key = ~std::uint64_t{0};
  particle_timer.active = false;
  wind_timer.active = false;
}

void GfxState::restore_snapshot(const GfxSnapshot& snap, const FileSource& files) {
  reset();
  default_priority = snap.default_priority;
  for (const LayerSnapshot& saved : snap.layers) {
    // Movie frame layers belong to the movies; the engine never saves them.
    if (saved.layer >= kMovieLayerBase) continue;
    // A duplicate number (a damaged save): the later record wins, and the earlier one's sprite goes.
    if (const auto old = layers.find(saved.layer); old != layers.end()) remove_layer(old);

    // a. The picture, or an empty canvas of the saved size.
    gfx::SharedSurface image;
    if (!saved.filename.empty()) image = load_layer_image(&files, saved.filename);
    std::optional<std::pair<std::uint32_t, std::uint32_t>> canvas;
    if (saved.created_canvas) canvas = canvas_size(saved.created_canvas);
    if (!image) {
      const auto [w, h] = canvas_size(saved.created_canvas);
      image = gfx::share(gfx::ImageSurface::filled(w, h, 0));
    }
    // A cell sheet shows its first cell, as when the script set it.
    const std::uint32_t cw = image->canvas_width, ch = image->canvas_height;
    const bool cell_sheet = cw != 0 && ch != 0 && (cw < image->width || ch < image->height);

    // b.-c. The sprite with the saved placement and look.
    const std::uint32_t id = compositor.add_sprite(std::move(image), saved.priority);
    compositor.touch();
    gfx::Sprite& s = *find_sprite(id);
    s.x = saved.x, s.y = saved.y, s.z = saved.z;
    s.origin_x = saved.offset_x, s.origin_y = saved.offset_y;
    s.pivot_x = saved.pivot_x, s.pivot_y = saved.pivot_y;
    s.scale_x = static_cast<float>(saved.scale_x_pct) / 100.0f;
    s.scale_y = static_cast<float>(saved.scale_y_pct) / 100.0f;
    s.rotation_steps = saved.rotate_xyz[2];
    s.color = argb_colour(saved.color_argb);
    s.blend = static_cast<gfx::BlendMode>(saved.render_mode < 5 ? saved.render_mode : 1);
    s.visible = saved.visible;
    if (cell_sheet) {
      s.src_clip = gfx::ClipRect{0, 0, cw, ch};
      s.cell_size = std::pair{cw, ch};
    }
    // d. The filter, as the script's filter call sets it.
    if (saved.filter_mode != 0) {
      const auto [kind, param] = filter_mode_params(saved.filter_mode);
      s.set_filter(kind, param);
    }
    // e. The animation program; a restored one starts from seed 0.
    if (saved.ani_name) {
      if (auto program = load_ani_program(&files, *saved.ani_name)) s.set_animation(std::move(program), 0);
    }

    // f. The layer record, with nothing pending.
    Layer l;
    l.filename = saved.filename;
    l.ani_name = saved.ani_name;
    if (saved.parent) {
      const auto& p = *saved.parent;
      l.parent = LayerParent{p[0], p[1], p[2], p[3]};
    }
    l.created_canvas = canvas;
    l.layer = saved.layer;
    l.sprite_id = id;
    l.priority = saved.priority;
    l.x = saved.x, l.y = saved.y, l.z = saved.z;
    l.offset_x = saved.offset_x, l.offset_y = saved.offset_y;
    l.pivot_x = saved.pivot_x, l.pivot_y = saved.pivot_y;
    l.scale_x_pct = saved.scale_x_pct, l.scale_y_pct = saved.scale_y_pct;
    l.rotate_xyz = saved.rotate_xyz;
    l.color_argb = saved.color_argb;
    l.render_mode = saved.render_mode;
    l.filter_mode = saved.filter_mode;
    l.aspect_pos_type = saved.aspect_pos_type;
    l.locked = saved.locked;
    l.visible = saved.visible;
    l.show_at_run = false;
    l.release_at_run = false;
    layers.insert_or_assign(saved.layer, std::move(l));
  }
  // 4. The screen raster runs on, endless, from where it was.
  if (snap.screen_raster) {
    const auto& r = *snap.screen_raster;
    screen_raster.amplitude = r[0];
    screen_raster.frequency = r[1];
    screen_raster.speed = r[2];
    screen_raster.phase = r[3];
    screen_raster.duration_ms = 0;
    screen_raster.elapsed_ms = 0;
    screen_raster.state = 0;
  }
  // 5. Children at their parents' places.
  sync_children();
}

}  // namespace quibrel
