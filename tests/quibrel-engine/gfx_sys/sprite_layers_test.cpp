// Sprite calls that create, show, hide, lock and remove layers.
#include <gtest/gtest.h>

#include "gfx_call_harness.h"

namespace quibrel {
namespace {

using C = SyscallControl;
using test::GfxCall;
using test::GfxHarness;

// Runs the layer calls through a GfxHarness and checks the layer table, the compositor's sprites
// and its crossfades afterwards. Many calls work in two steps: sp_set loads a hidden layer flagged
// show_at_run and sp_cls only sets release_at_run, while run_no_wait, or sp_draw for showing,
// carries the change out. The transition calls change the layer at once and leave a crossfade to
// finish as time advances. The layer number selects a family: faces sit at 10000 to 19999 and
// numbers at 20000 to 29999. The era string decides what some calls mean, so the same name can
// expect different results.
const C kDone = C::continue_void();

// FILE.DAT of these cases: 0 a red colour picture, 1 a 300 x 600 face, 2 a blue colour picture,
// 3 a face with offsets, 4 a missing file.
GfxCall call(std::string_view name, std::vector<std::int32_t> args, std::string_view era = "2") {
  // The pictures are named without an extension. Entries 1 and 3 resolve only after add_faces has
  // registered face.png and face_off.pgd; without it they behave like the missing entry 4.
  return GfxCall{name, std::move(args), era, {"#FFFF0000", "face", "#FF0000FF", "face_off", "missing"}};
}

// The sizes and offsets feed the expected positions in the FaceLayers tests: half of 300 is 150
// and half of 30 is 15, so changing a picture here means recalculating those numbers.
void add_faces(GfxHarness& h) {
  h.files.add("face.png", test::solid_png(300, 600, 0xFF00FF00));
  test::tg::GeHeader hdr;
  hdr.offset_x = 10;
  hdr.offset_y = 20;
  h.files.add("face_off.pgd", test::solid_ge(30, 60, 0xFF00FF00, hdr));
}

TEST(SpSet, LoadsHiddenUntilTheRunAtTheKeptPosition) {
  GfxHarness h;
  // The arguments are the FILE.DAT index, the layer, x and y.
  EXPECT_EQ(h.call(call("sp_set", {0, 3, 10, 20})), kDone);
  Layer& l = h.layer(3);
  EXPECT_EQ(l.filename, "#FFFF0000");
  EXPECT_EQ(l.priority, 1000);
  EXPECT_EQ(l.x, 10.0f);
  EXPECT_EQ(l.y, 20.0f);
  EXPECT_FALSE(l.visible);
  EXPECT_TRUE(l.show_at_run);
  EXPECT_EQ(h.gfx.last_layer, 3);
  // 0xFFFF in either coordinate keeps the position; a pending one wins.
  h.call(call("sp_set", {2, 3, 0xFFFF, 99}));
  // Only x was 0xFFFF, yet the y of 99 is dropped with it: the pair stays (10, 20) while the
  // picture changes.
  EXPECT_EQ(h.layer(3).x, 10.0f);
  EXPECT_EQ(h.layer(3).y, 20.0f);
  EXPECT_EQ(h.layer(3).filename, "#FF0000FF");
  h.layer(3).pending_position = std::pair{7, 8};
  h.call(call("sp_set", {0, 3, 5, 0xFFFF}));
  // Neither the 5 nor the kept 10 is used, because the pending pair (7, 8) replaces both
  // coordinates.
  EXPECT_EQ(h.layer(3).x, 7.0f);
  EXPECT_EQ(h.layer(3).y, 8.0f);
  // A missing layer starts at (0, 0); one argument loads into layer 0.
  h.call(call("sp_set", {0, 4, 0xFFFF, 0xFFFF}));
  EXPECT_EQ(h.layer(4).x, 0.0f);
  h.call(call("sp_set", {2}));
  EXPECT_EQ(h.layer(0).filename, "#FF0000FF");
  // A missing file gives a 1 x 1 transparent picture.
  h.call(call("sp_set", {4, 5}));
  EXPECT_EQ(h.sprite(5)->source->width, 1u);
}

TEST(SpSet, Sys0303SetsZInLaterErasOnly) {
  struct Case {
    std::string_view era;
    std::vector<std::int32_t> args;
    float z;
  };
  // The fifth argument is z, and it may be negative. It is ignored in era 1, when x is 0xFFFF, and
  // when only four arguments come; z is then 0, but the picture loads in each of these cases.
  for (const Case& c : {Case{"2", {0, 1, 5, 6, 40}, 40}, Case{"3b", {0, 1, 5, 6, -3}, -3},
                        Case{"1", {0, 1, 5, 6, 40}, 0}, Case{"2", {0, 1, 0xFFFF, 6, 40}, 0},
                        Case{"2", {0, 1, 5, 6}, 0}}) {
    GfxHarness h;
    h.call(call("sys_03_03", c.args, c.era));
    EXPECT_EQ(h.layer(1).z, c.z) << c.era << " " << c.args.size();
    EXPECT_EQ(h.layer(1).filename, "#FFFF0000");
  }
}

TEST(NumberLayers, EarlyErasSetAndRemoveThemAtOnce) {
  GfxHarness h;
  // In era 1 the first argument is a slot added to 20000, so 3 gives layer 20003; the second is
  // the picture, and the fifth and sixth are x and y.
  EXPECT_EQ(h.call(call("sys_03_08", {3, 2, 0, 0, 40, 50}, "1")), kDone);
  Layer& l = h.layer(20003);
  EXPECT_TRUE(l.visible);
  EXPECT_EQ(l.x, 40.0f);
  EXPECT_EQ(l.y, 50.0f);
  EXPECT_EQ(l.filename, "#FF0000FF");
  h.call(call("sys_03_08", {4, 0, 0, 0, 40}, "1"));  // no a5: y is 0
  EXPECT_EQ(h.layer(20004).y, 0.0f);
  // The removal (0x09 with one argument) takes it away at once.
  const std::uint32_t id = l.sprite_id;
  // l refers to the layer this call erases, so the sprite id has to be copied out first, and l
  // must not be used from here on.
  EXPECT_EQ(h.call(call("sp_set_center", {3}, "1")), kDone);
  EXPECT_FALSE(h.gfx.layers.contains(20003));
  EXPECT_FALSE(h.gfx.compositor.sprite(id));
  h.call(call("sys_03_08", {0, 0, 0, 0, 1, 2}, "1"));
  h.call(call("sp_set_center", {}, "1"));
  // With no argument the slot counts as 0, which removes layer 20000.
  EXPECT_FALSE(h.gfx.layers.contains(20000));
  // In the later eras the same numbers are the name query and the pivot.
  h.call(call("sp_set", {0, 3}));
  // In era 2 the first argument is the layer number itself: layer 3 has a picture, so the answer
  // is 1 and no number layer is made.
  EXPECT_EQ(h.call(call("sys_03_08", {3, 5, 0, 0, 1, 2})), C::return_value(1));
  EXPECT_FALSE(h.gfx.layers.contains(20003));
  h.call(call("sp_set_center", {3}));
  EXPECT_TRUE(h.gfx.layers.contains(3));
  EXPECT_EQ(h.layer(3).pivot_x, 0.0f);
  // Early eras with two arguments: the pivot too.
  h.call(call("sp_set_center", {20004, 6, 7}, "1"));
  // The first argument is used as the full layer number here, not as a slot, so it reaches the
  // layer 20004 left over from the second sys_03_08 call.
  EXPECT_EQ(h.layer(20004).pivot_x, 6.0f);
  EXPECT_EQ(h.layer(20004).pivot_y, 7.0f);
}

TEST(NumberLayers, ReleaseAllRemovesLockedOnes) {
  GfxHarness h;
  // The numbers lie on both sides of each end of the range, so 19999 and 30000 show that neither
  // limit is off by one.
  for (const std::int32_t n : {19999, 20000, 25000, 29999, 30000}) h.gfx.set_layer_image(n, "#FFFFFFFF", 0, 0, 1, true, &h.files);
  h.layer(25000).locked = true;
  EXPECT_EQ(h.call(call("number_release_all", {})), kDone);
  for (const std::int32_t n : {20000, 25000, 29999}) EXPECT_FALSE(h.gfx.layers.contains(n)) << n;
  EXPECT_TRUE(h.gfx.layers.contains(19999));
  EXPECT_TRUE(h.gfx.layers.contains(30000));
  // Five layers less the three released leaves two, so the sprites went together with their
  // layers.
  EXPECT_EQ(h.gfx.compositor.sprites.size(), 2u);
}

// Fills the harness with layers on both sides of the limits the clearing calls keep: 127 and 128
// for sp_cls_ex, 9999 and 10000 for sp_cls with -1. Tests that add a layer number must also extend
// the expected lists.
class Clearing : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const std::int32_t n : {-1, 0, 4, 5, 6, 7, 8, 119, 120, 127, 128, 9999, 10000}) {
      h.gfx.set_layer_image(n, "#FFFFFFFF", 0, 0, 1000, true, &h.files);
    }
  }
  // The result is compared with lists written in ascending order, so it relies on the layer table
  // being walked by number.
  std::vector<std::int32_t> marked() {
    std::vector<std::int32_t> out;
    for (const auto& [n, l] : h.gfx.layers) {
      if (l.release_at_run) out.push_back(n);
    }
    return out;
  }
  GfxHarness h;
};

