// Small hand-made snapshot records with their golden texts, random records for round trips, and a
// text edit helper for the case tables.
#pragma once

#include <bit>
#include <cmath>
#include <random>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "quibrel-engine/gfx_sys/snapshot.h"
#include "quibrel-engine/text_ui_sys/snapshot.h"
#include "quibrel-vm/vm_snapshot.h"

namespace quibrel::test {

// `base` with the first `from` replaced by `to` (a test failure when `from` is not there).
inline std::string with(std::string_view base, std::string_view from, std::string_view to) {
  std::string s(base);
  const auto at = s.find(from);
  // EXPECT and not ASSERT, because ASSERT returns without a value and so can't be used in a
  // function that returns a string. After the failure is noted, the base text comes back
  // unchanged.
  EXPECT_NE(at, std::string::npos) << "no \"" << from << "\" in " << base;
  // Calling replace with npos as the position would throw std::out_of_range, so a failed search
  // skips it.
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

// A record's compact text, and a text read back as that record (through its from_json).
template <class T>
std::string json_of(const T& record) {
  // The record writes itself into a fresh Writer, and take() then hands out the finished text.
  record_json::Writer w;
  record.to_json(w);
  return w.take();
}
template <class T>
auto read_json(std::string_view text) {
  // The lambda forwards the parsed value to T::from_json, so the caller gets whatever result type
  // that T's reader gives.
  return record_json::read_document(text, [](record_json::Value v) { return T::from_json(v); });
}

// kSmallVmJson below spells out this same record, so a value changed in one has to be changed in
// the other. Fields not set here keep their defaults: temp_arr appears as [] and
// paused_on_script_point as false.
inline VmSnapshot small_vm() {
  VmSnapshot s;
  s.pc = 100;
  s.era = ScriptEra::Era3b;
  s.eval_stack = {1, -2};
  s.regs = {0, 5};
  s.local_vars = {7};
  s.frame_stack = {3};
  s.frame_base_reg = -1;
  s.mem_values = {9};
  // The second string contains quotes of its own, which the text has to escape as \"b\".
  s.string_vars = {"a", "\"b\""};
  s.call_stack = {{100, 0, 0}, {200, 1, 0}};
  // An empty list beside a filled one, written as [[],[1,2]]: the empty one keeps its place.
  s.memory_stack = {{}, {1, 2}};
  s.user_list_stack = {4};
  s.bg_thread = {true, false, 10, 20};
  s.message_queue.handler_ip = 30;
  s.message_queue.handler_label = 40;
  // Only the slot at index 2 is filled, yet the text lists all eight in order, with
  // {"pending":true,"param":7} as the third.
  s.message_queue.slots[2] = {true, 7};
  return s;
}

// Adjacent raw literals join into one string with nothing between them, so the line breaks here
// don't become part of the text. Key order matters in a comparison by string, as does the lack of
// spaces.
inline constexpr std::string_view kSmallVmJson =
    R"({"pc":100,"era":"Era3b","eval_stack":[1,-2],"regs":[0,5],"local_vars":[7],"temp_arr":[],"frame_stack":[3],)"
    R"("frame_base_reg":-1,"mem_values":[9],"string_vars":["a","\"b\""],)"
    R"("call_stack":[{"return_ip":100,"kind":0,"call_stack_base":0},{"return_ip":200,"kind":1,"call_stack_base":0}],)"
    R"("memory_stack":[[],[1,2]],"user_list_stack":[4],"bg_thread":{"active":true,"enabled":false,"ip":10,"label_id":20},)"
    R"("message_queue":{"handler_ip":30,"handler_label":40,"slots":[{"pending":false,"param":0},)"
    R"({"pending":false,"param":0},{"pending":true,"param":7},{"pending":false,"param":0},{"pending":false,"param":0},)"
    R"({"pending":false,"param":0},{"pending":false,"param":0},{"pending":false,"param":0}]},)"
    R"("paused_on_script_point":false})";

