// The JSON form of the graphics snapshot.
#include "quibrel-engine/gfx_sys/snapshot.h"

namespace quibrel {

namespace rj = record_json;

namespace {

using rj::Field;
using rj::Presence;

// The order is part of the reader: LayerSnapshot::from_json asks for fields by their place here,
// from layer at 0 to created_canvas at 21. An entry put in the middle shifts all later indexes.
constexpr Field kLayerFields[] = {
    {"layer"},       {"filename"},        {"priority"},   {"locked"},       {"visible"},
    {"x"},           {"y"},               {"z"},          {"offset_x"},     {"offset_y"},
    {"pivot_x"},     {"pivot_y"},         {"scale_x_pct"}, {"scale_y_pct"}, {"rotate_xyz"},
    {"color_argb"},  {"render_mode"},     {"filter_mode"}, {"aspect_pos_type"},
    {"parent", Presence::Optional},       {"ani_name", Presence::Optional},
    {"created_canvas", Presence::Optional},
};
// The count in the text is written by hand and has to follow the number of entries in
// kLayerFields.
constexpr rj::RecordForm kLayerForm{"struct LayerSnapshot", "struct LayerSnapshot with 22 elements", kLayerFields};

constexpr Field kGfxFields[] = {{"default_priority"}, {"layers"}, {"screen_raster", Presence::Optional}};
constexpr rj::RecordForm kGfxForm{"struct GfxSnapshot", "struct GfxSnapshot with 3 elements", kGfxFields};

// Reads an array of exactly N integers. The loop has no bound of its own and relies on
// expect_tuple having checked the length, as out has room for N values only.
template <class T, std::size_t N>
Result<std::array<T, N>> read_int_tuple(rj::Value v, std::string_view expected) {
  QBR_ASSIGN(rj::Value a, rj::expect_tuple(v, N, expected));
  std::array<T, N> out{};
  std::size_t i = 0;
  for (rj::Value e : a) {
    QBR_ASSIGN(out[i], rj::read_int<T>(e));
    ++i;
  }
  return out;
}

}  // namespace

// Writes every key, in the order of kLayerFields and under the same names. A part that is not set
// goes out as null, so the object has the same 22 keys for each layer.
void LayerSnapshot::to_json(rj::Writer& w) const {
  w.begin_object();
  w.key("layer"); w.integer(layer);
  w.key("filename"); w.string(filename);
  w.key("priority"); w.integer(priority);
  w.key("locked"); w.boolean(locked);
  w.key("visible"); w.boolean(visible);
  w.key("x"); w.f32(x);
  w.key("y"); w.f32(y);
  w.key("z"); w.f32(z);
  w.key("offset_x"); w.f32(offset_x);
  w.key("offset_y"); w.f32(offset_y);
  w.key("pivot_x"); w.f32(pivot_x);
  w.key("pivot_y"); w.f32(pivot_y);
  w.key("scale_x_pct"); w.integer(scale_x_pct);
  w.key("scale_y_pct"); w.integer(scale_y_pct);
  w.key("rotate_xyz"); w.int_list(rotate_xyz);
  w.key("color_argb"); w.integer(color_argb);
  w.key("render_mode"); w.integer(render_mode);
  w.key("filter_mode"); w.integer(filter_mode);
  w.key("aspect_pos_type"); w.integer(aspect_pos_type);
  w.key("parent");
  if (parent) w.int_list(*parent);
  else w.null();
  w.key("ani_name"); w.optional_string(ani_name);
  w.key("created_canvas");
  if (created_canvas) w.int_list(*created_canvas);
  else w.null();
  w.end_object();
}

// Takes the fields by index, not by name, so each number must agree with the place in
// kLayerFields. The type given to read_int sets the range a value may have.
Result<LayerSnapshot> LayerSnapshot::from_json(rj::Value v) {
  QBR_ASSIGN(rj::Fields f, rj::Fields::open(v, kLayerForm));
  LayerSnapshot l;
  QBR_ASSIGN(l.layer, rj::read_int<std::int32_t>(f.at(0)));
  QBR_ASSIGN(l.filename, rj::read_string(f.at(1)));
  QBR_ASSIGN(l.priority, rj::read_int<std::int32_t>(f.at(2)));
  QBR_ASSIGN(l.locked, rj::read_bool(f.at(3)));
  QBR_ASSIGN(l.visible, rj::read_bool(f.at(4)));
  // These seven stand in table order and fill places 5 to 11: x is read from 5 and pivot_y, at i =
  // 6, from 11. Two swapped pointers would still compile and would silently exchange the values.
  float* floats[] = {&l.x, &l.y, &l.z, &l.offset_x, &l.offset_y, &l.pivot_x, &l.pivot_y};
  for (std::size_t i = 0; i < std::size(floats); ++i) {
    QBR_ASSIGN(*floats[i], rj::read_f32(f.at(5 + i)));
  }
  QBR_ASSIGN(l.scale_x_pct, rj::read_int<std::int32_t>(f.at(12)));
  QBR_ASSIGN(l.scale_y_pct, rj::read_int<std::int32_t>(f.at(13)));
  // The extra parentheses keep the comma between the template arguments from splitting the macro's
  // arguments.
  QBR_ASSIGN(l.rotate_xyz, (read_int_tuple<std::int32_t, 3>(f.at(14), "a tuple of size 3")));
  // Unsigned, because an opaque colour such as 0xFFFFFFFF is written as 4294967295, beyond the
  // range of a signed 32-bit integer.
  QBR_ASSIGN(l.color_argb, rj::read_int<std::uint32_t>(f.at(15)));
  QBR_ASSIGN(l.render_mode, rj::read_int<std::uint32_t>(f.at(16)));
  QBR_ASSIGN(l.filter_mode, rj::read_int<std::int32_t>(f.at(17)));
  QBR_ASSIGN(l.aspect_pos_type, rj::read_int<std::int32_t>(f.at(18)));
  // The last three fields may be absent; the member then stays unset, which is the state to_json
  // writes as null.
  if (auto x = f.get(19)) { QBR_ASSIGN(l.parent, (read_int_tuple<std::int32_t, 4>(*x, "a tuple of size 4"))); }
  if (auto x = f.get(20)) { QBR_ASSIGN(l.ani_name, rj::read_string(*x)); }
  if (auto x = f.get(21)) {
    QBR_ASSIGN(l.created_canvas, (read_int_tuple<std::uint32_t, 2>(*x, "a tuple of size 2")));
  }
  return l;
}

void GfxSnapshot::to_json(rj::Writer& w) const {
  w.begin_object();
  w.key("default_priority"); w.integer(default_priority);
  w.key("layers"); w.list(layers, [](rj::Writer& out, const LayerSnapshot& l) { l.to_json(out); });
  w.key("screen_raster");
  if (screen_raster) {
    // Written element by element because the values are floats, while int_list serves the integer
    // lists.
    w.begin_array();
    for (float r : *screen_raster) w.f32(r);
    w.end_array();
  } else {
    w.null();
  }
  w.end_object();
}

// A null is a success with an empty optional, not an error. FullEngineSnapshot::from_json depends
// on this to leave its gfx unset.
Result<std::optional<GfxSnapshot>> GfxSnapshot::from_json(rj::Value v) {
  if (v.is_null()) return std::optional<GfxSnapshot>{};
  QBR_ASSIGN(rj::Fields f, rj::Fields::open(v, kGfxForm));
  GfxSnapshot g;
  QBR_ASSIGN(g.default_priority, rj::read_int<std::int32_t>(f.at(0)));
  QBR_ASSIGN(g.layers, rj::read_list<LayerSnapshot>(f.at(1), LayerSnapshot::from_json));
  if (auto x = f.get(2)) {
    QBR_ASSIGN(rj::Value a, rj::expect_tuple(*x, 4, "a tuple of size 4"));
    // The four values are gathered in a local array, and screen_raster is set only once all of
    // them have been read.
    std::array<float, 4> r{};
    std::size_t i = 0;
    for (rj::Value e : a) {
      QBR_ASSIGN(r[i], rj::read_f32(e));
      ++i;
    }
    g.screen_raster = r;
  }
  return std::optional<GfxSnapshot>(std::move(g));
}

}  // namespace quibrel