TEST_F(Clearing, SpClsMarksAndTheRunReleases) {
  h.layer(4).locked = true;
  h.call(call("sp_cls", {-1}));
  // -1 stands for the whole range below 10000, layer -1 included. Of the 13 layers, the locked 4
  // and layer 10000 are left out, which gives these 11.
  EXPECT_EQ(marked(), (std::vector<std::int32_t>{-1, 0, 5, 6, 7, 8, 119, 120, 127, 128, 9999}));
  EXPECT_TRUE(h.sprite(0)->visible);  // still on screen
  h.gfx.run_no_wait();
  EXPECT_EQ(h.gfx.layers.size(), 2u);  // the locked layer and 10000
  // A locked layer ignores sp_cls.
  const std::string before = test::state_digest(h.gfx);
  h.call(call("sp_cls", {4}));
  EXPECT_EQ(test::state_digest(h.gfx), before);
  h.call(call("sp_cls", {}));  // layer 0, gone already
  EXPECT_EQ(test::state_digest(h.gfx), before);
}

TEST_F(Clearing, SpClsExClearsARangeBelow128) {
  struct Case {
    std::vector<std::int32_t> args;
    std::vector<std::int32_t> marked;
  };
  // The arguments are the first layer and a count. {5, 3} covers 5 to 7, and {120, 50} would reach
  // 169 but stops at 127. -1 is an ordinary start here, so {-1, 2} marks -1 and 0, while a start
  // of -2 marks nothing even though its range would reach existing layers. The count 0x7FFFFFFF
  // added to 4 does not fit in 32 bits, and the range must still end at 127, with the locked 4
  // skipped.
  const std::vector<Case> cases = {
      {{5, 3}, {5, 6, 7}},
      {{120, 50}, {120, 127}},
      {{200, 5}, {}},
      {{-2, 10}, {}},
      {{128, 5}, {}},
      {{5}, {}},
      {{-1, 2}, {-1, 0}},
      {{-1, 1}, {-1}},
      {{4, 0x7FFFFFFF}, {5, 6, 7, 8, 119, 120, 127}},
      {{6, -3}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.args, ", ")));
    // The harness is shared by all the cases of this loop, so the layers are set again by hand and
    // the marks of the previous case are cleared; otherwise they would show up in the next result.
    SetUp();
    for (auto& [n, l] : h.gfx.layers) l.release_at_run = false;
    h.layer(4).locked = true;
    h.call(call("sp_cls_ex", c.args));
    EXPECT_EQ(marked(), c.marked);
  }
}

