// The mixing pull (the host's audio callback) and the movie stream push.
// "× real time" = seconds of audio produced per second spent.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "quibrel-audio/mixer.h"
#include "quibrel-audio/sounds.h"

namespace {

using quibrel::Mixer;
using quibrel::MixerChannel;
using quibrel::PlayParams;

constexpr std::uint32_t kRate = 44100;
constexpr std::size_t kPullFrames = 1024;

// Looping keeps the voices sounding however many iterations the library chooses to run.
PlayParams looping(const char* name) {
  PlayParams p;
  p.name = name;
  p.looping = true;
  return p;
}

// One pull of 1024 frames at 44100 Hz is about 0.023 s of audio.
void set_real_time(benchmark::State& state, double frames_per_iteration) {
  state.counters["× real time"] =
      benchmark::Counter(frames_per_iteration / kRate, benchmark::Counter::kIsIterationInvariantRate);
}

// Seven sources at once: music, a voice at half the mixer's rate, four effects whose slot is in
// the handle's low bits, and the movie stream.
void BM_MixTypicalScene(benchmark::State& state) {
  Mixer m(kRate);
  m.play_at(0x30000, quibrel::test::make_sine_sound(kRate * 4, 44100, 440, 8000), looping("bgm"));
  m.play_at(0x20000, quibrel::test::make_sine_sound(22050 * 3, 22050, 300, 8000), looping("voice"));
  for (std::uint32_t i = 0; i < 4; ++i) {
    m.play_at(0x10000 | i, quibrel::test::make_sine_sound(20000 + 1000 * i, 44100, 600 + 50 * i, 3000), looping("se"));
  }
  m.set_duck_volume(6000);
  // Movie sound at 48 kHz, pushed in chunks of one pull's length.
  const auto chunk = quibrel::test::sine_samples(kPullFrames * 48000 / kRate, 48000, 500, 4000);
  std::vector<std::int16_t> buf(kPullFrames * 2);
  for (auto _ : state) {
    // Pushed before each mix so that the pull has stream data to use. The chunk is 1024 * 48000 /
    // 44100 = 1114 frames, rounded down.
    m.push_stream(chunk, 48000);
    m.mix(buf);
    benchmark::DoNotOptimize(buf.data());
  }
  set_real_time(state, kPullFrames);
}
BENCHMARK(BM_MixTypicalScene);

void BM_MixAllVoicesFading(benchmark::State& state) {
  Mixer m(kRate);
  // Even voices take the first sound, which matches the mixer's rate. Odd ones alternate between
  // the other two: n = 1 picks index 1 and n = 3 picks index 2.
  std::vector<quibrel::PcmSound> sounds{quibrel::test::make_sine_sound(30000, 44100, 440, 1000),
                                        quibrel::test::make_sine_sound(30000, 22050, 330, 1000),
                                        quibrel::test::make_sine_sound(30000, 32000, 550, 1000)};
  std::size_t n = 0;
  for (std::size_t c = 0; c < quibrel::kMixerChannelCount; ++c) {
    for (std::uint16_t s = 0; s < quibrel::kMixerVoiceCounts[c]; ++s) {
      // Half of the voices are resampled.
      const auto& snd = n % 2 == 0 ? sounds[0] : sounds[1 + (n / 2) % 2];
      m.play_at(quibrel::make_voice_handle(static_cast<MixerChannel>(c), s), snd, looping("v"));
      ++n;
    }
  }
  std::vector<std::int16_t> buf(kPullFrames * 2);
  std::uint32_t target = 2000;
  int pulls = 0;
  for (auto _ : state) {
    // Every 20 pulls, about 0.46 s of audio, the target flips between 9000 and 2000 and all
    // channels start a new fade, so fading goes on through the whole run.
    if (pulls++ % 20 == 0) {
      target = target == 2000 ? 9000 : 2000;
      for (std::size_t c = 0; c < quibrel::kMixerChannelCount; ++c) {
        m.fade_channel(static_cast<MixerChannel>(c), target, 1000, false);
      }
    }
    m.mix(buf);
    benchmark::DoNotOptimize(buf.data());
  }
  state.counters["voices"] = static_cast<double>(m.voice_list(0).total);
  set_real_time(state, kPullFrames);
}
BENCHMARK(BM_MixAllVoicesFading);

void BM_PushStream48kTo44k(benchmark::State& state) {
  Mixer m(kRate);
  const auto second = quibrel::test::sine_samples(48000, 48000, 500, 4000);
  for (auto _ : state) {
    m.push_stream(second, 48000);
    // Emptying the stream is kept out of the timing, and without it each iteration would add
    // another second to what is queued.
    state.PauseTiming();
    m.clear_stream();
    state.ResumeTiming();
  }
  set_real_time(state, kRate);
}
BENCHMARK(BM_PushStream48kTo44k);

}  // namespace
