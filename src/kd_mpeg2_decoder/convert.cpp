#include "kd_mpeg2_decoder/convert.h"

#include <algorithm>
#include <cstddef>

namespace quibrel::mpeg2 {
namespace {

inline std::uint8_t clamp_u8(std::int32_t v) {
  return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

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
    for (std::size_t x = 0; x < w; ++x) {
      const std::int32_t c = 298 * std::max<std::int32_t>(yr[x], 16);
      const std::int32_t u = cbr[x >> hs] - 128;
      const std::int32_t v = crr[x >> hs] - 128;
      o[4 * x + 0] = clamp_u8((c + 409 * v - 4640) >> 8);
      o[4 * x + 1] = clamp_u8((c - 100 * u - 208 * v - 4640) >> 8);
      o[4 * x + 2] = clamp_u8((c + 516 * u - 4640) >> 8);
      o[4 * x + 3] = 255;
    }
  }
  return true;
}

}  // namespace quibrel::mpeg2
