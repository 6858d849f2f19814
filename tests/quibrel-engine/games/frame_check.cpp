// frame_check PNG_DIR EXPECTATIONS [WAV]: checks the frames that quibrel-host run --png-dir wrote
// (frame_NNNNNN.png, NNNNNN the tick), and the mix its --wav wrote, against expectations, one a
// line:
//   pixel FRAME X Y AARRGGBB            the pixel is exactly this colour
//   range FRAME X Y AARRGGBB AARRGGBB   each channel lies strictly between the two colours' (either order)
//   near FRAME X Y AARRGGBB TOL         each channel is within TOL of the colour's (a decoded movie)
//   image FRAME X Y FILE W H            the W x H rectangle at (X, Y) holds FILE's raw RGBA bytes
//   differ FRAME FRAME X Y              the pixel differs between the two frames
//   same FRAME FRAME X Y W H            the W x H rectangles at (X, Y) of the two frames are equal
//   loud FROM_MS TO_MS DBFS             the mix's RMS level over [FROM_MS, TO_MS) is at least DBFS
//   quiet FROM_MS TO_MS DBFS            ... at most DBFS (-inf for digital silence is below any)
// FRAME is a tick: with --png-on-change a tick without a file shows the frame last written before
// it. FILE is relative to the expectations' folder; '#' starts a comment. Prints every failure and
// exits 1 when one failed, 2 for a malformed line, an unreadable frame or WAV, or a span outside
// the WAV.
#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "quibrel-gfx/image.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class Frames {
 public:
  explicit Frames(fs::path dir) : dir_(std::move(dir)) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir_, ec)) {
      long t = 0;
      char tail = 0;
      if (std::sscanf(e.path().filename().string().c_str(), "frame_%ld.pn%c", &t, &tail) == 2 && tail == 'g') {
        written_.insert(t);
      }
    }
  }
  // The frame shown at the tick (the one written last at or before it), or null when there is
  // none or it cannot be read.
  const quibrel::gfx::ImageSurface* get(long tick) {
    if (auto at = written_.upper_bound(tick); at != written_.begin()) tick = *--at;
    if (const auto it = cache_.find(tick); it != cache_.end()) return &it->second;
    char name[32];
    std::snprintf(name, sizeof name, "frame_%06ld.png", tick);
    const Bytes bytes = read_file(dir_ / name);
    auto decoded = quibrel::gfx::decode_image(bytes);
    if (!decoded) {
      std::fprintf(stderr, "frame_check: %s: %s\n", name, decoded.error().fmt().c_str());
      return nullptr;
    }
    return &cache_.emplace(tick, std::move(decoded->surface)).first->second;
  }

 private:
  fs::path dir_;
  std::set<long> written_;
  std::map<long, quibrel::gfx::ImageSurface> cache_;
};

bool in_image(const quibrel::gfx::ImageSurface& s, long x, long y) {
  return x >= 0 && y >= 0 && x < static_cast<long>(s.width) && y < static_cast<long>(s.height);
}

std::uint32_t argb_at(const quibrel::gfx::ImageSurface& s, long x, long y) {
  const std::uint8_t* p = s.pixels.data() + (static_cast<std::size_t>(y) * s.width + static_cast<std::size_t>(x)) * 4;
  return std::uint32_t{p[3]} << 24 | std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
}

// The 16-bit PCM samples of a RIFF WAV, interleaved, with the rate and channel count.
struct Wav {
  std::uint32_t rate = 0;
  std::uint32_t channels = 0;
  std::vector<std::int16_t> samples;
};

std::uint32_t le(const Bytes& b, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | b[at + static_cast<std::size_t>(i)];
  return v;
}

