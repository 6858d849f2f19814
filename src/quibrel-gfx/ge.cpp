#include "quibrel-gfx/ge.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "quibrel-gfx/lzss.h"
#include "quibrel-gfx/pixel_lanes.h"

namespace quibrel::gfx {

namespace {

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

CoreError fail(const char* context, std::string message) {
  return CoreError::invalid_image(context, std::move(message));
}

// Pixel i is (plane ri, plane gi, plane bi, plane ai)[i], planes of `plane` bytes each.
std::vector<std::uint8_t> planes_to_rgba(const std::uint8_t* data, std::size_t plane, std::size_t n, int ri, int gi,
                                         int bi, int ai) {
  std::vector<std::uint8_t> out(n * 4);
  const std::uint8_t* r = data + plane * ri;
  const std::uint8_t* g = data + plane * gi;
  const std::uint8_t* b = data + plane * bi;
  const std::uint8_t* a = data + plane * ai;
  std::uint8_t* o = out.data();
  for (std::size_t i = 0; i < n; ++i) {
    o[i * 4 + 0] = r[i];
    o[i * 4 + 1] = g[i];
    o[i * 4 + 2] = b[i];
    o[i * 4 + 3] = a[i];
  }
  return out;
}

std::vector<std::uint8_t> yuv420_to_rgba(const std::uint8_t* data, std::uint32_t w, std::uint32_t h) {
  const std::size_t n = std::size_t{w} * h;
  // No rows to walk: a zero width with a height of billions must not cost a loop over them.
  if (n == 0) return {};
  const std::size_t q = n / 4;
  std::vector<std::uint8_t> out(n * 4);
  const std::uint8_t* uplane = data;
  const std::uint8_t* vplane = data + q;
  const std::uint8_t* luma = data + 2 * q;
  std::uint8_t* o = out.data();
  const std::size_t half_w = w / 2;
  auto clamp255 = [](std::int32_t v) { return static_cast<std::uint8_t>(std::min(std::max(v, 0), 255)); };
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::size_t crow = std::size_t{y / 2} * half_w;
    const std::uint8_t* yrow = luma + std::size_t{y} * w;
    std::uint8_t* orow = o + std::size_t{y} * w * 4;
    if (q != 0 && w != 0 && crow + (w - 1) / 2 <= q - 1) {
      // The usual row: every chroma index is inside the planes, two pixels share one sample.
      const std::uint8_t* ur = uplane + crow;
      const std::uint8_t* vr = vplane + crow;
      // Pixel pairs: the chroma terms once per pair.
      const std::uint32_t pairs = w / 2;
      for (std::uint32_t c = 0; c < pairs; ++c) {
        const std::int32_t u = static_cast<std::int8_t>(ur[c]);
        const std::int32_t v = static_cast<std::int8_t>(vr[c]);
        const std::int32_t cr = 179 * v, cg = -43 * u - 89 * v, cb = 226 * u;
        for (int k = 0; k < 2; ++k) {
          const std::int32_t yy = 128 * static_cast<std::int32_t>(yrow[2 * c + k]);
          std::uint8_t* px = orow + (std::size_t{c} * 2 + k) * 4;
          px[0] = clamp255((yy + cr) >> 7);
          px[1] = clamp255((yy + cg) >> 7);
          px[2] = clamp255((yy + cb) >> 7);
          px[3] = 255;
        }
      }
      for (std::uint32_t x = pairs * 2; x < w; ++x) {
        const std::int32_t u = static_cast<std::int8_t>(ur[x / 2]);
        const std::int32_t v = static_cast<std::int8_t>(vr[x / 2]);
        const std::int32_t yy = 128 * static_cast<std::int32_t>(yrow[x]);
        std::uint8_t* px = orow + std::size_t{x} * 4;
        px[0] = clamp255((yy + 179 * v) >> 7);
        px[1] = clamp255((yy - 43 * u - 89 * v) >> 7);
        px[2] = clamp255((yy + 226 * u) >> 7);
        px[3] = 255;
      }
      continue;
    }
    for (std::uint32_t x = 0; x < w; ++x) {
      std::int32_t u = 0, v = 0;  // neutral chroma when there is no sample (fewer than 4 pixels)
      if (q != 0) {
        const std::size_t c = std::min(crow + x / 2, q - 1);
        u = static_cast<std::int8_t>(uplane[c]);
        v = static_cast<std::int8_t>(vplane[c]);
      }
      const std::int32_t yy = 128 * static_cast<std::int32_t>(yrow[x]);
      std::uint8_t* px = orow + std::size_t{x} * 4;
      // >> on a negative int is an arithmetic (flooring) shift in C++20.
      px[0] = clamp255((yy + 179 * v) >> 7);
      px[1] = clamp255((yy - 43 * u - 89 * v) >> 7);
      px[2] = clamp255((yy + 226 * u) >> 7);
      px[3] = 255;
    }
  }
  return out;
}

}  // namespace

