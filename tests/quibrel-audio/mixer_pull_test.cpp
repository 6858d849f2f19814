// The pull, the movie stream, a reference scene against a double-precision model, the
// allocation-free steady state and the poisoned lock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <numbers>
#include <vector>

#include "quibrel-audio/mixer.h"
#include "quibrel-audio/mixer_helpers.h"
#include "quibrel-audio/sounds.h"

// ---- Allocation counting (this thread only, while switched on) ----
namespace {
// Checks Mixer output sample by sample, along with its frame counts, voice states and use of
// memory. Expected samples come from out_of or, in the reference scene, from a double-precision
// model stepped frame by frame beside the mixer. Many tests use an output rate of 1000, where one
// frame is one millisecond. The replaced global operators route allocations through counted_alloc,
// which counts them while g_counting is on and can fail one of a chosen size; the allocation and
// poisoned-lock tests set these per-thread switches around the calls they examine.
thread_local bool g_counting = false;
thread_local std::size_t g_allocations = 0;
thread_local std::size_t g_fail_size = 0;  // fail the next allocation of this size

void* counted_alloc(std::size_t n) {
  if (g_fail_size != 0 && n == g_fail_size) {
    // Cleared before the throw so that the failure happens once; later allocations of the same
    // size succeed again.
    g_fail_size = 0;
    throw std::bad_alloc();
  }
  if (g_counting) ++g_allocations;
  // malloc(0) may return null, which would look like a failure, so a size of zero asks for one
  // byte.
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
}  // namespace

// Replacing the global operators makes the containers and the mixer linked into this program pass
// through the counter without any change to them.
void* operator new(std::size_t n) { return counted_alloc(n); }
void* operator new[](std::size_t n) { return counted_alloc(n); }
// The replaced forms of new take memory from malloc, so each matching delete has to give it back
// with free, the sized and array forms too.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace quibrel {
namespace {

using test::make_constant_sound;
using test::make_sound;
using test::named;
using test::pull;

// Turns a mixed level into the expected sample: clamp, scale by 32767, then round halves away from
// zero. A level of 0.5 gives 16383.5 and so 16384.
std::int16_t out_of(double x) {
  x = std::clamp(x, -1.0, 1.0) * 32767.0;
  return static_cast<std::int16_t>(std::round(x));
}

// Frame k holds k * scale on both sides, so an output value tells which source position was
// played. The product must stay within 16 bits; 299 * 10 = 2990 does.
PcmSound ramp_sound(std::size_t frames, std::uint32_t rate, int scale) {
  auto f = [scale](std::size_t k) { return static_cast<std::int16_t>(static_cast<int>(k) * scale); };
  return make_sound(frames, rate, f, f);
}

TEST(MixerPull, ShortAndOddBuffers) {
  Mixer m(1000);
  ASSERT_TRUE(m.play_at(0x10000, make_constant_sound(100, 1000, 16384), named("c", true)));
  std::vector<std::int16_t> one{77};
  // One sample is no whole frame, so the result is 0 and nothing is counted, yet the sample itself
  // is overwritten with 0.
  EXPECT_EQ(m.mix(one), 0u);
  EXPECT_EQ(one[0], 0);
  EXPECT_EQ(m.frames_mixed(), 0u);
  std::vector<std::int16_t> five(5, 77);
  // Five samples hold two frames; the fifth belongs to none and keeps its 77.
  EXPECT_EQ(m.mix(five), 2u);
  EXPECT_EQ(five, (std::vector<std::int16_t>{16384, 16384, 16384, 16384, 77}));
  EXPECT_EQ(m.frames_mixed(), 2u);
  // A silence path zeroes all samples, the odd one too.
  m.set_halted(true);
  EXPECT_EQ(m.mix(five), 2u);
  EXPECT_EQ(five, std::vector<std::int16_t>(5, 0));
  m.set_halted(false);
  m.set_paused(true);
  five.assign(5, 77);
  // Unlike a halted pull, a paused one takes the normal frame path: it leaves the odd sample alone
  // and counts its two frames, so the total goes from 2 to 4.
  m.mix(five);
  EXPECT_EQ(five, (std::vector<std::int16_t>{0, 0, 0, 0, 77}));
  EXPECT_EQ(m.frames_mixed(), 4u);
}

// One scene, pulled whole or in pieces.
Mixer busy_scene() {
  Mixer m(44100);
  auto sine = test::make_sine_sound(3000, 44100, 440.0, 8000.0);
  EXPECT_TRUE(m.play_at(0x30000, sine, named("bgm", true)));
  EXPECT_TRUE(m.play_at(0x10000, test::make_sine_sound(2000, 22050, 300.0, 6000.0), named("se")));
  // 20 ms at 44100 are 882 frames, so the split at frame 700 in the next test falls inside this
  // fade.
  m.fade_voice(0x30000, 2000, 20, false);
  auto stream = test::sine_samples(3000, 44100, 200.0, 5000.0);
  m.push_stream(stream, 44100);
  return m;
}

// Two identical scenes are pulled, one in 1300 frames and one in 700 + 600. Equality proves that
// positions, fade progress and the stream carry over exactly from one pull to the next.
TEST(MixerPull, BlocksDoNotShowInTheOutput) {
  Mixer whole = busy_scene();
  Mixer parts = busy_scene();
  const auto a = pull(whole, 1300);
  auto b = pull(parts, 700);
  const auto b2 = pull(parts, 600);
  b.insert(b.end(), b2.begin(), b2.end());
  EXPECT_EQ(a, b);
  EXPECT_EQ(whole.frames_mixed(), 1300u);
  EXPECT_EQ(parts.frames_mixed(), 1300u);
}

TEST(MixerPull, HaltedFreezesPausedAdvances) {
  struct Case {
    const char* what;
    bool halted, paused, master_muted;
    std::uint64_t position_ms;
    std::uint64_t frames_mixed;
    std::uint8_t state_after_long_pull;
  };
  const std::vector<Case> cases{
      {"running", false, false, false, 50, 50, 0},
      {"halted", true, false, false, 0, 0, 1},
      {"paused", false, true, false, 50, 50, 0},
      {"master muted", false, false, true, 50, 50, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Mixer m(1000);
    ASSERT_TRUE(m.play_at(0x10000, make_constant_sound(100, 1000, 9999), named("v")));
    m.set_halted(c.halted);
    m.set_paused(c.paused);
    m.set_master_muted(c.master_muted);
    const auto out = pull(m, 50);
    if (c.halted || c.paused || c.master_muted) {
      EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::int16_t v) { return v == 0; }));
    } else {
      EXPECT_NE(out[0], 0);
    }
    EXPECT_EQ(m.voice_position_ms(0x10000), c.position_ms);
    EXPECT_EQ(m.frames_mixed(), c.frames_mixed);
    // 50 + 100 frames go past the 100 of the sound, so a voice that advances has ended by now. The
    // halted one is still at its start and reports state 1.
    pull(m, 100);
    EXPECT_EQ(m.voice_state(0x10000), c.state_after_long_pull);
  }
}

