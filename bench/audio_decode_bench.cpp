// Whole-file sound decoding against a bare libsndfile / libmpg123 loop over the same bytes, and
// against the libraries' own command-line tools. The 30 s inputs are made with sox and ffmpeg
// into a temporary folder when the benchmark starts.
#include <benchmark/benchmark.h>
#include <mpg123.h>
#include <sndfile.h>
#include <unistd.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "quibrel-audio/decode.h"

namespace {

namespace fs = std::filesystem;

// `name` labels the result and forms the file name. `ext` is the type hint passed to the decoder
// and also picks the library path in the bare loops. `seconds` is the length of the audio, from
// which the speed is worked out.
struct Input {
  const char* name;
  const char* ext;
  const char* make;  // shell command; {} is the output path
  double seconds;
};

// The order counts: benchmark arguments 0 to 3 index this table, and BM_BareVorbisfileLoop takes
// entry 0 as the Vorbis one. A new row is only measured once the DenseRange calls are widened.
const Input kInputs[] = {
    {"vorbis", "ogg", "sox -n -r 44100 -c 2 -C 3 '{}' synth 30 sine 440 sine 660", 30},
    {"mp3", "mp3",
     "ffmpeg -hide_banner -loglevel error -y -f lavfi -i 'sine=frequency=440:sample_rate=44100:duration=30' "
     "-ac 2 -c:a libmp3lame -b:a 128k '{}'",
     30},
    {"ima_adpcm", "wav", "sox -n -r 44100 -c 2 -e ima-adpcm '{}' synth 30 sine 440 sine 660", 30},
    {"pcm", "wav", "sox -n -r 44100 -c 2 -b 16 '{}' synth 30 sine 440 sine 660", 30},
};

// The lambda runs once, so every caller gets the same folder. The process id in the name keeps
// runs at the same time apart.
fs::path input_dir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("quibrel_audio_bench_" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

fs::path input_path(const Input& in) { return input_dir() / (std::string(in.name) + "." + in.ext); }

// Makes an input on first use and keeps its bytes for later benchmarks. `in` must be an element of
// kInputs itself, not a copy, since its index comes from pointer subtraction. When the tool fails
// the result is an empty vector, which callers turn into a skip, and the next call tries again.
const std::vector<std::uint8_t>& input_bytes(const Input& in) {
  static std::vector<std::uint8_t> cache[std::size(kInputs)];
  const std::size_t i = static_cast<std::size_t>(&in - kInputs);
  if (cache[i].empty()) {
    const fs::path p = input_path(in);
    std::string cmd = in.make;
    cmd.replace(cmd.find("{}"), 2, p.string());
    // A file already on disk is read without running the tool again.
    if (!fs::exists(p) && std::system(cmd.c_str()) != 0) return cache[i];
    std::ifstream f(p, std::ios::binary);
    cache[i].assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  return cache[i];
}

// An iteration-invariant rate is multiplied by the iteration count and divided by the time: 100
// iterations of a 30 s input in 2 s give 100 * 30 / 2 = 1500.
void set_real_time(benchmark::State& state, double seconds) {
  state.counters["× real time"] = benchmark::Counter(seconds, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_DecodeAudioBytes(benchmark::State& state) {
  const Input& in = kInputs[state.range(0)];
  // Fetched before the loop, so running sox or ffmpeg is not timed.
  const auto& bytes = input_bytes(in);
  if (bytes.empty()) return state.SkipWithError("input could not be made");
  state.SetLabel(in.name);
  for (auto _ : state) {
    // The result lives for one iteration, so freeing the samples is part of the measured time.
    auto r = quibrel::decode_audio_bytes(bytes, in.ext);
    if (!r) return state.SkipWithError(r.error().fmt().c_str());
    benchmark::DoNotOptimize(r->samples.data());
  }
  set_real_time(state, in.seconds);
}
BENCHMARK(BM_DecodeAudioBytes)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// ---- The bare library loops ----

struct Mem {
  // A read cursor over bytes owned by the caller: `n` is the total size and `pos` the next byte to
  // read. Both the libsndfile and the vorbisfile callbacks work on it.
  const std::uint8_t* d;
  sf_count_t n, pos;
};
sf_count_t mem_len(void* u) { return static_cast<Mem*>(u)->n; }
// Returns the new position, as libsndfile expects. With n = 1000 and pos = 100, SEEK_CUR with 20
// gives 120 and SEEK_END with -44 gives 956.
sf_count_t mem_seek(sf_count_t off, int whence, void* u) {
  auto* m = static_cast<Mem*>(u);
  m->pos = (whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : m->n) + off;
  return m->pos;
}
// Gives at most what is left: with n = 1000 and pos = 900, a request for 4096 copies 100 bytes,
// and the next one returns 0, which means end of data.
sf_count_t mem_read(void* p, sf_count_t c, void* u) {
  auto* m = static_cast<Mem*>(u);
  const sf_count_t k = std::max<sf_count_t>(0, std::min(c, m->n - m->pos));
  std::memcpy(p, m->d + m->pos, static_cast<std::size_t>(k));
  m->pos += k;
  return k;
}
sf_count_t mem_write(const void*, sf_count_t, void*) { return 0; }
sf_count_t mem_tell(void* u) { return static_cast<Mem*>(u)->pos; }

// Decodes everything to 16-bit samples, either directly or through floats scaled by 32767. The
// returned count covers all channels, so 30 s of 44.1 kHz stereo PCM gives 2,646,000.
std::size_t bare_sndfile(const std::vector<std::uint8_t>& bytes, bool as_float) {
  Mem m{bytes.data(), static_cast<sf_count_t>(bytes.size()), 0};
  SF_VIRTUAL_IO vio{mem_len, mem_seek, mem_read, mem_write, mem_tell};
  SF_INFO info{};
  SNDFILE* sf = sf_open_virtual(&vio, SFM_READ, &info, &m);
  if (sf == nullptr) return 0;
  std::vector<float> fb(4096 * static_cast<std::size_t>(info.channels));
  std::vector<short> sb(4096 * static_cast<std::size_t>(info.channels));
  std::vector<std::int16_t> out;
  for (;;) {
    const sf_count_t got = as_float ? sf_readf_float(sf, fb.data(), 4096) : sf_readf_short(sf, sb.data(), 4096);
    // `got` counts frames, so it is multiplied by the channels to reach every sample.
    for (sf_count_t i = 0; i < got * info.channels; ++i) {
      out.push_back(as_float ? static_cast<std::int16_t>(fb[static_cast<std::size_t>(i)] * 32767.0f)
                             : sb[static_cast<std::size_t>(i)]);
    }
    // A short block marks the end. If the length is an exact multiple of 4096, one more read
    // returns 0 and stops the loop.
    if (got < 4096) break;
  }
  sf_close(sf);
  return out.size();
}

// Hands the whole file to mpg123 in one feed, then takes decoded frames until none are left.
std::size_t bare_mpg123(const std::vector<std::uint8_t>& bytes) {
  static const int init = mpg123_init();
  (void)init;
  mpg123_handle* mh = mpg123_new(nullptr, nullptr);
  // FORCE_FLOAT is what makes the cast to float below valid.
  mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_FORCE_FLOAT, 0.0);
  mpg123_open_feed(mh);
  mpg123_feed(mh, bytes.data(), bytes.size());
  std::vector<std::int16_t> out;
  for (;;) {
    off_t num;
    unsigned char* audio;
    std::size_t n;
    const int r = mpg123_decode_frame(mh, &num, &audio, &n);
    // This result announces the output format and brings no samples, so the loop asks again.
    if (r == MPG123_NEW_FORMAT) continue;
    // The normal end comes through here too: in feed mode mpg123 asks for more data once its input
    // is used up.
    if (r != MPG123_OK) break;
    const auto* f = reinterpret_cast<const float*>(audio);
    // `n` is in bytes, four to a float: a stereo frame of 1152 samples per channel is 9216 bytes,
    // or 2304 values.
    for (std::size_t i = 0; i < n / 4; ++i) out.push_back(static_cast<std::int16_t>(f[i] * 32767.0f));
  }
  mpg123_delete(mh);
  return out.size();
}

void BM_BareLibraryLoop(benchmark::State& state) {
  const Input& in = kInputs[state.range(0)];
  const auto& bytes = input_bytes(in);
  if (bytes.empty()) return state.SkipWithError("input could not be made");
  state.SetLabel(in.name);
  const bool mpeg = std::strcmp(in.ext, "mp3") == 0;
  // Only Vorbis takes the float path; both WAV inputs are read as shorts.
  const bool as_float = std::strcmp(in.ext, "ogg") == 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(mpeg ? bare_mpg123(bytes) : bare_sndfile(bytes, as_float));
  }
  set_real_time(state, in.seconds);
}
BENCHMARK(BM_BareLibraryLoop)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// Follows fread: the result counts items of `size` bytes, not bytes.
std::size_t ov_mem_read(void* p, std::size_t size, std::size_t n, void* u) {
  auto* m = static_cast<Mem*>(u);
  const auto want = static_cast<sf_count_t>(size * n);
  const sf_count_t k = std::max<sf_count_t>(0, std::min(want, m->n - m->pos));
  std::memcpy(p, m->d + m->pos, static_cast<std::size_t>(k));
  m->pos += k;
  return static_cast<std::size_t>(k) / size;
}
// Follows fseek, where success is 0, while mem_seek returns the position itself.
int ov_mem_seek(void* u, ogg_int64_t off, int whence) { return mem_seek(off, whence, u) < 0 ? -1 : 0; }
long ov_mem_tell(void* u) { return static_cast<long>(static_cast<Mem*>(u)->pos); }

std::size_t bare_vorbisfile(const std::vector<std::uint8_t>& bytes) {
  Mem m{bytes.data(), static_cast<sf_count_t>(bytes.size()), 0};
  OggVorbis_File vf;
  // The null close callback leaves the memory alone when ov_clear runs; the bytes belong to the
  // caller.
  if (ov_open_callbacks(&m, &vf, nullptr, 0, ov_callbacks{ov_mem_read, ov_mem_seek, nullptr, ov_mem_tell}) < 0) return 0;
  std::vector<std::int16_t> out;
  for (;;) {
    float** pcm;
    int section;
    const long got = ov_read_float(&vf, &pcm, 4096, &section);
    // Blocks may be shorter than 4096 in mid-stream, so only 0 (the end) or a negative error stops
    // the loop, unlike in bare_sndfile.
    if (got <= 0) break;
    for (long i = 0; i < got; ++i) {
      // vorbisfile returns one array per channel, interleaved here. Indexes 0 and 1 rely on the
      // stereo input its recipe makes.
      out.push_back(static_cast<std::int16_t>(pcm[0][i] * 32767.0f));
      out.push_back(static_cast<std::int16_t>(pcm[1][i] * 32767.0f));
    }
  }
  ov_clear(&vf);
  return out.size();
}

void BM_BareVorbisfileLoop(benchmark::State& state) {
  const auto& bytes = input_bytes(kInputs[0]);
  if (bytes.empty()) return state.SkipWithError("input could not be made");
  for (auto _ : state) benchmark::DoNotOptimize(bare_vorbisfile(bytes));
  set_real_time(state, kInputs[0].seconds);
}
BENCHMARK(BM_BareVorbisfileLoop)->Unit(benchmark::kMillisecond);

// ---- The libraries' own tools (file to file, so wall time) ----

void BM_LibraryTool(benchmark::State& state) {
  const Input& in = kInputs[state.range(0)];
  // Called for its side effect as well: it puts the file on disk for the tool to read.
  if (input_bytes(in).empty()) return state.SkipWithError("input could not be made");
  const bool mpeg = std::strcmp(in.ext, "mp3") == 0;
  const std::string out = (input_dir() / "tool_out.wav").string();
  const std::string cmd = mpeg ? "mpg123 -q -w '" + out + "' '" + input_path(in).string() + "' 2>/dev/null"
                               : "sndfile-convert -pcm16 '" + input_path(in).string() + "' '" + out + "' >/dev/null 2>&1";
  if (std::system(("command -v " + std::string(mpeg ? "mpg123" : "sndfile-convert") + " >/dev/null").c_str()) != 0) {
    return state.SkipWithError("tool not installed");
  }
  state.SetLabel(in.name);
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) return state.SkipWithError("tool failed");
  }
  set_real_time(state, in.seconds);
}
// The decoding happens in a child process, whose work is missing from this process's CPU time, so
// the rate has to use wall time.
BENCHMARK(BM_LibraryTool)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