inline LayerSnapshot small_layer() {
  LayerSnapshot l;
  l.layer = 10;
  l.filename = "bg01";
  l.priority = 1000;
  l.locked = true;
  l.visible = true;
  l.x = 1.5f;
  l.y = -2;
  // 0.1 has no exact float value. The golden text has the short form 0.1, and reading it must give
  // back the same bits.
  l.z = 0.1f;
  l.offset_x = 0;
  // Negative zero is written as -0.0 and positive zero as 0, so the sign outlives a save.
  l.offset_y = -0.0f;
  l.pivot_x = 320;
  l.pivot_y = 240;
  l.scale_x_pct = 100;
  l.scale_y_pct = -50;
  l.rotate_xyz = {0, 0, 90};
  // 4278190080 in decimal, which is above the largest i32. Written as a signed number it would
  // turn into -16777216, which the reader refuses.
  l.color_argb = 0xFF000000u;
  l.render_mode = 1;
  l.filter_mode = 0;
  l.aspect_pos_type = 2;
  l.parent = std::array<std::int32_t, 4>{3, 0, -1, 0};
  l.ani_name = "walk";
  l.created_canvas = std::array<std::uint32_t, 2>{640, 480};
  return l;
}

// The second layer sets nothing but its number, so the golden text also shows the defaults: both
// scales 100, the other numbers 0, and null for parent, ani_name and created_canvas.
inline GfxSnapshot small_gfx() {
  GfxSnapshot g;
  g.default_priority = 1000;
  LayerSnapshot bare;
  bare.layer = 20;
  g.layers = {small_layer(), bare};
  g.screen_raster = std::array<float, 4>{1, 0.5f, -3, 0};
  return g;
}

// The case tables cut and edit this text by searching for pieces of it, such as `{"layer":10` and
// `},{"layer":20`. A change to the order or spelling of keys therefore also needs a look at those
// search strings.
inline constexpr std::string_view kSmallGfxJson =
    R"({"default_priority":1000,"layers":[{"layer":10,"filename":"bg01","priority":1000,"locked":true,"visible":true,)"
    R"("x":1.5,"y":-2,"z":0.1,"offset_x":0,"offset_y":-0.0,"pivot_x":320,"pivot_y":240,"scale_x_pct":100,)"
    R"("scale_y_pct":-50,"rotate_xyz":[0,0,90],"color_argb":4278190080,"render_mode":1,"filter_mode":0,)"
    R"("aspect_pos_type":2,"parent":[3,0,-1,0],"ani_name":"walk","created_canvas":[640,480]},)"
    R"({"layer":20,"filename":"","priority":0,"locked":false,"visible":false,"x":0,"y":0,"z":0,"offset_x":0,)"
    R"("offset_y":0,"pivot_x":0,"pivot_y":0,"scale_x_pct":100,"scale_y_pct":100,"rotate_xyz":[0,0,0],)"
    R"("color_argb":0,"render_mode":0,"filter_mode":0,"aspect_pos_type":0,"parent":null,"ani_name":null,)"
    R"("created_canvas":null}],"screen_raster":[1,0.5,-3,0]})";

inline TextUiSnapshot small_text_ui() {
  TextUiSnapshot t;
  t.speaker = "アリス";
  t.dialogue_raw = "\\fこんにちは<r>";
  t.text_hidden = false;
  t.window_alpha = 200;
  t.display_mode = DisplayMode::VisualNovel;
  t.text_speed = 50;
  t.voice_cut = true;
  t.current_text_id = 12;
  t.current_line_already_read = true;
  t.font_size = 26;
  t.ruby_size = 13;
  t.font_type_id = 5;
  t.font_effect_id = 1;
  // Slot 10 is set before slot -1, but the text has -1 first, so the output follows the keys and
  // not the order of insertion.
  t.color_slots[10] = {{255, 0, 0, 255}, {0, 0, 0, 255}, 0};
  t.color_slots[-1] = {{1, 2, 3, 4}, {5, 6, 7, 8}, -9};
  t.base_frame_stem = "frame";
  t.base_frame_pos = {-4, 8};
  // JSON text kept as a plain string. In the golden text it is a quoted string with escaped
  // quotes, not a nested object.
  t.backlog_json = R"({"capacity":256,"next_serial":0,"entries":[],"read_text_ids":[]})";
  t.tips.initialized = true;
  t.tips.highlight_fg = {255, 255, 0, 255};
  // An entry is written as the bare triple ["term","text",true], with no key names, whereas the
  // colour slots are written as objects.
  t.tips.entries[2] = {"term", "text", true};
  t.tips.last_matched_id = -1;
  return t;
}

