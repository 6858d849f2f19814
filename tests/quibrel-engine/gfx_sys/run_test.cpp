/*
 * Checks how a run brings pending layer changes to the screen, with or without a transition.
 * set_layer_image and its relatives only record changes until the run, which applies them and, for
 * a transition, keeps the old picture to blend from. run_transition is called again with the same
 * arguments on each frame until it stops asking to be repeated, and run_waiting tells such a
 * repeat from a new run. Between the calls update_effects moves the transition forward.
 */
#include <gtest/gtest.h>

#include "gfx_sys_fixture.h"
#include "quibrel-engine/gfx_sys/gfx_state.h"

namespace quibrel {
namespace {

using C = SyscallControl;
using K = gfx::TransitionKind;

// The result that means the same call has to be made again on the next frame.
const C kRewind = C::rewind_and_yield(WaitKind::transition());

TEST(GfxRun, TransitionKindTable) {
  // Going on to 60 covers both edges of the rule range, 10 to 49, and the plain kinds on either
  // side.
  for (std::int32_t kind = 0; kind <= 60; ++kind) {
    const auto t = transition_for_kind(kind);
    SCOPED_TRACE(kind);
    if (kind == 0) {
      EXPECT_FALSE(t);
      continue;
    }
    ASSERT_TRUE(t);
    K expected_kind = K::CrossFade;
    std::int32_t number = kind;
    std::optional<std::int32_t> mask;
    switch (kind) {
      case 2: expected_kind = K::Blur; break;
      case 3: expected_kind = K::ShrinkingBox; break;
      case 5: expected_kind = K::WhiteOut; break;
      case 6: expected_kind = K::Mosaic; break;
      default:
        if (kind >= 10 && kind < 50) {
          expected_kind = K::Rule;
          mask = kind - 10;
          // The mask follows the kind all the way, but the number stops at 19: kind 29 gives 19
          // for both, and kind 30 gives mask 20 with number 19.
          number = kind < 30 ? kind - 10 : 19;
        }
    }
    EXPECT_EQ(t->kind, expected_kind);
    EXPECT_EQ(t->number, number);
    EXPECT_EQ(t->mask.has_value(), mask.has_value());
    if (mask) {
      EXPECT_EQ(*t->mask, *mask);
    }
  }
  EXPECT_EQ(transition_for_kind(12)->mask, 2);
  EXPECT_EQ(transition_for_kind(12)->number, 2);
  EXPECT_EQ(transition_for_kind(35)->mask, 25);
  EXPECT_EQ(transition_for_kind(35)->number, 19);
  // 300 & 0xFF is 44, which would be a rule kind. It stays a cross-fade, so the kind is chosen
  // from the full value and only the number is cut to a byte.
  EXPECT_EQ(transition_for_kind(300)->number, 300 & 0xFF);
  EXPECT_EQ(transition_for_kind(300)->kind, K::CrossFade);
}

class GfxRunTest : public ::testing::Test {
 protected:
  GfxRunTest() : g(4, 2) {
    files.add("red.pgd", test::solid_ge(4, 2, 0xFFFF0000));
    files.add("blue.pgd", test::solid_ge(4, 2, 0xFF0000FF));
  }
  // A frame of the step: effects, then the redraw.
  void frame(std::uint32_t ms, bool skipping = false) {
    // The effects have to move first, so that the picture shows the state after this step's time.
    g.update_effects(ms, skipping, rng);
    g.render(out);
  }
  test::RecordingFiles files;
  GfxState g;
  std::uint64_t rng = 1;
  Framebuffer out{4, 2};
};

TEST_F(GfxRunTest, CrossFadeFromTheOldPictureToTheNew) {
  // The flag after the priority shows the picture at once. With false it waits for the next run.
  g.set_layer_image(1, "red", 0, 0, 1000, true, &files);
  frame(16);
  EXPECT_EQ(test::argb_at(out, 0, 0), 0xFFFF0000u);
  g.set_layer_image(1, "blue", 0, 0, 1000, false, &files);
  frame(16);
  EXPECT_EQ(test::argb_at(out, 0, 0), 0xFFFF0000u);  // the old picture stays until the run
  // After the kind and the duration come the cut mode, the files, whether effects are on, whether
  // skip mode is on, and whether a click came.
  EXPECT_EQ(g.run_transition(1, 500, 0, &files, true, false, false), kRewind);
  ASSERT_TRUE(g.compositor.transition);
  const gfx::Transition& t = *g.compositor.transition;
  EXPECT_EQ(t.kind, 0);
  EXPECT_EQ(t.number, 1);
  EXPECT_TRUE(t.awaited);
  EXPECT_TRUE(t.skippable);
  EXPECT_EQ(t.duration_ms, 500u);
  EXPECT_EQ(test::argb_at(t.old, 0, 0), 0xFFFF0000u);  // the scene before the run
  EXPECT_TRUE(g.run_waiting);
  EXPECT_TRUE(g.pending_removals.empty());
  // Half way: a blend of both.
  frame(250);
  // Only checks that the pixel is neither of the two pictures, so the exact blend is left open.
  const std::uint32_t mid = test::argb_at(out, 0, 0);
  EXPECT_NE(mid, 0xFFFF0000u);
  EXPECT_NE(mid, 0xFF0000FFu);
  EXPECT_EQ(g.run_transition(1, 500, 0, &files, true, false, false), kRewind);
  // 250 + 249 = 499 ms, the last moment at which the transition must still be there.
  frame(249);
  EXPECT_EQ(g.run_transition(1, 500, 0, &files, true, false, false), kRewind);
  frame(1);  // 500 ms: the compositor drops it
  EXPECT_FALSE(g.compositor.transition);
  EXPECT_EQ(test::argb_at(out, 0, 0), 0xFF0000FFu);
  // run_waiting is still set and the transition is gone, so this repeat ends the wait. Without the
  // flag it would look like a new run and start the fade over.
  EXPECT_EQ(g.run_transition(1, 500, 0, &files, true, false, false), C::continue_void());
  EXPECT_FALSE(g.run_waiting);
}

// Any one of these conditions is enough to drop the transition. The pending layers must still be
// shown, and the script gives up one frame instead of waiting.
TEST_F(GfxRunTest, RunsWithoutATransitionYield) {
  struct Case {
    const char* what;
    std::int32_t kind, ms;
    bool effects_on, skipping;
  };
  const Case cases[] = {{"ms 0", 1, 0, true, false},
                        {"kind 0", 0, 500, true, false},
                        {"skipping", 1, 500, true, true},
                        {"effects off", 1, 500, false, false}};
  for (const Case& c : cases) {
    // A fresh state for each case, so no layer shown by an earlier case can make the next one
    // pass.
    GfxState s(4, 2);
    s.set_layer_image(1, "red", 0, 0, 1000, false, &files);
    EXPECT_EQ(s.run_transition(c.kind, c.ms, 0, &files, c.effects_on, c.skipping, false), C::yield_frame()) << c.what;
    EXPECT_FALSE(s.compositor.transition) << c.what;
    EXPECT_FALSE(s.run_waiting) << c.what;
    EXPECT_TRUE(s.layers.at(1).visible) << c.what;
    // Composed at once.
    EXPECT_EQ(test::argb_at(s.compositor.frame, 0, 0), 0xFFFF0000u) << c.what;
  }
}

// A negative cut mode makes the transition deaf to clicks, while with 0 a click ends it. Skip mode
// ends it either way.
TEST_F(GfxRunTest, CutModes) {
  for (const std::int32_t cut_mode : {-1, 0}) {
    GfxState s(4, 2);
    s.set_layer_image(1, "red", 0, 0, 1000, false, &files);
    ASSERT_EQ(s.run_transition(4, 1000, cut_mode, &files, true, false, false), kRewind);
    s.update_effects(16, false, rng);
    // The click is passed to the repeated call, the one that finds the transition running.
    const C second = s.run_transition(4, 1000, cut_mode, &files, true, false, true);  // a click
    if (cut_mode < 0) {
      EXPECT_EQ(second, kRewind);
      EXPECT_TRUE(s.compositor.transition);
      // Skip mode still ends it.
      EXPECT_EQ(s.run_transition(4, 1000, cut_mode, &files, true, true, false), C::continue_void());
    } else {
      EXPECT_EQ(second, C::continue_void());
    }
    EXPECT_FALSE(s.compositor.transition);
    EXPECT_FALSE(s.run_waiting);
  }
}

TEST_F(GfxRunTest, RuleTransitionsLoadTheirMasks) {
  g.set_layer_image(1, "red", 0, 0, 1000, false, &files);
  // Added under its bare name only, so the first lookup, in the Mask folder, has to fail and the
  // second one finds it.
  files.add("Mask02.bmp", test::solid_ge(4, 2, 0xFF808080));
  files.clear_log();
  ASSERT_EQ(g.run_transition(12, 1000, 0, &files, true, false, false), kRewind);
  ASSERT_TRUE(g.compositor.transition);
  EXPECT_EQ(g.compositor.transition->kind, 5);
  EXPECT_EQ(g.compositor.transition->number, 2);
  ASSERT_TRUE(g.compositor.transition->mask);
  EXPECT_EQ(g.compositor.transition->mask->width, 4u);
  EXPECT_EQ(files.looked_up, (std::vector<std::string>{"Mask\\Mask02.bmp", "Mask02.bmp"}));
  // A missing mask gives the rule form without one; a new run drops the running transition.
  g.run_waiting = false;
  // With run_waiting cleared the call counts as a new run although the first transition is still
  // there. Kind 35 asks for mask 25, which was never added, and the elapsed time of 0 shows that
  // the transition is a new one.
  ASSERT_EQ(g.run_transition(35, 1000, 0, &files, true, false, false), kRewind);
  EXPECT_EQ(g.compositor.transition->number, 19);
  EXPECT_FALSE(g.compositor.transition->mask);
  EXPECT_EQ(g.compositor.transition->elapsed_ms, 0u);
}

TEST_F(GfxRunTest, PendingValues) {
  g.set_layer_image(1, "red", 0, 0, 1000, false, &files);
  g.set_layer_alpha(1, 128);
  g.layers.at(1).pending_color = 0xFF00FF00u;
  g.set_layer_position(1, 2, 1, false);
  g.layers.at(1).shake.jitter_x = 3;
  g.compositor.sprites.at(g.layers.at(1).sprite_id).origin_x = 3;  // a shake's offset
  // Applies everything pending without a transition. The pending colour is opaque green and the
  // pending alpha 128; were the colour applied last, its FF would overwrite the alpha.
  g.run_no_wait();
  const Layer& l = g.layers.at(1);
  EXPECT_EQ(l.color_argb, 0x8000FF00u);  // the alpha after the colour
  EXPECT_FALSE(l.pending_color);
  EXPECT_FALSE(l.pending_alpha);
  EXPECT_FALSE(l.pending_position);
  EXPECT_EQ(l.x, 2.0f);
  const gfx::Sprite& s = g.compositor.sprites.at(l.sprite_id);
  EXPECT_EQ(s.color, (gfx::Rgba8{0, 255, 0, 128}));
  EXPECT_EQ(s.x, 2.0f);
  EXPECT_EQ(s.y, 1.0f);
  // The layer's own offset is 0, so the 3 left by the shake goes from the sprite.
  EXPECT_EQ(s.origin_x, 0.0f);  // the layer's values replace what was set on the sprite
  EXPECT_TRUE(s.visible);
}

TEST_F(GfxRunTest, AClearedLayerSetAgainBeforeTheRun) {
  g.set_layer_image(1, "red", 0, 0, 1000, true, &files);
  g.set_layer_image(2, "red", 0, 0, 1000, true, &files);
  // The ids are kept because the layers will have other sprites, or none, after the run.
  const std::uint32_t old = g.layers.at(1).sprite_id;
  const std::uint32_t gone = g.layers.at(2).sprite_id;
  g.layers.at(1).release_at_run = true;  // sp_cls
  g.layers.at(2).release_at_run = true;
  // Setting the layer again must not remove its old sprite yet, or the screen would go blank
  // before the run.
  g.set_layer_image(1, "blue", 0, 0, 1000, false, &files);
  frame(16);
  EXPECT_EQ(test::argb_at(out, 0, 0), 0xFFFF0000u);  // the old picture is still shown
  g.run_no_wait();
  // The old sprite of layer 1 goes as well, although its layer lives on. If it stayed, nothing
  // would own it and it would still be drawn.
  EXPECT_EQ(g.compositor.sprite(old), nullptr);
  EXPECT_EQ(g.compositor.sprite(gone), nullptr);
  EXPECT_FALSE(g.layers.contains(2));
  // The new picture cancels the release asked for earlier, so only layer 2 disappears.
  ASSERT_TRUE(g.layers.contains(1));
  frame(16);
  EXPECT_EQ(test::argb_at(out, 0, 0), 0xFF0000FFu);
}

}  // namespace
}  // namespace quibrel
