// frame_check PNG_DIR EXPECTATIONS: checks the frames that quibrel-host run --png-dir wrote
// (frame_NNNNNN.png, NNNNNN the tick) against expectations, one a line:
//   pixel FRAME X Y AARRGGBB            the pixel is exactly this colour
//   range FRAME X Y AARRGGBB AARRGGBB   each channel lies strictly between the two colours' (either order)
//   image FRAME X Y FILE W H            the W x H rectangle at (X, Y) holds FILE's raw RGBA bytes
//   differ FRAME FRAME X Y              the pixel differs between the two frames
// FILE is relative to the expectations' folder; '#' starts a comment. Prints every failure and
// exits 1 when one failed, 2 for a malformed line or an unreadable frame.
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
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
  explicit Frames(fs::path dir) : dir_(std::move(dir)) {}
  // The decoded frame, or null when it cannot be read.
  const quibrel::gfx::ImageSurface* get(long tick) {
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
  std::map<long, quibrel::gfx::ImageSurface> cache_;
};

bool in_image(const quibrel::gfx::ImageSurface& s, long x, long y) {
  return x >= 0 && y >= 0 && x < static_cast<long>(s.width) && y < static_cast<long>(s.height);
}

std::uint32_t argb_at(const quibrel::gfx::ImageSurface& s, long x, long y) {
  const std::uint8_t* p = s.pixels.data() + (static_cast<std::size_t>(y) * s.width + static_cast<std::size_t>(x)) * 4;
  return std::uint32_t{p[3]} << 24 | std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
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
  if (argc != 3) {
    std::fprintf(stderr, "usage: frame_check PNG_DIR EXPECTATIONS\n");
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
    if (kind == "pixel" || kind == "range") {
      std::string first, second;
      if (!(words >> first) || (kind == "range" && !(words >> second))) return malformed();
      if (!in_image(*f, x, y)) return malformed();
      const auto want = static_cast<std::uint32_t>(std::stoul(first, nullptr, 16));
      const std::uint32_t got = argb_at(*f, x, y);
      const bool ok = kind == "pixel" ? got == want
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
