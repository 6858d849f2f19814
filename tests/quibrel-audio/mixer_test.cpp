// Control operations of the mixer: handles, starting voices, loop points, fades, BGM name,
// volumes, pause state and the voice list.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "quibrel-audio/mixer.h"
#include "quibrel-audio/mixer_helpers.h"
#include "quibrel-audio/sounds.h"

namespace quibrel {
namespace {

using test::make_constant_sound;
using test::make_raw_sound;
using test::named;
using test::pull;

// The high 16 bits of a handle select the channel and the low 16 bits the slot, so 0x30001 is slot
// 1 of channel 3.
constexpr VoiceHandle kBgm0 = 0x30000;
constexpr VoiceHandle kBgm1 = 0x30001;

TEST(Mixer, NewMixerIsIdleWithDefaults) {
  Mixer m(44100);
  EXPECT_FALSE(m.paused());
  EXPECT_FALSE(m.master_muted());
  EXPECT_FALSE(m.halted());
  EXPECT_EQ(m.frames_mixed(), 0u);
  EXPECT_EQ(m.current_bgm_name(), "");
  const VoiceList list = m.voice_list(1000);
  EXPECT_EQ(list.total, 0u);
  EXPECT_TRUE(list.voices.empty());
  // The order is part of the check: index c is cast to MixerChannel, so "bgm" at index 3 has to
  // agree with the 3 in 0x30000.
  const std::vector<std::string_view> names{"epeg", "se", "voice", "bgm", "sys_se", "extra_a", "extra_b"};
  for (std::size_t c = 0; c < kMixerChannelCount; ++c) {
    EXPECT_EQ(channel_name(static_cast<MixerChannel>(c)), names[c]);
    EXPECT_FALSE(m.channel_is_playing(static_cast<MixerChannel>(c)));
  }
}

// A change made through b is read back through a, so a Mixer passed by value still controls the
// same voices as the object it was copied from.
TEST(Mixer, CopiesShareOneState) {
  Mixer a(44100);
  Mixer b = a;
  EXPECT_TRUE(a.same_mixer(b));
  b.set_paused(true);
  EXPECT_TRUE(a.paused());
  ASSERT_TRUE(b.play_at(kBgm0, make_constant_sound(100, 44100, 1), named("theme")));
  EXPECT_EQ(a.current_bgm_name(), "theme");
}

struct HandleCase {
  VoiceHandle handle;
  bool valid;
};

TEST(Mixer, HandleValidity) {
  // The rows sit on both sides of the slot limits: channel 0 takes slots 0 and 1, channel 1 up to
  // 0x1F, channel 2 up to 7, channel 3 up to 1, channel 5 up to 0x3F and channel 6 up to 0x0F.
  // There is no channel 7, so 0x70000 fails even with slot 0.
  const std::vector<HandleCase> cases{
      {0x00000, true},  {0x00001, true},  {0x00002, false}, {0x1001F, true},  {0x10020, false},
      {0x20007, true},  {0x20008, false}, {0x30001, true},  {0x30002, false}, {0x4000F, true},
      {0x5003F, true},  {0x50040, false}, {0x6000F, true},  {0x60010, false}, {0x70000, false},
      {0x6FFFF, false}, {0xFFFFFFFF, false},
  };
  Mixer m(44100);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.handle);
    EXPECT_EQ(voice_handle_valid(c.handle), c.valid);
    // Nothing is pulled in this loop, so a voice that started is still in state 1 on the next
    // check despite its short sound.
    EXPECT_EQ(m.play_at(c.handle, make_constant_sound(10, 44100, 1), named("x")), c.valid);
    EXPECT_EQ(m.voice_state(c.handle), c.valid ? 1 : 0);
  }
  // Invalid handles change nothing and give neutral results.
  const std::size_t before = m.voice_list(0).total;
  // The first handle fails on its channel, the second on its slot within a channel that exists.
  for (VoiceHandle h : {0x70000u, 0x30002u}) {
    m.stop_voice(h);
    m.fade_voice(h, 0, 0, true);
    m.set_voice_paused(h, true);
    EXPECT_EQ(m.voice_position_ms(h), 0u);
    EXPECT_EQ(m.voice_state(h), 0);
  }
  // A limit of 0 returns no entries, but total still counts the active voices, which is enough to
  // show that none was stopped.
  EXPECT_EQ(m.voice_list(0).total, before);
}

