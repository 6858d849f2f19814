/*
 * Pins down the JSON form of GfxSnapshot and its layers in both directions. Records go through
 * write to compact text and come back through read, while the sample records, the random records
 * and the text edits come from quibrel::test. A table of whole texts and small edits of the golden
 * text says which input reads and which error the rest must give. The other tests cover a layer
 * given as a plain array, floats that JSON has no number for, and seeded random round trips.
 */
#include "quibrel-engine/gfx_sys/snapshot.h"

#include <gtest/gtest.h>

#include <limits>

#include "quibrel-engine/snapshot/snapshot_samples.h"

namespace quibrel {
namespace {

namespace rj = record_json;
using test::with;

std::string write(const GfxSnapshot& record) { return test::json_of(record); }
// Two levels of outcome: the Result fails when the text is refused, and the optional inside is
// empty when the text is a plain null. Callers check both before they touch the record.
Result<std::optional<GfxSnapshot>> read(std::string_view text) { return test::read_json<GfxSnapshot>(text); }

TEST(GfxSnapshotJson, GoldenText) {
  EXPECT_EQ(write(test::small_gfx()), test::kSmallGfxJson);
  auto back = read(test::kSmallGfxJson);
  ASSERT_TRUE(back) << back.error().message();
  ASSERT_TRUE(*back);
  EXPECT_EQ(**back, test::small_gfx());
  // The golden layer has offset_y at -0.0, which the comparison by == above can't tell from 0.0,
  // so the bits are compared as well.
  test::expect_same_bits(**back, test::small_gfx());
}

TEST(GfxSnapshotJson, ReadingTable) {
  const std::string g(test::kSmallGfxJson);
  // The first layer object of the golden text, for the layer cases.
  const std::string layer = g.substr(g.find("{\"layer\":10"), g.find("},{\"layer\":20") - g.find("{\"layer\":10") + 1);
  // Edits the layer 10 object on its own and then puts it back into the whole text, so `from` has
  // to occur inside that object and layer 20 stays as it is. The cut ends one character after the
  // start of `},{"layer":20`, which keeps the closing brace of layer 10.
  auto in_layer = [&](std::string_view from, std::string_view to) { return with(g, layer, with(layer, from, to)); };
  struct Case {
    std::string text;
    // Only a part of the expected message. The loop below searches for it, so a case can leave out
    // whatever else the message says.
    const char* error;  // nullptr: reads
  };
  // The object form may leave out optional fields, but the array form needs all of its elements:
  // [1000,[],null] reads and [1000,[]] fails with length 2. Integers must be written as integers,
  // so 1.0 and 1e2 are refused for an i32, while a float field takes 1 as well as -2.5e2. For
  // color_argb 4294967295 is the largest u32 and reads, and 4294967296 is one too many.
  const Case cases[] = {
      {R"({"default_priority":1000,"layers":[]})", nullptr},
      {R"({"default_priority":1000,"layers":[],"screen_raster":null})", nullptr},
      {R"({"layers":[]})", "missing field `default_priority`"},
      {R"({"default_priority":1000})", "missing field `layers`"},
      {R"({"default_priority":1000,"layers":null})", "expected a sequence"},
      {R"({"default_priority":1000,"layers":{}})", "expected a sequence"},
      {R"({"default_priority":1000,"layers":[null]})", "expected struct LayerSnapshot"},
      {R"({"default_priority":1000,"layers":[],"layers":[]})", "duplicate field `layers`"},
      {R"([1000,[],null])", nullptr},
      {R"([1000,[]])", "invalid length 2, expected struct GfxSnapshot with 3 elements"},
      {R"([1000,[],null,null])", "invalid length 4, expected struct GfxSnapshot with 3 elements"},
      {R"("gfx")", "expected struct GfxSnapshot"},
      {R"(true)", "expected struct GfxSnapshot"},
      {R"({"default_priority":1000,"layers":[],"screen_raster":[1,2,3]})", "a tuple of size 4"},
      {R"({"default_priority":1000,"layers":[],"screen_raster":[1,2,3,4,5]})", "a tuple of size 4"},
      {R"({"default_priority":1000,"layers":[],"screen_raster":[1,2.5,-3e1,null]})", "expected f32"},
      {R"({"default_priority":1000,"layers":[],"screen_raster":{"0":1}})", "a tuple of size 4"},
      // Layers: optional fields missing or null; required ones missing.
      {in_layer(R"(,"parent":[3,0,-1,0],"ani_name":"walk","created_canvas":[640,480])", ""), nullptr},
      {in_layer(R"("parent":[3,0,-1,0],"ani_name":"walk","created_canvas":[640,480])",
                R"("parent":null,"ani_name":null,"created_canvas":null)"),
       nullptr},
      {in_layer(R"("visible":true,)", ""), "missing field `visible`"},
      {in_layer(R"("filename":"bg01",)", ""), "missing field `filename`"},
      // Composite values.
      {in_layer(R"("rotate_xyz":[0,0,90])", R"("rotate_xyz":[0,0])"), "a tuple of size 3"},
      {in_layer(R"("rotate_xyz":[0,0,90])", R"("rotate_xyz":[0,0,90,0])"), "a tuple of size 3"},
      {in_layer(R"("rotate_xyz":[0,0,90])", R"("rotate_xyz":null)"), "a tuple of size 3"},
      {in_layer(R"("rotate_xyz":[0,0,90])", R"("rotate_xyz":[0,0,1.5])"), "expected i32"},
      {in_layer(R"("parent":[3,0,-1,0])", R"("parent":[3])"), "a tuple of size 4"},
      {in_layer(R"("parent":[3,0,-1,0])", R"("parent":{"0":3})"), "a tuple of size 4"},
      {in_layer(R"("created_canvas":[640,480])", R"("created_canvas":[-1,480])"), "expected u32"},
      {in_layer(R"("created_canvas":[640,480])", R"("created_canvas":[0,0])"), nullptr},
      {in_layer(R"("ani_name":"walk")", R"("ani_name":3)"), "expected a string"},
      // Numbers.
      {in_layer(R"("color_argb":4278190080)", R"("color_argb":4294967295)"), nullptr},
      {in_layer(R"("color_argb":4278190080)", R"("color_argb":-16777216)"), "expected u32"},
      {in_layer(R"("color_argb":4278190080)", R"("color_argb":4294967296)"), "expected u32"},
      {in_layer(R"("priority":1000)", R"("priority":1.0)"), "expected i32"},
      {in_layer(R"("render_mode":1)", R"("render_mode":-1)"), "expected u32"},
      {in_layer(R"("scale_x_pct":100)", R"("scale_x_pct":1e2)"), "expected i32"},
      {in_layer(R"("x":1.5)", R"("x":1)"), nullptr},
      {in_layer(R"("x":1.5)", R"("x":-2.5e2)"), nullptr},
      {in_layer(R"("x":1.5)", R"("x":null)"), "expected f32"},
      {in_layer(R"("x":1.5)", R"("x":"1.5")"), "expected f32"},
      {in_layer(R"("x":1.5)", R"("x":true)"), "expected f32"},
      {in_layer(R"("locked":true)", R"("locked":1)"), "expected a boolean"},
      // Unknown keys skipped, duplicates refused.
      {in_layer(R"("layer":10,)", R"("layer":10,"note":{"a":[[1],{"b":[]}]},)"), nullptr},
      {in_layer(R"("x":1.5,)", R"("x":1.5,"x":1.5,)"), "duplicate field `x`"},
      {with(g, R"("default_priority":1000,)", R"("default_priority":1000,"extra":[{}],)"), nullptr},
  };
  for (const auto& c : cases) {
    auto r = read(c.text);
    if (!c.error) {
      // The streamed message is evaluated only when the check fails, so error() isn't called on a
      // result that holds a value.
      EXPECT_TRUE(r) << c.text << ": " << r.error().message();
    } else {
      // ASSERT leaves the whole test at the first text that reads by mistake, because the lines
      // below need an error to look at. The cases after it are then not run.
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().kind(), CoreError::Kind::InvalidSave);
      EXPECT_NE(r.error().message().find(c.error), std::string::npos) << c.text << ": " << r.error().message();
    }
  }
  auto bare = read(R"({"default_priority":5,"layers":[]})");
  // The first operand asks whether the text was read, the second whether it held a record rather
  // than null.
  ASSERT_TRUE(bare && *bare);
  EXPECT_TRUE((*bare)->layers.empty());
  EXPECT_FALSE((*bare)->screen_raster);
  // The removed piece starts with its comma, so aspect_pos_type is followed directly by the
  // closing brace and the text stays valid JSON.
  auto nulls = read(in_layer(R"(,"parent":[3,0,-1,0],"ani_name":"walk","created_canvas":[640,480])", ""));
  ASSERT_TRUE(nulls && *nulls);
  EXPECT_FALSE((*nulls)->layers[0].parent);
  EXPECT_FALSE((*nulls)->layers[0].ani_name);
  EXPECT_FALSE((*nulls)->layers[0].created_canvas);
  auto x1 = read(in_layer(R"("x":1.5)", R"("x":-2.5e2)"));
  // -2.5e2 is -250, which a float holds exactly, so a plain == is enough.
  EXPECT_EQ((*x1)->layers[0].x, -250.0f);
  // null is no snapshot at all.
  auto none = read("null");
  // Reading null succeeds; it is the optional that comes back empty.
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

// A layer may also be an array of its 22 values in field order. Here from_json is handed to
// read_document directly, and the result is the layer itself with no optional around it.
TEST(GfxSnapshotJson, LayerArrayForm) {
  const std::string nulls = R"([7,"f",1,false,true,1,2,3,4,5,6,7,100,100,[0,0,0],0,1,0,0,null,null,null])";
  auto r = rj::read_document(nulls, LayerSnapshot::from_json);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->layer, 7);
  // The seven floats from x to pivot_y are given as 1 to 7, so a value that slipped by one place
  // would show up here as a 6 or a 100.
  EXPECT_EQ(r->pivot_y, 7.0f);
  EXPECT_FALSE(r->parent);
  EXPECT_FALSE(r->ani_name);
  EXPECT_FALSE(r->created_canvas);
  auto full = rj::read_document(R"([7,"f",1,false,true,1,2,3,4,5,6,7,100,100,[0,0,0],0,1,0,0,[1,2,3,4],"a",[5,6]])",
                                LayerSnapshot::from_json);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->created_canvas, (std::array<std::uint32_t, 2>{5, 6}));
  // One null fewer than above makes 21 elements. A trailing null counts as an element and can't be
  // left out, unlike a missing key in the object form.
  auto short21 = rj::read_document(R"([7,"f",1,false,true,1,2,3,4,5,6,7,100,100,[0,0,0],0,1,0,0,null,null])",
                                   LayerSnapshot::from_json);
  ASSERT_FALSE(short21);
  EXPECT_NE(short21.error().message().find("invalid length 21, expected struct LayerSnapshot with 22 elements"),
            std::string::npos);
  // One element too many, 23, is refused too.
  EXPECT_FALSE(rj::read_document(R"([7,"f",1,false,true,1,2,3,4,5,6,7,100,100,[0,0,0],0,1,0,0,null,null,null,null])",
                                 LayerSnapshot::from_json));
}