TEST(MixerPull, MutedChannelKeepsRunning) {
  Mixer m(1000);
  ASSERT_TRUE(m.play_at(0x10000, make_constant_sound(30, 1000, 9999), named("ends")));
  ASSERT_TRUE(m.play_at(0x10001, make_constant_sound(1000, 1000, 9999), named("fades", true)));
  // The fade takes 10 frames and the first voice lasts 30, so both are over within the 40 frames
  // pulled while the channel is muted.
  m.fade_voice(0x10001, 0, 10, false);
  m.set_channel_muted(MixerChannel::Se, true);
  ASSERT_TRUE(m.play_at(0x40000, make_constant_sound(1000, 1000, 3000), named("other", true)));
  const auto out = pull(m, 40);
  for (std::size_t i = 0; i < 40; ++i) ASSERT_EQ(out[2 * i], out_of(3000 / 32768.0));
  EXPECT_EQ(m.voice_state(0x10000), 0);
  // With 0x10000 ended, the list starts with 0x10001, which sits at its target volume of 0 but
  // still counts as playing.
  EXPECT_EQ(m.voice_list(10).voices[0].volume, 0u);  // the fade finished
  m.set_channel_muted(MixerChannel::Se, false);
  EXPECT_EQ(pull(m, 1)[0], out_of(3000 / 32768.0));  // the faded voice adds nothing
}

