/*
 * Turns the layer table and the message slots into JSON pieces for the state report. Keys are
 * written in ascending order because ObjectWriter appends each at the end of its map.
 */
#include "quibrel-engine/report/report_readers.h"

#include <cmath>

#include "quibrel-core/rounding.h"
#include "quibrel-engine/audio_sys/audio_report.h"
#include "quibrel-engine/gfx_sys/gfx_state.h"
#include "quibrel-engine/report/json_object.h"

namespace quibrel {

// The constant is the float just below 0.5. With 0.5 itself, 0.49999997 would sum to 1 in float;
// here it sums to 0.99999994 and gives 0. 2.5 gives 3 and -2.5 gives -3.
std::int32_t report_position(float v) noexcept {
  const float shifted = v + std::copysign(0.49999997f, v);
  return trunc_sat<std::int32_t>(static_cast<double>(shifted));
}

LayersReport layers_report(const GfxState& gfx, std::size_t limit) {
  LayersReport r;
  r.total_layers = gfx.layers.size();
  r.cached_textures = gfx.image_cache.size();
  r.layers.reserve(std::min(limit, gfx.layers.size()));
  for (const auto& [number, layer] : gfx.layers) {
    if (layer.visible) ++r.visible_layers;
    // The loop goes on past the limit because the visible count needs the whole table.
    if (r.layers.size() >= limit) continue;
    report::ObjectWriter o;
    o.add("alpha", layer.color_argb >> 24)
        .add("ani", layer.ani_name ? nlohmann::json(*layer.ani_name) : nlohmann::json(nullptr))
        .add("filename", short_sound_name(layer.filename))
        .add("layer", number)
        .add("priority", layer.priority)
        .add("scale_x_pct", layer.scale_x_pct)
        .add("scale_y_pct", layer.scale_y_pct)
        .add("visible", layer.visible)
        .add("x", report_position(layer.x))
        .add("y", report_position(layer.y))
        .add("z", report_position(layer.z));
    r.layers.push_back(o.take());
  }
  return r;
}

std::optional<nlohmann::json> PendingMessageSlots::next() {
  while (index_ < slots_.size()) {
    // The index moves on before the test, so no slot comes back twice. With slots 0 and 3 pending,
    // three calls give 0, 3 and nothing.
    const std::size_t i = index_++;
    if (slots_[i].pending) return report::ObjectWriter().add("param", slots_[i].param).add("slot", i).take();
  }
  return std::nullopt;
}

}  // namespace quibrel