// JSON has no number for NaN or infinity. NaN is written as 0 and an infinity as the largest
// finite float of the same sign, so -inf becomes -3.4028235e+38.
TEST(GfxSnapshotJson, NonFiniteFloatsAreWrittenFinite) {
  GfxSnapshot g;
  LayerSnapshot l;
  l.x = std::numeric_limits<float>::quiet_NaN();
  l.y = std::numeric_limits<float>::infinity();
  l.pivot_x = -std::numeric_limits<float>::infinity();
  g.layers = {l};
  g.screen_raster = std::array<float, 4>{std::numeric_limits<float>::signaling_NaN(), 0, 0, 0};
  const std::string text = write(g);
  EXPECT_NE(text.find(R"("x":0,"y":3.4028235e+38,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("pivot_x":-3.4028235e+38,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("screen_raster":[0,0,0,0])"), std::string::npos) << text;
  // A null in place of x would make the text unreadable, since the reader refuses null for a
  // float.
  EXPECT_EQ(text.find("null,\"y\""), std::string::npos);
  // The record that comes back differs from g on purpose, so single fields are compared with their
  // replaced values and not the whole record with ==.
  auto back = read(text);
  ASSERT_TRUE(back && *back) << text;
  EXPECT_EQ((*back)->layers[0].x, 0.0f);
  EXPECT_EQ((*back)->layers[0].y, std::numeric_limits<float>::max());
  EXPECT_EQ((*back)->layers[0].pivot_x, -std::numeric_limits<float>::max());
}

TEST(GfxSnapshotJson, WrittenTextHoldsEveryKeyAndNoBlank) {
  // A fixed seed repeats the same sequence of draws on each run, so a failing round can be
  // reproduced.
  std::mt19937 rng(120);
  for (int round = 0; round < 100; ++round) {
    const GfxSnapshot g = test::random_gfx(rng);
    const std::string text = write(g);
    std::size_t keys = 0;
    // The next search starts one character after the last hit; starting at the hit itself would
    // find it again for ever.
    for (std::size_t at = text.find("\"filename\":"); at != std::string::npos; at = text.find("\"filename\":", at + 1)) ++keys;
    EXPECT_GE(keys, g.layers.size());
    if (!g.layers.empty()) {
      // The key has to be there even for a layer with no canvas, where its value is null.
      EXPECT_NE(text.find("\"created_canvas\":"), std::string::npos);
    }
    auto back = read(text);
    // The failure may also be an empty optional, and then there is no error to print, hence the
    // check before error() is called.
    ASSERT_TRUE(back && *back) << text << ": " << (back ? "" : back.error().message());
    EXPECT_EQ(**back, g);
    test::expect_same_bits(**back, g);
  }
}

}  // namespace
}  // namespace quibrel
