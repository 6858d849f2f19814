// The timing of action entries: durations, progress and easing, the commands of each step kind,
// instant steps, jumps, loops, finishing, and the random draws.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "quibrel-engine/actions/actions.h"
#include "quibrel-gfx/ani_assembler.h"

namespace quibrel {
namespace {

namespace st = action_step;
namespace cmd = action_command;
using Commands = std::vector<ActionCommand>;

ActionStep step(ActionStep::Params p, std::uint32_t target = 7, std::uint8_t b1 = 0) {
  ActionStep s;
  s.params = p;
  s.target = target;
  s.b1 = b1;
  return s;
}

ActionEntry running(std::vector<ActionStep> steps, bool looping = false) {
  ActionEntry e;
  e.steps = std::move(steps);
  e.start(looping, false);
  return e;
}

// One evaluation; its commands.
Commands eval(ActionEntry& e, double dt_ms, std::uint64_t& rng, bool finish = false) {
  Commands out;
  evaluate_action_steps(e, finish, rng, out, dt_ms);
  return out;
}
Commands eval(ActionEntry& e, double dt_ms, bool finish = false) {
  std::uint64_t rng = 99;
  const std::uint64_t before = rng;
  Commands out = eval(e, dt_ms, rng, finish);
  EXPECT_EQ(rng, before) << "unexpected random draw";
  return out;
}

ActionCommand command(ActionCommand::Params p, std::uint32_t target = 7, std::uint8_t c1 = 0) {
  ActionCommand c;
  c.params = p;
  c.target = target;
  c.c1 = c1;
  return c;
}

std::uint32_t reference_u32(std::uint64_t& state) {
  return static_cast<std::uint32_t>(test::gfx::reference_splitmix64(state) >> 32);
}

TEST(ActionEvaluation, MoveByOverFramesAndInOneLongFrame) {
  ActionEntry e = running({step(st::MoveBy{100, -40, 8, 1000}), step(st::MoveBy{1, 0, 0, 1000}, 8)});
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(eval(e, 250), Commands{command(cmd::MoveBy{25, -10, 2})}) << i;
  }
  EXPECT_EQ(e.step_index, 1u);  // the next step begins on the next frame
  EXPECT_TRUE(e.running);

