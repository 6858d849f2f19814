/*
 * Checks the functions that turn engine state into pieces of a report: the layer list, rounded
 * positions, pending message slots and voice names. The layer report counts over the whole table
 * but lists entries up to a limit, in ascending layer number. Slots and voices come as sequences
 * that are pulled with next() until it returns nothing. The states are built by hand, without an
 * engine.
 */
#include "quibrel-engine/report/report_readers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quibrel-engine/audio_sys/audio_report.h"
#include "quibrel-engine/gfx_sys/gfx_state.h"

namespace quibrel {
namespace {

using json = nlohmann::json;

Layer layer_at(std::int32_t number, bool visible) {
  Layer l;
  l.layer = number;
  l.visible = visible;
  return l;
}

TEST(ReportPieces, EmptyLayerTable) {
  GfxState gfx(64, 48);
  gfx.image_cache["A"] = CachedImage{};
  gfx.image_cache["B"] = CachedImage{};
  const LayersReport r = layers_report(gfx, 64);
  EXPECT_EQ(r.total_layers, 0u);
  EXPECT_EQ(r.visible_layers, 0u);
  // Cached images are counted from the image cache, so they show even with no layer using them.
  EXPECT_EQ(r.cached_textures, 2u);
  EXPECT_TRUE(r.layers.empty());
}

TEST(ReportPieces, TheLimitListsTheLowestLayersAndEveryLayerCounts) {
  GfxState gfx(64, 48);
  // 70 layers, numbered downwards so the table's order is what counts; every third one hidden.
  for (int i = 0; i < 70; ++i) gfx.layers[1000 - i * 7] = layer_at(1000 - i * 7, i % 3 != 0);
  const LayersReport r = layers_report(gfx, 64);
  EXPECT_EQ(r.total_layers, 70u);
  // i = 0, 3, ..., 69 are hidden, which is 24 layers, so 70 - 24 = 46 are visible.
  EXPECT_EQ(r.visible_layers, 46u);  // counted over all 70
  ASSERT_EQ(r.layers.size(), 64u);
  // The lowest number is 1000 - 69 * 7 = 517. The 64 lowest run from i = 69 down to i = 6, which
  // ends the list at 958.
  EXPECT_EQ(r.layers.front()["layer"], 1000 - 69 * 7);
  EXPECT_EQ(r.layers.back()["layer"], 1000 - 6 * 7);
  for (std::size_t i = 1; i < r.layers.size(); ++i) {
    ASSERT_LT(r.layers[i - 1]["layer"].get<int>(), r.layers[i]["layer"].get<int>());
  }
  EXPECT_TRUE(layers_report(gfx, 0).layers.empty());
}

TEST(ReportPieces, LayerObject) {
  GfxState gfx(64, 48);
  Layer l = layer_at(-3, true);
  l.filename = "BG\\sub\\room.pgd";
  l.ani_name = "walk.ani";
  l.priority = 1200;
  l.scale_x_pct = 150;
  l.scale_y_pct = -50;
  // The top byte is the alpha: 0x80 is reported as 128.
  l.color_argb = 0x80FF0000u;
  l.x = 10.5f;
  l.y = -10.5f;
  l.z = 10.49f;
  gfx.layers[-3] = l;
  const json expected = json::parse(R"({
    "alpha": 128, "ani": "walk.ani", "filename": "room.pgd", "layer": -3, "priority": 1200,
    "scale_x_pct": 150, "scale_y_pct": -50, "visible": true, "x": 11, "y": -11, "z": 10
  })");
  const LayersReport r = layers_report(gfx, 64);
  ASSERT_EQ(r.layers.size(), 1u);
  EXPECT_EQ(r.layers[0], expected) << r.layers[0].dump(2);

  struct NameCase {
    const char* filename;
    const char* shown;
  };
  // The shown name is what follows the last '/' or '\\', so a path ending in a separator gives an
  // empty name.
  for (const NameCase c : {NameCase{"bg01", "bg01"}, NameCase{"", ""}, NameCase{"a/b/", ""}, NameCase{"x/y\\z.png", "z.png"}}) {
    gfx.layers[-3].filename = c.filename;
    gfx.layers[-3].ani_name.reset();
    const json o = layers_report(gfx, 1).layers.at(0);
    EXPECT_EQ(o["filename"], c.shown) << c.filename;
    EXPECT_TRUE(o["ani"].is_null());
  }
}

TEST(ReportPieces, PositionRounding) {
  struct Case {
    float v;
    std::int32_t want;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Halves round away from zero, values out of range stop at the int32 limits and NaN becomes 0.
  // 0.49999997f is there because adding 0.5 to it in float arithmetic gives 1.0, so rounding that
  // way would report 1 instead of 0.
  const Case cases[] = {
      {10.5f, 11},        {-10.5f, -11},        {10.49f, 10},         {3e9f, 2147483647},
      {-3e9f, INT32_MIN}, {0.49999997f, 0},     {-0.49999997f, 0},    {2.5f, 3},
      {-2.5f, -3},        {0.0f, 0},            {-0.0f, 0},           {nan, 0},
      {inf, 2147483647},  {-inf, INT32_MIN},    {1.4999999f, 1},      {2097152.5f, 2097153},
  };
  for (const Case& c : cases) EXPECT_EQ(report_position(c.v), c.want) << c.v;
}

TEST(ReportPieces, ALayerWaitingForItsRunIsNotVisible) {
  GfxState gfx(64, 48);
  ASSERT_TRUE(gfx.create_sprite_surface(5, 4, 4, 100));  // shown at the next run
  ASSERT_TRUE(gfx.layers.at(5).show_at_run);
  const LayersReport r = layers_report(gfx, 64);
  EXPECT_EQ(r.total_layers, 1u);
  // The layer counts in the total, but while show_at_run is set it is not reported as visible.
  EXPECT_EQ(r.visible_layers, 0u);
  ASSERT_EQ(r.layers.size(), 1u);
  EXPECT_EQ(r.layers[0]["visible"], false);
  EXPECT_EQ(r.layers[0]["filename"], "");
}

TEST(ReportPieces, PendingMessageSlots) {
  std::array<MessageSlot, kMessageSlotCount> slots{};
  EXPECT_FALSE(pending_message_slots(slots).next());
  slots[5] = {true, 0xFFFFFFFFu};
  slots[2] = {true, 7};
  slots[3] = {false, 9};  // a param without the pending flag
  // Slots come out by ascending index, although slot 5 was filled before slot 2.
  auto seq = pending_message_slots(slots);
  EXPECT_EQ(seq.next(), json::parse(R"({"param":7,"slot":2})"));
  // The param is written as unsigned: 0xFFFFFFFF must not turn into -1.
  EXPECT_EQ(seq.next(), json::parse(R"({"param":4294967295,"slot":5})"));
  EXPECT_FALSE(seq.next());
  // A finished sequence stays finished when it is asked again.
  EXPECT_FALSE(seq.next());
}

TEST(ReportPieces, ActiveVoiceNames) {
  SlotNames pending;
  for (std::uint16_t s = 0; s < 20; ++s) pending[s] = "voice\\a\\b" + std::to_string(s);
  std::vector<std::string> names;
  auto seq = active_voice_names(pending);
  while (auto n = seq.next()) names.push_back(*n);
  // At most 16 names are given, from the lowest slots up, so b16 to b19 are left out.
  ASSERT_EQ(names.size(), 16u);
  EXPECT_EQ(names.front(), "b0");
  EXPECT_EQ(names.back(), "b15");
}

}  // namespace
}  // namespace quibrel
