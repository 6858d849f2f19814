/*
 * Builds black 4:2:0 frames and turns a frame into RGBA at a requested size by nearest-neighbour
 * sampling. Each output row picks one source row, and that row goes either to the row converter in
 * one call or through a pixel loop with bounds checks. The colour matrix depends only on the
 * source height, so scaling does not change it.
 */
#include "kd_wmv_player/color.h"

#include "quibrel-core/yuv_rgba.h"

namespace quibrel::wmv {

YuvFrame YuvFrame::make(uint32_t width, uint32_t height) {
  YuvFrame f;
  f.width = width;
  f.height = height;
  const size_t n = size_t(width) * height;
  f.y.assign(n, 16);
  f.u.assign(n / 4, 128);
  f.v.assign(n / 4, 128);
  return f;
}

std::vector<uint8_t> yuv420_to_rgba_scaled(const YuvFrame& f, uint32_t out_width, uint32_t out_height) {
  std::vector<uint8_t> out;
  if (out_width == 0 || out_height == 0) return out;
  out.resize(size_t(out_width) * out_height * 4);
  const YuvMatrix matrix = f.height <= 576 ? YuvMatrix::Bt601 : YuvMatrix::Bt709;
  const YuvCoefficients& k = yuv_coefficients(matrix);
  const size_t cstride = f.width / 2;
  // Source columns, shared by every row.
  std::vector<uint32_t> sxs(out_width);
  // The floor division keeps every column below f.width: 640 scaled to 320 maps column 3 to 6 and
  // column 319 to 638.
  for (uint32_t c = 0; c < out_width; ++c) sxs[c] = uint32_t((uint64_t(c) * f.width) / out_width);
  const bool same_width = out_width == f.width;
  uint8_t* o = out.data();
  for (uint32_t r = 0; r < out_height; ++r) {
    const uint64_t sy = (uint64_t(r) * f.height) / out_height;
    const uint64_t yrow = sy * f.width;
    const uint64_t crow = (sy / 2) * cstride;
    // The row call gets bare pointers, so the whole row must lie inside all three planes first.
    const bool fast = same_width && (f.width % 2 == 0) && yrow + f.width <= f.y.size() &&
                      crow + cstride <= f.u.size() && crow + cstride <= f.v.size();
    if (fast) {
      yuv_row_to_rgba(o, f.y.data() + yrow, f.u.data() + crow, f.v.data() + crow, out_width, 1, matrix);
      o += 4 * size_t(out_width);
      continue;
    }
    for (uint32_t c = 0; c < out_width; ++c) {
      const uint64_t sx = sxs[c];
      const uint64_t yi = yrow + sx;
      // Samples outside the planes read as black.
      const int32_t l = yi < f.y.size() ? f.y[yi] : 16;
      const uint64_t ci = crow + sx / 2;
      const int32_t u = ci < f.u.size() ? f.u[ci] : 128;
      const int32_t v = ci < f.v.size() ? f.v[ci] : 128;
      yuv_to_rgba_pixel(o, l, u, v, k);
      o += 4;
    }
  }
  return out;
}

}  // namespace quibrel::wmv