  ActionEntry once = running({step(st::MoveBy{100, 0, 0, 1000}), step(st::MoveBy{1, 0, 0, 1000}, 8)});
  EXPECT_EQ(eval(once, 2000), Commands{command(cmd::MoveBy{100, 0, 0})});
  // The leftover 1000 ms are not carried over.
  EXPECT_EQ(eval(once, 500), Commands{command(cmd::MoveBy{0.5f, 0, 0}, 8)});
  EXPECT_EQ(eval(once, 500), Commands{command(cmd::MoveBy{0.5f, 0, 0}, 8)});
  EXPECT_FALSE(once.running);
  EXPECT_TRUE(eval(once, 16).empty());
}

TEST(ActionEvaluation, ZeroDurationsCompleteAtOnce) {
  ActionEntry e = running({step(st::MoveTo{30, 40, 0}), step(st::Fade{100, 0})});
  EXPECT_EQ(eval(e, 0), Commands{command(cmd::SetPosition{30, 40})});
  EXPECT_EQ(eval(e, 0), Commands{command(cmd::SetAlpha{}, 7, 100)});
  EXPECT_FALSE(e.running);
}

TEST(ActionEvaluation, WaitsWithoutADraw) {
  // 500 / 500 lasts 500 ms; a max below the min lasts the min.
  for (const st::Wait w : {st::Wait{500, 500}, st::Wait{500, 100}}) {
    ActionEntry e = running({step(w, 0), step(st::MoveTo{1, 2, 0})});
    EXPECT_TRUE(eval(e, 499).empty());
    EXPECT_EQ(e.duration_ms, 500u);
    EXPECT_TRUE(eval(e, 1).empty());
    EXPECT_EQ(eval(e, 0), Commands{command(cmd::SetPosition{1, 2})});
  }
}

TEST(ActionEvaluation, RandomWaitsAndShakesDrawInOrder) {
  std::uint64_t rng = 12345, ref = 12345;
  // A wait draws when it becomes current: the first step at the first evaluation, the second when
  // the first completes.
  ActionEntry e = running({step(st::Wait{100, 200}, 0), step(st::Wait{1000, 1010}, 0),
                           step(st::Shake{3, 5, 1000}), step(st::Shake{0, 0, 1000})});
  EXPECT_TRUE(eval(e, 0, rng).empty());
  const std::uint32_t first = 100 + reference_u32(ref) % 100;
  EXPECT_EQ(e.duration_ms, first);
  EXPECT_EQ(rng, ref);
  EXPECT_TRUE(eval(e, first, rng).empty());
  EXPECT_EQ(e.duration_ms, 1000 + reference_u32(ref) % 10);
  EXPECT_EQ(rng, ref);
  eval(e, 5000, rng);  // the second wait ends
  // Each shake frame: x from one draw, then y from the next.
  for (int i = 0; i < 3; ++i) {
    const auto jx = static_cast<float>(static_cast<std::int64_t>(reference_u32(ref) % 7) - 3);
    const auto jy = static_cast<float>(static_cast<std::int64_t>(reference_u32(ref) % 11) - 5);
    EXPECT_EQ(eval(e, 100, rng), Commands{command(cmd::SetOffset{jx, jy})}) << i;
    EXPECT_EQ(rng, ref);
  }
  eval(e, 1000, rng);  // ends at (0, 0)
  EXPECT_EQ(rng, ref);
  // Zero amplitudes draw nothing.
  EXPECT_EQ(eval(e, 100), Commands{command(cmd::SetOffset{0, 0})});
}

TEST(ActionEvaluation, FadeToneAndCurveAreLinear) {
  struct Case {
    float value;
    double at_ms;
    std::uint8_t alpha;
  };
  const Case fades[] = {{-255, 0, 255}, {-255, 500, 127}, {-255, 1000, 0}, {128, 500, 64},
                        {128, 1000, 128}, {300, 800, 240}, {300, 850, 255}, {300, 1000, 255}};
  for (const Case& c : fades) {
    ActionEntry e = running({step(st::Fade{c.value, 1000}, 7, c.value < 0 ? 1 : 0)});
    EXPECT_EQ(eval(e, c.at_ms), Commands{command(cmd::SetAlpha{}, 7, c.alpha)}) << c.value << " " << c.at_ms;
  }
  ActionStep tone = step(st::Tone{1000}, 7, 0);
  tone.b2 = 255;
  tone.b3 = 100;
  ActionEntry t = running({tone});
  ActionCommand half = command(cmd::SetTone{}, 7, 127);  // 255 - 127.5, truncated
  half.c2 = 255;
  half.c3 = 177;                                          // 255 - 77.5
  EXPECT_EQ(eval(t, 500), Commands{half});
  ActionEntry c = running({step(st::Curve{100, 40, 200, 80, 1000})});
  // p = 0.5: a = 0.5, b = 0.25.
  EXPECT_EQ(eval(c, 500), Commands{command(cmd::SetPosition{100, 40})});
  EXPECT_EQ(eval(c, 500), Commands{command(cmd::SetPosition{200, 80})});
}

TEST(ActionEvaluation, RotationZoomScaleAndWave) {
  ActionEntry r = running({step(st::Rotate{10, -5, 3, 1000})});
  EXPECT_EQ(eval(r, 500), Commands{command(cmd::SetRotation{5, -3, 2})});  // halves away from zero
  ActionEntry z = running({step(st::ZoomBy{50, 1000})});
  EXPECT_EQ(eval(z, 500), Commands{command(cmd::ZoomBy{0.25f})});
  EXPECT_EQ(eval(z, 500), Commands{command(cmd::ZoomBy{0.25f})});
  ActionEntry s = running({step(st::ScaleTo{200, 50, 1000})});
  EXPECT_EQ(eval(s, 500), Commands{command(cmd::SetScale{1.5f, 0.75f})});
  // 512 steps over the duration: a quarter turn at a quarter of the time.
  ActionEntry w = running({step(st::Wave{10, 20, 0, 512, 1000})});
  const Commands q = eval(w, 250);
  ASSERT_EQ(q.size(), 1u);
  const auto& o = std::get<cmd::SetOffset>(q[0].params);
  EXPECT_FLOAT_EQ(o.x, 10.0f);
  EXPECT_NEAR(o.y, 0.0f, 1e-5);
  EXPECT_FLOAT_EQ(o.y, std::sin(256.0f * 6.2831855f * 0.001953125f) * 20.0f);
  EXPECT_EQ(eval(w, 750), Commands{command(cmd::SetOffset{0, 0})});
}

TEST(ActionEvaluation, EasingCurves) {
  EXPECT_EQ(easing_from_script(1), Easing::LogIn);
  EXPECT_EQ(easing_from_script(2), Easing::LogOut);
  EXPECT_EQ(easing_from_script(3), Easing::CosineInOut);
  EXPECT_EQ(easing_from_script(4), Easing::SineOut);
  EXPECT_EQ(easing_from_script(0), Easing::Linear);
  EXPECT_EQ(easing_from_script(-1), Easing::Linear);
  EXPECT_FLOAT_EQ(ease(Easing::Linear, 0.3f), 0.3f);
  EXPECT_NEAR(ease(Easing::LogOut, 0.5f), 0.7592f, 1e-4);
  EXPECT_EQ(ease(Easing::LogOut, 0.05f), 0.0f);  // zero up to 10^-1.25
  EXPECT_NEAR(ease(Easing::LogIn, 0.5f), 0.1656f, 1e-4);
  EXPECT_EQ(ease(Easing::LogIn, 0.99f), 1.0f);  // one from 1 - 10^(-1/0.55) on
  EXPECT_FLOAT_EQ(ease(Easing::SineOut, 0.5f), std::sin(0.5f * 1.5707964f));
  EXPECT_FLOAT_EQ(ease(Easing::CosineInOut, 0.5f), (1.0f - std::cos(0.5f * 3.1415927f)) * 0.5f);
  EXPECT_FLOAT_EQ(ease(static_cast<Easing>(9), 0.3f), 0.3f);
  // A step's easing shapes its progress; the ends are exact.
  ActionEntry e = running({step(st::MoveTo{100, 0, 1000}, 7, static_cast<std::uint8_t>(Easing::SineOut))});
  EXPECT_EQ(eval(e, 500), Commands{command(cmd::SetPosition{100 * std::sin(0.5f * 1.5707964f), 0})});
  EXPECT_EQ(eval(e, 500), Commands{command(cmd::SetPosition{100, 0})});
}

TEST(ActionEvaluation, InstantStepsChainWithinOneFrame) {
  // Two sounds and a move, all in the first frame.
  ActionStep se = step(st::PlaySe{2, 300}, 5, 1);
  ActionEntry e = running({se, step(st::PlaySe{-1, 0}, 6), step(st::MoveBy{10, 0, 0, 100})});
  ActionCommand s1 = command(cmd::PlaySe{2, 300}, 5, 1);
  EXPECT_EQ(eval(e, 50), (Commands{s1, command(cmd::PlaySe{-1, 0}, 6), command(cmd::MoveBy{5, 0, 0})}));
  // 130 cells need two frames: 120 passes in the first.
  std::vector<ActionStep> cells;
  for (int i = 0; i < 130; ++i) cells.push_back(step(st::SelectCell{i, 0}));
  ActionEntry c = running(cells);
  const Commands f1 = eval(c, 16);
  ASSERT_EQ(f1.size(), 120u);
  EXPECT_EQ(f1.back(), command(cmd::SelectCell{119, 0}));
  EXPECT_TRUE(c.running);
  const Commands f2 = eval(c, 16);
  ASSERT_EQ(f2.size(), 10u);
  EXPECT_EQ(f2.back(), command(cmd::SelectCell{129, 0}));
  EXPECT_FALSE(c.running);
  ActionEntry clip = running({step(st::SetClip{-1, 2, 3, -4})});
  EXPECT_EQ(eval(clip, 0), Commands{command(cmd::SetSourceClip{-1, 2, 3, -4})});
}

TEST(ActionEvaluation, LoopsAndJumps) {
  // A looping 0 ms wait completes in one frame and restarts in the next.
  ActionEntry w = running({step(st::Wait{0, 0}, 0)}, true);
  for (int i = 0; i < 6; ++i) {
    eval(w, 16);
    EXPECT_EQ(w.step_index, i % 2 == 0 ? 1u : 0u) << i;
    EXPECT_TRUE(w.running);
  }
  // A jump back to 0 repeats the program for good, one cycle a frame at most.
  ActionEntry j = running({step(st::MoveBy{10, 0, 0, 0}), step(st::Jump{0}, 0)});
  for (int i = 0; i < 10; ++i) {
    const Commands c = eval(j, 16);
    EXPECT_EQ(c.size(), i % 2 == 0 ? 1u : 0u) << i;
  }
  EXPECT_TRUE(j.running);
  // A jump to itself holds the entry there; one past the end ends it.
  ActionEntry self = running({step(st::Jump{0}, 0)});
  for (int i = 0; i < 3; ++i) eval(self, 16);
  EXPECT_TRUE(self.running);
  ActionEntry past = running({step(st::Jump{99}, 0)});
  eval(past, 16);
  EXPECT_EQ(past.step_index, 1u);
  EXPECT_TRUE(past.running);
  eval(past, 16);
  EXPECT_FALSE(past.running);
}

TEST(ActionEvaluation, FinishDrivesToTheEndAndStopsAtAJump) {
  ActionEntry e = running({step(st::MoveBy{100, 0, 0, 1000}), step(st::Shake{4, 4, 1000}),
                           step(st::Wave{5, 5, 0, 100, 1000}), step(st::Wait{500, 500}, 0),
                           step(st::MoveTo{3, 4, 1000}), step(st::Jump{0}, 0), step(st::MoveTo{9, 9, 0})},
                          true);
  eval(e, 250);
  EXPECT_EQ(eval(e, 16, true), (Commands{command(cmd::MoveBy{75, 0, 0}), command(cmd::SetOffset{0, 0}),
                                         command(cmd::SetOffset{0, 0}), command(cmd::SetPosition{3, 4})}));
  EXPECT_FALSE(e.running);  // even though it loops
  EXPECT_EQ(e.step_index, 5u);
  // The end of a looping program while finishing stops it too.
  ActionEntry l = running({step(st::Wait{100, 100}, 0)}, true);
  eval(l, 16, true);
  EXPECT_FALSE(l.running);
}

TEST(ActionEvaluation, StoppedEntriesAndEmptyLoops) {
  ActionEntry idle;
  idle.steps = {step(st::MoveBy{1, 1, 1, 0})};
  EXPECT_TRUE(eval(idle, 16).empty());
  ActionEntry empty_loop = running({}, true);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(eval(empty_loop, 16).empty());
  EXPECT_TRUE(empty_loop.running);  // a looping entry without steps runs until stopped
  ActionEntry empty = running({});
  eval(empty, 16);
  EXPECT_FALSE(empty.running);
}

}  // namespace
}  // namespace quibrel