TEST_F(Clearing, SpClsTransitionRemovesAtOnceAndFadesTheSprite) {
  h.layer(5).locked = true;
  h.layer(5).color_argb = 0x80FFFFFF;
  const std::uint32_t id = h.layer(5).sprite_id;
  // The lock does not protect the layer from this call, unlike sp_cls.
  h.call(call("sp_cls_transition", {5, 300}));
  EXPECT_FALSE(h.gfx.layers.contains(5));
  ASSERT_TRUE(h.gfx.compositor.sprite(id));
  ASSERT_EQ(h.gfx.compositor.crossfades.size(), 1u);
  const gfx::Crossfade& x = h.gfx.compositor.crossfades[0];
  EXPECT_EQ(x.outgoing, id);
  EXPECT_FALSE(x.incoming);
  // The fade starts from the layer's own alpha, the top byte of 0x80FFFFFF, and not from 255.
  EXPECT_EQ(x.target_alpha, 0x80);
  EXPECT_EQ(x.duration_ms, 300u);
  // The fade removes the sprite when it ends.
  h.advance(300);
  EXPECT_FALSE(h.gfx.compositor.sprite(id));
  // Without a time, without effects or while skipping: the sprite goes at once.
  for (const int variant : {0, 1, 2}) {
    // Each variant uses up its own layer, 6, 7 or 8: variant 0 has a negative time, variant 1 has
    // effects off and variant 2 is skipping.
    const std::int32_t n = 6 + variant;
    h.effects_on = variant != 1;
    h.skipping = variant == 2;
    const std::uint32_t sid = h.layer(n).sprite_id;
    h.call(call("sp_cls_transition", {n, variant == 0 ? -5 : 300}));
    EXPECT_FALSE(h.gfx.layers.contains(n));
    EXPECT_FALSE(h.gfx.compositor.sprite(sid));
  }
  EXPECT_EQ(h.gfx.compositor.crossfades.size(), 0u);
}

