// Wmv12Decoder::decode_frame over the objects of ffmpeg-made WMV2 files held in memory: 640x480,
// 2 Mbit/s, 10 s at 25 fps, intra-only and with P pictures every 12. The files are made with the
// ffmpeg binary into the working directory (wmv12_bench_intra.wmv, wmv12_bench_p.wmv) and kept
// there for the reference measurement:
//   ffmpeg -threads 1 -benchmark -i FILE -map 0:v:0 -f null -
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kd_wmv_player/asf.h"
#include "kd_wmv_player/wmv12/wmv12_decoder.h"

namespace {

using namespace quibrel::wmv;

struct Movie {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> extradata;
  std::vector<MediaObject> objects;
};

Movie load(const char* name, int gop) {
  Movie m;
  if (!std::filesystem::exists(name)) {
    const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=640x480:rate=25 -t 10 -c:v wmv2 "
                            "-b:v 2M -g " + std::to_string(gop) + " -f asf " + name;
    if (std::system(cmd.c_str()) != 0) return m;
  }
  std::ifstream f(name, std::ios::binary);
  const std::vector<uint8_t> file{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  ByteCursor cur(file);
  auto header = parse_asf_header(cur);
  if (!header || header->video_streams.empty()) return m;
  const auto& v = header->video_streams[0];
  m.width = uint32_t(v.width);
  m.height = v.height;
  m.extradata = v.extradata;
  MediaObjectAssembler a;
  while (true) {
    auto p = read_asf_packet(*header, cur);
    if (!p) break;
    for (auto& pl : *p) {
      if (pl.stream_number != v.stream_number) continue;
      if (auto o = a.push_payload(std::move(pl))) m.objects.push_back(std::move(*o));
    }
  }
  return m;
}

void decode_movie(benchmark::State& state, const char* name, int gop) {
  static std::vector<std::pair<std::string, Movie>> cache;
  const Movie* movie = nullptr;
  for (auto& [n, m] : cache) {
    if (n == name) movie = &m;
  }
  if (!movie) {
    cache.emplace_back(name, load(name, gop));
    movie = &cache.back().second;
  }
  if (movie->objects.empty()) {
    state.SkipWithError("ffmpeg could not make the WMV2 file");
    return;
  }
  size_t frames = 0;
  for (auto _ : state) {
    auto d = Wmv12Decoder::create(movie->width, movie->height, movie->extradata);
    for (const MediaObject& o : movie->objects) {
      auto r = d->decode_frame(o.data, o.key);
      benchmark::DoNotOptimize(r);
      ++frames;
    }
  }
  state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}

void BM_Wmv2Intra640x480(benchmark::State& s) { decode_movie(s, "wmv12_bench_intra.wmv", 1); }
void BM_Wmv2P640x480(benchmark::State& s) { decode_movie(s, "wmv12_bench_p.wmv", 12); }
BENCHMARK(BM_Wmv2Intra640x480)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Wmv2P640x480)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