namespace {

// The left and average filters of one row (the first pixel already copied): each byte depends on
// the byte one pixel before it, so the previous pixel is kept in locals instead of being read
// back from the row just written.
// Four byte lanes in one 32-bit word (no carry crosses a lane, so the byte order does not matter):
// a - b and (a + b) >> 1 per lane.
inline std::uint32_t lanes_sub(std::uint32_t a, std::uint32_t b) {
  constexpr std::uint32_t kHigh = 0x80808080u;
  return ((a | kHigh) - (b & ~kHigh)) ^ ((a ^ ~b) & kHigh);
}
inline std::uint32_t lanes_avg(std::uint32_t a, std::uint32_t b) { return (a & b) + ((a ^ b) >> 1 & 0x7F7F7F7Fu); }

template <std::size_t BP>
void unfilter_left(std::uint8_t* __restrict o, const std::uint8_t* __restrict in, std::size_t st) {
  if constexpr (BP == 4) {
    std::uint32_t prev, v;
    std::memcpy(&prev, o, 4);
    for (std::size_t i = 4; i < st; i += 4) {
      std::memcpy(&v, in + i, 4);
      prev = lanes_sub(prev, v);
      std::memcpy(o + i, &prev, 4);
    }
    return;
  }
  // Three bytes a pixel: the same lanes over four-byte words, the fourth lane carrying the next
  // pixel's first byte along (stored, then overwritten by that pixel). The row's last pixel has no
  // fourth byte to read or write, so it is done a byte at a time.
  std::size_t i = BP;
  if (st >= 2 * BP) {
    std::uint32_t prev = std::uint32_t{o[0]} | std::uint32_t{o[1]} << 8 | std::uint32_t{o[2]} << 16, v;
    for (; i + BP < st; i += BP) {
      std::memcpy(&v, in + i, 4);
      prev = lanes_sub(prev, v);
      std::memcpy(o + i, &prev, 4);
    }
  }
  for (; i < st; i += BP) {
    for (std::size_t k = 0; k < BP; ++k) o[i + k] = static_cast<std::uint8_t>(o[i + k - BP] - in[i + k]);
  }
}

template <std::size_t BP>
void unfilter_average(std::uint8_t* __restrict o, const std::uint8_t* __restrict in,
                      const std::uint8_t* __restrict up, std::size_t st) {
  if constexpr (BP == 4) {
    std::uint32_t prev, v, u;
    std::memcpy(&prev, o, 4);
    for (std::size_t i = 4; i < st; i += 4) {
      std::memcpy(&v, in + i, 4);
      std::memcpy(&u, up + i, 4);
      prev = lanes_sub(lanes_avg(prev, u), v);
      std::memcpy(o + i, &prev, 4);
    }
    return;
  }
  // As unfilter_left: four-byte words but for the row's last pixel.
  std::size_t i = BP;
  if (st >= 2 * BP) {
    std::uint32_t prev = std::uint32_t{o[0]} | std::uint32_t{o[1]} << 8 | std::uint32_t{o[2]} << 16, v, u;
    for (; i + BP < st; i += BP) {
      std::memcpy(&v, in + i, 4);
      std::memcpy(&u, up + i, 4);
      prev = lanes_sub(lanes_avg(prev, u), v);
      std::memcpy(o + i, &prev, 4);
    }
  }
  for (; i < st; i += BP) {
    for (std::size_t k = 0; k < BP; ++k) {
      o[i + k] = static_cast<std::uint8_t>(((unsigned{o[i + k - BP]} + up[i + k]) >> 1) - in[i + k]);
    }
  }
}

}  // namespace