TEST(FaceLayers, FaceSetPlacesTheBottomCentreOnTheSlotPoint) {
  GfxHarness h(1920, 1080);
  add_faces(h);
  EXPECT_EQ(h.call(call("face_init", {2, 0, 400, 700, 150})), kDone);
  // The slot keeps the point as the script gave it; scaling to the screen happens in face_set.
  EXPECT_EQ(h.gfx.face_slots[2].x, 400);
  EXPECT_EQ(h.gfx.face_slots[2].priority, 150);
  EXPECT_EQ(h.call(call("face_set", {1, 2, 5, -7})), kDone);
  Layer& l = h.layer(10002);
  EXPECT_EQ(l.x, 450.0f + 5);  // 400 x 1.5 - 300 / 2
  EXPECT_EQ(l.y, 450.0f - 7);  // 700 x 1.5 - 600
  EXPECT_EQ(l.priority, 150);
  EXPECT_FALSE(l.visible);
  // The picture's offsets are subtracted.
  h.call(call("face_set", {3, 2}));
  // Without the third and fourth arguments nothing is added: 600 - 15 - 10 = 575, and below it
  // 1050 - 60 - 20 = 970.
  EXPECT_EQ(h.layer(10002).x, 600.0f - 15 - 10);
  EXPECT_EQ(h.layer(10002).y, 1050.0f - 60 - 20);
  // An unset slot, a slot outside 0 to 7, a missing file: no placement.
  h.call(call("face_set", {1, 3, 5, 6}));
  // Without placement the third and fourth arguments are the position itself instead of a shift
  // from the slot point, and the priority falls back to 100.
  EXPECT_EQ(h.layer(10003).x, 5.0f);
  EXPECT_EQ(h.layer(10003).priority, 100);
  h.call(call("face_set", {1, 9, 5, 6}));
  EXPECT_EQ(h.layer(10009).x, 5.0f);
  EXPECT_EQ(h.layer(10009).priority, 100);
  h.call(call("face_set", {4, 2, 5, 6}));
  // Slot 2 is set, but with no picture to measure its point is not used.
  EXPECT_EQ(h.layer(10002).x, 5.0f);
}