inline constexpr std::string_view kSmallTextUiJson =
    R"({"speaker":"アリス","dialogue_raw":"\\fこんにちは<r>","text_hidden":false,"window_alpha":200,)"
    R"("display_mode":"VisualNovel","text_speed":50,"voice_cut":true,"current_text_id":12,)"
    R"("current_line_already_read":true,"font_size":26,"ruby_size":13,"font_type_id":5,"font_effect_id":1,)"
    R"("color_slots":{"-1":{"fg":{"r":1,"g":2,"b":3,"a":4},"bk":{"r":5,"g":6,"b":7,"a":8},"flags":-9},)"
    R"("10":{"fg":{"r":255,"g":0,"b":0,"a":255},"bk":{"r":0,"g":0,"b":0,"a":255},"flags":0}},)"
    R"("base_frame_stem":"frame","base_frame_pos":{"x":-4,"y":8},)"
    R"("backlog_json":"{\"capacity\":256,\"next_serial\":0,\"entries\":[],\"read_text_ids\":[]}",)"
    R"("tips":{"initialized":true,"paused":false,"highlight_fg":{"r":255,"g":255,"b":0,"a":255},)"
    R"("highlight_bk":{"r":0,"g":0,"b":0,"a":0},"entries":{"2":["term","text",true]},"last_matched_id":-1}})";

// ---- Random records ----

inline std::string random_text(std::mt19937& rng) {
  // Quotes, backslashes, a newline and a control character need escaping, and the longer pieces
  // are multi-byte UTF-8. Whole pieces are joined, so no character is ever cut in half and the
  // text stays valid UTF-8.
  static constexpr std::string_view kPieces[] = {"a", "Z", "\"", "\\", "\n", "\x01", "é", "漢", "😀", " "};
  std::string s;
  // The count is drawn once, from 0 to 5, so empty strings turn up too.
  for (int n = static_cast<int>(rng() % 6); n > 0; --n) s += kPieces[rng() % std::size(kPieces)];
  return s;
}

// The cast keeps the 32 bits, so the upper half of the range turns negative: 4294967295 becomes
// -1.
inline std::int32_t random_i32(std::mt19937& rng) { return static_cast<std::int32_t>(rng()); }

// Any finite float, the edge values often.
inline float random_f32(std::mt19937& rng) {
  static constexpr float kEdges[] = {0.0f, -0.0f, std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                                     std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::min(),
                                     -std::numeric_limits<float>::denorm_min()};
  // About one draw in four takes an edge value. Random bits alone would hardly ever hit a zero or
  // the largest float.
  if (rng() % 4 == 0) return kEdges[rng() % std::size(kEdges)];
  float f;
  // Random bits form a NaN or an infinity about once in 256 draws. Those are drawn again, because
  // the writer replaces them with finite numbers and the round trip would then not give back an
  // equal record.
  do f = std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
  while (!std::isfinite(f));
  return f;
}

inline std::vector<std::int32_t> random_list(std::mt19937& rng, std::size_t max) {
  // The + 1 makes max itself a possible length: with max 4 the list has 0 to 4 elements.
  std::vector<std::int32_t> v(rng() % (max + 1));
  for (auto& x : v) x = random_i32(rng);
  return v;
}