namespace {

struct RowLayout {
  std::size_t bp = 0;  // bytes a pixel
  std::size_t st = 0;  // bytes a row
};

// The depth and the size checks of the filtered data, before any row is touched.
Result<RowLayout> check_filtered(std::span<const std::uint8_t> data, std::uint16_t width, std::uint16_t height,
                                 std::uint16_t bpp) {
  std::size_t bp;
  if (bpp == 24) {
    bp = 3;
  } else if (bpp == 32) {
    bp = 4;
  } else {
    return fail("unfilter_rows", fmt::format("unsupported bpp={} (expected 24 or 32)", bpp));
  }
  // With 16-bit dimensions none of these can overflow a 64-bit size; the checks stay for clarity.
  constexpr std::uint64_t kMax = std::numeric_limits<std::size_t>::max();
  const std::uint64_t stride = std::uint64_t{width} * bp;
  if (stride > kMax) return fail("unfilter_rows", "row_bytes overflow");
  const std::uint64_t size = stride * height;
  if (size > kMax) return fail("unfilter_rows", "image byte size overflow");
  const std::uint64_t need = size + height;
  if (need > kMax) return fail("unfilter_rows", "buffer length overflow");
  if (data.size() < need) {
    return fail("unfilter_rows", fmt::format("buffer too small: {} < {}", data.size(), need));
  }
  return RowLayout{bp, static_cast<std::size_t>(stride)};
}

// Row y (filter flags f, filtered bytes `in`) into `o`; `up` is row y - 1 as already unfiltered.
Status unfilter_row(std::uint8_t* __restrict o, const std::uint8_t* __restrict in, const std::uint8_t* up,
                    unsigned f, std::size_t y, RowLayout l) {
  const std::size_t bp = l.bp, st = l.st;
  if (f & 1) {
    std::memcpy(o, in, bp);
    bp == 4 ? unfilter_left<4>(o, in, st) : unfilter_left<3>(o, in, st);
  } else if (f & 2) {
    if (y == 0) return fail("unfilter_rows", "up-differential filter flag on row 0");
    for (std::size_t i = 0; i < st; ++i) o[i] = static_cast<std::uint8_t>(up[i] - in[i]);
  } else if (f & 4) {
    if (y == 0) return fail("unfilter_rows", "average-differential filter flag on row 0");
    std::memcpy(o, in, bp);
    bp == 4 ? unfilter_average<4>(o, in, up, st) : unfilter_average<3>(o, in, up, st);
  } else {
    return fail("unfilter_rows", fmt::format("unknown row filter flag 0x{:02x} at row {}", f, y));
  }
  return {};
}

// n pixels of BGRA (bp 4) or BGR (bp 3) as RGBA, alpha 255 for BGR.
void bgr_row_to_rgba(std::uint8_t* __restrict o, const std::uint8_t* __restrict in, std::size_t n, std::size_t bp) {
  std::uint32_t v;
  if (bp == 4) {
    for (std::size_t i = 0; i < n; ++i) {
      // Little-endian word B | G << 8 | R << 16 | A << 24 -> R | G << 8 | B << 16 | A << 24.
      std::memcpy(&v, in + i * 4, 4);
      v = (v & 0xFF00FF00u) | (v >> 16 & 0xFFu) | (v & 0xFFu) << 16;
      std::memcpy(o + i * 4, &v, 4);
    }
    return;
  }
  std::size_t i = lanes::rgb24_to_rgba_groups<true>(o, in, n);
  // A four-byte read takes the next pixel's first byte along; the last pixel has none to read.
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 1 < n; ++i) {
      std::memcpy(&v, in + i * 3, 4);
      v = 0xFF000000u | (v & 0x0000FF00u) | (v >> 16 & 0xFFu) | (v & 0xFFu) << 16;
      std::memcpy(o + i * 4, &v, 4);
    }
  }
  for (; i < n; ++i) {
    o[i * 4 + 0] = in[i * 3 + 2];
    o[i * 4 + 1] = in[i * 3 + 1];
    o[i * 4 + 2] = in[i * 3 + 0];
    o[i * 4 + 3] = 255;
  }
}

}  // namespace

