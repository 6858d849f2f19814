// The engine's sound calls on the engine thread: a voice line and a sound effect whose sounds are
// cached (the common case once a scene has played), the settings lookup, and the audio report.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <vector>

#include "quibrel-asm/writers.h"
#include "quibrel-engine/audio_sys/audio_report.h"
#include "quibrel-engine/audio_sys/audio_state.h"
#include "quibrel-test/memory_file_source.h"

namespace {

using namespace quibrel;

constexpr std::uint32_t kRate = 44100;

// Interleaved stereo, hence two values per frame, all of them the constant 3000.
std::vector<std::uint8_t> tone(std::size_t frames) {
  const std::vector<std::int16_t> samples(frames * 2, 3000);
  return qasm::write_wav_s16(samples, 2, kRate);
}

// Files are stored with folder and extension, while the play calls below give just "v01" and
// "se01".
test::MemoryFileSource sound_files() {
  test::MemoryFileSource f;
  f.add("voice/v01.wav", tone(kRate));
  f.add("se/se01.wav", tone(kRate / 10));
  return f;
}

void BM_VoiceLineCached(benchmark::State& state) {
  const auto files = sound_files();
  Mixer m(kRate);
  AudioState a(m);
  // This first call loads the sound, so the loop measures the cached case.
  a.play_voice(&files, 0, "v01", 10000);
  for (auto _ : state) {
    benchmark::DoNotOptimize(a.play_voice(&files, 0, "v01", 10000));
    // Clears what the call above left pending, so that iterations do not build on one another.
    a.stop_pending_voices();
  }
}
BENCHMARK(BM_VoiceLineCached);

void BM_SeCached(benchmark::State& state) {
  const auto files = sound_files();
  Mixer m(kRate);
  AudioState a(m);
  // Fills the settings table with 16 rows, named "SE00X" to "SE15X", for the lookup to work on.
  for (int i = 0; i < 16; ++i) a.se_info[i] = {fmt::format("SE{:02}X", i), 8000, true};
  a.play_se(&files, 0, "se01", false, 0);
  for (auto _ : state) a.play_se(&files, -1, "se01", false, 0);
}
BENCHMARK(BM_SeCached);

// Sets up 32 effects and 8 voices that share one decoded sound, then times the report. No audio is
// pulled in the loop.
void BM_Report(benchmark::State& state) {
  Mixer m(kRate);
  AudioState a(m);
  auto sound = std::make_shared<DecodedAudio>();
  sound->samples.assign(2 * kRate, 1000);
  sound->sample_rate = kRate;
  auto named = [](std::string n) {
    PlayParams p;
    p.name = std::move(n);
    return p;
  };
  for (std::uint16_t s = 0; s < 32; ++s) {
    m.play_at(make_voice_handle(MixerChannel::Se, s), sound, named(fmt::format("se\\{}", s)));
  }
  for (std::uint16_t s = 0; s < 8; ++s) {
    m.play_at(make_voice_handle(MixerChannel::Voice, s), sound, named(fmt::format("voice/v{}", s)));
    // Pending entries carry the same names as the voices just started in those slots.
    a.pending_voices[s] = fmt::format("voice/v{}", s);
  }
  for (auto _ : state) benchmark::DoNotOptimize(a.report(32));
}
BENCHMARK(BM_Report);

}  // namespace
