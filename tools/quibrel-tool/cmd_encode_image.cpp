// encode-image IN OUT [--mode 1|3] [--bpp 24|32] [--delta-of BASE --base-name NAME]: writes a
// picture that decode-image reads (PNG, BMP, JPEG, TGA, GE, ...) in a game format.
//   GE (the default): mode 3, rows filtered (each row by the left, up or average filter, whichever
//   leaves the smallest residues) and LZSS-packed, at 32 bits when a pixel is not opaque, else 24
//   (--bpp forces either); mode 1: alpha, red, green and blue planes, LZSS-packed.
//   --delta-of BASE: a PGD3 delta that turns the picture BASE into IN, covering the rectangle where
//   they differ; NAME is the name the game finds the base under. 32 bits when an alpha differs.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "picture_files.h"
#include "quibrel-gfx/gfx_writers.h"

namespace {

namespace tg = quibrel::test::gfx;
using Bytes = std::vector<std::uint8_t>;
using quibrel::gfx::ImageSurface;

int usage() {
  std::fprintf(stderr,
               "usage: quibrel-tool encode-image IN OUT [--mode 1|3] [--bpp 24|32]\n"
               "       quibrel-tool encode-image IN OUT --delta-of BASE --base-name NAME [--bpp 24|32]\n");
  return 2;
}

bool has_transparency(const ImageSurface& s) {
  for (std::size_t i = 3; i < s.pixels.size(); i += 4) {
    if (s.pixels[i] != 255) return true;
  }
  return false;
}

// Per row the filter whose residues, taken as signed bytes, add up to the least; row 0 can only
// use the left filter.
Bytes choose_filters(const Bytes& bgr, std::uint32_t w, std::uint32_t h, unsigned bpp) {
  static constexpr std::uint8_t kFilters[3] = {1, 2, 4};
  std::vector<Bytes> tried;
  for (const std::uint8_t f : kFilters) tried.push_back(tg::filter_rows(bgr, w, h, bpp, std::vector<std::uint8_t>{f}));
  const std::size_t stride = std::size_t{w} * (bpp / 8);
  Bytes chosen(h, 1);
  for (std::uint32_t y = 1; y < h; ++y) {
    std::uint64_t best = UINT64_MAX;
    for (std::size_t k = 0; k < tried.size(); ++k) {
      const std::uint8_t* row = tried[k].data() + h + y * stride;
      std::uint64_t cost = 0;
      for (std::size_t i = 0; i < stride; ++i) cost += static_cast<std::uint64_t>(std::abs(static_cast<std::int8_t>(row[i])));
      if (cost < best) best = cost, chosen[y] = kFilters[k];
    }
  }
  return chosen;
}

// The rectangle where the two pictures differ, as x, y, w, h; w = h = 0 when they are equal.
struct Rect {
  std::uint32_t x = 0, y = 0, w = 0, h = 0;
};
Rect differing_rect(const ImageSurface& a, const ImageSurface& b, bool* alpha_differs) {
  std::uint32_t x0 = a.width, y0 = a.height, x1 = 0, y1 = 0;
  *alpha_differs = false;
  for (std::uint32_t y = 0; y < a.height; ++y) {
    for (std::uint32_t x = 0; x < a.width; ++x) {
      const std::size_t at = (std::size_t{y} * a.width + x) * 4;
      bool differs = false;
      for (int c = 0; c < 4; ++c) {
        if (a.pixels[at + c] == b.pixels[at + c]) continue;
        differs = true;
        if (c == 3) *alpha_differs = true;
      }
      if (!differs) continue;
      x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x + 1), y1 = std::max(y1, y + 1);
    }
  }
  if (x1 == 0) return {};
  return {x0, y0, x1 - x0, y1 - y0};
}