Result<std::vector<std::uint8_t>> unfilter_rows(std::span<const std::uint8_t> data, std::uint16_t width,
                                                std::uint16_t height, std::uint16_t bpp) {
  QBR_ASSIGN(const RowLayout l, check_filtered(data, width, height, bpp));
  std::vector<std::uint8_t> out(l.st * height);
  if (width == 0 || height == 0) return out;
  const std::uint8_t* flags = data.data();
  const std::uint8_t* src = data.data() + height;
  for (std::size_t y = 0; y < height; ++y) {
    std::uint8_t* o = out.data() + y * l.st;
    QBR_TRY(unfilter_row(o, src + y * l.st, y == 0 ? nullptr : o - l.st, flags[y], y, l));
  }
  return out;
}

Result<std::vector<std::uint8_t>> unfilter_rows_to_rgba(std::span<const std::uint8_t> data, std::uint16_t width,
                                                        std::uint16_t height, std::uint16_t bpp) {
  QBR_ASSIGN(const RowLayout l, check_filtered(data, width, height, bpp));
  if (width == 0 || height == 0) return std::vector<std::uint8_t>{};
  std::vector<std::uint8_t> rgba(std::size_t{width} * height * 4);
  // Two rows of unfiltered bytes: the one being made and the one above it.
  std::vector<std::uint8_t> rows(2 * l.st);
  std::uint8_t* cur = rows.data();
  std::uint8_t* up = rows.data() + l.st;
  const std::uint8_t* flags = data.data();
  const std::uint8_t* src = data.data() + height;
  for (std::size_t y = 0; y < height; ++y) {
    QBR_TRY(unfilter_row(cur, src + y * l.st, y == 0 ? nullptr : up, flags[y], y, l));
    bgr_row_to_rgba(rgba.data() + y * std::size_t{width} * 4, cur, width, l.bp);
    std::swap(cur, up);
  }
  return rgba;
}

std::vector<std::uint8_t> bgr_to_rgba(std::span<const std::uint8_t> data, std::uint16_t bpp) {
  const std::size_t bp = bpp == 32 ? 4 : 3;
  const std::size_t n = data.size() / bp;
  // At 32 bpp the output is as long as the input, a partial pixel at the end left 0.
  std::vector<std::uint8_t> out(bp == 4 ? data.size() : n * 4);
  bgr_row_to_rgba(out.data(), data.data(), n, bp);
  return out;
}