// Walks the chunks for "fmt " (PCM, 16 bits) and "data"; false when either is missing or bad.
bool read_wav(const fs::path& p, Wav& out) {
  const Bytes b = read_file(p);
  if (b.size() < 12 || b[0] != 'R' || b[1] != 'I' || b[2] != 'F' || b[3] != 'F' || b[8] != 'W' || b[9] != 'A' ||
      b[10] != 'V' || b[11] != 'E') {
    return false;
  }
  bool have_fmt = false;
  for (std::size_t at = 12; at + 8 <= b.size();) {
    const std::string id(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + 4));
    const std::size_t size = le(b, at + 4, 4), body = at + 8;
    if (size > b.size() - body) return false;
    if (id == "fmt ") {
      if (size < 16 || le(b, body, 2) != 1 || le(b, body + 14, 2) != 16) return false;
      out.channels = le(b, body + 2, 2);
      out.rate = le(b, body + 4, 4);
      have_fmt = out.channels > 0 && out.rate > 0;
    } else if (id == "data" && have_fmt) {
      out.samples.resize(size / 2);
      for (std::size_t i = 0; i < out.samples.size(); ++i) {
        out.samples[i] = static_cast<std::int16_t>(le(b, body + i * 2, 2));
      }
      return true;
    }
    at = body + size + (size & 1);
  }
  return false;
}

// The RMS level in dBFS of [from_ms, to_ms) over all channels; false when the span is empty or
// runs past the end.
bool rms_dbfs(const Wav& w, long from_ms, long to_ms, double& db) {
  if (from_ms < 0 || to_ms <= from_ms) return false;
  const std::size_t first = static_cast<std::size_t>(from_ms) * w.rate / 1000 * w.channels;
  const std::size_t last = static_cast<std::size_t>(to_ms) * w.rate / 1000 * w.channels;
  if (last > w.samples.size() || last <= first) return false;
  double sum = 0;
  for (std::size_t i = first; i < last; ++i) {
    const double v = w.samples[i];
    sum += v * v;
  }
  const double rms = std::sqrt(sum / static_cast<double>(last - first)) / 32768.0;
  db = rms > 0 ? 20.0 * std::log10(rms) : -INFINITY;
  return true;
}

bool channels_near(std::uint32_t v, std::uint32_t want, long tolerance) {
  for (int shift = 0; shift < 32; shift += 8) {
    if (std::abs(long(v >> shift & 0xFF) - long(want >> shift & 0xFF)) > tolerance) return false;
  }
  return true;
}