TEST(FaceLayers, SmallScreensUseTheSlotPointAsItIs) {
  GfxHarness h(640, 480);
  add_faces(h);
  h.call(call("face_init", {0, 0, 320, 470}));
  EXPECT_EQ(h.gfx.face_slots[0].priority, 0);  // a missing priority is 0
  h.call(call("face_set", {1}));
  // The missing slot argument counts as 0, hence layer 10000. The position is (170, -130); a
  // negative y is kept, not cut to 0.
  EXPECT_EQ(h.layer(10000).x, 320.0f - 150);
  EXPECT_EQ(h.layer(10000).y, 470.0f - 600);
}

TEST(FaceLayers, FaceClsMarksFaceLayers) {
  GfxHarness h;
  for (const std::int32_t n : {9999, 10000, 10005, 19999, 20000}) h.gfx.set_layer_image(n, "#FFFFFFFF", 0, 0, 1, true, &h.files);
  h.layer(10005).locked = true;
  h.call(call("face_cls", {5}));
  EXPECT_TRUE(h.layer(10005).release_at_run);  // locked or not
  EXPECT_FALSE(h.layer(10000).release_at_run);
  // -1 covers the face range only, from 10000 to 19999.
  h.call(call("face_cls", {-1}));
  for (const std::int32_t n : {10000, 10005, 19999}) EXPECT_TRUE(h.layer(n).release_at_run) << n;
  EXPECT_FALSE(h.layer(9999).release_at_run);
  EXPECT_FALSE(h.layer(20000).release_at_run);
}

TEST(Canvases, SpCreateAndGetBackbuffer) {
  GfxHarness h(8, 6);
  EXPECT_EQ(h.call(call("sp_create", {5, 0, 0, 0})), kDone);
  const gfx::Sprite* s = h.sprite(5);
  ASSERT_TRUE(s);
  // A width and height of 0 are raised to 1.
  EXPECT_EQ(s->source->width, 1u);
  EXPECT_EQ(s->source->height, 1u);
  EXPECT_EQ(h.layer(5).priority, 1000);
  EXPECT_EQ(h.layer(5).created_canvas, (std::pair<std::uint32_t, std::uint32_t>{1, 1}));
  h.call(call("sp_create_ex", {6, 0, 30, 20, 77}));
  EXPECT_EQ(h.sprite(6)->source->width, 30u);
  EXPECT_EQ(h.layer(6).priority, 77);
  EXPECT_EQ(h.gfx.last_layer, 6);
  // The composed frame becomes a picture shown at once.
  h.gfx.set_layer_image(0, "#FF336699", 0, 0, 10, true, &h.files);
  h.call(call("get_backbuffer", {9}));
  ASSERT_TRUE(h.sprite(9));
  EXPECT_TRUE(h.layer(9).visible);
  EXPECT_EQ(h.sprite(9)->source->width, 8u);
  // (7, 5) is the last pixel of the 8 x 6 frame.
  EXPECT_EQ(test::argb_at(*h.sprite(9)->source, 7, 5), 0xFF336699u);
}

TEST(Canvases, PreloadAndLoadWait) {
  GfxHarness h;
  add_faces(h);
  EXPECT_EQ(h.call(call("sys_03_29", {0, 1})), kDone);
  // The second argument picks the file; it goes into the image cache under its name and no layer
  // is made.
  EXPECT_EQ(h.gfx.image_cache.count("face"), 1u);
  EXPECT_TRUE(h.gfx.layers.empty());
  const std::string before = test::state_digest(h.gfx);
  EXPECT_EQ(h.call(call("sp_load_wait", {})), kDone);
  EXPECT_EQ(test::state_digest(h.gfx), before);
}