inline VmSnapshot random_vm(std::mt19937& rng) {
  VmSnapshot s;
  s.pc = static_cast<std::uint32_t>(rng());
  // Gives the numbers 0 to 4, so the enum needs a value for each of them if the record is to be
  // written by name.
  s.era = static_cast<ScriptEra>(rng() % 5);
  s.eval_stack = random_list(rng, 20);
  s.regs = random_list(rng, 256);
  s.local_vars = random_list(rng, 64);
  s.temp_arr = random_list(rng, 64);
  s.frame_stack = random_list(rng, 8);
  s.frame_base_reg = random_i32(rng);
  s.mem_values = random_list(rng, 8);
  for (int n = static_cast<int>(rng() % 4); n > 0; --n) s.string_vars.push_back(random_text(rng));
  for (int n = static_cast<int>(rng() % 4); n > 0; --n) {
    // The cast to uint8_t keeps the low 8 bits. The last field joins two draws into a full 64-bit
    // number; the first is widened before the shift so that its bits aren't lost. Most such values
    // are above 2^53, where a reader that went through double would round them.
    s.call_stack.push_back({static_cast<std::uint32_t>(rng()), static_cast<std::uint8_t>(rng()),
                            (std::uint64_t{rng()} << 32) | rng()});
  }
  for (int n = static_cast<int>(rng() % 3); n > 0; --n) s.memory_stack.push_back(random_list(rng, 4));
  s.user_list_stack = random_list(rng, 4);
  // Inside braces an integer doesn't convert to bool without a narrowing error, hence the != 0.
  // The plain assignment to paused_on_script_point below doesn't need it.
  s.bg_thread = {(rng() & 1) != 0, (rng() & 1) != 0, static_cast<std::uint32_t>(rng()), static_cast<std::uint32_t>(rng())};
  s.message_queue.handler_ip = static_cast<std::uint32_t>(rng());
  s.message_queue.handler_label = static_cast<std::uint32_t>(rng());
  for (auto& slot : s.message_queue.slots) slot = {(rng() & 1) != 0, static_cast<std::uint32_t>(rng())};
  s.paused_on_script_point = rng() & 1;
  return s;
}

inline LayerSnapshot random_layer(std::mt19937& rng) {
  LayerSnapshot l;
  l.layer = random_i32(rng);
  l.filename = random_text(rng);
  l.priority = random_i32(rng);
  l.locked = rng() & 1;
  l.visible = rng() & 1;
  // The pointers let one loop fill all seven float fields. random_f32 never gives NaN, which would
  // make a layer unequal even to itself.
  for (float* f : {&l.x, &l.y, &l.z, &l.offset_x, &l.offset_y, &l.pivot_x, &l.pivot_y}) *f = random_f32(rng);
  l.scale_x_pct = random_i32(rng);
  l.scale_y_pct = random_i32(rng);
  l.rotate_xyz = {random_i32(rng), random_i32(rng), random_i32(rng)};
  l.color_argb = static_cast<std::uint32_t>(rng());
  l.render_mode = static_cast<std::uint32_t>(rng());
  l.filter_mode = random_i32(rng);
  l.aspect_pos_type = random_i32(rng);
  // Each of the three optional fields is filled about half the time, independently of the others,
  // so null and real values appear in many mixes.
  if (rng() & 1) l.parent = std::array<std::int32_t, 4>{random_i32(rng), random_i32(rng), random_i32(rng), random_i32(rng)};
  if (rng() & 1) l.ani_name = random_text(rng);
  if (rng() & 1) l.created_canvas = std::array<std::uint32_t, 2>{static_cast<std::uint32_t>(rng()), static_cast<std::uint32_t>(rng())};
  return l;
}

inline GfxSnapshot random_gfx(std::mt19937& rng, std::size_t max_layers = 6) {
  GfxSnapshot g;
  g.default_priority = random_i32(rng);
  // Draws 0 to max_layers layers, both ends included, so a snapshot without layers occurs as well.
  for (std::size_t n = rng() % (max_layers + 1); n > 0; --n) g.layers.push_back(random_layer(rng));
  if (rng() & 1) g.screen_raster = std::array<float, 4>{random_f32(rng), random_f32(rng), random_f32(rng), random_f32(rng)};
  return g;
}