bool channels_between(std::uint32_t v, std::uint32_t a, std::uint32_t b) {
  for (int shift = 0; shift < 32; shift += 8) {
    const std::uint32_t c = v >> shift & 0xFF, lo = std::min(a >> shift & 0xFF, b >> shift & 0xFF),
                        hi = std::max(a >> shift & 0xFF, b >> shift & 0xFF);
    if (lo == hi ? c != lo : (c <= lo || c >= hi)) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: frame_check PNG_DIR EXPECTATIONS [WAV]\n");
    return 2;
  }
  Wav wav;
  const bool have_wav = argc == 4;
  if (have_wav && !read_wav(argv[3], wav)) {
    std::fprintf(stderr, "frame_check: %s is not a 16-bit PCM WAV\n", argv[3]);
    return 2;
  }
  Frames frames{fs::path(argv[1])};
  const fs::path expectations(argv[2]);
  std::ifstream in(expectations);
  if (!in) {
    std::fprintf(stderr, "frame_check: cannot read %s\n", argv[2]);
    return 2;
  }
  int failures = 0, checks = 0, line_no = 0;
  std::string line;
  while (std::getline(in, line)) {
    ++line_no;
    if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::string kind;
    if (!(words >> kind)) continue;
    auto malformed = [&] {
      std::fprintf(stderr, "frame_check: line %d: malformed\n", line_no);
      return 2;
    };
    long tick = 0, x = 0, y = 0;
    if (kind == "loud" || kind == "quiet") {
      long from = 0, to = 0;
      double limit = 0, db = 0;
      if (!(words >> from >> to >> limit)) return malformed();
      if (!have_wav) {
        std::fprintf(stderr, "frame_check: line %d: a sound check needs the WAV\n", line_no);
        return 2;
      }
      if (!rms_dbfs(wav, from, to, db)) {
        std::fprintf(stderr, "frame_check: line %d: %ld..%ld ms is not inside the WAV\n", line_no, from, to);
        return 2;
      }
      ++checks;
      if (kind == "loud" ? !(db >= limit) : !(db <= limit)) {
        std::fprintf(stderr, "line %d: the mix over %ld..%ld ms is at %.1f dBFS\n", line_no, from, to, db);
        ++failures;
      }
      continue;
    }
    if (kind == "same") {
      long other = 0, w = 0, h = 0;
      if (!(words >> tick >> other >> x >> y >> w >> h) || w <= 0 || h <= 0) return malformed();
      const auto* a = frames.get(tick);
      const auto* b = frames.get(other);
      if (!a || !b || !in_image(*a, x, y) || !in_image(*a, x + w - 1, y + h - 1) || !in_image(*b, x, y) ||
          !in_image(*b, x + w - 1, y + h - 1)) {
        return 2;
      }
      ++checks;
      long wrong = 0;
      for (long j = y; j < y + h; ++j) {
        for (long i = x; i < x + w; ++i) wrong += argb_at(*a, i, j) != argb_at(*b, i, j) ? 1 : 0;
      }
      if (wrong != 0) {
        std::fprintf(stderr, "line %d: frames %ld and %ld differ in %ld pixels\n", line_no, tick, other, wrong);
        ++failures;
      }
      continue;
    }
    if (kind == "differ") {
      long other = 0;
      if (!(words >> tick >> other >> x >> y)) return malformed();
      const auto* a = frames.get(tick);
      const auto* b = frames.get(other);
      if (!a || !b || !in_image(*a, x, y) || !in_image(*b, x, y)) return 2;
      ++checks;
      if (argb_at(*a, x, y) == argb_at(*b, x, y)) {
        std::fprintf(stderr, "line %d: frames %ld and %ld both %08" PRIX32 " at (%ld, %ld)\n", line_no, tick, other,
                     argb_at(*a, x, y), x, y);
        ++failures;
      }
      continue;
    }
    if (!(words >> tick >> x >> y)) return malformed();
    const auto* f = frames.get(tick);
    if (!f) return 2;
    if (kind == "pixel" || kind == "range" || kind == "near") {
      std::string first, second;
      long tolerance = 0;
      if (!(words >> first) || (kind == "range" && !(words >> second)) ||
          (kind == "near" && (!(words >> tolerance) || tolerance < 0))) {
        return malformed();
      }
      if (!in_image(*f, x, y)) return malformed();
      const auto want = static_cast<std::uint32_t>(std::stoul(first, nullptr, 16));
      const std::uint32_t got = argb_at(*f, x, y);
      const bool ok = kind == "pixel"  ? got == want
                      : kind == "near" ? channels_near(got, want, tolerance)
                                       : channels_between(got, want, static_cast<std::uint32_t>(std::stoul(second, nullptr, 16)));
      ++checks;
      if (!ok) {
        std::fprintf(stderr, "line %d: frame %ld (%ld, %ld) is %08" PRIX32 "\n", line_no, tick, x, y, got);
        ++failures;
      }
    } else if (kind == "image") {
      std::string file;
      long w = 0, h = 0;
      if (!(words >> file >> w >> h) || w <= 0 || h <= 0) return malformed();
      const Bytes want = read_file(expectations.parent_path() / file);
      if (want.size() != static_cast<std::size_t>(w * h * 4) || !in_image(*f, x, y) || !in_image(*f, x + w - 1, y + h - 1)) {
        return malformed();
      }
      ++checks;
      long wrong = 0;
      for (long j = 0; j < h; ++j) {
        for (long i = 0; i < w; ++i) {
          const std::uint8_t* p = want.data() + (j * w + i) * 4;
          const std::uint32_t expected = std::uint32_t{p[3]} << 24 | std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
          if (argb_at(*f, x + i, y + j) != expected) ++wrong;
        }
      }
      if (wrong != 0) {
        std::fprintf(stderr, "line %d: frame %ld: %ld pixels differ from %s\n", line_no, tick, wrong, file.c_str());
        ++failures;
      }
    } else {
      return malformed();
    }
  }
  std::printf("frame_check: %d checks, %d failed\n", checks, failures);
  return failures == 0 && checks > 0 ? 0 : 1;
}
