// Sprite calls that place a layer and set how it is drawn, and the queries that read it back.
#include <gtest/gtest.h>

#include <limits>

#include "gfx_call_harness.h"
#include "quibrel-engine/gfx_sys/sprite_syscall.h"
#include "quibrel-gfx/ani_assembler.h"

namespace quibrel {
namespace {

using C = SyscallControl;
using test::GfxCall;
using test::GfxHarness;

// Expected answer of a call that gives the program no value. Comparing against it tells an action
// apart from a query, which answers through C::return_value.
const C kDone = C::continue_void();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

// FILE.DAT: 0 a colour picture, 1 a 64 x 32 picture, 2 an animation program, 3 a missing file.
GfxCall call(std::string_view name, std::vector<std::int32_t> args, std::string_view era = "2") {
  // Scripts name files by their index in this list, so file 1 is "pic" and file 2 is "walk". The
  // names carry no extension, although the fixture stores pic.png and walk.ani.
  return GfxCall{name, std::move(args), era, {"#FFFFFFFF", "pic", "walk", "missing"}};
}

class SpriteProps : public ::testing::Test {
 protected:
  SpriteProps() {
    h.files.add("pic.png", test::solid_png(64, 32, 0xFF808080));
    // The program has to be assembled before its bytes are stored as walk.ani on the next line.
    tg_walk.move(1, 2, 3, 4).stop();
    h.files.add("walk.ani", tg_walk.bytes());
  }
  // A layer made by sp_set: hidden until the run.
  void hidden(std::int32_t n, std::int32_t file = 1) { h.call(call("sp_set", {file, n})); }
  // A layer made by sp_set and shown.
  void shown(std::int32_t n, std::int32_t file = 1) {
    // sp_set has to come first, because sp_draw only shows a layer that is already loaded.
    hidden(n, file);
    h.call(call("sp_draw", {n}));
  }
  GfxHarness h;
  test::gfx::AniAssembler tg_walk;
};

// ---- position, pivot and movement ----

TEST_F(SpriteProps, SpSetPosTakesAPackedPositionOnAnExistingLayer) {
  hidden(3);
  // The high 16 bits are y and the low 16 bits are x, so 100 << 16 | 50 means x 50 and y 100.
  h.call(call("sp_set_pos", {3, 100 << 16 | 50}));
  EXPECT_EQ(h.layer(3).x, 50.0f);  // at once, although hidden
  EXPECT_EQ(h.layer(3).y, 100.0f);
  EXPECT_EQ(h.sprite(3)->x, 50.0f);
  // Each half is a signed 16-bit number: 0xFFFF gives y -1 and 0x0010 gives x 16.
  h.call(call("sp_set_pos", {3, static_cast<std::int32_t>(0xFFFF0010u)}));
  EXPECT_EQ(h.layer(3).x, 16.0f);
  EXPECT_EQ(h.layer(3).y, -1.0f);
  // The halves are split before their signs are applied. The low half 0xFFFF is x -1 and takes
  // nothing from y, which stays at 0x8000, or -32768.
  h.call(call("sp_set_pos", {3, static_cast<std::int32_t>(0x8000FFFFu)}));
  EXPECT_EQ(h.layer(3).x, -1.0f);
  EXPECT_EQ(h.layer(3).y, -32768.0f);
  // No such layer: the two numbers place the last loaded layer.
  hidden(8);
  // Layer 300 does not exist, so 300 is read as x and 200 as an unpacked y. Layer 8 moves because
  // it was loaded last, and layer 3 stays at -1.
  h.call(call("sp_set_pos", {300, 200}));
  EXPECT_EQ(h.layer(8).x, 300.0f);
  EXPECT_EQ(h.layer(8).y, 200.0f);
  EXPECT_EQ(h.layer(3).x, -1.0f);
}

// A move is deferred only when the layer is hidden, the era is later than 1 and the fourth
// argument is present and not zero. If one of these fails, the layer moves at once.
TEST_F(SpriteProps, SpSetPosExDefersOnHiddenLayersInLaterEras) {
  struct Case {
    std::string_view era;
    std::vector<std::int32_t> args;
    bool deferred;
  };
  for (const Case& c : {Case{"2", {4, 10, 20, 1}, true}, Case{"3a", {4, 10, 20, 7}, true},
                        Case{"2", {4, 10, 20, 0}, false}, Case{"2", {4, 10, 20}, false},
                        Case{"1", {4, 10, 20, 1}, false}}) {
    SCOPED_TRACE(fmt::format("era {} {}", c.era, fmt::join(c.args, ",")));
    // A fresh harness for each case keeps a pending position or a shown layer from leaking into
    // the next one.
    GfxHarness k;
    // The last two numbers place layer 4 at x 1, y 2. A deferred move therefore still reads 1
    // below, and an immediate one reads 10.
    k.call(call("sp_set", {0, 4, 1, 2}, c.era));
    k.call(call("sp_set_pos_ex", c.args, c.era));
    const Layer& l = k.layer(4);
    EXPECT_EQ(l.x, c.deferred ? 1.0f : 10.0f);
    EXPECT_EQ(l.pending_position.has_value(), c.deferred);
    // The run applies the pending position, so both kinds of case end at 10, 20.
    k.gfx.run_no_wait();
    EXPECT_EQ(k.layer(4).x, 10.0f);
    EXPECT_EQ(k.layer(4).y, 20.0f);
  }
  // A shown layer moves at once.
  shown(4);
  // These are the arguments of the first case above, which was deferred. Only the layer being
  // shown makes the difference.
  h.call(call("sp_set_pos_ex", {4, 10, 20, 1}));
  EXPECT_EQ(h.layer(4).x, 10.0f);
}

TEST_F(SpriteProps, MovesAndPivotsByEraAndArgc) {
  shown(2);
  h.call(call("sp_set_pos", {2, 10 << 16 | 10}));
  // Unlike sp_set_pos, this adds to the position and takes x and y as separate numbers: 10 + 5 =
  // 15 and 10 - 3 = 7.
  h.call(call("sp_set_pos_move", {2, 5, -3}));
  EXPECT_EQ(h.layer(2).x, 15.0f);
  EXPECT_EQ(h.layer(2).y, 7.0f);
  // 0x15 and 0x1A: in the early eras with three arguments a move and a pivot.
  EXPECT_EQ(h.call(call("sp_get_color", {2, 1, 1}, "1")), kDone);
  // The two ones were added as a move: x goes from 15 to 16.
  EXPECT_EQ(h.layer(2).x, 16.0f);
  EXPECT_EQ(h.call(call("sp_get_alpha", {2, 6, 7}, "1")), kDone);
  EXPECT_EQ(h.layer(2).pivot_x, 6.0f);
  EXPECT_EQ(h.layer(2).pivot_y, 7.0f);
  EXPECT_EQ(h.sprite(2)->pivot_y, 7.0f);
  // Otherwise the queries.
  EXPECT_EQ(h.call(call("sp_get_color", {2, 1, 1})), C::return_value(-1));  // white 0xFFFFFFFF
  // The era alone does not choose the move. With a single argument, era 1 gets the query as well.
  EXPECT_EQ(h.call(call("sp_get_color", {2}, "1")), C::return_value(-1));
  h.call(call("sp_set_color", {2, 0x12345678}));
  EXPECT_EQ(h.call(call("sp_get_color", {2})), C::return_value(0x12345678));
  // Alpha is the top byte of the colour, 0x12 of 0x12345678. The two extra zeros are ignored in
  // this era and do not reset the pivot.
  EXPECT_EQ(h.call(call("sp_get_alpha", {2, 0, 0})), C::return_value(0x12));
  // The era 2 query with three arguments above did not move the layer, or x would now be 17.
  EXPECT_EQ(h.layer(2).x, 16.0f);
  // sp_set_center.
  h.call(call("sp_set_center", {2, -4, 9}));
  EXPECT_EQ(h.layer(2).pivot_x, -4.0f);
  EXPECT_EQ(h.sprite(2)->pivot_y, 9.0f);
}

TEST_F(SpriteProps, SpSetChildLinksAndUnlinks) {
  shown(1);
  shown(2);
  // Puts the parent at x 20, y 10, since the high half is y.
  h.call(call("sp_set_pos", {1, 10 << 16 | 20}));
  // The arguments are parent, child, x and y offset, and link mode. The child lands at 20 + 5 = 25
  // and 10 + 6 = 16.
  EXPECT_EQ(h.call(call("sp_set_child", {1, 2, 5, 6, 3})), kDone);
  // An assertion, because the next line reads through the link and cannot run without it.
  ASSERT_TRUE(h.layer(2).parent);
  EXPECT_EQ(h.layer(2).parent->link_mode, 3);
  EXPECT_EQ(h.layer(2).x, 25.0f);
  EXPECT_EQ(h.layer(2).y, 16.0f);
  // Moving the parent to 0, 0 carries the child along at its offset, so its sprite is at x 5
  // without a call of its own.
  h.call(call("sp_set_pos", {1, 0}));
  EXPECT_EQ(h.sprite(2)->x, 5.0f);
  // A parent of -1 removes the link. The child keeps the place it last had, and the parent's later
  // move to x 40 leaves it at 5.
  h.call(call("sp_set_child", {-1, 2}));
  EXPECT_FALSE(h.layer(2).parent);
  h.call(call("sp_set_pos", {1, 40}));
  EXPECT_EQ(h.layer(2).x, 5.0f);
}

// ---- appearance ----

TEST_F(SpriteProps, AlphaAndColourWaitOnHiddenLayers) {
  hidden(1);
  shown(2);
  // 300 is limited to 255. As the layer is hidden, the value only waits in pending_alpha and the
  // colour stays as it was.
  h.call(call("sp_set_alpha", {1, 300}));
  EXPECT_EQ(h.layer(1).pending_alpha, 255);
  EXPECT_EQ(h.layer(1).color_argb, 0xFFFFFFFFu);
  // -5 is limited to 0 and takes effect at once on the shown layer. Only the top byte changes;
  // red, green and blue stay at 0xFF.
  h.call(call("sp_set_alpha", {2, -5}));
  EXPECT_EQ(h.layer(2).color_argb, 0x00FFFFFFu);
  EXPECT_EQ(h.sprite(2)->color.a, 0);
  h.call(call("sp_set_alpha", {2}));  // no alpha: 0
  EXPECT_EQ(h.layer(2).pending_alpha, 0);
  // Layer -1 addresses both layers, and each follows its own state: the hidden one stores 77 as
  // pending, the shown one passes it to its sprite.
  h.call(call("sp_set_alpha", {-1, 77}));
  EXPECT_EQ(h.layer(1).pending_alpha, 77);
  EXPECT_EQ(h.sprite(2)->color.a, 77);
  // Colour.
  h.call(call("sp_set_color", {1, static_cast<std::int32_t>(0x80FF0000u)}));
  EXPECT_EQ(h.layer(1).pending_color, 0x80FF0000u);
  EXPECT_EQ(h.layer(1).color_argb, 0xFFFFFFFFu);
  // A colour brings its own alpha, so the 77 on this sprite is replaced by 0x80.
  h.call(call("sp_set_color", {2, static_cast<std::int32_t>(0x80FF0000u)}));
  EXPECT_EQ(h.layer(2).color_argb, 0x80FF0000u);
  EXPECT_EQ(h.sprite(2)->color, (gfx::Rgba8{255, 0, 0, 0x80}));
  // The run applies what waited on layer 1. 77 is 0x4D and replaces the 0x80 of the pending
  // colour; in the opposite order the result would keep 0x80.
  h.gfx.run_no_wait();
  EXPECT_EQ(h.layer(1).color_argb, 0x4DFF0000u);  // the colour, then the pending alpha 77
}

TEST_F(SpriteProps, ScaleRotatePriorityAndBlend) {
  hidden(1);
  // One number scales both axes, in percent: 150 becomes a factor of 1.5. Scale does not wait for
  // the run, although the layer is hidden.
  h.call(call("sp_set_scale", {1, 150}));
  EXPECT_EQ(h.layer(1).scale_x_pct, 150);
  EXPECT_EQ(h.layer(1).scale_y_pct, 150);
  EXPECT_EQ(h.sprite(1)->scale_y, 1.5f);
  // The missing y scale is read as 0, not as a copy of x, so the height collapses to nothing.
  h.call(call("sp_set_scale_xy", {1, 50}));
  EXPECT_EQ(h.layer(1).scale_x_pct, 50);
  EXPECT_EQ(h.layer(1).scale_y_pct, 0);
  EXPECT_EQ(h.sprite(1)->scale_x, 0.5f);
  EXPECT_EQ(h.sprite(1)->scale_y, 0.0f);
  EXPECT_EQ(h.call(call("sys_03_24", {1})), C::return_value(50));
  EXPECT_EQ(h.call(call("sys_03_58", {1})), C::return_value(50));
  EXPECT_EQ(h.call(call("sys_03_59", {1})), C::return_value(0));
  // All three angles are kept on the layer, but the sprite's rotation steps come from the third.
  h.call(call("sp_set_rotate", {1, 10, 20, 128}));
  EXPECT_EQ(h.layer(1).rotate_xyz, (std::array<std::int32_t, 3>{10, 20, 128}));
  EXPECT_EQ(h.sprite(1)->rotation_steps, 128);
  // Axes 0 and 1 pick the first two angles. Other numbers tried here, negative or too large, fall
  // back to the third.
  for (const auto& [axis, value] : std::vector<std::pair<std::int32_t, std::int32_t>>{{0, 10}, {1, 20}, {2, 128}, {-1, 128}, {7, 128}}) {
    EXPECT_EQ(h.call(call("sp_get_rotate", {1, axis})), C::return_value(value)) << axis;
  }
  // In the early eras four arguments make sp_get_rotate do nothing.
  EXPECT_EQ(h.call(call("sp_get_rotate", {1, 0, 0, 0}, "1")), kDone);
  EXPECT_EQ(h.call(call("sp_get_rotate", {1, 0, 0, 0})), C::return_value(10));
  EXPECT_EQ(h.call(call("sp_get_rotate", {1, 0, 0}, "1")), C::return_value(10));
  h.call(call("sys_03_22", {1, -40}));
  EXPECT_EQ(h.layer(1).priority, -40);
  EXPECT_EQ(h.sprite(1)->priority, -40);
  struct Blend {
    std::int32_t arg;
    std::uint32_t mode;
    gfx::BlendMode blend;
  };
  // The layer stores the mode as given, except that negative numbers become 0. Modes 5 and 7 are
  // stored unchanged yet drawn as Alpha.
  for (const Blend b : {Blend{7, 7, gfx::BlendMode::Alpha}, Blend{3, 3, gfx::BlendMode::Multiply},
                        Blend{-4, 0, gfx::BlendMode::Replace}, Blend{5, 5, gfx::BlendMode::Alpha}}) {
    h.call(call("sys_03_10", {1, b.arg}));
    EXPECT_EQ(h.layer(1).render_mode, b.mode);
    EXPECT_EQ(h.sprite(1)->blend, b.blend);
  }
  h.call(call("set_aspect_position_type", {1, 3}));
  EXPECT_EQ(h.layer(1).aspect_pos_type, 3);
}

TEST_F(SpriteProps, SetPriorityRaisesTheDefaultOnly) {
  hidden(1);
  // Each unit counts 134: 1000 + 2 * 134 = 1268, and -3 below gives 1268 - 402 = 866.
  h.call(call("set_priority", {2}));
  EXPECT_EQ(h.gfx.default_priority, 1268);
  // The default is read when a layer is made, so layer 1 keeps 1000 and layer 2, made afterwards,
  // gets 1268.
  EXPECT_EQ(h.layer(1).priority, 1000);
  hidden(2);
  EXPECT_EQ(h.layer(2).priority, 1268);
  h.call(call("set_priority", {-3}));
  EXPECT_EQ(h.gfx.default_priority, 866);
  // The result stops at the limit. A wrapped product would be -134 and leave 732.
  h.call(call("set_priority", {kMax}));
  EXPECT_EQ(h.gfx.default_priority, kMax);
  // The step is limited to 32 bits before it is added. If only the sum were limited, this would
  // give kMin instead of -1. The second call limits the sum, since -1 + kMin is out of range.
  h.call(call("set_priority", {kMin}));
  EXPECT_EQ(h.gfx.default_priority, -1);  // INT32_MAX + INT32_MIN
  h.call(call("set_priority", {kMin}));
  EXPECT_EQ(h.gfx.default_priority, kMin);
}

TEST(FilterModeParams, Table) {
  using P = std::pair<std::uint8_t, std::uint8_t>;
  // Each entry maps a mode to a filter and its parameter. Modes 0 to 4 stand for themselves. Modes
  // 5 to 12 are filter 5 with parameter mode - 4, so 8 gives 4. Otherwise the low byte must be 5
  // and the second byte is the parameter, up to 8: 0x305 gives 3, while 0x905 and 0x306 give 0, 0.
  // Bits above the low 16 are ignored there, as 0x10305 shows.
  const std::vector<std::pair<std::int32_t, P>> cases = {
      {kMin, {0, 0}},    {-1, {0, 0}},     {0, {0, 0}},      {1, {1, 0}},      {2, {2, 0}},     {3, {3, 0}},
      {4, {4, 0}},       {5, {5, 1}},      {8, {5, 4}},      {12, {5, 8}},     {13, {0, 0}},    {0x105, {5, 1}},
      {0x305, {5, 3}},   {0x805, {5, 8}},  {0x905, {0, 0}},  {0x1305, {0, 0}}, {0x10305, {5, 3}}, {0x306, {0, 0}},
      {0x7FFF0205, {5, 2}}, {kMax, {0, 0}},
  };
  for (const auto& [mode, expected] : cases) EXPECT_EQ(filter_mode_params(mode), expected) << mode;
}

TEST_F(SpriteProps, SetFilter) {
  shown(1);
  shown(2);
  // This layer exists to show, at the end, that a call for layer -1 passes over number 10000.
  h.call(call("sp_set", {1, 10000}));
  h.call(call("set_filter", {1, 0x305}));
  EXPECT_EQ(h.layer(1).filter_mode, 0x305);
  EXPECT_EQ(h.sprite(1)->filter_mode, 5);
  EXPECT_EQ(h.sprite(1)->filter_param, 3);
  EXPECT_TRUE(h.sprite(1)->filtered);
  // The layer keeps the raw 13 while the sprite gets the decoded filter 0, so the two fields may
  // differ.
  h.call(call("set_filter", {1, 13}));
  EXPECT_EQ(h.layer(1).filter_mode, 13);
  EXPECT_EQ(h.sprite(1)->filter_mode, 0);
  EXPECT_FALSE(h.sprite(1)->filtered);
  h.call(call("set_filter", {-1, 2}));
  EXPECT_EQ(h.sprite(1)->filter_mode, 2);
  EXPECT_EQ(h.sprite(2)->filter_mode, 2);
  EXPECT_EQ(h.layer(2).filter_mode, 2);
  EXPECT_EQ(h.sprite(10000)->filter_mode, 0);
  EXPECT_EQ(h.layer(10000).filter_mode, 0);
}

// ---- clipping ----

TEST_F(SpriteProps, SpSetRect) {
  hidden(1);
  struct Case {
    std::vector<std::int32_t> args;
    gfx::ClipRect clip;
  };
  // The arguments are left, top, right and bottom, and the clip stores a size: 30 - 10 = 20 wide
  // and 50 - 20 = 30 high. A right or bottom smaller than its left or top is taken as the size
  // itself, as with 5 and 8, and a negative one becomes 0. The full range from kMin to kMax gives
  // 0xFFFFFFFF, and missing arguments count as 0.
  for (const Case& c : {Case{{1, 10, 20, 5, 8}, {10, 20, 5, 8}}, Case{{1, 10, 20, 30, 50}, {10, 20, 20, 30}},
                        Case{{1, 10, 20, -5, -1}, {10, 20, 0, 0}}, Case{{1, kMin, kMin, kMax, kMax}, {kMin, kMin, 0xFFFFFFFFu, 0xFFFFFFFFu}},
                        Case{{1, 4}, {4, 0, 0, 0}}}) {
    h.call(call("sp_set_rect", c.args));
    EXPECT_EQ(h.sprite(1)->src_clip, c.clip) << fmt::format("{}", fmt::join(c.args, ","));
  }
}

TEST_F(SpriteProps, SpSetRectPosMovesTheClipByCells) {
  hidden(1);
  // The clip is 69 - 5 = 64 wide and 37 - 5 = 32 high. That size becomes the cell, and the old
  // corner 5, 5 is not added: cell 2, 1 starts at 128, 32.
  h.call(call("sp_set_rect", {1, 5, 5, 69, 37}));
  h.call(call("sp_set_rect_pos", {1, 2, 1}));
  EXPECT_EQ(h.sprite(1)->src_clip, (gfx::ClipRect{128, 32, 64, 32}));
  // Negative cell numbers are treated as 0.
  h.call(call("sp_set_rect_pos", {1, -3, -1}));
  EXPECT_EQ(h.sprite(1)->src_clip, (gfx::ClipRect{0, 0, 64, 32}));
  // Products wrap at 32 bits.
  h.call(call("sp_set_rect_pos", {1, 0x4000000, 1}));
  // 0x4000000 * 64 is exactly 2 to the power 32, which leaves 0 for x.
  EXPECT_EQ(h.sprite(1)->src_clip, (gfx::ClipRect{0, 32, 64, 32}));
  // Without a clip the picture's size; a cell size wins over both.
  hidden(2);
  h.call(call("sp_set_rect_pos", {2, 1, 2}));
  EXPECT_EQ(h.sprite(2)->src_clip, (gfx::ClipRect{64, 64, 64, 32}));
  h.gfx.compositor.sprite_mut(h.layer(2).sprite_id)->cell_size = std::pair{16u, 8u};
  // The clip is 64 x 32 by now, but the cell size of 16 x 8 is used: 3 * 16 = 48 and 3 * 8 = 24.
  h.call(call("sp_set_rect_pos", {2, 3, 3}));
  EXPECT_EQ(h.sprite(2)->src_clip, (gfx::ClipRect{48, 24, 16, 8}));
}

// ---- shake and animation ----

TEST_F(SpriteProps, SpSetShake) {
  shown(1);
  // A non-zero offset shows that stopping the shake returns the sprite to the layer's offset, not
  // to 0.
  h.layer(1).offset_x = 3;
  // Amplitudes lose their sign. kMin has no positive counterpart in 32 bits and becomes kMax. A
  // negative duration becomes 0.
  h.call(call("sp_set_shake", {1, -6, kMin, -40}));
  const LayerShake& s = h.layer(1).shake;
  EXPECT_EQ(s.active, 1);
  EXPECT_EQ(s.amplitude_x, 6);
  EXPECT_EQ(s.amplitude_y, kMax);
  EXPECT_EQ(s.duration_ms, 0u);
  h.advance(16);  // the sprite jitters
  // Skipping or without effects nothing starts, but zero amplitudes stop it and reset the picture.
  h.skipping = true;
  // The refused call leaves the running shake untouched, so the amplitude is still 6.
  h.call(call("sp_set_shake", {1, 9, 9, 100}));
  EXPECT_EQ(h.layer(1).shake.amplitude_x, 6);
  h.call(call("sp_set_shake", {1, 0, 0}));
  EXPECT_EQ(h.layer(1).shake.active, 0);
  EXPECT_EQ(h.sprite(1)->origin_x, 3.0f);
  EXPECT_EQ(h.sprite(1)->origin_y, 0.0f);
  h.skipping = false;
  h.effects_on = false;
  h.call(call("sp_set_shake", {1, 9, 9, 100}));
  EXPECT_EQ(h.layer(1).shake.active, 0);
  h.effects_on = true;
  // One amplitude other than zero is enough to start a shake.
  h.call(call("sp_set_shake", {1, 0, 2, 100}));
  const LayerShake& t = h.layer(1).shake;
  EXPECT_EQ(t.active, 1);
  EXPECT_EQ(t.amplitude_x, 0);
  EXPECT_EQ(t.amplitude_y, 2);
  EXPECT_EQ(t.duration_ms, 100u);
  EXPECT_EQ(t.elapsed_ms, 0u);
  EXPECT_EQ(t.jitter_x, 0);
  EXPECT_EQ(t.jitter_y, 0);
}

TEST_F(SpriteProps, AnimationPrograms) {
  shown(1);
  for (const std::string_view name : {"sys_03_39", "illegal"}) {
    // Clearing first in each round proves that either call name attaches the program by itself,
    // not that it was left from the round before.
    h.call(call("sp_anime_clear", {1}));
    EXPECT_FALSE(h.layer(1).ani_name);
    EXPECT_FALSE(h.sprite(1)->animation);
    EXPECT_EQ(h.call(call(name, {1, 2})), kDone);
    EXPECT_EQ(h.layer(1).ani_name, "walk");
    EXPECT_TRUE(h.sprite(1)->animation);
  }
  // A missing program changes nothing.
  h.call(call("sys_03_39", {1, 3}));
  EXPECT_EQ(h.layer(1).ani_name, "walk");
  // Sets cells directly on the sprite to show that sp_anime_clear drops both kinds of animation.
  h.gfx.compositor.sprite_mut(h.layer(1).sprite_id)->cells = gfx::CellAnimation{gfx::CellStrip{}};
  h.call(call("sp_anime_clear", {1}));
  EXPECT_FALSE(h.sprite(1)->animation);
  EXPECT_FALSE(h.sprite(1)->cells);
}

// ---- queries ----

TEST_F(SpriteProps, LayerNameIntoAStringRegister) {
  hidden(1);
  ASSERT_EQ(h.string_regs().size(), 32u);
  EXPECT_EQ(h.call(call("sys_03_08", {1, 40})), C::return_value(1));
  ASSERT_EQ(h.string_regs().size(), 41u);  // the list grows
  EXPECT_EQ(h.string_regs()[40], "pic");
  EXPECT_EQ(h.string_regs()[39], "");
  // The high bits of the register number are dropped, which leaves 5.
  EXPECT_EQ(h.call(call("sys_03_08", {1, 0x10000005})), C::return_value(1));
  EXPECT_EQ(h.string_regs()[5], "pic");
  EXPECT_EQ(h.call(call("sys_03_08", {1, 300})), C::return_value(1));
  // The answer is still 1, since it tells whether the layer exists and not whether the name was
  // written. The size is 32 again after the 41 above, so each harness call begins with fresh
  // registers.
  EXPECT_EQ(h.string_regs().size(), 32u);  // skipped
  EXPECT_EQ(h.call(call("sys_03_08", {1})), C::return_value(1));
  // Early eras with fewer than five arguments: the query too. A missing layer empties the register.
  h.load(".era 1\n.text t0 \"x\"\nmain:\n    sset 6, #t0\n    push 77\n    push 6\n    syscall sys_03_08, 2\n    end\n");
  // The script fills register 6 with "x" before asking for layer 77, which does not exist. Only a
  // real write can then leave the register empty.
  h.frame();
  EXPECT_EQ(h.answers.back(), C::return_value(0));
  EXPECT_EQ(h.string_regs()[6], "");
}

TEST_F(SpriteProps, SpGetPosIntoFrameVariables) {
  hidden(1);
  Layer& l = h.layer(1);
  l.x = 10.5f;
  l.offset_x = 0.0f;
  l.y = -2.5f;
  l.offset_y = -1.0f;
  l.z = 7.4f;
  // Offsets are added before rounding, and halves go away from zero: 10.5 gives 11, -2.5 - 1.0 =
  // -3.5 gives -4, and 7.4 gives 7.
  h.call(call("sp_get_pos", {1, 2, 3, 4}));
  const std::vector<std::int32_t>& f = h.frame_vars();
  ASSERT_GE(f.size(), 5u);
  EXPECT_EQ(f[2], 11);
  EXPECT_EQ(f[3], -4);
  EXPECT_EQ(f[4], 7);
  // Three arguments: no z. Two: y overwrites index 0. Indexes outside are skipped.
  h.call(call("sp_get_pos", {1, 2, 3}));
  EXPECT_EQ(h.frame_vars()[4], 0);
  EXPECT_EQ(h.frame_vars()[2], 11);
  h.call(call("sp_get_pos", {1, 2}));
  EXPECT_EQ(h.frame_vars()[0], -4);
  EXPECT_EQ(h.frame_vars()[2], 11);
  const std::size_t size = h.frame_vars().size();
  // The size itself is one past the last index. Unlike the string registers, the frame variables
  // do not grow to fit.
  h.call(call("sp_get_pos", {1, -1, static_cast<std::int32_t>(size), kMax, kMin}));
  EXPECT_EQ(h.frame_vars().size(), size);
  // A missing layer writes zeros.
  h.call(call("sp_get_pos", {9, 2, 3, 4}));
  EXPECT_EQ(h.frame_vars()[2], 0);
}

TEST_F(SpriteProps, SizesOfTheDisplayedPicture) {
  hidden(1);
  EXPECT_EQ(h.call(call("sp_get_width", {1})), C::return_value(64));
  EXPECT_EQ(h.call(call("sp_get_height", {1})), C::return_value(32));
  EXPECT_EQ(h.call(call("sys_03_23", {1})), C::return_value(64));
  // Only a second argument of 1 selects the height. Without it, or with 2, the answer is the
  // width.
  EXPECT_EQ(h.call(call("sys_03_23", {1, 1})), C::return_value(32));
  EXPECT_EQ(h.call(call("sys_03_23", {1, 2})), C::return_value(64));
  // When the sprite has a filtered picture, the sizes come from it and not from the loaded 64 x 32
  // one.
  h.gfx.compositor.sprite_mut(h.layer(1).sprite_id)->filtered = gfx::share(gfx::ImageSurface::filled(5, 6, 0));
  EXPECT_EQ(h.call(call("sp_get_width", {1})), C::return_value(5));
  EXPECT_EQ(h.call(call("sys_03_23", {1, 1})), C::return_value(6));
  // A layer without its sprite counts as missing.
  h.gfx.compositor.remove_sprite(h.layer(1).sprite_id);
  // The two queries report a missing layer differently: -1 here, 0 from sys_03_23.
  EXPECT_EQ(h.call(call("sp_get_height", {1})), C::return_value(-1));
  EXPECT_EQ(h.call(call("sys_03_23", {1})), C::return_value(0));
}

TEST_F(SpriteProps, ShownAndReleasedStates) {
  hidden(1);
  // This query answers whether the layer exists, so a hidden layer gives 1 here and 0 from
  // sp_get_show. After sp_cls both give 0.
  EXPECT_EQ(h.call(call("sys_03_30", {1})), C::return_value(1));
  EXPECT_EQ(h.call(call("sp_get_show", {1})), C::return_value(0));
  h.call(call("sp_draw", {1}));
  EXPECT_EQ(h.call(call("sp_get_show", {1})), C::return_value(1));
  h.call(call("sp_cls", {1}));
  EXPECT_EQ(h.call(call("sys_03_30", {1})), C::return_value(0));
  EXPECT_EQ(h.call(call("sp_get_show", {1})), C::return_value(0));
}

TEST_F(SpriteProps, SpGetRectIntoRegisters) {
  hidden(1);
  // Writes left, top, right and bottom into four registers from the base, here 10 to 13. Without a
  // clip the rectangle is the whole picture.
  h.call(call("sp_get_rect", {1, 10}));
  EXPECT_EQ(std::vector<std::int32_t>(h.regs().begin() + 10, h.regs().begin() + 14), (std::vector<std::int32_t>{0, 0, 64, 32}));
  h.call(call("sp_set_rect", {1, 4, 6, 20, 30}));
  // The registers hold edges, not sizes: the clip is 16 x 24 at 4, 6, which reads back as right 20
  // and bottom 30.
  h.call(call("sp_get_rect", {1, 0x10000 | 252}));  // the low 16 bits
  EXPECT_EQ(std::vector<std::int32_t>(h.regs().begin() + 252, h.regs().end()), (std::vector<std::int32_t>{4, 6, 20, 30}));
  // The last four registers are the highest base; 254 writes nothing, nor does one argument.
  for (const std::vector<std::int32_t>& args : {std::vector<std::int32_t>{1, 254}, {1, 0xFFFF}, {1}}) {
    h.call(call("sp_get_rect", args));
    EXPECT_EQ(std::count_if(h.regs().begin(), h.regs().end(), [](std::int32_t v) { return v != 0; }), 0);
  }
  // A missing layer writes zeros.
  h.call(call("sp_get_rect", {5, 252}));
  EXPECT_EQ(h.regs()[254], 0);
  // Clip sums wrap as 32-bit registers do.
  h.call(call("sp_set_rect", {1, kMax - 1, 0, kMax, 1}));
  // Right is now kMax - 1 + 4, three past kMax, which wraps to kMin + 2.
  h.gfx.compositor.sprite_mut(h.layer(1).sprite_id)->src_clip->width = 4;
  h.call(call("sp_get_rect", {1, 0}));
  EXPECT_EQ(h.regs()[2], kMin + 2);
}

}  // namespace
}  // namespace quibrel
