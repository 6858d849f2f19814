// WMA decoding speed: the v1/v2 decoder over a 60 s WMAv2 44.1 kHz stereo 128 kbit/s file made
// with ffmpeg (decode_packet over the media objects in memory), and the inverse MDCT alone.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>

#include "kd_wma/wma_fixtures.h"
#include "kd_wma/wmapro_writer.h"
#include "kd_wmv_player/wma/audio_decoder.h"
#include "kd_wmv_player/wma/mdct.h"

namespace {

using namespace quibrel::wma;

const test::AsfSoundTrack* wmav2_track() {
  static std::optional<test::AsfSoundTrack> track = [] {
    const std::string path = test::scratch_dir() + "/bench_wmav2_44k_128k_60s.wma";
    if (test::read_file(path).empty()) {
      test::run_quiet("ffmpeg -hide_banner -loglevel error -y -f lavfi -i 'sine=frequency=440:sample_rate=44100:duration=60' "
                      "-f lavfi -i 'anoisesrc=color=pink:sample_rate=44100:amplitude=0.25:duration=60:seed=3' "
                      "-filter_complex '[0][1]amix=inputs=2' -ac 2 -c:a wmav2 -b:a 128k '" + path + "'");
    }
    return test::read_asf_sound(test::read_file(path), {0x0161});
  }();
  return track ? &*track : nullptr;
}

void BM_WmaV2Decode60s(benchmark::State& state) {
  const auto* track = wmav2_track();
  if (!track) {
    state.SkipWithError("ffmpeg fixture unavailable");
    return;
  }
  std::size_t samples = 0;
  for (auto _ : state) {
    auto dec = WmaAudioDecoder::create(track->stream);
    samples = 0;
    for (const auto& obj : track->objects) {
      auto block = dec->decode_packet(obj.data, obj.pts);
      if (block && *block) samples += (*block)->samples.size();
    }
    benchmark::DoNotOptimize(samples);
  }
  const double seconds_of_sound = static_cast<double>(samples) / 2.0 / 44100.0;
  state.counters["x_realtime"] =
      benchmark::Counter(seconds_of_sound * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WmaV2Decode60s)->Unit(benchmark::kMillisecond);

// A writer-made WMA Pro stream: 44.1 kHz stereo, 60 s, every channel coded; also written as
// an ASF file for the reference timing.
const test::WmaProWrittenStream& wmapro_stream() {
  static const test::WmaProWrittenStream s = [] {
    test::WmaProWriterConfig c;
    c.channels = 2;
    c.channel_mask = 3;
    c.sample_rate = 44100;
    c.decode_flags = 0x58;
    c.frames = 1292;
    c.transmit = 100;
    auto out = test::write_wmapro_stream(c);
    test::write_file(test::scratch_dir() + "/bench_wmapro_44k_60s.wma", test::wrap_wmapro_asf(out));
    return out;
  }();
  return s;
}

void BM_WmaProDecode60s(benchmark::State& state) {
  const auto& s = wmapro_stream();
  std::size_t samples = 0;
  for (auto _ : state) {
    auto dec = WmaAudioDecoder::create(s.stream);
    samples = 0;
    for (const auto& p : s.packets) {
      auto block = dec->decode_packet(p, 0);
      if (block && *block) samples += (*block)->samples.size();
    }
    benchmark::DoNotOptimize(samples);
  }
  const double seconds_of_sound = static_cast<double>(samples) / 2.0 / 44100.0;
  state.counters["x_realtime"] =
      benchmark::Counter(seconds_of_sound * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WmaProDecode60s)->Unit(benchmark::kMillisecond);

void BM_Imdct(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  Mdct m(n, 1.0 / 32768.0);
  std::vector<float> in(n), out(2 * n);
  std::mt19937 rng(1);
  for (auto& v : in) v = static_cast<float>(rng() % 2001) - 1000.0f;
  for (auto _ : state) {
    m.imdct(out.data(), in.data());
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_Imdct)->Arg(128)->Arg(2048);

}  // namespace