TEST(CopyImage, APrivateCopyOnAFreshSprite) {
  GfxHarness h;
  add_faces(h);
  h.call(call("sp_set", {1, 2, 3, 4}));
  h.call(call("sp_draw", {2}));
  h.call(call("sp_set_scale", {2, 50}));
  h.call(call("sp_set_color", {2, static_cast<std::int32_t>(0x80112233u)}));
  const gfx::Sprite* before = h.sprite(2);
  // Holding the shared surface keeps the old pixels alive for the comparisons after the call has
  // given the sprite another source.
  const gfx::SharedSurface old_image = before->source;
  const std::uint32_t id = h.layer(2).sprite_id;
  EXPECT_EQ(h.call(call("sp_copy_image", {2})), kDone);
  const gfx::Sprite* s = h.sprite(2);
  EXPECT_EQ(h.layer(2).sprite_id, id);
  EXPECT_NE(s->source, old_image);
  EXPECT_EQ(s->source->pixels, old_image->pixels);
  EXPECT_EQ(s->x, 3.0f);
  EXPECT_EQ(s->y, 4.0f);
  EXPECT_TRUE(s->visible);
  EXPECT_EQ(s->color, (gfx::Rgba8{0x11, 0x22, 0x33, 0x80}));
  EXPECT_EQ(s->scale_x, 1.0f);  // reset
  EXPECT_EQ(h.layer(2).scale_x_pct, 50);  // the layer is not changed
  // The cache still holds the original, so later changes to the copy's pixels cannot reach other
  // users of "face".
  EXPECT_EQ(h.gfx.image_cache.at("face").image, old_image);
}

TEST(SetTransition, SwapsAtOnceOrCrossFades) {
  GfxHarness h;
  h.call(call("sp_set", {0, 1, 10, 20}));
  h.call(call("sp_set_scale", {1, 50}));
  h.layer(1).color_argb = 0x80FFFFFF;
  const std::uint32_t old = h.layer(1).sprite_id;
  // The arguments are the picture, the layer, a value left at 0 here, and the time in
  // milliseconds.
  EXPECT_EQ(h.call(call("sp_set_transition", {2, 1, 0, 500})), kDone);
  Layer& l = h.layer(1);
  EXPECT_NE(l.sprite_id, old);
  EXPECT_EQ(l.filename, "#FF0000FF");
  EXPECT_TRUE(l.visible);
  EXPECT_FALSE(l.show_at_run);
  EXPECT_EQ(l.scale_x_pct, 50);  // the other fields stay
  const gfx::Sprite* s = h.sprite(1);
  EXPECT_EQ(s->x, 10.0f);
  EXPECT_EQ(s->y, 20.0f);
  EXPECT_TRUE(s->visible);
  ASSERT_EQ(h.gfx.compositor.crossfades.size(), 1u);
  const gfx::Crossfade& x = h.gfx.compositor.crossfades[0];
  EXPECT_EQ(x.outgoing, old);
  EXPECT_EQ(x.incoming, l.sprite_id);
  EXPECT_EQ(x.target_alpha, 0x80);
  EXPECT_EQ(x.duration_ms, 500u);
  // The new sprite starts at alpha 0 and rises to target_alpha, so its colour does not match the
  // layer's until the fade ends.
  EXPECT_EQ(s->color.a, 0);  // fading in from nothing
  h.advance(500);
  EXPECT_FALSE(h.gfx.compositor.sprite(old));
  // Without a time (or three arguments), or while skipping: the old sprite goes at once.
  for (const int variant : {0, 1, 2}) {
    // Variant 0 passes a time of 0, variant 1 leaves the time out, and variant 2 passes 500 while
    // skipping.
    h.skipping = variant == 2;
    const std::uint32_t before = h.layer(1).sprite_id;
    h.call(call("sp_set_transition", variant == 1 ? std::vector<std::int32_t>{0, 1, 0} : std::vector<std::int32_t>{0, 1, 0, variant == 0 ? 0 : 500}));
    EXPECT_FALSE(h.gfx.compositor.sprite(before));
    EXPECT_TRUE(h.gfx.compositor.crossfades.empty());
  }
  // A missing layer is made, visible at once at (0, 0).
  h.skipping = false;
  h.call(call("sp_set_transition", {2, 7, 0, 0}));
  EXPECT_TRUE(h.layer(7).visible);
  EXPECT_EQ(h.layer(7).priority, 1000);
  EXPECT_EQ(h.layer(7).x, 0.0f);
}

