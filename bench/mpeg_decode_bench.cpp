// MPEG-1/2 video decoding speed: whole streams held in memory, plus the inverse DCT and the
// half-sample prediction alone. The streams are made with ffmpeg on first use (in the working
// folder, or in $KD_MPEG_BENCH_DIR).
//
//   mpeg_decode_bench            Google Benchmark run
//   mpeg_decode_bench --ratio    best of 5 (CPU time) against `ffmpeg -threads 1 -benchmark`
//                                on the same files, printed as decoder fps / reference fps
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "kd_mpeg2_decoder/convert.h"
#include "kd_mpeg2_decoder/video/decoder.h"
#include "kd_mpeg2_decoder/video/idct.h"
#include "kd_mpeg2_decoder/video/mc.h"
#include "reference_timing.h"

namespace {

namespace fs = std::filesystem;
using namespace quibrel::mpeg2;

// Measures MPEG-1/2 decoding on whole streams, and the inverse DCT, block prediction and RGBA
// conversion on synthetic data. A Stream pairs a file name with the ffmpeg arguments that produce
// it; stream_path makes the file if it is absent, load reads it into memory, and decode_all runs
// it through a new decoder. BM_DecodeStream and print_ratios both go through these steps, so they
// time the same work. main chooses between the ratio table and the normal benchmark run.
struct Stream {
  const char* name;
  const char* encode;
};

// BM_DecodeStream picks entries by index through its Arg values, so a new entry needs another Arg
// there, while print_ratios walks the whole table. Each stream is 10 s at 25 pictures a second,
// 250 pictures.
const Stream kStreams[] = {
    {"mpeg2_720x576_6M.m2v",
     "-f lavfi -i testsrc2=size=720x576:rate=25 -t 10 -c:v mpeg2video -b:v 6M -maxrate 6M -bufsize 2M "
     "-bf 2 -g 12 -f mpeg2video"},
    {"mpeg1_352x288_1150k.m1v",
     "-f lavfi -i testsrc2=size=352x288:rate=25 -t 10 -c:v mpeg1video -b:v 1150k -f mpeg1video"},
};

fs::path stream_path(const Stream& s) {
  const char* dir = std::getenv("KD_MPEG_BENCH_DIR");
  const fs::path p = fs::path(dir ? dir : ".") / s.name;
  // An existing file is reused as it is. After a change to the encode arguments, delete the old
  // file or change the name, or the old stream is still measured.
  if (!fs::exists(p)) {
    const std::string cmd = std::string("ffmpeg -nostdin -y -v error ") + s.encode + " \"" + p.string() + "\"";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not make %s with ffmpeg\n", p.c_str());
  }
  // The path is returned even when ffmpeg failed; load then yields an empty vector, which callers
  // treat as a missing stream.
  return p;
}

std::vector<std::uint8_t> load(const Stream& s) {
  std::ifstream in(stream_path(s), std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Decodes the stream in 64 KiB pieces; returns the number of pictures.
std::size_t decode_all(const std::vector<std::uint8_t>& data) {
  MpegVideoDecoder dec;
  std::size_t frames = 0;
  for (std::size_t off = 0; off < data.size(); off += 65536) {
    // The last piece is shorter: 150000 bytes go in as 65536, 65536 and 18928.
    auto pics = dec.decode(std::span<const std::uint8_t>(data.data() + off, std::min<std::size_t>(65536, data.size() - off)));
    // An error ends the decode with the pictures counted so far.
    if (!pics) return frames;
    frames += pics.value().size();
  }
  // Pictures held back for display order come out only here; without the flush the count would
  // fall short.
  auto rest = dec.flush();
  if (rest) frames += rest.value().size();
  return frames;
}

void BM_DecodeStream(benchmark::State& state) {
  const Stream& s = kStreams[state.range(0)];
  const std::vector<std::uint8_t> data = load(s);
  if (data.empty()) {
    state.SkipWithError("stream missing (ffmpeg needed to make it)");
    return;
  }
  std::size_t frames = 0;
  for (auto _ : state) {
    frames += decode_all(data);
  }
  state.SetLabel(s.name);
  // kIsRate divides the total by the measured time: 4 iterations of 250 pictures in 0.5 s give
  // 2000.
  state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeStream)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_IdctPut(benchmark::State& state) {
  std::mt19937 rng(3);
  std::vector<std::int16_t> blocks(64 * 256, 0);
  for (std::size_t b = 0; b < 256; ++b) {
    // Argument 2 gives one or two coefficients a block, 16 gives 1 to 16. Positions may repeat and
    // values may be 0, so n is an upper limit.
    const int n = 1 + static_cast<int>(rng() % static_cast<unsigned>(state.range(0)));
    for (int i = 0; i < n; ++i) blocks[b * 64 + rng() % 64] = static_cast<std::int16_t>(static_cast<int>(rng() % 200) - 100);
  }
  std::uint8_t dst[16 * 8];
  std::int16_t work[64];
  std::size_t i = 0;
  for (auto _ : state) {
    // Each call gets a fresh copy, so it never works on what an earlier call left in work. The
    // mask cycles through the 256 blocks, and the small copy is part of the measured time.
    std::memcpy(work, &blocks[(i++ & 255) * 64], sizeof work);
    idct_put(dst, 16, work);
    benchmark::DoNotOptimize(dst);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_IdctPut)->Arg(2)->Arg(16);

void BM_HalfpelPredict16(benchmark::State& state) {
  std::vector<std::uint8_t> ref(720 * 576);
  for (std::size_t i = 0; i < ref.size(); ++i) ref[i] = static_cast<std::uint8_t>(i * 31);
  std::vector<std::uint8_t> dst(720 * 576);
  std::uint8_t work[kWorkSize];
  const int half = static_cast<int>(state.range(0));
  int x = 0;
  for (auto _ : state) {
    // The source column steps through 60 to 75 and starts over, so sixteen different alignments
    // are covered while the block stays well inside the picture.
    halfpel_predict_block(dst.data(), 720, ref.data(), 720, 720, 576, 64, 64, 60 + (x++ & 15), 62, 16, 16, half,
                          false, work);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_HalfpelPredict16)->Arg(0)->Arg(3);

void BM_PictureToRgba(benchmark::State& state) {
  MpegPicture pic = MpegPicture::make(720, 576, 0);
  for (std::size_t i = 0; i < pic.y.size(); ++i) pic.y[i] = static_cast<std::uint8_t>(i * 13);
  for (std::size_t i = 0; i < pic.cb.size(); ++i) pic.cb[i] = static_cast<std::uint8_t>(i * 7);
  for (std::size_t i = 0; i < pic.cr.size(); ++i) pic.cr[i] = static_cast<std::uint8_t>(i * 3);
  std::vector<std::uint8_t> out(720 * 576 * 4);
  for (auto _ : state) {
    picture_to_rgba(pic, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_PictureToRgba)->Unit(benchmark::kMicrosecond);

// ffmpeg's decode of the same file (its video): its user CPU time, or a negative value.
double reference_seconds(const fs::path& p) {
  return quibrel::bench::ffmpeg_user_seconds("-i \"" + p.string() + "\" -map 0:v:0 -f null -");
}

using quibrel::bench::cpu_seconds;

constexpr int kRounds = 5;

int print_ratios() {
  for (const Stream& s : kStreams) {
    const std::vector<std::uint8_t> data = load(s);
    if (data.empty()) {
      std::printf("%s: missing (ffmpeg needed)\n", s.name);
      return 1;
    }
    // 1e9 seconds means no measurement yet, so the first valid time replaces it.
    double ours = 1e9, ref = 1e9;
    std::size_t frames = 0;
    for (int i = 0; i < kRounds; ++i) {
      const double t0 = cpu_seconds();
      frames = decode_all(data);
      const double t = cpu_seconds() - t0;
      ours = std::min(ours, t);
      // Both decoders run in each round, so a slow spell of the machine tends to touch both, and
      // the minimum discards it. Readings that are not positive are ignored.
      const double r = reference_seconds(stream_path(s));
      if (r > 0) ref = std::min(ref, r);
    }
    const double our_fps = static_cast<double>(frames) / ours;
    const double ref_fps = static_cast<double>(frames) / ref;
    // A ratio above 1 means this decoder is faster: 250 pictures in 0.25 s against 0.5 s is 1000
    // to 500 fps, printed as 2.00.
    std::printf("%s: %zu frames, decoder %.0f fps, reference %.0f fps, ratio %.2f\n", s.name, frames, our_fps,
                ref_fps, our_fps / ref_fps);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    // Looked for before the library sees the arguments, since ReportUnrecognizedArguments would
    // reject this flag and end the program with 1.
    if (std::strcmp(argv[i], "--ratio") == 0) return print_ratios();
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
