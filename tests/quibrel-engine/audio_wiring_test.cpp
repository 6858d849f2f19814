// The engine's one mixer: its output rate, the start-muted setting, the mute command and the
// paused and halted flags written together with the engine's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engine_fixture.h"
#include "quibrel-engine/engine.h"

namespace quibrel {
namespace {

using test::EngineTest;

// Four stereo frames of movie sound at `rate` into the mixer, then a pull of 16 frames: the
// number of audible frames (4 when the mixer runs at `rate`, more when it resamples up).
std::size_t audible_frames_after_push(Mixer& m, std::uint32_t rate) {
  const std::vector<std::int16_t> in(8, 8000);
  m.push_stream(in, rate);
  std::vector<std::int16_t> out(32, 7);
  EXPECT_EQ(m.mix(out), 16u);
  std::size_t audible = 0;
  for (std::size_t f = 0; f < 16; ++f) audible += (out[2 * f] != 0 || out[2 * f + 1] != 0) ? 1 : 0;
  return audible;
}

// One pull of 16 frames; whether any sample is not zero.
bool pull_audible(Mixer& m) {
  std::vector<std::int16_t> out(32, 7);
  m.mix(out);
  return std::any_of(out.begin(), out.end(), [](std::int16_t v) { return v != 0; });
}

class AudioWiringTest : public EngineTest {
 protected:
  std::unique_ptr<QuibrelEngine> engine_with(EngineSettings s) { return make_engine(base_ / "game", nullptr, s); }
};

TEST_F(AudioWiringTest, MixerRunsAtTheOutputRate) {
  struct Case {
    std::int32_t engine_rate;
    std::uint32_t push_rate;
    std::size_t audible;
  };
  const Case cases[] = {
      {22050, 22050, 4}, {44100, 44100, 4}, {48000, 48000, 4},
      {44100, 22050, 8},  // resampled up: the mixer is not at the pushed rate
      {0, 22050, 0},      // rate 0: a silent mixer that drops the stream
      {-5, 22050, 0},     // a negative rate counts as 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.engine_rate);
    EngineSettings s;
    s.audio_sample_rate = c.engine_rate;
    auto e = engine_with(s);
    ASSERT_NE(e, nullptr);
    EXPECT_FALSE(e->mixer.paused());
    EXPECT_FALSE(e->mixer.halted());
    EXPECT_FALSE(e->mixer.master_muted());
    EXPECT_EQ(audible_frames_after_push(e->mixer, c.push_rate), c.audible);
  }
}

TEST_F(AudioWiringTest, StartMutedSilencesTheMixerWhileSoundsAdvance) {
  for (const bool muted : {false, true}) {
    SCOPED_TRACE(muted);
    EngineSettings s;
    s.start_muted = muted;
    auto e = engine_with(s);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->audio_muted, muted ? 1 : 0);
    EXPECT_EQ(e->mixer.paused(), muted);
    EXPECT_FALSE(e->mixer.halted());
    // Muted: silence, but the frames count and the stream is used up.
    EXPECT_EQ(audible_frames_after_push(e->mixer, 44100), muted ? 0u : 4u);
    EXPECT_EQ(e->mixer.frames_mixed(), 16u);
    e->mixer.set_paused(false);
    EXPECT_FALSE(pull_audible(e->mixer));
  }
}

TEST_F(AudioWiringTest, MuteCommandWritesTheFlagAndTheMixer) {
  auto e = engine_with({});
  ASSERT_NE(e, nullptr);
  struct Step {
    std::int32_t code, value;
    bool muted;
  };
  const Step steps[] = {
      {13, -1, true}, {13, -1, false}, {13, 5, true}, {13, 5, true}, {13, 0, false},
      {999, 7, true}, {999, 0, false}, {13, -1, true},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(testing::Message() << st.code << " " << st.value);
    const auto cmd = HostCommand::from_code(st.code, 0, st.value);
    ASSERT_TRUE(cmd);
    ASSERT_TRUE(e->host_command(*cmd));
    EXPECT_EQ(e->audio_muted, st.muted ? 1 : 0);
    EXPECT_EQ(e->mixer.paused(), st.muted);
    EXPECT_FALSE(e->mixer.halted());
    const std::uint64_t before = e->mixer.frames_mixed();
    EXPECT_EQ(audible_frames_after_push(e->mixer, 44100), st.muted ? 0u : 4u);
    EXPECT_EQ(e->mixer.frames_mixed(), before + 16);  // muted or not, the sounds advance
  }
}

TEST_F(AudioWiringTest, PausedFreezesTheMixerAndAHaltedEngineStaysFrozen) {
  auto e = engine_with({});
  ASSERT_NE(e, nullptr);
  e->set_paused(true);
  EXPECT_TRUE(e->paused);
  EXPECT_TRUE(e->mixer.halted());
  EXPECT_FALSE(e->mixer.paused());  // the mute side is untouched
  e->mixer.push_stream(std::vector<std::int16_t>(8, 8000), 44100);
  EXPECT_FALSE(pull_audible(e->mixer));
  EXPECT_EQ(e->mixer.frames_mixed(), 0u);  // nothing advanced
  e->set_paused(false);
  EXPECT_FALSE(e->paused);
  EXPECT_FALSE(e->mixer.halted());
  EXPECT_TRUE(pull_audible(e->mixer));  // the stream waited

  // Muting does not pause, pausing does not unmute.
  e->set_audio_muted(true);
  e->set_paused(true);
  e->set_paused(false);
  EXPECT_TRUE(e->mixer.paused());
  EXPECT_EQ(e->audio_muted, 1);

  e->halted = true;
  e->set_paused(false);
  EXPECT_TRUE(e->mixer.halted());
}

}  // namespace
}  // namespace quibrel
