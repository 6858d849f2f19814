/*
 * Provides the plumbing for checking a decoder: it pulls audio payloads out of an ASF file, runs
 * ffmpeg on a file for reference samples, and measures how far two interleaved float decodes
 * differ. The ASF reader parses the header first and then walks the packets with the same cursor.
 * The comparison first picks the best time shift and then gathers its figures at that shift, which
 * describe turns into one line of text. Failures come back as empty results or false, so callers
 * have to check for them.
 */
#include "kd_wma/wma_fixtures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "quibrel-core/rounding.h"

namespace quibrel::wma::test {

// A file that cannot be opened gives an empty vector, just as an empty file does.
std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(f);
}

// Returns nullopt when the header does not parse or no stream carries a listed tag. The order of
// the streams in the header decides which match wins, not the order of the tags.
std::optional<AsfSoundTrack> read_asf_sound(const std::vector<std::uint8_t>& file,
                                           std::initializer_list<std::uint16_t> tags) {
  wmv::ByteCursor cur(file);
  auto header = wmv::parse_asf_header(cur);
  if (!header) return std::nullopt;
  AsfSoundTrack t;
  bool found = false;
  for (const auto& s : header->audio_streams) {
    if (std::find(tags.begin(), tags.end(), s.format_tag) != tags.end()) {
      t.stream = s;
      found = true;
      break;
    }
  }
  if (!found) return std::nullopt;
  wmv::MediaObjectAssembler assembler;
  for (;;) {
    auto packet = wmv::read_asf_packet(*header, cur);
    if (!packet) break;
    for (auto& p : *packet) {
      if (p.stream_number != t.stream.stream_number) continue;
      if (auto obj = assembler.push_payload(std::move(p))) t.objects.push_back(std::move(*obj));
    }
  }
  return t;
}

bool run_quiet(const std::string& command) {
  const std::string full = command + " >/dev/null 2>&1";
  return std::system(full.c_str()) == 0;
}

bool have_ffmpeg() {
  static const bool ok = run_quiet("ffmpeg -hide_banner -version");
  return ok;
}

std::optional<std::vector<float>> ffmpeg_reference(const std::string& path) {
  const std::string cmd = "ffmpeg -hide_banner -loglevel error -threads 1 -flags2 +skip_manual -i '" + path + "' -map 0:a:0 -f f32le - 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return std::nullopt;
  std::vector<float> out;
  float buf[4096];
  for (;;) {
    const std::size_t n = std::fread(buf, sizeof(float), 4096, p);
    out.insert(out.end(), buf, buf + n);
    if (n < 4096) break;
  }
  // The exit status is known only after the pipe is drained; a failed run discards the samples
  // gathered so far.
  if (pclose(p) != 0) return std::nullopt;
  return out;
}

std::string scratch_dir() {
  const char* base = std::getenv("QUIBREL_WMA_SCRATCH");
  std::filesystem::path dir = base ? base : KD_WMA_SCRATCH_DEFAULT;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return dir.string();
}

std::int16_t to_i16(float v) {
  // NaN is unequal to itself and would pass through clamp unchanged, so it is caught first.
  if (v != v) return 0;
  const float c = std::clamp(v, -1.0f, 1.0f);
  return round_sat<std::int16_t>(static_cast<double>(c * 32767.0f));
}

// Needs at least one channel, since both sizes are divided by it.
ToleranceReport compare_to_reference(const std::vector<float>& ours, const std::vector<float>& ref, int channels,
                                     int max_lag) {
  ToleranceReport r;
  const auto ch = static_cast<std::size_t>(channels);
  r.ours_frames = ours.size() / ch;
  r.ref_frames = ref.size() / ch;
  double best = -1.0;
  for (int lag = -max_lag; lag <= max_lag; ++lag) {
    // ours[i + lag] against ref[i]
    double err = 0.0;
    std::size_t n = 0;
    // n counts samples, not frames, so each lag is judged on at most 8192 overlapping frames.
    for (std::size_t i = 0; i < r.ref_frames && n < 8192 * ch; ++i) {
      const std::int64_t j = static_cast<std::int64_t>(i) + lag;
      if (j < 0 || static_cast<std::size_t>(j) >= r.ours_frames) continue;
      for (std::size_t c = 0; c < ch; ++c) {
        const double d = ours[static_cast<std::size_t>(j) * ch + c] - ref[i * ch + c];
        err += d * d;
        ++n;
      }
    }
    if (n == 0) continue;
    err /= static_cast<double>(n);
    // The strict comparison keeps the earliest lag on a tie, so two silent inputs report the most
    // negative lag that overlaps. With no overlap at all, lag stays 0.
    if (best < 0 || err < best) {
      best = err;
      r.lag = lag;
    }
  }
  std::size_t within = 0, total = 0;
  for (std::size_t i = 0; i < r.ref_frames; ++i) {
    const std::int64_t j = static_cast<std::int64_t>(i) + r.lag;
    if (j < 0 || static_cast<std::size_t>(j) >= r.ours_frames) continue;
    for (std::size_t c = 0; c < ch; ++c) {
      const float a = ours[static_cast<std::size_t>(j) * ch + c];
      const float b = ref[i * ch + c];
      r.max_abs = std::max(r.max_abs, std::fabs(static_cast<double>(a) - static_cast<double>(b)));
      // The 16-bit share looks at the first two channels, while max_abs covers them all.
      if (c < 2) {
        ++total;
        if (std::abs(static_cast<int>(to_i16(a)) - static_cast<int>(to_i16(b))) <= 1) ++within;
      }
    }
    ++r.compared;
  }
  r.share_within_1 = total ? static_cast<double>(within) / static_cast<double>(total) : 0.0;
  return r;
}

std::string describe(const ToleranceReport& r) {
  std::ostringstream s;
  s << "lag " << r.lag << ", max |d| " << r.max_abs << ", within +-1: " << r.share_within_1 * 100.0
    << " %, frames ours " << r.ours_frames << " reference " << r.ref_frames << ", compared " << r.compared;
  return s.str();
}

}  // namespace quibrel::wma::test