int run(const quibrel::tool::Args& args) {
  std::vector<std::string> pos;
  std::optional<int> mode, bpp;
  std::string delta_of, base_name;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool has_value = i + 1 < args.size();
    if (a == "--mode" && has_value) {
      mode = std::atoi(args[++i].c_str());
    } else if (a == "--bpp" && has_value) {
      bpp = std::atoi(args[++i].c_str());
    } else if (a == "--delta-of" && has_value) {
      delta_of = args[++i];
    } else if (a == "--base-name" && has_value) {
      base_name = args[++i];
    } else if (a.rfind("--", 0) == 0) {
      return usage();
    } else {
      pos.push_back(a);
    }
  }
  const bool delta = !delta_of.empty();
  if (pos.size() != 2 || (mode && *mode != 1 && *mode != 3) || (bpp && *bpp != 24 && *bpp != 32) ||
      delta != !base_name.empty() || (delta && (mode || base_name.size() > 34)) || (mode == 1 && bpp)) {
    return usage();
  }
  auto fail = [](const quibrel::CoreError& e) {
    std::fprintf(stderr, "quibrel-tool: %s\n", e.fmt().c_str());
    return 1;
  };
  auto picture = quibrel::tool::read_picture(pos[0]);
  if (!picture) return fail(picture.error());
  const ImageSurface& s = *picture;
  if (s.width > 0xFFFF || s.height > 0xFFFF) {
    std::fprintf(stderr, "quibrel-tool: %ux%u is too large for a game picture\n", s.width, s.height);
    return 1;
  }
  Bytes out;
  std::string what;
  if (delta) {
    auto base = quibrel::tool::read_picture(delta_of);
    if (!base) return fail(base.error());
    if (base->width != s.width || base->height != s.height) {
      std::fprintf(stderr, "quibrel-tool: the base is %ux%u, the picture %ux%u\n", base->width, base->height, s.width,
                   s.height);
      return 1;
    }
    bool alpha_differs = false;
    const Rect r = differing_rect(s, *base, &alpha_differs);
    if (r.w == 0) {
      std::fprintf(stderr, "quibrel-tool: the picture equals its base: no delta to write\n");
      return 1;
    }
    const unsigned depth = bpp ? static_cast<unsigned>(*bpp) : alpha_differs ? 32u : 24u;
    Bytes xored(std::size_t{r.w} * r.h * 4);
    for (std::uint32_t y = 0; y < r.h; ++y) {
      for (std::uint32_t x = 0; x < r.w; ++x) {
        const std::size_t from = ((std::size_t{r.y} + y) * s.width + r.x + x) * 4;
        for (int c = 0; c < 4; ++c) xored[(std::size_t{y} * r.w + x) * 4 + c] = s.pixels[from + c] ^ base->pixels[from + c];
      }
    }
    const Bytes bgr = tg::rgba_to_bgr(xored, depth);
    out = tg::pgd_file(true, static_cast<std::uint16_t>(r.x), static_cast<std::uint16_t>(r.y),
                       static_cast<std::uint16_t>(r.w), static_cast<std::uint16_t>(r.h),
                       static_cast<std::uint16_t>(depth), base_name, bgr, choose_filters(bgr, r.w, r.h, depth));
    what = "PGD3 delta over " + base_name + " at " + std::to_string(r.x) + "," + std::to_string(r.y) + " " +
           std::to_string(r.w) + "x" + std::to_string(r.h) + ", " + std::to_string(depth) + " bpp";
  } else if (mode == 1) {
    out = tg::ge_mode1(s.width, s.height, s.pixels);
    what = "GE mode 1, 32 bpp";
  } else {
    const unsigned depth = bpp ? static_cast<unsigned>(*bpp) : has_transparency(s) ? 32u : 24u;
    const Bytes filters = choose_filters(tg::rgba_to_bgr(s.pixels, depth), s.width, s.height, depth);
    out = tg::ge_mode3(s.width, s.height, depth, s.pixels, filters);
    what = "GE mode 3, " + std::to_string(depth) + " bpp";
  }
  if (auto st = quibrel::tool::write_whole_file(pos[1], out); !st) return fail(st.error());
  std::printf("%s: %s, %ux%u, %zu bytes\n", pos[1].c_str(), what.c_str(), s.width, s.height, out.size());
  return 0;
}

}  // namespace

QBR_TOOL_COMMAND(encode_image, "write a picture as a GE picture or a PGD3 delta over a base") {
  return run(args);
}
