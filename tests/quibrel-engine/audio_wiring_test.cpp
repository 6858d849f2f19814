// The engine's one mixer: its output rate, the start-muted setting, the mute command and the
// paused and halted flags written together with the engine's own; the audio state it owns: the
// launch volumes, BGM.CSV and the channel mapping at game start.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <vector>

#include "engine_fixture.h"
#include "quibrel-audio/sounds.h"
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
  std::unique_ptr<QuibrelEngine> engine_with(EngineSettings s) { return make_engine(base_ / "game", s); }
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

TEST_F(AudioWiringTest, LaunchVolumesBecomeTheHostFactors) {
  EngineSettings s;
  s.music_volume = 50;
  s.se_volume = 255;  // more than 100 counts as 100
  s.voice_volume = 0;
  auto e = engine_with(s);
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(e->audio.mixer.same_mixer(e->mixer));
  EXPECT_EQ(e->audio.host_bgm_factor, 5000u);
  EXPECT_EQ(e->audio.host_se_factor, 10000u);
  EXPECT_EQ(e->audio.host_voice_factor, 0u);
  // Applied to the mixer: a constant sound of 8000 on the BGM channel is heard at half.
  ASSERT_TRUE(e->mixer.play_at(make_voice_handle(MixerChannel::Bgm, 0), test::make_constant_sound(64, 44100, 8000), {}));
  std::vector<std::int16_t> out(8);
  e->mixer.mix(out);
  EXPECT_NEAR(out[0], 4000, 1);
  e->mixer.stop_all();
  ASSERT_TRUE(e->mixer.play_at(make_voice_handle(MixerChannel::Voice, 0), test::make_constant_sound(64, 44100, 8000), {}));
  e->mixer.mix(out);
  EXPECT_EQ(out[0], 0);
}

TEST_F(AudioWiringTest, GameStartReadsBgmCsvAndSetsTheChannelMapping) {
  struct Case {
    const char* era;
    bool csv;
    std::uint8_t mode;
  };
  const Case cases[] = {{"0", false, 0}, {"1", true, 1}, {"2", true, 2}, {"3a", false, 2}, {"3b", true, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.era);
    const auto dir = write_game(fmt::format(".era {}\n    end\n", c.era), fmt::format("era{}", c.era));
    if (c.csv) {
      std::filesystem::create_directories(dir / "data");
      std::ofstream(dir / "data" / "bgm.csv") << "demo,0,100,2000\nother,0,0,0\n";
    }
    auto e = make_engine(dir);
    ASSERT_TRUE(e->start_game());
    EXPECT_EQ(e->audio.channel_mapping_mode, c.mode);
    EXPECT_EQ(e->audio.sound_table.size(), c.csv ? 2u : 0u);
    EXPECT_NE(log_->lines.back().text.find(c.csv ? " bgm_csv=2" : " bgm_csv=0"), std::string::npos);
    // A game without BGM.CSV is not missing anything.
    EXPECT_TRUE(e->game_files->missing_assets().empty());
  }
}

}  // namespace
}  // namespace quibrel