TEST(SpriteFadeIn, FadesTheLayerInWhenEffectsAllow) {
  GfxHarness h;
  h.call(call("sp_set", {0, 1}));
  h.layer(1).color_argb = 0xC0FFFFFF;
  EXPECT_EQ(h.call(call("sprite", {1, 400})), kDone);
  ASSERT_EQ(h.gfx.compositor.crossfades.size(), 1u);
  // Nothing fades out: the layer's existing sprite is the incoming one.
  EXPECT_FALSE(h.gfx.compositor.crossfades[0].outgoing);
  EXPECT_EQ(h.gfx.compositor.crossfades[0].incoming, h.layer(1).sprite_id);
  EXPECT_EQ(h.gfx.compositor.crossfades[0].target_alpha, 0xC0);
  EXPECT_EQ(h.gfx.compositor.crossfades[0].duration_ms, 400u);
  // Emptied by hand, so that the check at the end sees only fades started by the calls below.
  h.gfx.compositor.crossfades.clear();
  // No time, a time of 0, and a layer that does not exist.
  for (const std::vector<std::int32_t>& args : {std::vector<std::int32_t>{1}, {1, 0}, {2, 400}}) {
    h.call(call("sprite", args));
  }
  h.skipping = true;
  h.call(call("sprite", {1, 400}));
  EXPECT_TRUE(h.gfx.compositor.crossfades.empty());
}

TEST(ShowAndHide, VisibilityAndLocks) {
  GfxHarness h;
  h.call(call("sp_set", {0, 1}));
  h.call(call("sp_show", {1}));
  EXPECT_TRUE(h.layer(1).visible);
  EXPECT_FALSE(h.layer(1).show_at_run);
  EXPECT_TRUE(h.sprite(1)->visible);
  h.call(call("sp_hide", {1}));
  EXPECT_FALSE(h.layer(1).visible);
  EXPECT_FALSE(h.sprite(1)->visible);
  // sp_show has already cleared show_at_run, so the run has no reason to show the layer again.
  h.gfx.run_no_wait();
  EXPECT_FALSE(h.layer(1).visible);  // hidden stays hidden at the run
  h.call(call("sp_lock", {1}));
  EXPECT_TRUE(h.layer(1).locked);
  h.call(call("sp_unlock", {1}));
  EXPECT_FALSE(h.layer(1).locked);
}

TEST(SpDraw, ShowsNowWithThePendingValues) {
  GfxHarness h;
  h.call(call("sp_set", {0, 1}));
  h.call(call("sp_draw", {1}));
  const std::uint32_t old = h.layer(1).sprite_id;
  // A new picture keeps the old one on screen until the run, or until sp_draw.
  h.call(call("sp_set", {2, 1, 3, 4}));
  EXPECT_TRUE(h.gfx.compositor.sprite(old));
  h.layer(1).pending_position = std::pair{30, 40};
  h.layer(1).pending_color = 0x11223344;
  h.layer(1).pending_alpha = 0x99;
  EXPECT_EQ(h.call(call("sp_draw", {1})), kDone);
  EXPECT_FALSE(h.gfx.compositor.sprite(old));
  const Layer& l = h.layer(1);
  EXPECT_TRUE(l.visible);
  EXPECT_FALSE(l.show_at_run);
  EXPECT_EQ(l.x, 30.0f);
  EXPECT_EQ(l.y, 40.0f);
  // The pending alpha replaces the top byte of the pending colour: 0x11223344 with 0x99 gives
  // 0x99223344.
  EXPECT_EQ(l.color_argb, 0x99223344u);
  // The pending values are used up, so a later call cannot apply them a second time.
  EXPECT_FALSE(l.pending_position || l.pending_color || l.pending_alpha);
  const gfx::Sprite* s = h.sprite(1);
  EXPECT_TRUE(s->visible);
  EXPECT_EQ(s->x, 30.0f);
  EXPECT_EQ(s->color, (gfx::Rgba8{0x22, 0x33, 0x44, 0x99}));
}

}  // namespace
}  // namespace quibrel