TEST(MixerPull, HalfRateVoiceInterpolates) {
  Mixer m(44100);
  ASSERT_TRUE(m.play_at(0x10000, ramp_sound(10, 22050, 1000), named("half")));
  const auto out = pull(m, 20);
  for (std::size_t i = 0; i < 18; ++i) {
    // The voice moves half a source frame per output frame: frame 1 is at 0.5, midway between 0
    // and 1000, and gives 500.
    EXPECT_EQ(out[2 * i], out_of(500.0 * static_cast<double>(i) / 32768.0)) << i;
    EXPECT_EQ(out[2 * i + 1], out[2 * i]);
  }
  // Past the last frame the interpolation holds it; at position 10 it ends.
  EXPECT_EQ(out[2 * 19], out_of(9000.0 / 32768.0));
  EXPECT_EQ(pull(m, 1)[0], 0);
}

TEST(MixerPull, LoopWrapKeepsTheFraction) {
  // Rate 500 in 1000: step 0.5. Start 190, loop 100..200: frame 21 sees 200.5 and plays 100.5.
  Mixer m(1000);
  PlayParams p = named("loop", true);
  p.loop_points = LoopPoints{190, 100, 200, true};
  ASSERT_TRUE(m.play_at(0x10000, ramp_sound(300, 500, 10), p));
  const auto out = pull(m, 23);
  // 199.5: frame 200 is the loop end, so the second point is the loop start (1000).
  EXPECT_EQ(out[2 * 19], out_of(1495.0 / 32768.0));
  EXPECT_EQ(out[2 * 21], out_of(1005.0 / 32768.0));
  // One frame on, the position is 101.0 and the plain ramp value 1010 is heard.
  EXPECT_EQ(out[2 * 22], out_of(1010.0 / 32768.0));
}

TEST(MixerPull, FadeStopEndsOnItsLastFrame) {
  Mixer m(1000);
  ASSERT_TRUE(m.play_at(0x10000, make_constant_sound(100, 1000, 16384), named("f", true)));
  m.fade_voice(0x10000, 0, 4, true);
  const auto out = pull(m, 6);
  // The fade steps before its frame is mixed, so the first gain is already 1 - 1/4 = 0.75 and the
  // fourth is 0. In that fourth frame the voice stops as well.
  const std::vector<double> gains{0.75, 0.5, 0.25, 0.0, 0.0, 0.0};
  for (std::size_t i = 0; i < gains.size(); ++i) EXPECT_EQ(out[2 * i], out_of(0.5 * gains[i])) << i;
  EXPECT_EQ(m.voice_state(0x10000), 0);
}

TEST(MixerPull, DuckingFollowsUnpausedVoices) {
  Mixer m(1000);
  m.set_duck_volume(5000);
  ASSERT_TRUE(m.play_at(0x30000, make_constant_sound(1000, 1000, 16384), named("bgm", true)));
  EXPECT_EQ(pull(m, 1)[0], out_of(0.5));
  // The ducking voice holds only zeros, so the output shows nothing but the BGM: 0.5 at full
  // level, 0.25 when lowered by 5000 of 10000.
  ASSERT_TRUE(m.play_at(0x20005, make_constant_sound(1000, 1000, 0), named("voice", true)));
  EXPECT_EQ(pull(m, 1)[0], out_of(0.25));
  m.set_voice_paused(0x20005, true);
  EXPECT_EQ(pull(m, 1)[0], out_of(0.5));
  m.set_voice_paused(0x20005, false);
  m.set_duck_volume(40000);  // clamped: no lowering
  EXPECT_EQ(pull(m, 1)[0], out_of(0.5));
  // The duck factor is fixed for the pull even when the voice ends inside it.
  m.set_duck_volume(5000);
  // Reuses the handle of the looping voice and so replaces it with a sound of two frames.
  ASSERT_TRUE(m.play_at(0x20005, make_constant_sound(2, 1000, 0), named("short")));
  const auto out = pull(m, 4);
  // Index 6 is the left side of frame 3, after the short voice has run out.
  EXPECT_EQ(out[6], out_of(0.25));
  EXPECT_EQ(pull(m, 1)[0], out_of(0.5));
}

TEST(MixerPull, OutputClampAndRounding) {
  struct Case {
    std::int16_t a, b;  // two voices
    std::int16_t expected;
  };
  const std::vector<Case> cases{
      {19661, 19661, 32767},     // 1.2
      {-19661, -19661, -32767},  // -1.2
      {16384, 0, 16384},         // 0.5 -> 16383.5 away from zero
      {-16384, 0, -16384},
      {-32768, -32768, -32767},
      {1, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a);
    Mixer m(1000);
    ASSERT_TRUE(m.play_at(0x10000, make_constant_sound(10, 1000, c.a), named("a", true)));
    ASSERT_TRUE(m.play_at(0x10001, make_constant_sound(10, 1000, c.b), named("b", true)));
    // The sum is clamped first and rounded after. A lone 1 scales to 0.99997 and rounds back to 1,
    // while two voices at -32768 add up to -2.0 and give -32767.
    EXPECT_EQ(pull(m, 1)[0], c.expected);
  }
}

