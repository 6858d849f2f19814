// The rules every sprite call shares: the unsupported numbers, calls on missing layers, file
// operands, the layer ranges, marking for release and the kept position.
#include <gtest/gtest.h>

#include "gfx_call_harness.h"
#include "quibrel-engine/gfx_sys/sprite_syscall.h"

namespace quibrel {
namespace {

using C = SyscallControl;
using test::GfxCall;
using test::GfxHarness;
using test::state_digest;

// A scene with something of everything: layers shown and pending, a locked one, a face layer, a
// number layer, effects running.
void populate(GfxHarness& h) {
  // Fields are written straight into the state rather than through sprite calls, so the tests that
  // use this scene don't depend on the calls they check. Layer 77 is deliberately absent: the
  // missing-layer cases rely on that.
  GfxState& g = h.gfx;
  g.set_layer_image(0, "#FF102030", 0, 0, 1000, true, &h.files);
  g.set_layer_image(3, "#80FF0000", 5, 6, 1000, false, &h.files);
  g.set_layer_image(4, "#FF00FF00", 1, 2, 900, true, &h.files);
  g.layers.at(4).locked = true;
  // 10002 and 20001 fall in the face range (10000 to 19999) and the number range (20000 to 29999)
  // that CollectLayerNumbers pins below.
  g.set_layer_image(10002, "#FF0000FF", 0, 0, 100, false, &h.files);
  g.set_layer_image(20001, "#FFFFFFFF", 0, 0, 1000, true, &h.files);
  // Effects get values other than their idle ones, so that a call which wrongly reset them would
  // have something to change.
  g.compositor.shake.active = true;
  g.compositor.shake.amplitude_x = 3;
  g.flush = FlushState{100, 10, 1, 2, 3, 200, 0};
  g.compositor.fade = gfx::Rgba8{1, 2, 3, 200};
  g.screen_raster.state = 0;
  g.screen_raster.amplitude = 0.1f;
  g.particles.push_back(ParticleSystem{{Particle{}}, nullptr, 1, false});
}

// Operands index the two tables given here: file 0 is a plain colour picture, file 1 names a file
// that does not exist, and text 0 is the four-character "text". The case tables below depend on
// these positions.
GfxCall call(std::string_view name, std::vector<std::int32_t> args, std::string_view era = "2") {
  return GfxCall{name, std::move(args), era, {"#FF00FF00", "missing-file"}, {"text"}};
}

// Each name runs in two eras against its own populated scene. Both the answer and a digest of the
// state are compared, since a call could answer correctly and still have touched a layer.
TEST(SpriteConventions, UnsupportedNumbersAnswerContinueZeroAndChangeNothing) {
  std::vector<std::string> calls;
  for (std::uint32_t n : {0x00u, 0x01u, 0x3Bu, 0x3Cu, 0x3Du, 0x3Eu, 0x55u, 0x56u, 0x5Au, 0x5Eu, 0x60u, 0x61u, 0x63u,
                          0x67u, 0x68u, 0x69u, 0x6Bu, 0x6Cu, 0x7Bu, 0x7Cu, 0x7Du}) {
    // Hexadecimal without padding: 0x01 becomes "03:1" and 0x3B becomes "03:3b".
    calls.push_back(fmt::format("03:{:x}", n));
  }
  // Both ends are included, so this adds the eight numbers 0x4A to 0x51.
  for (std::uint32_t n = 0x4A; n <= 0x51; ++n) calls.push_back(fmt::format("03:{:x}", n));
  for (std::uint32_t n = 0x75; n <= 0x79; ++n) calls.push_back(fmt::format("03:{:x}", n));
  for (std::uint32_t n : {0x06u, 0x07u, 0x20u, 0xFFu}) calls.push_back(fmt::format("10:{:x}", n));
  for (std::uint32_t n : {0x04u, 0x05u, 0x30u}) calls.push_back(fmt::format("13:{:x}", n));
  for (std::uint32_t n : {0x03u, 0x04u, 0x10u}) calls.push_back(fmt::format("16:{:x}", n));
  calls.push_back("fx_effect_radial_blur");
  for (const std::string& name : calls) {
    for (const std::string_view era : {"1", "3b"}) {
      SCOPED_TRACE(name + " era " + std::string(era));
      GfxHarness h;
      populate(h);
      // Taken after populate and before the call, so the comparison sees only what the call did.
      const std::string before = state_digest(h.gfx);
      // The operands start with 0, 3 and 4, which are layers that exist. A number that was served
      // by mistake would therefore find a layer to act on.
      EXPECT_EQ(h.call(call(name, {0, 3, 4, 5, 6, 7}, era)), C::continue_with(0));
      EXPECT_EQ(state_digest(h.gfx), before);
    }
  }
  // Every number from 2 to 0x7A but these has a call.
  EXPECT_TRUE(is_unsupported_sprite_number(0x3B));
  // 0x3A and 0x7A sit right beside unsupported numbers, so these two checks catch a range that is
  // one too wide. 0x1000 shows that numbers far past the table are unsupported as well.
  EXPECT_FALSE(is_unsupported_sprite_number(0x3A));
  EXPECT_FALSE(is_unsupported_sprite_number(0x7A));
  EXPECT_TRUE(is_unsupported_sprite_number(0x1000));
}

// Every other number from 2 to 0x7A is a call: none of them answers Continue(0).
TEST(SpriteConventions, EveryNumberUpTo0x7AIsUnsupportedOrServed) {
  for (std::uint32_t n = 0x02; n <= 0x7A; ++n) {
    if (is_unsupported_sprite_number(n)) continue;
    for (const std::string_view era : {"1", "3b"}) {
      SCOPED_TRACE(fmt::format("03:{:x} era {}", n, era));
      GfxHarness h;
      populate(h);
      // Layer 3 exists here. Some served calls answer 0 through return_value, which has to compare
      // unequal to continue_with(0) for this check to hold.
      EXPECT_NE(h.call(call(fmt::format("03:{:x}", n), {3, 0, 1, 2, 3, 4}, era)), C::continue_with(0));
    }
  }
}

// One row of the table below. The defaults fit a call that simply goes on without a value in era
// 2. As the fields are filled in order, a row that changes the era must also spell out the
// expected answer.
struct MissingCase {
  std::string_view name;
  std::vector<std::int32_t> args;
  C expected = C::continue_void();
  std::string_view era = "2";
};

// Getters have to give their own fallback (0, -1 or 100), while the other calls mostly go on with
// no value. In both cases the state must stay as it was.
TEST(SpriteConventions, CallsOnMissingLayersGiveTheirNotFoundValueAndChangeNothing) {
  // In the rows, 77 is the missing layer and 3 an existing one, so a pair of rows can make first
  // the target and then the source the missing part. 0x0FFFFFFF is the largest operand without bit
  // 28, so it is taken as a file index far past the table. The size expected for "text" is 4 * 14
  // = 56 in the upper 16 bits and 40 in the lower ones, which makes 3670056.
  const std::vector<MissingCase> cases = {
      {"sp_cls", {77}},
      {"sp_set_alpha", {77, 30}},
      {"sp_set_center", {77, 1, 2}},
      {"sp_set_center", {77}, C::continue_void(), "1"},  // the early-era number-layer removal
      {"number_release_all", {}},
      {"sp_cls_ex", {77, 1}},
      {"sp_cls_ex", {-2, 100}},
      {"sp_cls_ex", {129, 1}},
      {"set_filter", {77, 2}},
      {"sp_cls_transition", {77, 500}},
      {"sp_set_pos_ex", {77, 1, 2, 1}},
      {"sp_set_rect_pos", {77, 1, 1}},
      {"sys_03_10", {77, 2}},
      {"sp_set_scale", {77, 50}},
      {"sp_set_rotate", {77, 1, 2, 3}},
      {"face_init", {8, 0, 1, 2, 3}},
      {"face_init", {-1, 0, 1, 2, 3}},
      {"face_cls", {5}},
      {"sp_set_rect", {77, 0, 0, 4, 4}},
      {"sp_set_pos_move", {77, 1, 1}},
      {"sp_anime_clear", {77}},
      {"sys_03_22", {77, 5}},
      {"sp_set_color", {77, 0x12345678}},
      {"sp_set_shake", {77, 4, 4, 100}},
      {"sp_set_shake", {77, 0, 0, 0}},
      {"sp_load_wait", {}},
      {"sp_draw", {77}},
      {"sp_lock", {77}},
      {"sp_unlock", {77}},
      {"sp_show", {77}},
      {"sp_hide", {77}},
      {"sp_set_child", {3, 77, 1, 1, 0}},
      {"sp_set_transition", {0x0FFFFFFF, 3, 0, 500}},
      {"sp_set_transition", {1, 3, 0, 500}},  // the file does not exist
      {"sp_copy_image", {77}},
      {"sprite", {77, 500}},
      {"set_aspect_position_type", {77, 1}},
      {"sys_03_39", {77, 0}},  // no animation program
      {"illegal", {3, 1}},
      {"sp_set_scale_xy", {77, 1, 2}},
      {"sp_get_pos", {77, 1, 2, 3}},
      {"sp_get_rect", {77, 10}},
      {"sys_03_08", {77, 5}, C::return_value(0)},
      {"sp_get_color", {77}, C::return_value(-1)},
      {"sp_get_alpha", {77}, C::return_value(0)},
      {"sp_get_rotate", {77, 2}, C::return_value(0)},
      {"sp_get_width", {77}, C::return_value(-1)},
      {"sp_get_height", {77}, C::return_value(-1)},
      {"sys_03_23", {77, 1}, C::return_value(0)},
      {"sys_03_24", {77}, C::return_value(100)},
      {"sys_03_58", {77}, C::return_value(100)},
      {"sys_03_59", {77}, C::return_value(100)},
      {"sys_03_30", {77}, C::return_value(0)},
      {"sp_get_show", {77}, C::return_value(0)},
      {"fx_effect_cls", {77}},
      {"fx_raster_stop", {77, 100}},
      {"fx_effect_wait", {77}},
      {"sys_13_03", {77, 10, 2, 3}},
      // Pixel and image operations: a missing layer, source, mask or picture, or a size of 0.
      {"sp_circle_fill", {77, 1, 1, 5, -1}},
      {"sp_get_pixel", {77, 0, 0}, C::return_value(0)},
      {"sp_get_pixel", {3, -1, 0}, C::return_value(0)},
      {"sp_set_pixel", {77, 0, 0, -1}},
      {"sp_set_pixel", {3, 0, -1, -1}},
      {"sp_channel_copy", {77, 0, 0, 4, 4, 0, 3, 0, 0, 0}},
      {"sp_channel_copy", {3, 0, 0, 4, 4, 0, 77, 0, 0, 0}},
      {"sp_alpha_copy", {77, 3, 0, 0}},
      {"sp_alpha_copy", {3, 77, 0, 0}},
      {"sp_set_mask", {77, 0, 0, 0, 0, 0}},
      {"sp_set_mask", {3, 1, 0, 0, 0, 0}},  // the mask file does not exist
      {"sp_apply_alpha_mask", {77, 3, 0, 0, 0, 0}},
      {"sp_apply_alpha_mask", {3, 77, 0, 0, 0, 0}},
      {"sp_delete_no_alpha", {77, 0, 0, 0, 0, 255}},
      {"sp_delete_no_alpha255", {77, 0, 0, 0, 0}},
      {"03:3f", {77, 0, 0, 0, 0, 3}},
      {"03:47", {77, 3}},
      {"sp_motionblur", {77, 0, 10}},
      {"sp_swirl_blur", {77, 0, 0, 10}},
      {"sp_bitblt", {3, 77, 0, 0, 0, 0, 0, 0, 1}},
      {"sp_stretch_blt", {3, 77, 0, 0, 4, 4, 0, 0, 0, 0, 0}},
      {"sp_stretch_blt", {3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0}},
      {"sp_stretch_blt", {3, 0, 0, 0, 4, -1, 0, 0, 0, 0, 0}},
      {"sp_mix_file_to_sprite", {77, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"sp_mix_file_to_sprite", {3, 0, 0, 0, 0, 0x0FFFFFFF, 0, 0, 0}},
      {"sp_mix_file_to_sprite", {3, 0, 0, 0, 0, 0, 0, 0, 8}},
      {"sp_bitblt_file", {3, 0, 0, 0, 0, 1, 0, 0, 0}},  // the file does not exist
      {"sp_bitblt_file", {3, 0, 0, 0, 0, 0, 0, 0, -1}},
      {"sys_03_54", {77}},
      {"sys_03_54", {}},
      // Text sprites and timers.
      {"draw_text", {77, 0, 0, 0}},
      {"sp_text_get_size", {0}, C::return_value(4 * 14 << 16 | 40)},
      {"sys_03_6e", {5}},
      {"sys_03_72", {5}},
      {"sys_03_6f", {}, C::return_value(1)},
      {"sys_03_73", {}, C::return_value(1)},
      {"sys_03_70", {}},
      {"sys_03_74", {}},
      {"sys_03_7a", {3}, C::return_value(0)},
  };
  for (const MissingCase& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.name, fmt::join(c.args, ", ")));
    GfxHarness h;
    populate(h);
    h.gfx.layers.erase(20001);  // so that the number-layer calls find none
    // The digest must follow the erase above; taken earlier, it would differ in every case.
    const std::string before = state_digest(h.gfx);
    EXPECT_EQ(h.call(call(c.name, c.args, c.era)), c.expected);
    EXPECT_EQ(state_digest(h.gfx), before);
  }
}

// A file operand is either a string register or an index into the file table. Either kind gives an
// empty name when it is out of range, and the layer is still made.
TEST(SpriteConventions, FileOperands) {
  GfxHarness h(8, 8);
  // Bit 28: a string register.
  h.load(".era 2\n.text t0 \"#FF112233\"\nmain:\n    sset 40, #t0\n    push 0x10000028\n    push 1\n    syscall sp_set, 2\n"
         "    push 0x1000002F\n    push 2\n    syscall sp_set, 2\n    end\n");
  // The script's calls run in this frame. It pushes the file first and the layer second:
  // 0x10000028 is bit 28 plus 0x28 = 40, the register that sset filled, and 0x1000002F is register
  // 47, for layer 2.
  h.frame();
  EXPECT_EQ(h.layer(1).filename, "#FF112233");
  // (7, 7) is the last pixel of the 8 x 8 screen, so the colour has to reach the far corner.
  EXPECT_EQ(test::argb_at(*h.sprite(1)->source, 7, 7), 0xFF112233u);
  // A register past the end is empty: a 1 x 1 transparent picture.
  EXPECT_EQ(h.layer(2).filename, "");
  EXPECT_EQ(h.sprite(2)->source->width, 1u);
  EXPECT_EQ(h.sprite(2)->source->pixels, (std::vector<std::uint8_t>{0, 0, 0, 0}));
  // A FILE.DAT index out of range names nothing.
  h.call(GfxCall{"sp_set", {5, 3}, "2", {"#FF000000"}});
  EXPECT_EQ(h.layer(3).filename, "");
  // Index 0 is the only entry in the table, which shows that the empty name above came from the
  // index and not from the call.
  h.call(GfxCall{"sp_set", {0, 4}, "2", {"#FF000000"}});
  EXPECT_EQ(h.layer(4).filename, "#FF000000");
}

// The layer numbers sit on both sides of each border, so a range that is off by one would gain or
// lose an entry. Results come in ascending order.
TEST(SpriteConventions, CollectLayerNumbers) {
  std::map<std::int32_t, Layer> layers;
  for (const std::int32_t n : {-5, 0, 9999, 10000, 10007, 19999, 20000, 29999, 30000, 30005}) layers[n] = Layer{};
  using V = std::vector<std::int32_t>;
  // The script range has no lower limit at 0: layer -5 belongs to it.
  EXPECT_EQ(collect_layer_numbers(layers, LayerRange::Script), (V{-5, 0, 9999}));
  EXPECT_EQ(collect_layer_numbers(layers, LayerRange::Face), (V{10000, 10007, 19999}));
  EXPECT_EQ(collect_layer_numbers(layers, LayerRange::Number), (V{20000, 29999}));
  // Explicit bounds may cross the named ranges. The lower bound is included, -5 falls below it,
  // and 10007 lies past the end.
  EXPECT_EQ(collect_layer_numbers(layers, 0, 10001), (V{0, 9999, 10000}));
  // Layers from 30000 up are in none of the three named ranges and are reached only through
  // explicit bounds.
  EXPECT_EQ(collect_layer_numbers(layers, 30000, INT32_MAX), (V{30000, 30005}));
  EXPECT_EQ(collect_layer_numbers(layers, 5, 5), V{});
  // Reversed bounds give an empty list, just as equal ones do.
  EXPECT_EQ(collect_layer_numbers(layers, 10, 0), V{});
}

// 0xFFFF in either coordinate means that the whole current position is kept, so the other operand
// is dropped too. Without it the operands are passed through unchanged.
TEST(SpriteConventions, ResolveLayerPosition) {
  std::map<std::int32_t, Layer> layers;
  // Fractions of both signs tell truncation from rounding down: -3.7 has to become -3, where a
  // floor would give -4.
  layers[1].x = 12.9f;
  layers[1].y = -3.7f;
  layers[2].x = 5;
  layers[2].pending_position = std::pair{40, 50};
  using P = std::pair<std::int32_t, std::int32_t>;
  EXPECT_EQ(resolve_layer_position(layers, 1, 7, 8), (P{7, 8}));
  EXPECT_EQ(resolve_layer_position(layers, 1, 0xFFFF, 8), (P{12, -3}));  // truncated, both kept
  EXPECT_EQ(resolve_layer_position(layers, 1, 7, 0xFFFF), (P{12, -3}));
  // A pending position wins over the current one, so x = 5 is not what comes back.
  EXPECT_EQ(resolve_layer_position(layers, 2, 0xFFFF, 0xFFFF), (P{40, 50}));
  // A missing layer has no position to keep, so the result is (0, 0) and the 9 is lost as well.
  EXPECT_EQ(resolve_layer_position(layers, 3, 0xFFFF, 9), (P{0, 0}));
  // Only 0xFFFF is special. 0xFFFE is an ordinary coordinate, and the layer need not exist when
  // nothing is kept.
  EXPECT_EQ(resolve_layer_position(layers, 3, 0xFFFE, 9), (P{0xFFFE, 9}));
}

TEST(SpriteConventions, ClearLayersMarksUnlockedLayersUpTo9999) {
  GfxState g(4, 4);
  // Colour names need no file source, so a null one is enough here.
  for (const std::int32_t n : {-3, 2, 5, 9999, 10000, 20000}) g.set_layer_image(n, "#FFFFFFFF", 0, 0, 1000, true, nullptr);
  g.layers.at(5).locked = true;
  // -1 stands for the whole script range, not for a layer with that number; -3 is marked too.
  g.clear_layers(-1);
  for (const std::int32_t n : {-3, 2, 9999}) {
    // Clearing only sets flags. The layers stay in the map, and at() would throw if one had been
    // erased.
    EXPECT_TRUE(g.layers.at(n).release_at_run) << n;
    EXPECT_FALSE(g.layers.at(n).show_at_run) << n;
  }
  // 5 is spared by its lock, the other two because they lie above 9999.
  for (const std::int32_t n : {5, 10000, 20000}) EXPECT_FALSE(g.layers.at(n).release_at_run) << n;
  // One layer; a locked one is never marked.
  g.clear_layers(10000);
  EXPECT_TRUE(g.layers.at(10000).release_at_run);
  g.clear_layers(5);
  EXPECT_FALSE(g.layers.at(5).release_at_run);
  // An absent number must not add an entry, so the map still holds the six layers made at the
  // start.
  g.clear_layers(77);
  EXPECT_EQ(g.layers.size(), 6u);
}

}  // namespace
}  // namespace quibrel
