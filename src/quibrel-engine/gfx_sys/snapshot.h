// The saved state of the engine's graphics: the priority for new layers, every layer with its image
// name, placement, look and links, and the running screen raster effect. The graphics state
// captures it and rebuilds layers and sprites from it; its JSON form (snapshot/gfx_snapshot_json.cpp)
// travels in the snapshot blob as "gfx".
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quibrel-core/record_json.h"
#include "quibrel-core/result.h"

namespace quibrel {

struct LayerSnapshot {
  std::int32_t layer = 0;  // the key of the layer table
  std::string filename;    // the layer's image name; empty without an image file
  std::int32_t priority = 0;
  bool locked = false;
  bool visible = false;  // shown, or to be shown at the next screen update
  float x = 0;
  float y = 0;
  float z = 0;
  float offset_x = 0;
  float offset_y = 0;
  float pivot_x = 0;
  float pivot_y = 0;
  std::int32_t scale_x_pct = 100;
  std::int32_t scale_y_pct = 100;
  std::array<std::int32_t, 3> rotate_xyz{};  // about x, y, z as the script set them
  std::uint32_t color_argb = 0;              // 0xAARRGGBB
  std::uint32_t render_mode = 0;
  std::int32_t filter_mode = 0;  // 0: no filter
  std::int32_t aspect_pos_type = 0;
  std::optional<std::array<std::int32_t, 4>> parent;  // parent layer, then sp_set_child's three values
  std::optional<std::string> ani_name;                // the animation program running on the layer
  std::optional<std::array<std::uint32_t, 2>> created_canvas;  // width, height of a created canvas
  bool operator==(const LayerSnapshot&) const = default;

  // Always 22 keys, absent optional fields as null; the composite values as positional arrays.
  void to_json(record_json::Writer& w) const;
  // An object, or an array of exactly 22 elements.
  static Result<LayerSnapshot> from_json(record_json::Value v);
};

struct GfxSnapshot {
  std::int32_t default_priority = 1000;  // given to newly created layers
  std::vector<LayerSnapshot> layers;     // ascending layer number
  std::optional<std::array<float, 4>> screen_raster;  // the active raster effect's values
  bool operator==(const GfxSnapshot&) const = default;

  void to_json(record_json::Writer& w) const;
  // null gives no snapshot; otherwise an object, or an array of exactly 3 elements.
  static Result<std::optional<GfxSnapshot>> from_json(record_json::Value v);
};

}  // namespace quibrel
