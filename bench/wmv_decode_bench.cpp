// VC-1 decoding of writer-made 640x480 Main-profile streams (I-only and IPBB) and the YUV->RGBA
// conversion at 1280x720. The streams and raw frames are also written to the working directory
// (wmv_bench_ionly.asf, wmv_bench_ipbb.asf, wmv_bench_720p.yuv) for the reference measurement.
//
//   wmv_decode_bench            Google Benchmark run
//   wmv_decode_bench --ratio    best of 5 (CPU time) against `ffmpeg -threads 1 -benchmark` on the
//                               same streams, printed as decoder fps / reference fps
//   wmv_decode_bench --checksum one hash of each stream's decoded pictures, to compare builds
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "kd_wmv_player/api.h"
#include "kd_wmv_player/asf.h"
#include "kd_wmv_player/asf_writer.h"
#include "kd_wmv_player/color.h"
#include "kd_wmv_player/decoder.h"
#include "kd_wmv_player/vc1_stream_writer.h"
#include "kd_wmv_player/vc1_writer.h"
#include "reference_timing.h"

namespace {

using namespace quibrel::wmv;

struct Stream {
  test::StructC c;
  std::vector<std::vector<uint8_t>> objects;
  std::vector<uint32_t> pts;
};

void save(const char* name, const std::vector<uint8_t>& d) {
  std::ofstream o(name, std::ios::binary);
  o.write(reinterpret_cast<const char*>(d.data()), std::streamsize(d.size()));
}

Stream make_stream(bool ipbb) {
  Stream s;
  s.c.profile = 1;
  s.c.loopfilter = true;
  s.c.maxbframes = ipbb ? 2 : 0;
  auto seq = *parse_wmv3_sequence_header(test::write_struct_c(s.c));
  test::Vc1StreamWriter w(seq, 40, 30, 1234);
  test::AsfWriter asf;
  asf.packet_size = 8000;
  asf.add_video_stream(1, fourcc("WMV3"), 640, 480, test::write_struct_c(s.c));
  for (uint32_t i = 0; i < 300; ++i) {
    test::Vc1PictureParams p;
    p.pqindex = 6;
    p.coded_probability = 0.9;
    p.max_symbols = 14;
    uint32_t display = i;
    if (ipbb && i % 15 != 0) {
      const uint32_t k = (i % 15 - 1) % 3;  // P B B P B B ...
      if (k == 0) {
        p.type = PictureType::P;
        display = i + 2 < 300 ? i + 2 : i;
      } else {
        p.type = PictureType::B;
        p.bfraction_index = uint8_t(k == 1 ? 1 : 2);
        display = i - 1;
      }
      p.mvmode = 1;
      p.skip_percent = 5;
      p.more_percent = 80;
      p.coded_probability = 0.6;
    }
    s.objects.push_back(w.write_picture(p));
    s.pts.push_back(40 * display);
    asf.add_media_object(1, p.type == PictureType::I, i, s.pts.back(), s.objects.back());
  }
  save(ipbb ? "wmv_bench_ipbb.asf" : "wmv_bench_ionly.asf", asf.finish());
  return s;
}

// Decodes every picture of the stream; the error of the first that fails, if any.
std::optional<std::string> decode_all(const Stream& s) {
  auto d = Wmv3Decoder::create(640, 480, test::write_struct_c(s.c));
  for (size_t i = 0; i < s.objects.size(); ++i) {
    auto r = d->decode_frame(s.objects[i], false, s.pts[i]);
    if (!r) return r.error().display();
    benchmark::DoNotOptimize(r);
  }
  benchmark::DoNotOptimize(d->flush());
  return std::nullopt;
}

void decode(benchmark::State& state, const Stream& s) {
  size_t pictures = 0;
  for (auto _ : state) {
    if (auto e = decode_all(s)) {
      state.SkipWithError(e->c_str());
      return;
    }
    pictures += s.objects.size();
  }
  state.counters["fps"] = benchmark::Counter(double(pictures), benchmark::Counter::kIsRate);
}

void BM_Vc1MainIOnly640x480(benchmark::State& state) {
  static const Stream s = make_stream(false);
  decode(state, s);
}
BENCHMARK(BM_Vc1MainIOnly640x480)->Unit(benchmark::kMillisecond);

void BM_Vc1MainIPBB640x480(benchmark::State& state) {
  static const Stream s = make_stream(true);
  decode(state, s);
}
BENCHMARK(BM_Vc1MainIPBB640x480)->Unit(benchmark::kMillisecond);

void BM_Yuv420ToRgba720p(benchmark::State& state) {
  std::mt19937 rng(5);
  std::vector<YuvFrame> frames;
  std::vector<uint8_t> raw;
  for (int i = 0; i < 8; ++i) {
    YuvFrame f = YuvFrame::make(1280, 720);
    for (auto* p : {&f.y, &f.u, &f.v}) {
      for (auto& v : *p) v = uint8_t(rng());
      raw.insert(raw.end(), p->begin(), p->end());
    }
    frames.push_back(std::move(f));
  }
  save("wmv_bench_720p.yuv", raw);
  size_t n = 0;
  for (auto _ : state) {
    auto out = yuv420_to_rgba_scaled(frames[n % frames.size()], 1280, 720);
    benchmark::DoNotOptimize(out.data());
    ++n;
  }
  state.counters["fps"] = benchmark::Counter(double(n), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Yuv420ToRgba720p)->Unit(benchmark::kMillisecond);

// Creation of a decoder engine for a 640x480 picture (code tables and per-macroblock stores).
void BM_WmvDecoderCreate640x480(benchmark::State& state) {
  for (auto _ : state) {
    WmvDecoder d(640, 480);
    benchmark::DoNotOptimize(d.mb_count);
  }
}
BENCHMARK(BM_WmvDecoderCreate640x480)->Unit(benchmark::kMicrosecond);

// ffmpeg's decode of the same stream, as written by make_stream: its user CPU time, or a negative value.
double reference_seconds(const char* file) {
  return quibrel::bench::ffmpeg_user_seconds(std::string("-i ") + file + " -map 0:v:0 -f null -");
}

constexpr int kRounds = 5;

int print_ratios() {
  for (const bool ipbb : {false, true}) {
    const Stream s = make_stream(ipbb);
    const char* file = ipbb ? "wmv_bench_ipbb.asf" : "wmv_bench_ionly.asf";
    double ours = 1e9, ref = 1e9;
    for (int i = 0; i < kRounds; ++i) {
      const double t0 = quibrel::bench::cpu_seconds();
      if (auto e = decode_all(s)) {
        std::printf("%s: %s\n", file, e->c_str());
        return 1;
      }
      ours = std::min(ours, quibrel::bench::cpu_seconds() - t0);
      const double r = reference_seconds(file);
      if (r > 0) ref = std::min(ref, r);
    }
    if (ref >= 1e9) {
      std::printf("%s: no reference time (ffmpeg needed)\n", file);
      return 1;
    }
    const double frames = double(s.objects.size());
    std::printf("%s: %zu frames, decoder %.0f fps, reference %.0f fps, ratio %.2f\n", file, s.objects.size(),
                frames / ours, frames / ref, (frames / ours) / (frames / ref));
  }
  return 0;
}

// FNV-1a over the samples of every output picture (flushed one included), in output order.
int print_checksums() {
  for (const bool ipbb : {false, true}) {
    const Stream s = make_stream(ipbb);
    auto d = Wmv3Decoder::create(640, 480, test::write_struct_c(s.c));
    uint64_t h = 0xcbf29ce484222325ull;
    size_t pictures = 0;
    auto hash = [&](const std::optional<DecodedPicture>& p) {
      if (!p) return;
      ++pictures;
      for (const auto* plane : {&p->frame.y, &p->frame.u, &p->frame.v}) {
        for (const uint8_t v : *plane) h = (h ^ v) * 0x100000001b3ull;
      }
    };
    for (size_t i = 0; i < s.objects.size(); ++i) {
      auto r = d->decode_frame(s.objects[i], false, s.pts[i]);
      if (!r) {
        std::printf("%s: %s\n", ipbb ? "IPBB" : "I only", r.error().display().c_str());
        return 1;
      }
      hash(*r);
    }
    hash(d->flush());
    std::printf("%s: %zu pictures, hash %016llx\n", ipbb ? "IPBB" : "I only", pictures,
                static_cast<unsigned long long>(h));
  }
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
