// The screen effects (0x10), raster effects (0x13) and the run (0x16) as the script calls them,
// with their polled waits driven over frames.
#include <gtest/gtest.h>

#include <limits>

#include "gfx_call_harness.h"
#include "quibrel-engine/reference_random.h"

namespace quibrel {
namespace {

using C = SyscallControl;
using test::GfxCall;
using test::GfxHarness;

// Drives the effect and run syscalls through a script harness and checks both the answer and the
// graphics state they leave. A call that waits answers kWait and is run again by a later frame()
// until it answers kDone, while advance() moves the effects on in time. The tests therefore call
// once and then step time and frames, or set cut, skipping or effects_on to see a wait end or an
// effect not start. State lives on in the harness between calls, so later steps of a test build on
// earlier ones.
const C kWait = C::rewind_and_yield(WaitKind::transition());
const C kDone = C::continue_void();

GfxCall call(std::string_view name, std::vector<std::int32_t> args) { return GfxCall{name, std::move(args)}; }

// After the first answer: frames of `ms` (effects, then the script) until the call stops waiting.
// Returns how many more frames waited; the last answer is the call's final one.
int waits_after_first(GfxHarness& h, std::uint32_t ms, int limit = 1000) {
  int waited = 0;
  // The limit keeps a wait that does not end from hanging the test; the caller then sees the limit
  // as the count.
  while (h.answers.back() == kWait && waited < limit) {
    // Time must move before the script runs, so that the repeated call sees the effect's new state
    // in the same frame.
    h.advance(ms);
    h.frame();
    // The frame that gives the final answer is not counted: 500 ms in steps of 50 waits at 50 to
    // 450 and so returns 9.
    if (h.answers.back() == kWait) ++waited;
  }
  return waited;
}

// ---- shake ----

TEST(ShakeSyscall, WithoutTimeItShakesTenSecondsWithoutDecayAndNeverWaits) {
  GfxHarness h;
  const std::uint64_t gen = h.gfx.compositor.generation;
  // The fourth argument asks for a wait, but with a time of 0 it is ignored: the call ends the
  // frame and is not run again.
  EXPECT_EQ(h.call(call("shake", {8, 4, 0, 1})), C::yield_frame());
  const gfx::CameraShake& s = h.gfx.compositor.shake;
  EXPECT_TRUE(s.active);
  EXPECT_EQ(s.amplitude_x, 8.0f);
  EXPECT_EQ(s.amplitude_y, 4.0f);
  EXPECT_EQ(s.frequency_x, 12.0f);
  EXPECT_EQ(s.frequency_y, 9.0f);
  EXPECT_EQ(s.duration_ms, 10000u);
  EXPECT_EQ(s.elapsed_ms, 0u);
  EXPECT_FALSE(s.decay);
  EXPECT_FALSE(h.gfx.shake_wait);
  EXPECT_EQ(h.gfx.compositor.generation, gen + 1);
  // With a time it decays; three arguments never wait.
  EXPECT_EQ(h.call(call("shake", {-3, 5, 500})), C::yield_frame());
  EXPECT_TRUE(s.decay);
  EXPECT_EQ(s.duration_ms, 500u);
  // The sign of an amplitude is dropped, so -3 is stored as 3.
  EXPECT_EQ(s.amplitude_x, 3.0f);
}

TEST(ShakeSyscall, AWaitedShakeWaitsUntilTheCompositorEndsIt) {
  GfxHarness h;
  // Set by hand before the call to show that starting a shake leaves the base offset alone.
  h.gfx.compositor.shake.base_x = 2;  // the base is kept
  EXPECT_EQ(h.call(call("shake", {8, 4, 500, 1})), kWait);
  EXPECT_TRUE(h.gfx.shake_wait);
  EXPECT_EQ(h.gfx.compositor.shake.base_x, 2);
  EXPECT_TRUE(h.gfx.compositor.shake.decay);
  h.gfx.compositor.shake.base_x = 0;
  // 50 ms frames: it ends at 500 ms, and the next run of the call goes on.
  EXPECT_EQ(waits_after_first(h, 50), 9);
  EXPECT_EQ(h.answers.back(), kDone);
  EXPECT_FALSE(h.gfx.shake_wait);
  EXPECT_EQ(h.gfx.compositor.shake.duration_ms, 0u);
  EXPECT_FALSE(h.gfx.compositor.shake.active);
}

TEST(ShakeSyscall, ACutOrSkippingEndsTheWait) {
  for (const bool by_cut : {true, false}) {
    SCOPED_TRACE(by_cut ? "cut" : "skipping");
    GfxHarness h;
    EXPECT_EQ(h.call(call("shake", {8, 4, 5000, 1})), kWait);
    // No time is advanced, so the shake is still at its start and the call goes on waiting. The
    // next frame differs from this one just by the flag, which must therefore be what ends the
    // wait.
    h.frame();
    EXPECT_EQ(h.answers.back(), kWait);
    (by_cut ? h.cut : h.skipping) = true;
    h.frame();
    EXPECT_EQ(h.answers.back(), kDone);
    EXPECT_FALSE(h.gfx.shake_wait);
    EXPECT_FALSE(h.gfx.compositor.shake.active);
    EXPECT_EQ(h.gfx.compositor.shake.amplitude_x, 0.0f);
  }
}

TEST(ShakeSyscall, StopsWhileSkippingButStartsOnlyWithEffects) {
  GfxHarness h;
  h.call(call("shake", {8, 4, 0, 0}));
  h.skipping = true;
  const std::uint64_t gen = h.gfx.compositor.generation;
  // Two zero amplitudes are the request to stop. It is carried out even while skipping, and it
  // answers at once instead of ending the frame.
  EXPECT_EQ(h.call(call("shake", {0, 0})), kDone);
  EXPECT_FALSE(h.gfx.compositor.shake.active);
  EXPECT_EQ(h.gfx.compositor.generation, gen + 1);
  // Skipping, or the effects switched off: nothing starts.
  const std::string before = test::state_digest(h.gfx);
  EXPECT_EQ(h.call(call("shake", {8, 4, 500})), kDone);
  h.skipping = false;
  h.effects_on = false;
  EXPECT_EQ(h.call(call("shake", {8, 4, 500, 1})), kDone);
  // An equal digest shows that the refused calls left no trace, neither a wait flag nor a new
  // generation.
  EXPECT_EQ(test::state_digest(h.gfx), before);
}

TEST(ShakeSyscall, TheLowestAmplitudeSaturates) {
  GfxHarness h;
  // The lowest int32 has no positive counterpart, so plain negation would overflow. The value one
  // above it negates exactly to the highest int32, and both amplitudes must end up the same.
  h.call(call("shake", {std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::min() + 1, 0, 0}));
  EXPECT_EQ(h.gfx.compositor.shake.amplitude_x, static_cast<float>(std::numeric_limits<std::int32_t>::max()));
  EXPECT_EQ(h.gfx.compositor.shake.amplitude_y, static_cast<float>(std::numeric_limits<std::int32_t>::max()));
}

// ---- flush ----

TEST(FlushSyscall, AlphaAndColour) {
  struct Case {
    std::int32_t alpha_arg;
    std::uint8_t alpha;
  };
  // Alphas from 1 to 255 are taken as given; 0, negative values and values above 255 all mean
  // fully opaque.
  for (const Case c : {Case{0, 255}, Case{1, 1}, Case{128, 128}, Case{254, 254}, Case{255, 255}, Case{-7, 255},
                       Case{300, 255}}) {
    SCOPED_TRACE(c.alpha_arg);
    GfxHarness h;
    // Cleared first, so that the check at the end proves the flush itself marks the compositor as
    // having content.
    h.gfx.compositor.has_content = false;
    EXPECT_EQ(h.call(call("flush", {0x12FFEEDD, 300, c.alpha_arg})), C::yield_frame());
    // The top byte 0x12 of the colour argument is dropped; the alpha comes from the third
    // argument.
    EXPECT_EQ(h.gfx.compositor.fade, (gfx::Rgba8{0xFF, 0xEE, 0xDD, c.alpha}));
    const FlushState& f = h.gfx.flush;
    EXPECT_EQ(f.duration_ms, 300u);
    EXPECT_EQ(f.elapsed_ms, 0u);
    // State 0 is a flush running without a wait, 1 one that the script waits for, and 2 one that
    // is over.
    EXPECT_EQ(f.state, 0);
    EXPECT_EQ(f.alpha, c.alpha);
    EXPECT_TRUE(h.gfx.compositor.has_content);
  }
}

TEST(FlushSyscall, TheSameFadeDoesNotMarkTheSceneChanged) {
  GfxHarness h;
  h.gfx.compositor.fade = gfx::Rgba8{255, 255, 255, 255};
  const std::uint64_t gen = h.gfx.compositor.generation;
  // White with alpha argument 0 becomes {255, 255, 255, 255}, equal to the fade already set, so
  // the generation stays. The next call differs by one step of blue and counts as a change.
  h.call(call("flush", {0xFFFFFF, 300, 0}));
  EXPECT_EQ(h.gfx.compositor.generation, gen);
  h.call(call("flush", {0xFFFFFE, 300, 0}));
  EXPECT_EQ(h.gfx.compositor.generation, gen + 1);
}

TEST(FlushSyscall, TheWaitedFlushWaitsItsTime) {
  GfxHarness h;
  EXPECT_EQ(h.call(call("flush", {0xFFFFFF, 300, 0, 1})), kWait);
  EXPECT_EQ(h.gfx.flush.state, 1);
  EXPECT_EQ(waits_after_first(h, 100), 2);  // 100 and 200 ms wait; at 300 it is over
  EXPECT_EQ(h.answers.back(), kDone);
  EXPECT_EQ(h.gfx.flush.state, 2);
  EXPECT_FALSE(h.gfx.compositor.fade);
  // A cut ends it at once, and so does skipping.
  for (const bool by_cut : {true, false}) {
    GfxHarness k;
    EXPECT_EQ(k.call(call("flush", {0xFFFFFF, 300, 0, 1})), kWait);
    (by_cut ? k.cut : k.skipping) = true;
    // No time has passed, so of the 300 ms none is used up and the flag alone ends the flush.
    k.frame();
    EXPECT_EQ(k.answers.back(), kDone);
    EXPECT_EQ(k.gfx.flush.state, 2);
    EXPECT_FALSE(k.gfx.compositor.fade);
  }
}

TEST(FlushSyscall, NothingWithoutTimeOrEffectsOrWhileSkipping) {
  // Variant 0 gives no time, 1 is skipping and 2 has the effects off. The wait argument is set in
  // all three, and still the call must answer kDone at once.
  for (const int variant : {0, 1, 2}) {
    GfxHarness h;
    h.skipping = variant == 1;
    h.effects_on = variant != 2;
    const std::string before = test::state_digest(h.gfx);
    EXPECT_EQ(h.call(call("flush", {0xFFFFFF, variant == 0 ? 0 : 300, 0, 1})), kDone);
    EXPECT_EQ(test::state_digest(h.gfx), before);
  }
}

// ---- effect_stop ----

void start_everything(GfxHarness& h) {
  h.files.add("flake.png", test::solid_png(2, 2, 0xFFFFFFFF));
  h.gfx.set_layer_image(1, "#FF000000", 0, 0, 1000, true, &h.files);
  // Marks the layer's raster as running by hand; the script below starts just the screen's.
  h.gfx.layers.at(1).raster.state = 0;
  h.load(".era 2\n.file f0 \"flake\"\nmain:\n"
         "    push 8\n    push 8\n    push 0\n    push 0\n    syscall shake, 4\n"
         "    push 0xFFFFFF\n    push 500\n    push 0\n    push 0\n    syscall flush, 4\n"
         "    push 0\n    push 10\n    push 20\n    push 0\n    syscall snow, 4\n"
         "    push 0\n    push 10\n    push 20\n    push 0\n    syscall sakura, 4\n"
         "    push 50\n    push 2\n    push 3\n    push 0\n    syscall raster, 4\n    end\n");
  while (!h.vm().exited()) h.frame();
  // The base offset and the frame effect are planted by hand, to give a stop something to clear.
  h.gfx.compositor.shake.base_x = 3;
  h.gfx.compositor.frame_fx.push_back(gfx::FxItem{});
  // Snow was started first and so stands at index 0, with sakura after it.
  ASSERT_EQ(h.gfx.particles.size(), 2u);
}

TEST(EffectStopSyscall, EachKind) {
  {
    GfxHarness h;
    start_everything(h);
    // Kinds 3 and 4 remove the snow and the sakura; 1, 2 and 5 below stop the shake, the flush and
    // the screen raster.
    h.call(call("effect_stop", {3}));
    ASSERT_EQ(h.gfx.particles.size(), 1u);
    EXPECT_TRUE(h.gfx.particles[0].sakura);
    h.call(call("effect_stop", {4}));
    EXPECT_TRUE(h.gfx.particles.empty());
    EXPECT_TRUE(h.gfx.compositor.shake.active);
  }
  {
    GfxHarness h;
    start_everything(h);
    const std::uint64_t gen = h.gfx.compositor.generation;
    // The script's shake was not waited for, so the flag is set here to show that the stop clears
    // it.
    h.gfx.shake_wait = true;
    h.call(call("effect_stop", {1}));
    EXPECT_EQ(h.gfx.compositor.generation, gen + 1);
    EXPECT_FALSE(h.gfx.shake_wait);
    EXPECT_EQ(h.gfx.compositor.shake.base_x, 0);
    EXPECT_FALSE(h.gfx.compositor.shake.active);
    // Stopping the shake leaves the flush's fade on the screen.
    EXPECT_TRUE(h.gfx.compositor.fade);
    h.call(call("effect_stop", {2}));
    EXPECT_EQ(h.gfx.flush.state, 2);
    EXPECT_FALSE(h.gfx.compositor.fade);
    EXPECT_EQ(h.gfx.compositor.generation, gen + 2);
    // The screen raster fades out over a1 ms, or at once without it.
    h.call(call("effect_stop", {5, 250}));
    EXPECT_EQ(h.gfx.screen_raster.state, 1);
    EXPECT_EQ(h.gfx.screen_raster.duration_ms, 250u);
    h.call(call("effect_stop", {5}));
    EXPECT_EQ(h.gfx.screen_raster.duration_ms, 0u);
    // State 2 is a raster already stopped. A further stop must not bring it back into a fade, so
    // the 99 ms are not stored either.
    h.gfx.screen_raster.state = 2;
    h.call(call("effect_stop", {5, 99}));
    EXPECT_EQ(h.gfx.screen_raster.state, 2);
    EXPECT_EQ(h.gfx.screen_raster.duration_ms, 0u);
  }
}

TEST(EffectStopSyscall, AnyOtherKindStopsEverythingButTheLayerRasters) {
  // With no argument at all and with an unknown kind the call does the same; the 100 is not used
  // as a fade time, as the raster goes straight to state 2.
  for (const std::vector<std::int32_t>& args : {std::vector<std::int32_t>{}, std::vector<std::int32_t>{9, 100}}) {
    GfxHarness h;
    start_everything(h);
    const std::uint64_t gen = h.gfx.compositor.generation;
    EXPECT_EQ(h.call(call("effect_stop", args)), kDone);
    EXPECT_EQ(h.gfx.compositor.generation, gen + 3);  // the stop, the fade, the frame effects
    EXPECT_FALSE(h.gfx.compositor.shake.active);
    EXPECT_EQ(h.gfx.compositor.shake.base_x, 0);
    EXPECT_EQ(h.gfx.flush.state, 2);
    EXPECT_FALSE(h.gfx.compositor.fade);
    EXPECT_TRUE(h.gfx.particles.empty());
    EXPECT_EQ(h.gfx.screen_raster.state, 2);
    EXPECT_TRUE(h.gfx.compositor.frame_fx.empty());
    // A layer's own raster survives this call and has to be ended through the raster calls.
    EXPECT_EQ(h.gfx.layers.at(1).raster.state, 0);
  }
}

// ---- snow and sakura ----

TEST(ParticleSyscalls, EachParticleTakesSixDrawsInOrder) {
  for (const bool sakura : {false, true}) {
    SCOPED_TRACE(sakura ? "sakura" : "snow");
    GfxHarness h(320, 240);
    h.rng = 77;
    // The arguments are the picture's entry, the count, the speed and the sway: 4 particles at
    // speed 20.
    EXPECT_EQ(h.call(call(sakura ? "sakura" : "snow", {5, 4, 20, 6})), kDone);
    ASSERT_EQ(h.gfx.particles.size(), 1u);
    const ParticleSystem& p = h.gfx.particles[0];
    EXPECT_EQ(p.sakura, sakura);
    EXPECT_EQ(p.sway, 6.0f);
    EXPECT_FALSE(p.image);  // FILE.DAT has no entry 5
    ASSERT_EQ(p.particles.size(), 4u);
    // A second copy of the generator starts from the same seed and has to stay in step with the
    // one in the harness.
    std::uint64_t s = 77;
    auto draw = [&] { return static_cast<std::uint32_t>(test::reference_splitmix(s) >> 32); };
    // The order of these checks is the order of the draws. Moving, adding or dropping a line that
    // calls draw() shifts the numbers for the lines after it.
    for (const Particle& q : p.particles) {
      EXPECT_EQ(q.x, static_cast<float>(draw() % 320));
      EXPECT_EQ(q.y, static_cast<float>(draw() % 240));
      // Multiply-adds may be fused on some CPUs, so the products compare to a float's precision.
      EXPECT_FLOAT_EQ(q.phase, static_cast<float>(draw() % 628) * 0.01f);
      // The draw gives a factor from 0.7 to 1.29, so at speed 20 the fall lies between 14 and
      // 25.8.
      EXPECT_FLOAT_EQ(q.vy, (static_cast<float>(draw() % 60) * 0.01f + 0.7f) * 20.0f);
      EXPECT_EQ(q.radius, static_cast<std::int32_t>(draw() % 5) + 3);
      // Alphas run from 160 to 255, so the sum still fits a byte.
      EXPECT_EQ(q.alpha, draw() % 96 + 160);
      // The sideways speed is fixed by the kind and takes no draw.
      EXPECT_EQ(q.vx, sakura ? -5.0f : 0.0f);
    }
    EXPECT_EQ(h.rng, s);  // the state moved on by exactly 24 draws
  }
}

TEST(ParticleSyscalls, CountSpeedAndReplacement) {
  GfxHarness h;
  h.files.add("flake.png", test::solid_png(2, 2, 0xFFFFFFFF));
  // Out-of-range arguments are brought into range: 300 particles become 256, a speed of 3 is
  // raised to 10 and a sway of -1 becomes 0.
  h.call(GfxCall{"snow", {0, 300, 3, -1}, "2", {"flake"}});
  ASSERT_EQ(h.gfx.particles.size(), 1u);
  EXPECT_EQ(h.gfx.particles[0].particles.size(), 256u);
  EXPECT_EQ(h.gfx.particles[0].sway, 0.0f);
  ASSERT_TRUE(h.gfx.particles[0].image);
  EXPECT_EQ(h.gfx.particles[0].image->width, 2u);
  for (const Particle& q : h.gfx.particles[0].particles) {
    EXPECT_GE(q.vy, 7.0f - 1e-4f);  // (0.7 .. 1.29) x 10
    EXPECT_LE(q.vy, 12.9f + 1e-4f);
  }
  // Two sakura calls leave one sakura system; the snow stays.
  h.call(call("sakura", {0, 3, 10, 0}));
  h.call(call("sakura", {0, 2, 10, 0}));
  ASSERT_EQ(h.gfx.particles.size(), 2u);
  // A new system replaces the one of its own kind, so two sakura calls do not add up.
  EXPECT_FALSE(h.gfx.particles[0].sakura);
  EXPECT_TRUE(h.gfx.particles[1].sakura);
  EXPECT_EQ(h.gfx.particles[1].particles.size(), 2u);
  // Without effects, or with no particles, the old snow is only removed; nothing is drawn.
  h.effects_on = false;
  // Kept to show that neither of the two calls below takes a draw.
  const std::uint64_t rng = h.rng;
  h.call(call("snow", {0, 10, 10, 0}));
  ASSERT_EQ(h.gfx.particles.size(), 1u);
  EXPECT_TRUE(h.gfx.particles[0].sakura);
  h.effects_on = true;
  // A count of 0 removes the old system even with the effects on.
  h.call(call("sakura", {0, 0}));
  EXPECT_TRUE(h.gfx.particles.empty());
  EXPECT_EQ(h.rng, rng);
}

// ---- rasters ----

TEST(RasterSyscalls, ScreenRaster) {
  struct Case {
    std::int32_t amplitude;
    float stored;
  };
  // Amplitudes are stored as a share of the width and held within a quarter of it: 100 / 640 is
  // 0.15625, 400 / 640 would be 0.625 and becomes 0.25, and -64 / 640 is -0.1 with its sign kept.
  for (const Case c : {Case{100, 0.15625f}, Case{400, 0.25f}, Case{-400, -0.25f}, Case{-64, -0.1f}}) {
    SCOPED_TRACE(c.amplitude);
    GfxHarness h(640, 480);
    EXPECT_EQ(h.call(call("raster", {c.amplitude, 0, 3})), C::yield_frame());
    const ScreenRaster& r = h.gfx.screen_raster;
    EXPECT_EQ(r.amplitude, c.stored);
    // A frequency of 0 is stored as 0.1, the same as 1 would give, since the argument is scaled by
    // 0.1.
    EXPECT_EQ(r.frequency, 0.1f);
    EXPECT_EQ(r.speed, 3.0f * 0.05f);
    EXPECT_EQ(r.state, 0);
  }
  GfxHarness h;
  h.call(call("raster", {100, 30, 2}));
  EXPECT_EQ(h.gfx.screen_raster.frequency, 30.0f * 0.1f);
  // The frame effect is made as time advances, so without this step the list could not be expected
  // to hold it.
  h.advance(16);  // the raster's frame effect
  ASSERT_FALSE(h.gfx.compositor.frame_fx.empty());
  // Skipping or no effects: an amplitude changes nothing; 0 stops it.
  h.skipping = true;
  const std::string before = test::state_digest(h.gfx);
  EXPECT_EQ(h.call(call("raster", {50, 1, 1})), kDone);
  EXPECT_EQ(test::state_digest(h.gfx), before);
  // An amplitude of 0 stops the raster although skipping is still on, and takes its frame effect
  // away at the same time.
  EXPECT_EQ(h.call(call("raster", {0})), kDone);
  EXPECT_EQ(h.gfx.screen_raster.state, 2);
  EXPECT_TRUE(h.gfx.compositor.frame_fx.empty());
}

TEST(RasterSyscalls, LayerRasterIgnoresSkippingAndTheEffectsSwitch) {
  GfxHarness h(640, 480);
  h.gfx.set_layer_image(2, "#FFFFFFFF", 0, 0, 1000, true, &h.files);
  h.skipping = true;
  h.effects_on = false;
  EXPECT_EQ(h.call(call("sys_13_03", {2, 64, 0, 4})), kDone);
  const LayerRaster& r = h.layer(2).raster;
  EXPECT_EQ(r.state, 0);
  EXPECT_EQ(r.amplitude, 0.1f);
  EXPECT_EQ(r.frequency, 0.1f);
  EXPECT_EQ(r.speed, 4.0f * 0.05f);
  // The wave is on the sprite straight after the call, with no frame or time advanced.
  const gfx::FxItem& fx = h.sprite(2)->fx;
  EXPECT_EQ(fx.kind, static_cast<std::uint32_t>(gfx::FxKind::RasterWave));
  EXPECT_EQ(fx.p1.as_float(), 0.0f);
  EXPECT_EQ(fx.p2.as_float(), 0.1f);
  EXPECT_EQ(fx.p3.as_float(), 0.1f);
  // Three arguments: no speed. A negative layer is the screen.
  h.call(call("sys_13_03", {-1, 6400, 5}));
  // 6400 / 640 would be 10 and is held at 0.25. The raster starts although skipping is on and the
  // effects are off, unlike one started through the raster call.
  EXPECT_EQ(h.gfx.screen_raster.amplitude, 0.25f);
  EXPECT_EQ(h.gfx.screen_raster.frequency, 5.0f * 0.1f);
  EXPECT_EQ(h.gfx.screen_raster.speed, 0.0f);
  EXPECT_EQ(h.gfx.screen_raster.state, 0);
}

TEST(RasterSyscalls, ClearingRasters) {
  GfxHarness h;
  for (const std::int32_t n : {1, 2, 3}) {
    h.gfx.set_layer_image(n, "#FFFFFFFF", 0, 0, 1000, true, &h.files);
    h.call(call("sys_13_03", {n, 10, 1, 1}));
  }
  h.call(call("raster", {10, 1, 1}));
  h.gfx.compositor.frame_fx.push_back(gfx::FxItem{});
  // One layer.
  h.call(call("fx_effect_cls", {2}));
  EXPECT_EQ(h.layer(2).raster.state, 2);
  EXPECT_EQ(h.sprite(2)->fx.kind, 0u);
  EXPECT_EQ(h.layer(1).raster.state, 0);
  EXPECT_EQ(h.gfx.screen_raster.state, 0);
  // All: the screen raster, the frame effects, and one change per layer.
  const std::uint64_t gen = h.gfx.compositor.generation;
  h.call(call("fx_effect_cls", {-1}));
  // One change for the screen and one for each of the three layers; layer 2 counts again although
  // it was cleared before.
  EXPECT_EQ(h.gfx.compositor.generation, gen + 1 + 3);
  EXPECT_EQ(h.gfx.screen_raster.state, 2);
  EXPECT_TRUE(h.gfx.compositor.frame_fx.empty());
  for (const std::int32_t n : {1, 2, 3}) {
    EXPECT_EQ(h.layer(n).raster.state, 2);
    EXPECT_EQ(h.sprite(n)->fx.kind, 0u);
  }
}

TEST(RasterSyscalls, StoppingAndWaiting) {
  GfxHarness h;
  h.gfx.set_layer_image(1, "#FFFFFFFF", 0, 0, 1000, true, &h.files);
  h.call(call("sys_13_03", {1, 10, 1, 1}));
  // An endless raster never waits.
  EXPECT_EQ(h.call(call("fx_effect_wait", {1})), kDone);
  // A fade-out of 300 ms waits until it is over.
  h.call(call("fx_raster_stop", {1, 300}));
  EXPECT_EQ(h.layer(1).raster.state, 1);
  EXPECT_EQ(h.layer(1).raster.duration_ms, 300u);
  EXPECT_EQ(h.call(call("fx_effect_wait", {1})), kWait);
  // The fade waits at 100 and 200 ms and is over at 300.
  EXPECT_EQ(waits_after_first(h, 100), 2);
  EXPECT_EQ(h.answers.back(), kDone);
  EXPECT_EQ(h.layer(1).raster.state, 2);
  // A stopped raster is not restarted by a stop.
  h.call(call("fx_raster_stop", {1, 500}));
  EXPECT_EQ(h.layer(1).raster.state, 2);
  // The screen raster, a negative time, and skipping.
  h.call(call("raster", {10, 1, 1}));
  // A negative time counts as 0, which still puts the raster into the fading state until time
  // advances.
  h.call(call("fx_raster_stop", {-1, -5}));
  EXPECT_EQ(h.gfx.screen_raster.state, 1);
  EXPECT_EQ(h.gfx.screen_raster.duration_ms, 0u);
  EXPECT_EQ(h.call(call("fx_effect_wait", {-1})), kDone);  // no time: nothing to wait for
  // A raster that is already fading takes the new time, so the wait that had nothing to do a
  // moment ago now holds.
  h.call(call("fx_raster_stop", {-1, 1000}));
  EXPECT_EQ(h.call(call("fx_effect_wait", {-1})), kWait);
  h.skipping = true;
  // Answers without any time having passed: skipping ends the wait long before the 1000 ms are
  // over.
  EXPECT_EQ(h.call(call("fx_effect_wait", {-1})), kDone);
}

// ---- run ----

class RunSyscalls : public ::testing::Test {
 protected:
  RunSyscalls() : h(8, 4) {
    h.gfx.set_layer_image(0, "#FFFF0000", 0, 0, 1000, true, &h.files);
    // Draws the red layer first, so that it is the picture on show when a run brings in the blue
    // one.
    h.gfx.refresh();
    // Added hidden: a run is what makes this layer visible, and the tests look for exactly that.
    h.gfx.set_layer_image(1, "#FF0000FF", 0, 0, 1100, false, &h.files);
  }
  GfxHarness h;
};

TEST_F(RunSyscalls, ARunWithoutTransitionShowsAtOnceAndEndsTheFrame) {
  // The arguments are the kind of transition, its time in ms and the cut mode.
  EXPECT_EQ(h.call(call("run", {0, 0, 0})), C::yield_frame());
  EXPECT_TRUE(h.layer(1).visible);
  // Blue at the corner shows that the frame was drawn again within the call, with layer 1 over
  // layer 0.
  EXPECT_EQ(test::argb_at(h.gfx.compositor.frame, 0, 0), 0xFF0000FFu);
  EXPECT_FALSE(h.gfx.run_waiting);
}

TEST_F(RunSyscalls, ACrossFadeWaitsItsTime) {
  EXPECT_EQ(h.call(call("run", {4, 500, 0})), kWait);
  EXPECT_TRUE(h.gfx.run_waiting);
  EXPECT_TRUE(h.gfx.compositor.transition);
  EXPECT_EQ(waits_after_first(h, 100), 4);  // 100 to 400 ms
  EXPECT_EQ(h.answers.back(), kDone);
  EXPECT_FALSE(h.gfx.run_waiting);
}

TEST_F(RunSyscalls, ACutEndsItWhenTheCutModeAllows) {
  EXPECT_EQ(h.call(call("run", {4, 500, 0})), kWait);
  h.cut = true;
  h.frame();
  EXPECT_EQ(h.answers.back(), kDone);
  // The cut drops the transition itself, not just the script's wait for it.
  EXPECT_FALSE(h.gfx.compositor.transition);
  // Cut mode -1: a cut does not end it, skipping does.
  h.gfx.set_layer_image(2, "#FF00FF00", 0, 0, 1200, false, &h.files);
  EXPECT_EQ(h.call(call("run", {4, 500, -1})), kWait);
  // The cut flag is still set from the first half, so this frame puts the cut mode to the test.
  h.frame();
  EXPECT_EQ(h.answers.back(), kWait);
  h.skipping = true;
  h.frame();
  EXPECT_EQ(h.answers.back(), kDone);
}

TEST_F(RunSyscalls, NegativeKindsAndTimesAndTheOtherRuns) {
  // A negative kind is treated as 0, so the 500 ms are not waited for.
  EXPECT_EQ(h.call(call("run", {-4, 500, 0})), C::yield_frame());  // kind 0
  h.gfx.set_layer_image(2, "#FF00FF00", 0, 0, 1200, false, &h.files);
  EXPECT_EQ(h.call(call("run", {4, -500, 0})), C::yield_frame());  // no time
  h.gfx.set_layer_image(3, "#FF00FF00", 0, 0, 1300, false, &h.files);
  // Shows the hidden layer like a plain run, but lets the script go on in the same frame.
  EXPECT_EQ(h.call(call("run_no_wait", {})), kDone);
  EXPECT_TRUE(h.layer(3).visible);
  h.gfx.set_layer_image(4, "#FF00FF00", 0, 0, 1400, false, &h.files);
  EXPECT_EQ(h.call(GfxCall{"run_stack", {1}, "3a"}), C::yield_frame());
  EXPECT_TRUE(h.layer(4).visible);
  // The runs above showed their layers at once, so no transition is left behind.
  EXPECT_FALSE(h.gfx.compositor.transition);
  // Without effects or while skipping, a kind and a time do not transition either.
  h.effects_on = false;
  // The same arguments start a waiting cross-fade in the tests above; here the call falls back to
  // a plain run that ends the frame.
  EXPECT_EQ(h.call(call("run", {4, 500, 0})), C::yield_frame());
  h.effects_on = true;
  h.skipping = true;
  EXPECT_EQ(h.call(call("run", {4, 500, 0})), C::yield_frame());
}

}  // namespace
}  // namespace quibrel