inline ColorRgba random_color(std::mt19937& rng) {
  // One draw is split into four bytes, lowest first: 0x04030201 gives r 1, g 2, b 3 and a 4.
  const auto v = static_cast<std::uint32_t>(rng());
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}

inline TextUiSnapshot random_text_ui(std::mt19937& rng) {
  TextUiSnapshot t;
  t.speaker = random_text(rng);
  t.dialogue_raw = random_text(rng);
  t.text_hidden = rng() & 1;
  t.window_alpha = static_cast<std::uint8_t>(rng());
  t.display_mode = (rng() & 1) ? DisplayMode::VisualNovel : DisplayMode::Adv;
  t.text_speed = random_i32(rng);
  t.voice_cut = rng() & 1;
  t.current_text_id = random_i32(rng);
  t.current_line_already_read = rng() & 1;
  t.font_size = static_cast<std::uint32_t>(rng());
  t.ruby_size = static_cast<std::uint32_t>(rng());
  t.font_type_id = random_i32(rng);
  t.font_effect_id = random_i32(rng);
  for (int n = static_cast<int>(rng() % 4); n > 0; --n) {
    // Should the same id be drawn twice, the later slot replaces the earlier one and the map ends
    // up smaller than the count.
    t.color_slots[random_i32(rng)] = {random_color(rng), random_color(rng), random_i32(rng)};
  }
  if (rng() & 1) t.base_frame_stem = random_text(rng);
  t.base_frame_pos = {random_i32(rng), random_i32(rng)};
  // Random text here is usually not valid JSON. That is fine, as the snapshot carries the backlog
  // as a string and has to return it unchanged.
  t.backlog_json = random_text(rng);
  t.tips.initialized = rng() & 1;
  t.tips.paused = rng() & 1;
  t.tips.highlight_fg = random_color(rng);
  t.tips.highlight_bk = random_color(rng);
  for (int n = static_cast<int>(rng() % 4); n > 0; --n) {
    t.tips.entries[random_i32(rng)] = {random_text(rng), random_text(rng), (rng() & 1) != 0};
  }
  t.tips.last_matched_id = random_i32(rng);
  return t;
}

// Float fields compared bit for bit (== would let -0.0 equal 0.0).
inline void expect_same_bits(const GfxSnapshot& a, const GfxSnapshot& b) {
  // The sizes must agree before the loop indexes b by a's length. ASSERT returns from this helper
  // only, so the calling test goes on.
  ASSERT_EQ(a.layers.size(), b.layers.size());
  // As bits, 0.0 is 0 and -0.0 is 0x80000000, so the two differ here.
  auto bits = [](float f) { return std::bit_cast<std::uint32_t>(f); };
  for (std::size_t i = 0; i < a.layers.size(); ++i) {
    const auto& x = a.layers[i];
    const auto& y = b.layers[i];
    EXPECT_EQ(bits(x.x), bits(y.x));
    EXPECT_EQ(bits(x.y), bits(y.y));
    EXPECT_EQ(bits(x.z), bits(y.z));
    EXPECT_EQ(bits(x.offset_x), bits(y.offset_x));
    EXPECT_EQ(bits(x.offset_y), bits(y.offset_y));
    EXPECT_EQ(bits(x.pivot_x), bits(y.pivot_x));
    EXPECT_EQ(bits(x.pivot_y), bits(y.pivot_y));
  }
  ASSERT_EQ(a.screen_raster.has_value(), b.screen_raster.has_value());
  // Both sides are known to agree on having a raster by now, so asking a alone is enough before
  // both are dereferenced.
  if (a.screen_raster) {
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(bits((*a.screen_raster)[i]), bits((*b.screen_raster)[i]));
  }
}

}  // namespace quibrel::test
