/*
 * Flattens a graphics state into one string, so a test can tell whether a call changed anything by
 * comparing two strings. The helpers render the pieces that need special care, and state_digest
 * uses them while it walks the layers, the sprites, the scene-wide effects and then the remaining
 * counters, in that fixed order. Pictures are written as addresses, so digests can be compared
 * within one process but not stored as expected output.
 */
#include "gfx_call_harness.h"

#include <fmt/ranges.h>

#include <algorithm>
#include <bit>

namespace quibrel::test {
namespace {

// An unset value prints as "-", so a field that goes from unset to 0 changes the text from "-" to
// "0".
std::string opt_text(const auto& o) { return o ? fmt::format("{}", *o) : std::string("-"); }

// Floats are compared by bit pattern: 1.0 prints as 3f800000, and 0.0 and -0.0 differ. A rounded
// decimal could hide a tiny change.
std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }

std::string raster_text(const LayerRaster& r) {
  return fmt::format("raster({:x},{:x},{:x},{:x},{},{},{})", bits(r.amplitude), bits(r.frequency), bits(r.speed),
                     bits(r.phase), r.duration_ms, r.elapsed_ms, r.state);
}

std::string fx_text(const ::quibrel::gfx::FxItem& f) {
  return fmt::format("fx({},{:x},{:x},{:x},{},{})", f.kind, f.p1.as_u32(), f.p2.as_u32(), f.p3.as_u32(), f.samples,
                     f.priority);
}

// No clip gives "-", which stays distinct from an empty clip, printed as (0,0,0,0).
std::string clip_text(const std::optional<::quibrel::gfx::ClipRect>& c) {
  return c ? fmt::format("({},{},{},{})", c->x, c->y, c->width, c->height) : std::string("-");
}

}  // namespace

std::string state_digest(const GfxState& g) {
  std::string s;
  // Pending values are printed beside the current ones, so a change that waits for the next run
  // already shows. The layer's texts enter by their count.
  for (const auto& [n, l] : g.layers) {
    s += fmt::format(
        "L{} '{}' id{} p{} xyz({:x},{:x},{:x}) off({:x},{:x}) piv({:x},{:x}) sc({},{}) rot({}) c{:08x} rm{} fm{} "
        "ap{} lock{} vis{} show{} rel{} pend({},{},{},{}) par({}) ani({}) canvas({}) shake({},{},{},{},{}) {} texts{}\n",
        n, l.filename, l.sprite_id, l.priority, bits(l.x), bits(l.y), bits(l.z), bits(l.offset_x), bits(l.offset_y),
        bits(l.pivot_x), bits(l.pivot_y), l.scale_x_pct, l.scale_y_pct, fmt::join(l.rotate_xyz, ","), l.color_argb,
        l.render_mode, l.filter_mode, l.aspect_pos_type, l.locked, l.visible, l.show_at_run, l.release_at_run,
        l.pending_position ? fmt::format("{},{}", l.pending_position->first, l.pending_position->second) : "-",
        opt_text(l.pending_color), l.pending_alpha ? fmt::format("{}", *l.pending_alpha) : "-", l.layer,
        l.parent ? fmt::format("{},{},{},{}", l.parent->layer, l.parent->dx, l.parent->dy, l.parent->link_mode) : "-",
        opt_text(l.ani_name),
        l.created_canvas ? fmt::format("{}x{}", l.created_canvas->first, l.created_canvas->second) : "-",
        l.shake.active, l.shake.amplitude_x, l.shake.amplitude_y, l.shake.duration_ms, l.shake.elapsed_ms,
        raster_text(l.raster), l.texts.size());
  }
  // The ids are sorted first, so the text does not depend on the order in which the sprite
  // container yields them.
  std::vector<std::uint32_t> ids;
  for (const auto& [id, sp] : g.compositor.sprites) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  for (const std::uint32_t id : ids) {
    const ::quibrel::gfx::Sprite& sp = g.compositor.sprites.at(id);
    // The source and filtered pictures are compared by identity: a new surface with the same
    // pixels still changes the digest. The animation and the cells enter as present or not.
    s += fmt::format(
        "S{} img{} filt{} p{} xyz({:x},{:x},{:x}) org({:x},{:x}) piv({:x},{:x}) sc({:x},{:x}) rot{} c({},{},{},{}) "
        "f({},{}) vis{} blend{} clip{} cell{} {} ani{} cells{}\n",
        id, static_cast<const void*>(sp.source.get()), static_cast<const void*>(sp.filtered.get()), sp.priority,
        bits(sp.x), bits(sp.y), bits(sp.z), bits(sp.origin_x), bits(sp.origin_y), bits(sp.pivot_x), bits(sp.pivot_y),
        bits(sp.scale_x), bits(sp.scale_y), sp.rotation_steps, sp.color.r, sp.color.g, sp.color.b, sp.color.a,
        sp.filter_mode, sp.filter_param, sp.visible, static_cast<int>(sp.blend), clip_text(sp.src_clip),
        sp.cell_size ? fmt::format("{}x{}", sp.cell_size->first, sp.cell_size->second) : "-", fx_text(sp.fx),
        sp.animation != nullptr, sp.cells.has_value());
  }
  // The generation counter is part of the text, so a call that only advances it gives a different
  // digest even if the other printed fields end up as they were. Frame effects and crossfades
  // enter by their count.
  const ::quibrel::gfx::Compositor& c = g.compositor;
  const ::quibrel::gfx::CameraShake& k = c.shake;
  s += fmt::format("gen{} shake({},{},{:x},{:x},{:x},{:x},{},{},{},{}) wait{} fade{} fx{} xf{} tr{} content{}\n",
                   c.generation, k.base_x, k.base_y, bits(k.amplitude_x), bits(k.amplitude_y), bits(k.frequency_x),
                   bits(k.frequency_y), k.duration_ms, k.elapsed_ms, k.active, k.decay, g.shake_wait,
                   c.fade ? fmt::format("({},{},{},{})", c.fade->r, c.fade->g, c.fade->b, c.fade->a) : "-",
                   c.frame_fx.size(), c.crossfades.size(), c.transition.has_value(), c.has_content);
  const FlushState& f = g.flush;
  s += fmt::format("flush({},{},{},{},{},{},{}) screen {} particles{} run_waiting{}\n", f.duration_ms, f.elapsed_ms,
                   f.r, f.g, f.b, f.alpha, f.state, raster_text(g.screen_raster), g.particles.size(), g.run_waiting);
  // Particle systems keep their list order, one line each, with the number of particles and the
  // exact sway value.
  for (const ParticleSystem& p : g.particles) s += fmt::format("P{} {} {:x}\n", p.sakura, p.particles.size(), bits(p.sway));
  s += fmt::format("prio{} last{} removals{} cache{}", g.default_priority, g.last_layer, g.pending_removals.size(),
                   g.image_cache.size());
  for (const FaceSlot& face : g.face_slots) s += fmt::format(" face({},{},{})", face.x, face.y, face.priority);
  // Both timers are printed with nothing between them; the parentheses keep the two apart.
  const auto timer = [](const EffectTimer& t) { return fmt::format("({},{},{})", t.active, t.elapsed, t.duration); };
  s += fmt::format(" timers{}{} merge({}) parts{}", timer(g.particle_timer), timer(g.wind_timer),
                   fmt::join(g.merge_list, ","), g.parts.size());
  return s;
}

}  // namespace quibrel::test
