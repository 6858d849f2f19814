#include "kd_mpeg2_decoder/convert.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace quibrel::mpeg2 {
namespace {

inline std::uint8_t clamp_u8(std::int32_t v) {
  return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

inline void convert_pixel(std::uint8_t* px, std::int32_t yv, std::int32_t u, std::int32_t v) {
  const std::int32_t c = 298 * std::max<std::int32_t>(yv, 16);
  px[0] = clamp_u8((c + 409 * v - 4640) >> 8);
  px[1] = clamp_u8((c - 100 * u - 208 * v - 4640) >> 8);
  px[2] = clamp_u8((c + 516 * u - 4640) >> 8);
  px[3] = 255;
}

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define KD_MPEG_RGBA_VECTORS 1
typedef std::int32_t I4 __attribute__((vector_size(16)));
typedef std::uint32_t U4 __attribute__((vector_size(16)));
typedef std::uint8_t B4 __attribute__((vector_size(4)));

#if defined(__clang__)
#define KD_MPEG_SHUFFLE(v, a, b, c, d) __builtin_shufflevector(v, v, a, b, c, d)
#else
#define KD_MPEG_SHUFFLE(v, a, b, c, d) __builtin_shuffle(v, I4{a, b, c, d})
#endif

inline I4 load4(const std::uint8_t* p) {
  B4 b;
  std::memcpy(&b, p, 4);
  return __builtin_convertvector(b, I4);
}

// Clamps each lane to 0..255 without branches.
inline I4 clamp_lanes(I4 v) {
  v &= ~(v >> 31);
  const I4 over = (255 - v) >> 31;
  return (v & ~over) | (over & 255);
}

// Four pixels of one row: luma y[0..3] and the chroma of each pixel in u, v.
inline void convert4(std::uint8_t* o, const std::uint8_t* y, I4 u, I4 v) {
  I4 yy = load4(y);
  yy += (16 - yy) & ((yy - 16) >> 31);  // max(Y, 16)
  const I4 c = yy * 298;
  const I4 r = clamp_lanes((c + 409 * v - 4640) >> 8);
  const I4 g = clamp_lanes((c - 100 * u - 208 * v - 4640) >> 8);
  const I4 b = clamp_lanes((c + 516 * u - 4640) >> 8);
  const U4 px = reinterpret_cast<const U4&>(r) | (reinterpret_cast<const U4&>(g) << 8) |
                (reinterpret_cast<const U4&>(b) << 16) | 0xFF000000u;
  std::memcpy(o, &px, 16);
}
#endif

}  // namespace

bool picture_to_rgba(const MpegPicture& pic, std::span<std::uint8_t> out) {
  const std::size_t w = static_cast<std::size_t>(pic.width);
  const std::size_t h = static_cast<std::size_t>(pic.height);
  if (out.size() / 4 < w * h) return false;
  const int hs = pic.chroma_format_index < 2 ? 1 : 0;
  const int vs = pic.chroma_format_index == 0 ? 1 : 0;
  const std::size_t cw = w >> hs;
  const std::size_t ch = h >> vs;
  if (pic.luma_stride < w || pic.cb_stride < cw || pic.cr_stride < cw ||
      pic.y.size() < pic.luma_stride * h || pic.cb.size() < pic.cb_stride * ch ||
      pic.cr.size() < pic.cr_stride * ch) {
    return false;
  }
  for (std::size_t y = 0; y < h; ++y) {
    const std::uint8_t* yr = pic.y.data() + y * pic.luma_stride;
    const std::uint8_t* cbr = pic.cb.data() + (y >> vs) * pic.cb_stride;
    const std::uint8_t* crr = pic.cr.data() + (y >> vs) * pic.cr_stride;
    std::uint8_t* o = out.data() + y * w * 4;
    std::size_t x = 0;
#ifdef KD_MPEG_RGBA_VECTORS
    if (hs) {
      // Eight pixels on four chroma samples.
      for (; x + 8 <= w; x += 8) {
        const I4 u = load4(cbr + (x >> 1)) - 128;
        const I4 v = load4(crr + (x >> 1)) - 128;
        convert4(o + 4 * x, yr + x, KD_MPEG_SHUFFLE(u, 0, 0, 1, 1), KD_MPEG_SHUFFLE(v, 0, 0, 1, 1));
        convert4(o + 4 * x + 16, yr + x + 4, KD_MPEG_SHUFFLE(u, 2, 2, 3, 3), KD_MPEG_SHUFFLE(v, 2, 2, 3, 3));
      }
    } else {
      for (; x + 4 <= w; x += 4) convert4(o + 4 * x, yr + x, load4(cbr + x) - 128, load4(crr + x) - 128);
    }
#endif
    for (; x < w; ++x) convert_pixel(o + 4 * x, yr[x], cbr[x >> hs] - 128, crr[x >> hs] - 128);
  }
  return true;
}

}  // namespace quibrel::mpeg2
