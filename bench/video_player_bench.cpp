// The movie player path: movies held in memory played to their end through their container
// player (MpegPlayer: demuxing, picture decoding, RGBA conversion, sound frames through
// libmpg123; WmvPlayer: the ASF readers, WMV2 pictures, RGBA conversion, WMA sound; both with the
// sound's conversion to the mixer's form), plus the frame blit and the sound conversion alone. The
// are made with ffmpeg on first use (in the working folder, or in $QUIBREL_VIDEO_BENCH_DIR).
//
//   video_player_bench            Google Benchmark run
//   video_player_bench --ratio    best of 3 (CPU time) against
//                                 `ffmpeg -threads 1 -benchmark -i F -pix_fmt rgba -f null -`
//                                 on the same files, printed as player fps / reference fps
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "quibrel-video/mpeg_player.h"
#include "quibrel-video/video_player.h"
#include "quibrel-video/wmv_player.h"
#include "reference_timing.h"

namespace {

namespace fs = std::filesystem;
using namespace quibrel;

struct Movie {
  const char* name;
  const char* encode;
  bool asf = false;
};

const Movie kMovies[] = {
    {"mpeg2_720x576_6M_ibbp.vob",
     "-f lavfi -i testsrc2=size=720x576:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 10 "
     "-c:v mpeg2video -b:v 6M -maxrate 6M -bufsize 2M -bf 2 -g 12 -c:a mp2 -b:a 192k -f vob"},
    {"mpeg1_352x288_1150k.mpg",
     "-f lavfi -i testsrc2=size=352x288:rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100 -t 10 "
     "-c:v mpeg1video -b:v 1150k -c:a mp2 -b:a 224k -f mpeg"},
    {"wmv2_640x480_g12.wmv",
     "-f lavfi -i testsrc2=size=640x480:rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100 -t 10 "
     "-c:v wmv2 -b:v 2M -g 12 -c:a wmav2 -b:a 128k -f asf",
     true},
};

fs::path movie_path(const Movie& m) {
  const char* dir = std::getenv("QUIBREL_VIDEO_BENCH_DIR");
  const fs::path p = fs::path(dir ? dir : ".") / m.name;
  if (!fs::exists(p)) {
    const std::string cmd = std::string("ffmpeg -nostdin -y -v error ") + m.encode + " \"" + p.string() + "\"";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not make %s with ffmpeg\n", p.c_str());
  }
  return p;
}

SharedBytes load(const Movie& m) {
  std::ifstream in(movie_path(m), std::ios::binary);
  return std::make_shared<const std::vector<std::uint8_t>>((std::istreambuf_iterator<char>(in)),
                                                           std::istreambuf_iterator<char>());
}

struct Played {
  std::size_t frames = 0;
  std::size_t samples = 0;
};

// Every output of the movie; the frames and the stereo samples handed out.
Played play_all(const Movie& m, const SharedBytes& bytes) {
  std::unique_ptr<ContainerPlayer> player;
  if (m.asf) {
    auto opened = WmvPlayer::open(bytes);
    if (!opened) return {};
    player = std::move(*opened);
  } else {
    player = std::make_unique<MpegPlayer>(bytes);
  }
  Played p;
  for (;;) {
    auto out = player->next_output();
    if (!out) break;
    for (const AudioChunk& c : out->audio) p.samples += c.samples.size();
    if (!out->frame) break;
    ++p.frames;
    benchmark::DoNotOptimize(out->frame->rgba.data());
    // As the video player does once the next frame replaces this one.
    player->recycle_frame(std::move(out->frame->rgba));
  }
  return p;
}

void BM_PlayMovie(benchmark::State& state) {
  const Movie& m = kMovies[state.range(0)];
  const SharedBytes bytes = load(m);
  if (bytes->empty()) {
    state.SkipWithError("movie missing (ffmpeg needed to make it)");
    return;
  }
  std::size_t frames = 0;
  for (auto _ : state) frames += play_all(m, bytes).frames;
  state.SetLabel(m.name);
  state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlayMovie)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// A 640 x 480 frame into an 800 x 600 output (scaled) and into a 640 x 480 one (copied).
void BM_BlitVideoFrame(benchmark::State& state) {
  std::vector<std::uint8_t> rgba(640 * 480 * 4);
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i * 7);
  Framebuffer target(static_cast<std::uint32_t>(state.range(0)), static_cast<std::uint32_t>(state.range(1)));
  for (auto _ : state) {
    blit_video_frame(rgba, 640, 480, target);
    benchmark::DoNotOptimize(target.pixels.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_BlitVideoFrame)->Args({800, 600})->Args({640, 480})->Unit(benchmark::kMicrosecond);

// One MP2 frame of stereo float sound to the mixer's form.
void BM_PcmToStereo(benchmark::State& state) {
  std::vector<float> samples(1152 * 2);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i % 200) / 100.0f - 1.0f;
  for (auto _ : state) {
    auto out = pcm_f32_to_stereo_i16(samples, 2);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_PcmToStereo);

// ffmpeg's decode of the same file (picture and sound, in RGBA): its user CPU time, or a negative value.
double reference_seconds(const fs::path& p) {
  return quibrel::bench::ffmpeg_user_seconds("-i \"" + p.string() + "\" -pix_fmt rgba -f null -");
}

using quibrel::bench::cpu_seconds;

constexpr int kRounds = 3;

int print_ratios() {
  for (const Movie& m : kMovies) {
    const SharedBytes bytes = load(m);
    if (bytes->empty()) {
      std::printf("%s: missing (ffmpeg needed)\n", m.name);
      return 1;
    }
    double ours = 1e9, ref = 1e9;
    Played played;
    for (int i = 0; i < kRounds; ++i) {
      const double t0 = cpu_seconds();
      played = play_all(m, bytes);
      ours = std::min(ours, cpu_seconds() - t0);
      const double r = reference_seconds(movie_path(m));
      if (r > 0) ref = std::min(ref, r);
    }
    const double our_fps = static_cast<double>(played.frames) / ours;
    const double ref_fps = static_cast<double>(played.frames) / ref;
    std::printf("%s: %zu frames, %zu sound samples, player %.0f fps, reference %.0f fps, ratio %.2f\n", m.name,
                played.frames, played.samples, our_fps, ref_fps, our_fps / ref_fps);
  }
  return 0;
}

int play_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  const SharedBytes bytes = std::make_shared<const std::vector<std::uint8_t>>(
      (std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto container = detect_video_format(*bytes, std::nullopt);
  if (!container) {
    std::fprintf(stderr, "%s: not a movie\n", path);
    return 1;
  }
  const Movie m{path, "", *container == VideoContainer::Asf};
  const Played played = play_all(m, bytes);
  std::printf("%s: %zu frames, %zu sound samples\n", path, played.frames, played.samples);
  return played.frames > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--ratio") == 0) return print_ratios();
    if (std::strcmp(argv[i], "--play") == 0 && i + 1 < argc) return play_file(argv[i + 1]);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