TEST(Mixer, PlayOnChannelTakesLowestIdleSlotElseSlotZero) {
  Mixer m(44100);
  // Without a pull the voices stay active until they are stopped or replaced, so slot use depends
  // on the calls below alone.
  auto s = make_constant_sound(100, 44100, 1);
  EXPECT_EQ(m.play_on_channel(MixerChannel::Bgm, s, named("a")), kBgm0);
  EXPECT_EQ(m.play_on_channel(MixerChannel::Bgm, s, named("b")), kBgm1);
  // Both active: slot 0 is replaced.
  EXPECT_EQ(m.play_on_channel(MixerChannel::Bgm, s, named("c")), kBgm0);
  // Entry 0 of the list is slot 0, where "c" has taken the place of "a".
  EXPECT_EQ(m.voice_list(10).voices[0].name, "c");
  m.stop_voice(kBgm0);
  EXPECT_EQ(m.play_on_channel(MixerChannel::Bgm, s, named("d")), kBgm0);
  // Slots are searched per channel: the busy Bgm slots do not shift the Se handles, which begin at
  // 0x10000.
  EXPECT_EQ(m.play_on_channel(MixerChannel::Se, s, named("e")), 0x10000u);
  EXPECT_EQ(m.play_on_channel(MixerChannel::Se, s, named("f")), 0x10001u);
}

TEST(Mixer, TinySoundsSucceedButStayIdle) {
  Mixer m(44100);
  // Too little sound to play is not an error. The caller gets a handle or true, so the return
  // value alone does not prove that a voice is active.
  for (std::size_t n : {0u, 1u}) {
    SCOPED_TRACE(n);
    auto h = m.play_on_channel(MixerChannel::Se, make_raw_sound(std::vector<std::int16_t>(n, 5), 44100), named("t"));
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(m.voice_state(*h), 0);
    EXPECT_TRUE(m.play_at(0x10005, make_raw_sound(std::vector<std::int16_t>(n, 5), 44100), named("t")));
    EXPECT_EQ(m.voice_state(0x10005), 0);
  }
  EXPECT_EQ(m.voice_list(10).total, 0u);
}

// Loop points and start position after a start, observed through the pull: a looping voice whose
// sound is a ramp (frame k has the value k) shows the frame it plays.
struct LoopCase {
  const char* what;
  std::uint16_t channels;
  // Written as start, loop start, loop end, then a flag: true when the three values count frames,
  // false when they count bytes.
  LoopPoints loop;
  std::size_t frames;
  std::vector<int> expected;  // the first played frames
};