TEST(MixerPull, RateZeroIsSilentForever) {
  // Both a voice and stream samples are offered, so the zeros show that neither is mixed at this
  // rate; the voice is not ended either.
  Mixer m(0);
  ASSERT_TRUE(m.play_at(0x10000, make_constant_sound(10, 1000, 1000), named("a")));
  const std::vector<std::int16_t> s{1, 2, 3, 4};
  m.push_stream(s, 44100);
  const auto out = pull(m, 4);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::int16_t v) { return v == 0; }));
  EXPECT_EQ(m.frames_mixed(), 0u);
  EXPECT_EQ(m.voice_state(0x10000), 1);
}

TEST(MixerStream, PushesAndPulls) {
  struct Case {
    const char* what;
    std::vector<std::int16_t> push;
    std::uint32_t rate;
    std::vector<std::int16_t> expected_left;  // the left samples pulled
  };
  // The number of queued frames is the input frames divided by push rate / output rate, then
  // rounded. Two frames at 22050 become four at t = 0, 0.5, 1 and 1.5, the last held at 1000; one
  // frame at 88200 gives 0.5, which rounds to 1. Samples without a partner are ignored.
  const std::vector<Case> cases{
      {"same rate", {100, -100, 200, -200}, 44100, {100, 200, 0}},
      {"2 frames at 22050", {0, 0, 1000, 2000}, 22050, {0, 500, 1000, 1000, 0}},
      {"lone sample", {100, 1, 300}, 44100, {100, 0, 0}},
      {"too short", {5}, 44100, {0}},
      {"rate 0", {5, 5}, 0, {0}},
      {"down 88200", {0, 0, 10, 0, 20, 0, 30, 0}, 88200, {0, 20, 0}},
      {"one frame to fewer", {7, 7}, 88200, {7, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Mixer m(44100);
    m.push_stream(c.push, c.rate);
    const auto out = pull(m, c.expected_left.size());
    // Only the left side is compared here; the next test covers the right.
    std::vector<std::int16_t> left;
    for (std::size_t i = 0; i < c.expected_left.size(); ++i) left.push_back(out[2 * i]);
    std::vector<std::int16_t> want;
    for (auto v : c.expected_left) want.push_back(out_of(v / 32768.0));
    EXPECT_EQ(left, want);
  }
}

TEST(MixerStream, ResampledRightChannelAndRounding) {
  Mixer m(44100);
  // 3 frames at 29400 -> 4.5 -> 5 output frames; ratio 2/3.
  const std::vector<std::int16_t> s{0, 0, 3, -3, 6, -6};
  m.push_stream(s, 29400);
  const auto out = pull(m, 6);
  // t = 0, 2/3, 4/3, 2, 8/3(held at 2)
  const std::vector<double> want{0, 2, 4, 6, 6, 0};
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(out[2 * i], out_of(want[i] / 32768.0)) << i;
    // The right input is the negated left, so swapped sides or a side copied to the other would
    // fail.
    EXPECT_EQ(out[2 * i + 1], out_of(-want[i] / 32768.0)) << i;
  }
}

// The stream holds at most 8 x the output rate samples (4 s): a push is cut to what fits, in
// whole frames, and a push into a full stream is dropped.
TEST(MixerStream, PushesStopAtTheBound) {
  Mixer m(44100);
  // The bound is 8 * 44100 = 352800 samples. This push leaves room for two, so of the next push
  // only its first frame is taken.
  std::vector<std::int16_t> chunk(352800 - 2, 1);
  m.push_stream(chunk, 44100);
  const std::vector<std::int16_t> two{9, 9, 9, 9};
  m.push_stream(two, 44100);  // one frame fits
  m.push_stream(two, 44100);  // full: dropped
  // Four samples longer than the bound, so anything queued past it would be seen as a nonzero
  // value.
  std::vector<std::int16_t> buf(352800 + 4);
  m.mix(buf);
  EXPECT_EQ(buf[352798], out_of(9 / 32768.0));
  EXPECT_EQ(buf[352799], out_of(9 / 32768.0));
  EXPECT_EQ(buf[352800], 0);
}

// One push of 1000 frames at 100 Hz (10 s) into a 48 kHz stream: 4 s of it are queued.
TEST(MixerStream, OneLongResampledPushStopsAtTheBound) {
  Mixer m(48000);
  // Resampled in full this would be 480000 frames, against a bound of 8 * 48000 / 2 = 192000. The
  // constant level means that the first zero marks the end of the queue.
  m.push_stream(std::vector<std::int16_t>(2000, 8000), 100);
  const auto out = pull(m, 200000);
  std::size_t audible = 0;
  while (audible < 200000 && out[2 * audible] != 0) ++audible;
  EXPECT_EQ(audible, 192000u);
  EXPECT_TRUE(std::all_of(out.begin() + 2 * 192000, out.end(), [](std::int16_t v) { return v == 0; }));
}

TEST(MixerStream, SilencedPullsConsumeHaltedPullsDoNot) {
  Mixer m(44100);
  const std::vector<std::int16_t> s{1000, 1000, 2000, 2000, 3000, 3000};
  m.push_stream(s, 44100);
  m.set_halted(true);
  // Must leave the queue at frame 0. If it took a frame, the paused pull would take the next and
  // the first audible value would be 3000.
  pull(m, 1);
  m.set_halted(false);
  m.set_paused(true);
  EXPECT_EQ(pull(m, 1)[0], 0);  // takes frame 0
  m.set_paused(false);
  EXPECT_EQ(pull(m, 1)[0], out_of(2000 / 32768.0));
  m.clear_stream();
  EXPECT_EQ(pull(m, 1)[0], 0);
  m.push_stream(s, 44100);
  // Empties the stream as well as the voices, though samples were pushed just before.
  m.stop_all();
  EXPECT_EQ(pull(m, 1)[0], 0);
}

TEST(MixerStream, StreamLevelFollowsMasterVolume) {
  Mixer m(44100);
  m.set_master_volume(5000);
  const std::vector<std::int16_t> s{16384, 16384};
  m.push_stream(s, 44100);
  EXPECT_EQ(pull(m, 1)[0], out_of(0.25));
}

// ---- Reference scene against a double-precision model ----

struct ModelVoice {
  // Interleaved left and right samples, not owned: the sound has to outlive the model.
  const std::vector<std::int16_t>* s;
  double rate;
  // Counted in source frames; the caller advances it by rate / output rate after mixing a frame.
  double pos = 0;
  double loop_start = 0, loop_end = 0;
  bool looping = false;
  // 10000 is full level, as in the mixer's own volume settings.
  double volume = 10000;
  double fade_from = 0, fade_to = 0;
  // Both are counted in output frames, so the caller converts milliseconds first.
  std::uint64_t fade_len = 0, fade_el = 0;
  bool fading = false, fade_stop = false;
  bool active = true;
  int channel = 0;
};

// Steps the fade, then handles the end or the loop, and last interpolates one side at the
// resulting position. It changes the voice, so calling it twice on the same one would advance the
// fade twice in a frame. When ended is set the result is 0, and the caller has to retire the
// voice.
double model_sample(ModelVoice& v, std::size_t ch, bool& ended) {
  const std::uint64_t f = v.s->size() / 2;
  if (v.fading) {
    // Counting from one makes the first frame move by 1 / fade_len and lets the last one land
    // exactly on the target.
    const std::uint64_t t = v.fade_el + 1;
    double r = std::min(static_cast<double>(t) / static_cast<double>(v.fade_len), 1.0);
    v.volume = v.fade_from + (v.fade_to - v.fade_from) * r;
    if (t < v.fade_len) {
      v.fade_el = t;
    } else {
      v.volume = v.fade_to;
      v.fading = false;
      if (v.fade_stop) ended = true;
    }
  }
  const double e = v.looping ? std::min(v.loop_end, static_cast<double>(f)) : static_cast<double>(f);
  if (!ended && v.pos >= e) {
    // A loop whose end is not past its start has no length to wrap in, and fmod by zero would give
    // NaN, so the voice ends instead.
    if (!v.looping || e <= v.loop_start) {
      ended = true;
    } else {
      // Keeps the distance past the end: with a loop of 1000 to 3500, position 3500 goes to 1000
      // and 3500.5 to 1000.5.
      v.pos = v.loop_start + std::fmod(v.pos - e, e - v.loop_start);
    }
  }
  if (ended) return 0;
  // An empty sound has already returned above, so f - 1 cannot wrap around.
  std::uint64_t i0 = std::min(static_cast<std::uint64_t>(v.pos), f - 1);
  // The second point is the next frame while that lies before the end, then the loop start for a
  // loop, otherwise the last frame again. This matches what the half-rate and loop tests expect of
  // the mixer.
  std::uint64_t i1 = static_cast<double>(i0 + 1) < e ? i0 + 1
                     : (v.looping && v.loop_start < e) ? static_cast<std::uint64_t>(v.loop_start)
                                                       : i0;
  const double fr = v.pos - static_cast<double>(i0);
  const double a = (*v.s)[2 * i0 + ch];
  const double b = (*v.s)[2 * i1 + ch];
  return (a + (b - a) * fr) / 32768.0 * v.volume / 10000.0;
}

TEST(MixerReference, SceneMatchesDoubleModelWithinOneLsb) {
  constexpr std::uint32_t kRate = 44100;
  constexpr std::size_t kFrames = 9000;
  // Hand-made sines.
  auto bgm = test::make_sine_sound(4000, 44100, 441.0, 12000.0);
  auto voice_mono = std::make_shared<DecodedAudio>();
  for (std::size_t k = 0; k < 3000; ++k) {
    const auto v = static_cast<std::int16_t>(std::lround(std::sin(2 * std::numbers::pi * 350.0 * k / 22050) * 9000));
    voice_mono->samples.push_back(v);  // mono duplicated to both sides
    voice_mono->samples.push_back(v);
  }
  voice_mono->sample_rate = 22050;
  voice_mono->channels = 1;
  auto se = test::make_sine_sound(20000, 32000, 1000.0, 7000.0);
  const auto stream = test::sine_samples(6000, 48000, 523.0, 6000.0);

  Mixer m(kRate);
  m.set_duck_volume(6000);
  m.set_volume(MixerChannel::Bgm, 9000);
  m.set_master_volume(8000);
  PlayParams bp = named("bgm", true);
  bp.loop_points = LoopPoints{0, 1000, 3500, true};
  ASSERT_TRUE(m.play_at(0x30000, bgm, bp));
  PlayParams vp = named("voice");
  vp.volume = 9000;
  ASSERT_TRUE(m.play_at(0x20000, voice_mono, vp));
  PlayParams sp = named("se", true);
  // 30 ms are 1323 output frames; the model entry for this voice fades from 0 to 10000 over the
  // same length.
  sp.fade_in_ms = 30;
  ASSERT_TRUE(m.play_at(0x10003, se, sp));
  m.push_stream(stream, 48000);

  // The model.
  std::vector<ModelVoice> model;
  // Values follow the field order of ModelVoice. The order of the entries matters too: the code
  // below reaches the voice as model[1] and the BGM as model[2].
  model.push_back({&se->samples, 32000, 0, 0, 20000, true, 0, 0, 10000, kRate * 30 / 1000, 0, true,
                   false, true, 1});
  model.push_back({&voice_mono->samples, 22050, 0, 0, 3000, false, 9000, 0, 0, 0, 0, false, false, true, 2});
  model.push_back({&bgm->samples, 44100, 0, 1000, 3500, true, 10000, 0, 0, 0, 0, false, false, true, 3});
  // Model stream, resampled like the mixer.
  std::vector<double> ms;
  {
    const double ratio = 48000.0 / kRate;
    const std::size_t in = stream.size() / 2;
    const std::size_t out = static_cast<std::size_t>(std::round(in / ratio));
    for (std::size_t j = 0; j < out; ++j) {
      const double t = j * ratio;
      const std::size_t i0 = std::min<std::size_t>(static_cast<std::size_t>(t), in - 1);
      const std::size_t i1 = std::min(i0 + 1, in - 1);
      const double f = t - i0;
      for (int ch = 0; ch < 2; ++ch) {
        // Rounded to a whole sample value here, before any gain, so the error of this step is part
        // of the model too.
        ms.push_back(std::round(stream[2 * i0 + ch] + (stream[2 * i1 + ch] - stream[2 * i0 + ch]) * f));
      }
    }
  }
  // The master volume of 8000 out of 10000.
  const double master = 0.8;
  std::vector<std::int16_t> got;
  // Pulls of varied sizes; halfway, a fade-out of the BGM starts.
  std::vector<std::size_t> sizes{512, 100, 1000, 2388, 5000};
  std::size_t done = 0;
  std::size_t stream_pos = 0;
  std::size_t max_diff = 0;
  for (std::size_t n : sizes) {
    // The first four pulls add up to 4000, so the fade begins on a pull boundary; with the last
    // 5000 the total is kFrames. The fade runs for 2205 frames and starts from the volume the
    // model has reached.
    if (done == 4000) {
      m.fade_voice(0x30000, 0, 50, true);
      model[2].fading = true;
      model[2].fade_stop = true;
      model[2].fade_from = model[2].volume;
      model[2].fade_to = 0;
      model[2].fade_len = kRate * 50 / 1000;
      model[2].fade_el = 0;
    }
    const auto out = pull(m, n);
    // The duck factor of this pull.
    const double duck = model[1].active ? 0.6 : 1.0;
    // The voice takes half a source frame per step, so its 3000 frames end at output frame 6000,
    // inside the last pull. The BGM fade runs until about frame 6205 and stays ducked for that
    // remainder, because the factor is not taken again before the next pull.
    for (std::size_t i = 0; i < n; ++i) {
      double acc[2] = {0, 0};
      for (auto& v : model) {
        if (!v.active) continue;
        bool ended = false;
        // Channel volume and ducking touch only the BGM, channel 3. The 9000 of the voice is its
        // own volume and is already applied by model_sample.
        double g = master * (v.channel == 3 ? 0.9 * duck : 1.0);
        // Fade and end are evaluated once per frame for both sides.
        ModelVoice copy = v;
        const double l = model_sample(v, 0, ended);
        bool ended2 = false;
        const double r = model_sample(copy, 1, ended2);
        // A voice adds nothing in the frame where it ends, and its position is left alone from
        // then on.
        if (ended) {
          v.active = false;
          continue;
        }
        acc[0] += l * g;
        acc[1] += r * g;
        v.pos += v.rate / kRate;
      }
      // The stream gets the master volume but neither a channel volume nor ducking. It runs out
      // before the scene does, and the check for the second sample keeps both sides in range.
      if (stream_pos + 1 < ms.size()) {
        acc[0] += ms[stream_pos] / 32768.0 * master;
        acc[1] += ms[stream_pos + 1] / 32768.0 * master;
        stream_pos += 2;
      }
      for (int ch = 0; ch < 2; ++ch) {
        const int want = out_of(acc[ch]);
        const auto diff = static_cast<std::size_t>(std::abs(want - out[2 * i + ch]));
        max_diff = std::max(max_diff, diff);
        ASSERT_LE(diff, 1u) << "frame " << done + i << " side " << ch;
      }
    }
    done += n;
  }
  EXPECT_FALSE(model[1].active);  // the voice ended: ducking released
  EXPECT_FALSE(model[2].active);  // the BGM faded out
  EXPECT_EQ(m.voice_state(0x30000), 0);
  EXPECT_EQ(m.voice_state(0x20000), 0);
  EXPECT_EQ(m.current_bgm_name(), "");
  EXPECT_EQ(m.frames_mixed(), kFrames);
}

// ---- Allocation-free steady state ----

TEST(MixerPull, SteadySceneDoesNotAllocate) {
  Mixer m(44100);
  ASSERT_TRUE(m.play_at(0x30000, test::make_sine_sound(44100, 44100, 440, 8000), named("bgm-with-a-long-name", true)));
  ASSERT_TRUE(m.play_at(0x20000, test::make_sine_sound(20000, 22050, 300, 8000), named("voice", true)));
  for (std::uint32_t i = 0; i < 4; ++i) {
    ASSERT_TRUE(m.play_at(0x10000 | i, test::make_sine_sound(500 + 300 * i, 44100, 600, 3000), named("se")));
  }
  m.fade_voice(0x20000, 3000, 500, false);
  const auto stream = test::sine_samples(9600, 48000, 500, 4000);
  m.push_stream(stream, 48000);
  std::vector<std::int16_t> buf(2048);
  // Counting begins after the setup, since plays and pushes may allocate; only the pulls have to
  // do without.
  g_allocations = 0;
  g_counting = true;
  // 40 pulls of 1024 frames are 40960 frames. That covers the end of the four short sounds, the
  // end of the fade at 22050, the end of the stream and the wrap of the voice at 40000.
  for (int i = 0; i < 40; ++i) m.mix(buf);  // the SEs end: their sounds go to the release list
  // Switched off before the checks, so that nothing the test framework allocates is counted.
  g_counting = false;
  EXPECT_EQ(g_allocations, 0u);
  EXPECT_EQ(m.voice_list(0).total, 2u);
}

// Every voice ends in one pull: the pulling thread allocates nothing, and the next control
// operation frees the ended sounds.
TEST(MixerPull, EveryVoiceEndingInOnePullDoesNotAllocate) {
  Mixer m(1000);
  const auto sound = make_constant_sound(4, 1000, 100);
  std::size_t voices = 0;
  // Fills each slot of each channel with the same sound, the largest number of voices that can end
  // together.
  for (std::size_t c = 0; c < kMixerChannelCount; ++c) {
    for (std::uint16_t slot = 0; slot < kMixerVoiceCounts[c]; ++slot) {
      ASSERT_TRUE(m.play_at(make_voice_handle(static_cast<MixerChannel>(c), slot), sound, named("v")));
      ++voices;
    }
  }
  EXPECT_EQ(voices, 140u);
  // 64 samples are 32 frames, well past the 4 frames of the sound, so one pull ends them all.
  std::vector<std::int16_t> buf(64);
  g_allocations = 0;
  g_counting = true;
  m.mix(buf);
  g_counting = false;
  EXPECT_EQ(g_allocations, 0u);
  EXPECT_EQ(m.voice_list(0).total, 0u);
  // 140 ended voices plus the local variable make 141: the pull has let go of none of them.
  EXPECT_EQ(sound.use_count(), 141);  // the release list holds them
  m.stop_all();
  // The control call has released the ended sounds, and only the local reference is left.
  EXPECT_EQ(sound.use_count(), 1);
  EXPECT_FALSE(m.poisoned());
}

// ---- Poisoned lock ----

TEST(MixerPull, PoisonedLockGivesNeutralResults) {
  Mixer m(1000);
  // 64 characters are too long for the string's inline buffer, so a copy has to allocate. With the
  // terminating NUL that is 65 bytes, the size set to fail below.
  const std::string long_name(64, 'b');
  ASSERT_TRUE(m.play_at(0x30001, make_constant_sound(100, 1000, 1000), named(long_name, true)));
  ASSERT_TRUE(m.play_at(0x30000, make_constant_sound(100, 1000, 1000), named("first", true)));
  ASSERT_TRUE(m.play_at(0x20000, make_constant_sound(100, 1000, 1000), named("voice", true)));
  EXPECT_FALSE(m.poisoned());
  // The voice list copies the long name under the lock: make that allocation fail.
  g_fail_size = long_name.size() + 1;
  // The exception does not reach the caller: the call returns an empty list and leaves the lock
  // poisoned.
  EXPECT_EQ(m.voice_list(10).total, 0u);
  // Disarms the switch in case it did not fire, so that no later allocation of 65 bytes throws in
  // the wrong place.
  g_fail_size = 0;
  ASSERT_TRUE(m.poisoned());

  auto s = make_constant_sound(10, 1000, 1);
  // With the lock poisoned both kinds of play refuse, and they must not keep a reference to the
  // sound they were given.
  EXPECT_EQ(m.play_on_channel(MixerChannel::Se, s, named("x")), std::nullopt);
  EXPECT_FALSE(m.play_at(0x10000, s, named("x")));
  EXPECT_EQ(s.use_count(), 1);  // the plays dropped their sound
  EXPECT_EQ(m.voice_state(0x30001), 0);
  EXPECT_FALSE(m.channel_is_playing(MixerChannel::Bgm));
  EXPECT_EQ(m.voice_position_ms(0x30001), 0u);
  EXPECT_EQ(m.current_bgm_name(), "");
  const auto out = pull(m, 10);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::int16_t v) { return v == 0; }));
  // The silent pull is not counted, much like a pull while halted.
  EXPECT_EQ(m.frames_mixed(), 0u);
  m.push_stream(std::vector<std::int16_t>{1, 1}, 1000);
  // Has no effect any more: the three voices started above are still in the list read next.
  m.stop_all();
  // Only the voice list still reads.
  EXPECT_EQ(m.voice_list(10).total, 3u);
}

}  // namespace
}  // namespace quibrel
