// WMA decoding speed: the v1/v2 decoder over a 60 s WMAv2 44.1 kHz stereo 128 kbit/s file made
// with ffmpeg (decode_packet over the media objects in memory), the WMA Pro decoder over a 60 s
// writer-made stream, and the inverse MDCT alone.
//   wma_bench --ratio    best of 5 (CPU time) of each file against `ffmpeg -threads 1 -benchmark
//                        -i F -f null -` on the same file, printed as ms and ffmpeg / ours
//   wma_bench --checksum one hash of each file's decoded samples (their bits), to compare builds
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "kd_wma/wma_fixtures.h"
#include "kd_wma/wmapro_writer.h"
#include "kd_wmv_player/wma/audio_decoder.h"
#include "kd_wmv_player/wma/mdct.h"
#include "reference_timing.h"

namespace {

using namespace quibrel::wma;

std::string wmav2_path() { return test::scratch_dir() + "/bench_wmav2_44k_128k_60s.wma"; }
std::string wmapro_path() { return test::scratch_dir() + "/bench_wmapro_44k_60s.wma"; }

const test::AsfSoundTrack* wmav2_track() {
  static std::optional<test::AsfSoundTrack> track = [] {
    const std::string path = wmav2_path();
    if (test::read_file(path).empty()) {
      test::run_quiet("ffmpeg -hide_banner -loglevel error -y -f lavfi -i 'sine=frequency=440:sample_rate=44100:duration=60' "
                      "-f lavfi -i 'anoisesrc=color=pink:sample_rate=44100:amplitude=0.25:duration=60:seed=3' "
                      "-filter_complex '[0][1]amix=inputs=2' -ac 2 -c:a wmav2 -b:a 128k '" + path + "'");
    }
    return test::read_asf_sound(test::read_file(path), {0x0161});
  }();
  return track ? &*track : nullptr;
}

// The whole file through a new decoder, as a player would; returns the samples made.
// With `hash`, folds every sample's bits into it (FNV-1a).
void fold(std::uint64_t* hash, const std::vector<float>& samples) {
  if (!hash) return;
  for (float v : samples) {
    std::uint32_t u;
    std::memcpy(&u, &v, sizeof u);
    *hash = (*hash ^ u) * 0x100000001b3ull;
  }
}

std::size_t decode_v2(const test::AsfSoundTrack& track, std::uint64_t* hash = nullptr) {
  auto dec = WmaAudioDecoder::create(track.stream);
  if (!dec) return 0;
  std::size_t samples = 0;
  for (const auto& obj : track.objects) {
    auto block = dec->decode_packet(obj.data, obj.pts);
    if (block && *block) {
      samples += (*block)->samples.size();
      fold(hash, (*block)->samples);
    }
  }
  return samples;
}

void BM_WmaV2Decode60s(benchmark::State& state) {
  const auto* track = wmav2_track();
  if (!track) {
    state.SkipWithError("ffmpeg fixture unavailable");
    return;
  }
  std::size_t samples = 0;
  for (auto _ : state) {
    samples = decode_v2(*track);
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
    test::write_file(wmapro_path(), test::wrap_wmapro_asf(out));
    return out;
  }();
  return s;
}

std::size_t decode_pro(const test::WmaProWrittenStream& s, std::uint64_t* hash = nullptr) {
  auto dec = WmaAudioDecoder::create(s.stream);
  if (!dec) return 0;
  std::size_t samples = 0;
  for (const auto& p : s.packets) {
    auto block = dec->decode_packet(p, 0);
    if (block && *block) {
      samples += (*block)->samples.size();
      fold(hash, (*block)->samples);
    }
  }
  return samples;
}

void BM_WmaProDecode60s(benchmark::State& state) {
  const auto& s = wmapro_stream();
  std::size_t samples = 0;
  for (auto _ : state) {
    samples = decode_pro(s);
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

constexpr int kRounds = 5;

// Ours against ffmpeg's decode of the same file, best of kRounds each, in CPU time.
template <class Decode>
void print_ratio(const char* name, const std::string& path, Decode&& decode) {
  double ours = 1e9, ref = 1e9;
  std::size_t samples = 0;
  for (int i = 0; i < kRounds; ++i) {
    const double t0 = quibrel::bench::cpu_seconds();
    samples = decode();
    ours = std::min(ours, quibrel::bench::cpu_seconds() - t0);
    const double r = quibrel::bench::ffmpeg_user_seconds("-i \"" + path + "\" -f null -");
    if (r > 0) ref = std::min(ref, r);
  }
  if (ref >= 1e9) {
    std::printf("%s: %zu samples, decoder %.1f ms, reference unavailable (ffmpeg needed)\n", name, samples, ours * 1e3);
    return;
  }
  std::printf("%s: %zu samples, decoder %.1f ms, reference %.1f ms, ratio %.2f\n", name, samples, ours * 1e3,
              ref * 1e3, ref / ours);
}

int print_ratios() {
  const auto* track = wmav2_track();
  if (!track) {
    std::printf("WMAv2 60 s: missing (ffmpeg needed)\n");
    return 1;
  }
  print_ratio("WMAv2 60 s 44.1 kHz stereo", wmav2_path(), [&] { return decode_v2(*track); });
  const auto& pro = wmapro_stream();
  print_ratio("WMA Pro 60 s 44.1 kHz stereo", wmapro_path(), [&] { return decode_pro(pro); });
  return 0;
}

int print_checksums() {
  const auto* track = wmav2_track();
  if (!track) {
    std::printf("WMAv2 60 s: missing (ffmpeg needed)\n");
    return 1;
  }
  std::uint64_t h = 0xcbf29ce484222325ull;
  std::size_t n = decode_v2(*track, &h);
  std::printf("WMAv2: %zu samples, hash %016llx\n", n, static_cast<unsigned long long>(h));
  h = 0xcbf29ce484222325ull;
  n = decode_pro(wmapro_stream(), &h);
  std::printf("WMA Pro: %zu samples, hash %016llx\n", n, static_cast<unsigned long long>(h));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--ratio") == 0) return print_ratios();
    if (std::strcmp(argv[i], "--checksum") == 0) return print_checksums();
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