Result<DecodedImage> decode_ge(std::span<const std::uint8_t> file) {
  if (file.size() < 40) return fail("decode_ge", fmt::format("GE header truncated ({} < 40)", file.size()));
  const std::uint8_t* h = file.data();
  const std::uint16_t kind = le16(h + 2);
  if (kind != 28 && kind != 32) return fail("decode_ge", fmt::format("unknown GE header size {}", kind));
  const auto off_x = static_cast<std::int32_t>(le32(h + 4));
  const auto off_y = static_cast<std::int32_t>(le32(h + 8));
  std::uint32_t width = le32(h + 12);
  std::uint32_t height = le32(h + 16);
  const std::uint32_t canvas_w = le32(h + 20);
  const std::uint32_t canvas_h = le32(h + 24);
  const std::uint32_t unpacked = le32(h + 32);
  const std::span<const std::uint8_t> payload = file.subspan(40);
  const std::uint64_t n = std::uint64_t{width} * height;

  DecodedImage out;
  std::vector<std::uint8_t> rgba;
  if (kind == 28) {
    out.format = ImageFormat::ge_legacy28();
    if (std::memcmp(h + 28, "11_C", 4) != 0) {
      return fail("decode_ge_28",
                  fmt::format("unsupported GE28 sub-magic [{}, {}, {}, {}]", h[28], h[29], h[30], h[31]));
    }
    QBR_TRY(check_image_size("decode_ge", width, height));
    QBR_ASSIGN(std::vector<std::uint8_t> data, lzss_legacy(payload, unpacked));
    if (unpacked < 4 * n) {
      return fail("decode_ge_28", fmt::format("GE28 unpacked size {} < 4 * {} * {}", unpacked, width, height));
    }
    rgba = planes_to_rgba(data.data(), unpacked / 4, static_cast<std::size_t>(n), 2, 1, 0, 3);
  } else {
    const std::uint16_t mode = le16(h + 28);
    if (mode == 1) {
      out.format = ImageFormat::ge_modern32(1, 32);
      QBR_TRY(check_image_size("decode_ge", width, height));
      QBR_ASSIGN(std::vector<std::uint8_t> data, lzss_modern(payload, unpacked));
      if (unpacked < 4 * n) {
        return fail("decode_ge_mode1", fmt::format("unpacked size {} < 4 * {} * {}", unpacked, width, height));
      }
      rgba = planes_to_rgba(data.data(), unpacked / 4, static_cast<std::size_t>(n), 1, 2, 3, 0);
    } else if (mode == 2) {
      out.format = ImageFormat::ge_modern32(2, 24);
      QBR_TRY(check_image_size("decode_ge", width, height));
      QBR_ASSIGN(std::vector<std::uint8_t> data, lzss_modern(payload, unpacked));
      const std::uint64_t q = n / 4;
      if (data.size() < n + 2 * q) {
        return fail("decode_ge_mode2", fmt::format("YUV 4:2:0 unpacked buffer {} < {}", data.size(), n + 2 * q));
      }
      rgba = yuv420_to_rgba(data.data(), width, height);
    } else if (mode == 3) {
      QBR_ASSIGN(std::vector<std::uint8_t> data, lzss_modern(payload, unpacked));
      if (data.size() <= 7) return fail("decode_ge_mode3", "GE mode 3 missing 8-byte subheader");
      const std::uint16_t sub_bpp = le16(data.data() + 2);
      width = le16(data.data() + 4);
      height = le16(data.data() + 6);
      out.format = ImageFormat::ge_modern32(3, sub_bpp);
      QBR_TRY(check_image_size("decode_ge", width, height));
      QBR_ASSIGN(rgba, unfilter_rows_to_rgba(std::span<const std::uint8_t>(data).subspan(8),
                                             static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height),
                                             sub_bpp));
    } else {
      out.format = ImageFormat::ge_modern32(mode, 32);
      QBR_TRY(check_image_size("decode_ge", width, height));
      if (payload.size() < 4 * n) {
        return fail("decode_ge_mode0", fmt::format("raw BGRA payload {} < {}", payload.size(), 4 * n));
      }
      rgba = bgr_to_rgba(payload.first(static_cast<std::size_t>(4 * n)), 32);
    }
  }
  out.surface.pixels = std::move(rgba);
  out.surface.width = width;
  out.surface.height = height;
  out.surface.offset_x = off_x;
  out.surface.offset_y = off_y;
  out.surface.canvas_width = canvas_w != 0 ? canvas_w : width;
  out.surface.canvas_height = canvas_h != 0 ? canvas_h : height;
  return out;
}

}  // namespace quibrel::gfx