// The loop end is exclusive: with loop 1 to 3 the voice plays 0, 1, 2 and jumps back to 1. With
// loop start 4 and loop end 2 on 6 frames the end becomes 6, so frames 4 and 5 repeat.
TEST(Mixer, StartAppliesLoopPoints) {
  const std::vector<LoopCase> cases{
      // bytes on mono: 2 bytes a frame; loop start 8 -> frame 4
      {"mono bytes", 1, {0, 8, 0, false}, 6, {0, 1, 2, 3, 4, 5, 4, 5, 4}},
      // bytes on stereo: 4 bytes a frame; loop start 8 -> frame 2
      {"stereo bytes", 2, {0, 8, 0, false}, 6, {0, 1, 2, 3, 4, 5, 2, 3, 4}},
      // frames, loop 1..3
      {"frames", 2, {0, 1, 3, true}, 6, {0, 1, 2, 1, 2, 1, 2}},
      // start 2 in frames
      {"start", 2, {2, 0, 0, true}, 5, {2, 3, 4, 0, 1, 2}},
      // loop end 0: the whole sound
      {"loop end 0", 2, {0, 0, 0, true}, 3, {0, 1, 2, 0, 1, 2, 0}},
      // loop end not above loop start: the end of the sound
      {"end <= start", 2, {0, 3, 3, true}, 5, {0, 1, 2, 3, 4, 3, 4, 3}},
      {"end < start", 2, {0, 4, 2, true}, 6, {0, 1, 2, 3, 4, 5, 4, 5}},
      // loop end beyond the sound is held at its end
      {"end past sound", 2, {0, 1, 99, true}, 4, {0, 1, 2, 3, 1, 2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Mixer and sound both run at 1000 Hz, so one pulled frame advances the sound by exactly one
    // frame and the ramp can be read without resampling.
    Mixer m(1000);
    // Steps of 1000 keep neighbouring frames far apart against the tolerance of 1, and the highest
    // frame here, 5, gives 5000, well inside 16 bits.
    auto ramp = [](std::size_t k) { return static_cast<std::int16_t>(k * 1000); };
    auto snd = test::make_sound(c.frames, 1000, ramp, ramp, c.channels, c.loop);
    PlayParams p = named("r", true);
    ASSERT_TRUE(m.play_at(0x10000, snd, p));
    // The output is interleaved in pairs, so index 2 * i is the first sample of frame i.
    const auto out = pull(m, c.expected.size());
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      // 1000 * k / 32768 * 32767 rounded
      const int want = static_cast<int>(std::lround(c.expected[i] * 1000.0 / 32768.0 * 32767.0));
      EXPECT_NEAR(out[2 * i], want, 1) << "frame " << i;
    }
  }
}

TEST(Mixer, PlayParamsLoopPointsOverrideTheSounds) {
  Mixer m(1000);
  auto ramp = [](std::size_t k) { return static_cast<std::int16_t>(k * 1000); };
  auto snd = test::make_sound(6, 1000, ramp, ramp, 2, LoopPoints{0, 4, 0, true});
  PlayParams p = named("r", true);
  p.loop_points = LoopPoints{0, 2, 4, true};
  ASSERT_TRUE(m.play_at(0x10000, snd, p));
  const auto out = pull(m, 7);
  // The sound's own loop start of 4 would give 0, 1, 2, 3, 4, 5, 4. The fifth value tells the two
  // sets apart: 2 comes from the override, 4 would come from the sound.
  const std::vector<int> frames{0, 1, 2, 3, 2, 3, 2};
  for (std::size_t i = 0; i < frames.size(); ++i) {
    EXPECT_NEAR(out[2 * i], std::lround(frames[i] * 1000.0 / 32768.0 * 32767.0), 1);
  }
}

TEST(Mixer, StartPastTheEndEndsInTheNextPull) {
  Mixer m(1000);
  PlayParams p = named("s");
  // Start 500 lies beyond the 10 frames and is held at 10, which reads as 10 ms at 1000 Hz.
  p.loop_points = LoopPoints{500, 0, 0, true};
  ASSERT_TRUE(m.play_at(0x10000, make_constant_sound(10, 1000, 100), p));
  // Starting does not end the voice. The next pull finds no frame left, gives silence and makes it
  // idle.
  EXPECT_EQ(m.voice_state(0x10000), 1);
  EXPECT_EQ(m.voice_position_ms(0x10000), 10u);  // position = frame count
  const auto out = pull(m, 4);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(m.voice_state(0x10000), 0);
}

struct FadeLengthCase {
  std::uint32_t rate;
  std::uint32_t ms;
  // This is rate * ms / 1000 with a minimum of 1: 44100 * 10 / 1000 = 441, while 100 * 1 / 1000 =
  // 0.1 still takes one frame.
  std::size_t frames;  // frames until the FadeStop ends the voice
};

TEST(Mixer, FadeLengths) {
  const std::vector<FadeLengthCase> cases{{44100, 10, 441}, {100, 1, 1}, {0, 5, 1}, {1000, 3, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    Mixer m(c.rate == 0 ? 1000 : c.rate);
    if (c.rate == 0) {
      // Rate 0: the fade counts the rate as 1 and never divides by it.
      Mixer z(0);
      ASSERT_TRUE(z.play_at(0x10000, make_constant_sound(10, 1000, 100), named("a")));
      z.fade_voice(0x10000, 0, c.ms, true);
      // State 1 right after the call shows that the fade is still pending, unlike a duration of 0
      // with stop, which ends the voice at once.
      EXPECT_EQ(z.voice_state(0x10000), 1);
      continue;
    }
    // Looping keeps the end of the sound from ending the voice, so the stop has to come from the
    // fade.
    ASSERT_TRUE(m.play_at(0x10000, make_constant_sound(100000, c.rate, 100), named("a", true)));
    m.fade_voice(0x10000, 0, c.ms, true);
    // For the 100 Hz row this pulls 0 frames. The voice must survive until the last fade frame and
    // be idle after it.
    pull(m, c.frames - 1);
    EXPECT_EQ(m.voice_state(0x10000), 1);
    pull(m, 1);
    EXPECT_EQ(m.voice_state(0x10000), 0);
  }
}

TEST(Mixer, FadeInRampsFromZero) {
  Mixer m(1000);
  PlayParams p = named("f", true);
  // The ramp steps before a frame is written, so frame 0 already has gain 0.25 and frame 3 reaches
  // the full volume.
  p.fade_in_ms = 4;  // 4 frames
  p.volume = 20000;  // clamped to 10000
  ASSERT_TRUE(m.play_at(0x10000, make_constant_sound(100, 1000, 10000), p));
  // The list shows where the fade stands, not its target: 0 before the first pull, 10000 once the
  // ramp is done.
  EXPECT_EQ(m.voice_list(1).voices[0].volume, 0u);
  const auto out = pull(m, 6);
  const double unit = 10000.0 / 32768.0 * 32767.0;
  const std::vector<double> gains{0.25, 0.5, 0.75, 1.0, 1.0, 1.0};
  for (std::size_t i = 0; i < gains.size(); ++i) EXPECT_NEAR(out[2 * i], gains[i] * unit, 1.0);
  EXPECT_EQ(m.voice_list(1).voices[0].volume, 10000u);
}

TEST(Mixer, ImmediateFades) {
  Mixer m(1000);
  auto s = make_constant_sound(100, 1000, 1);
  ASSERT_TRUE(m.play_at(kBgm0, s, named("b0")));
  ASSERT_TRUE(m.play_at(kBgm1, s, named("b1")));
  // No stop: only the volume.
  m.fade_voice(kBgm1, 25000, 0, false);
  // With duration 0 the new volume is in place without a pull, and the 25000 given to the other
  // slot reads back as 10000.
  m.fade_voice(kBgm0, 1234, 0, false);
  auto list = m.voice_list(10);
  ASSERT_EQ(list.voices.size(), 2u);
  EXPECT_EQ(list.voices[0].volume, 1234u);
  EXPECT_EQ(list.voices[1].volume, 10000u);
  // Duration 0 with stop on channel 3 stops at once and refreshes the BGM name.
  EXPECT_EQ(m.current_bgm_name(), "b1");
  m.fade_voice(kBgm1, 0, 0, true);
  EXPECT_EQ(m.voice_state(kBgm1), 0);
  // kBgm0 is still active, so the name falls back to "b0" rather than to empty.
  EXPECT_EQ(m.current_bgm_name(), "b0");
  m.fade_channel(MixerChannel::Bgm, 0, 0, true);
  EXPECT_EQ(m.voice_state(kBgm0), 0);
  EXPECT_EQ(m.current_bgm_name(), "");
  // Fading an idle voice does nothing.
  m.fade_voice(kBgm0, 10, 100, false);
  EXPECT_EQ(m.voice_state(kBgm0), 0);
}

TEST(Mixer, FadeChannelActsOnActiveVoicesOnly) {
  Mixer m(1000);
  auto s = make_constant_sound(1000, 1000, 1);
  ASSERT_TRUE(m.play_at(0x10000, s, named("a", true)));
  // Slots 0 and 2 start while slot 1 stays idle, so the channel fades below meet a gap.
  ASSERT_TRUE(m.play_at(0x10002, s, named("b", true)));
  m.fade_channel(MixerChannel::Se, 5000, 0, false);
  for (const auto& v : m.voice_list(10).voices) EXPECT_EQ(v.volume, 5000u);
  m.fade_channel(MixerChannel::Se, 0, 10, true);  // 10 frames
  pull(m, 9);
  EXPECT_TRUE(m.channel_is_playing(MixerChannel::Se));
  // After 9 of 10 frames the fade from 5000 to 0 stands at 5000 * 1 / 10 = 500.
  EXPECT_EQ(m.voice_list(10).voices[0].volume, 500u);
  pull(m, 1);
  EXPECT_FALSE(m.channel_is_playing(MixerChannel::Se));
  EXPECT_EQ(m.voice_state(0x10001), 0);  // never started, untouched
}

TEST(Mixer, BgmNameFollowsChannelThree) {
  Mixer m(44100);
  auto s = make_constant_sound(100, 44100, 1);
  ASSERT_TRUE(m.play_at(kBgm1, s, named("b")));
  // The latest named start wins, not the highest slot: "a" in slot 0 starts after "b" in slot 1
  // and takes the name.
  ASSERT_TRUE(m.play_at(kBgm0, s, named("a")));
  EXPECT_EQ(m.current_bgm_name(), "a");
  m.stop_voice(kBgm0);
  // Stopping a BGM voice refreshes the name from a named voice that is still active on the
  // channel.
  EXPECT_EQ(m.current_bgm_name(), "b");
  m.stop_voice(kBgm1);
  EXPECT_EQ(m.current_bgm_name(), "");

  // A play with an empty name keeps the previous name.
  ASSERT_TRUE(m.play_at(kBgm0, s, named("c")));
  ASSERT_TRUE(m.play_at(kBgm1, s, named("")));
  EXPECT_EQ(m.current_bgm_name(), "c");
  // Only nameless voices left active: the name stays.
  m.stop_voice(kBgm0);
  EXPECT_EQ(m.current_bgm_name(), "c");
  // Once the channel has no active voice the kept name is cleared, so "c" outlives its own voice
  // but not the last one.
  m.stop_channel(MixerChannel::Bgm);
  EXPECT_EQ(m.current_bgm_name(), "");

  // Other channels never touch it.
  ASSERT_TRUE(m.play_at(kBgm0, s, named("d")));
  ASSERT_TRUE(m.play_at(0x20000, s, named("voice")));
  m.stop_voice(0x20000);
  EXPECT_EQ(m.current_bgm_name(), "d");
  m.stop_all();
  EXPECT_EQ(m.current_bgm_name(), "");
}

TEST(Mixer, BgmNameRefreshedWhenTheBgmEndsInThePull) {
  Mixer m(1000);
  ASSERT_TRUE(m.play_at(kBgm0, make_constant_sound(4, 1000, 1), named("short")));
  ASSERT_TRUE(m.play_at(kBgm1, make_constant_sound(100, 1000, 1), named("long")));
  EXPECT_EQ(m.current_bgm_name(), "long");
  // Starting "short" again makes it the current name. Without this the name would already be
  // "long" and the last check could not show a refresh.
  ASSERT_TRUE(m.play_at(kBgm0, make_constant_sound(4, 1000, 1), named("short")));
  EXPECT_EQ(m.current_bgm_name(), "short");
  // One frame more than the short sound holds, so its voice ends inside this pull while the 100
  // frame sound plays on.
  pull(m, 5);
  EXPECT_EQ(m.current_bgm_name(), "long");
}

struct VolumeCase {
  std::uint32_t given;
  std::uint32_t stored;
};

TEST(Mixer, VolumesAreClamped) {
  const std::vector<VolumeCase> cases{{0, 0}, {5000, 5000}, {10000, 10000}, {10001, 10000}, {25000, 10000},
                                      {0xFFFFFFFF, 10000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    // Observed through the pull: a constant of 16384 on channel 1.
    Mixer m(1000);
    ASSERT_TRUE(m.play_at(0x10000, make_constant_sound(100, 1000, 16384), named("v", true)));
    m.set_volume(MixerChannel::Se, c.given);
    // 16384 is half of full scale, so a volume of 5000 gives 0.5 * 32767 * 0.5 = 8191.75.
    EXPECT_NEAR(pull(m, 1)[0], 0.5 * 32767 * c.stored / 10000.0, 1.0);
    // The channel goes back to full volume so that the next pull measures the master volume alone.
    m.set_volume(MixerChannel::Se, 10000);
    m.set_master_volume(c.given);
    EXPECT_NEAR(pull(m, 1)[0], 0.5 * 32767 * c.stored / 10000.0, 1.0);
    m.set_master_volume(10000);
    PlayParams p = named("v", true);
    p.volume = c.given;
    // Starting on the same handle replaces the voice; its own volume is read from the list instead
    // of the output.
    ASSERT_TRUE(m.play_at(0x10000, make_constant_sound(100, 1000, 16384), p));
    EXPECT_EQ(m.voice_list(1).voices[0].volume, c.stored);
  }
}

TEST(Mixer, PauseStateAndChannelPlaying) {
  Mixer m(1000);
  ASSERT_TRUE(m.play_at(0x20003, make_constant_sound(100, 1000, 1), named("v")));
  // The states are 0 for idle, 1 for playing and 2 for paused.
  EXPECT_EQ(m.voice_state(0x20003), 1);
  EXPECT_TRUE(m.channel_is_playing(MixerChannel::Voice));
  m.set_voice_paused(0x20003, true);
  EXPECT_EQ(m.voice_state(0x20003), 2);
  // A channel whose one active voice is paused does not count as playing, though voice_list still
  // returns that voice.
  EXPECT_FALSE(m.channel_is_playing(MixerChannel::Voice));
  EXPECT_TRUE(m.voice_list(10).voices[0].paused);
  // A paused voice does not advance.
  pull(m, 10);
  EXPECT_EQ(m.voice_position_ms(0x20003), 0u);
  m.set_voice_paused(0x20003, false);
  pull(m, 10);
  EXPECT_EQ(m.voice_position_ms(0x20003), 10u);
  // Pausing an idle voice does nothing.
  m.set_voice_paused(0x20004, true);
  EXPECT_EQ(m.voice_state(0x20004), 0);
  // The earlier pause call on the idle slot leaves nothing behind: a later start there plays at
  // once.
  ASSERT_TRUE(m.play_at(0x20004, make_constant_sound(100, 1000, 1), named("w")));
  EXPECT_EQ(m.voice_state(0x20004), 1);
}

TEST(Mixer, VoicePositionMs) {
  Mixer m(44100);
  ASSERT_TRUE(m.play_at(0x10000, make_constant_sound(44100, 22050, 1), named("p")));
  pull(m, 4410);  // 2205 frames of the sound
  // Position follows the rate of the sound, not of the mixer: 2205 frames at 22050 Hz are 100 ms.
  EXPECT_EQ(m.voice_position_ms(0x10000), 100u);
  // A sound rate of 0: position 0 ms, and the voice stays put.
  ASSERT_TRUE(m.play_at(0x10001, make_constant_sound(100, 0, 1), named("z")));
  pull(m, 10);
  EXPECT_EQ(m.voice_position_ms(0x10001), 0u);
  EXPECT_EQ(m.voice_state(0x10001), 1);
}

TEST(Mixer, VoiceList) {
  Mixer m(1000);
  auto s = make_constant_sound(100, 1000, 1);
  PlayParams p = named("bgm-a", true);
  p.volume = 7000;
  // The list is ordered by channel, not by start: this channel 3 voice starts first but comes
  // after the channel 0 voice.
  ASSERT_TRUE(m.play_at(kBgm1, s, p));
  ASSERT_TRUE(m.play_at(0x00001, s, named("e")));
  ASSERT_TRUE(m.play_at(0x6000F, s, named("x")));
  m.set_voice_paused(0x6000F, true);

  const VoiceList none = m.voice_list(0);
  EXPECT_EQ(none.total, 3u);
  EXPECT_TRUE(none.voices.empty());

  const VoiceList two = m.voice_list(2);
  EXPECT_EQ(two.total, 3u);
  ASSERT_EQ(two.voices.size(), 2u);
  // The fields are name, channel name, slot, volume, paused and looping.
  EXPECT_EQ(two.voices[0], (VoiceInfo{"e", "epeg", 1, 10000, false, false}));
  EXPECT_EQ(two.voices[1], (VoiceInfo{"bgm-a", "bgm", 1, 7000, false, true}));

  const VoiceList all = m.voice_list(100);
  ASSERT_EQ(all.voices.size(), 3u);
  EXPECT_EQ(all.voices[2], (VoiceInfo{"x", "extra_b", 15, 10000, true, false}));
}

TEST(Mixer, StopsResetVoices) {
  Mixer m(1000);
  // The test keeps its own reference, so a use count of 1 at the end means that the voices have
  // let go of the sound.
  auto s = make_constant_sound(100, 1000, 1);
  for (std::uint32_t slot = 0; slot < 4; ++slot) ASSERT_TRUE(m.play_at(0x50000 | slot, s, named("x")));
  ASSERT_TRUE(m.play_at(0x10000, s, named("y")));
  m.stop_voice(0x50002);
  EXPECT_EQ(m.voice_state(0x50002), 0);
  EXPECT_EQ(m.voice_position_ms(0x50002), 0u);  // no sound any more
  // Slot 2 is already idle here while slots 0, 1 and 3 still play, and the stop has to cope with
  // both.
  m.stop_channel(MixerChannel::ExtraA);
  EXPECT_FALSE(m.channel_is_playing(MixerChannel::ExtraA));
  EXPECT_TRUE(m.channel_is_playing(MixerChannel::Se));
  m.stop_all();
  EXPECT_EQ(m.voice_list(0).total, 0u);
  // The mixer holds no reference any more.
  EXPECT_EQ(s.use_count(), 1);
}

TEST(Mixer, ReleaseListEmptiedByControlOperations) {
  Mixer m(1000);
  // A weak pointer watches the sound without keeping it alive.
  std::weak_ptr<const DecodedAudio> weak;
  {
    // The inner scope drops the test's own reference, which leaves the mixer as the one owner.
    auto s = make_constant_sound(2, 1000, 1);
    weak = s;
    ASSERT_TRUE(m.play_at(0x10000, s, named("short")));
  }
  pull(m, 4);  // ends: the sound waits in the release list
  EXPECT_FALSE(weak.expired());
  m.set_volume(MixerChannel::Se, 10);  // not one of the emptying operations
  EXPECT_FALSE(weak.expired());
  // The release list is emptied whether or not the handle is valid, and dropping that last
  // reference frees the sound.
  m.stop_voice(0x70000);  // even with an invalid handle
  EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace quibrel
