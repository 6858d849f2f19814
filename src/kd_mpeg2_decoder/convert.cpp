/*
 * Checks the output buffer and the three planes against the picture size, then converts to RGBA,
 * two luma rows at a time where chroma is halved vertically and row by row otherwise.
 */
#include "kd_mpeg2_decoder/convert.h"

#include <cstddef>

#include "quibrel-core/yuv_rgba.h"

namespace quibrel::mpeg2 {

bool picture_to_rgba(const MpegPicture& pic, std::span<std::uint8_t> out) {
  const std::size_t w = static_cast<std::size_t>(pic.width);
  const std::size_t h = static_cast<std::size_t>(pic.height);
  if (out.size() / 4 < w * h) return false;
  // Index 0 is 4:2:0, 1 is 4:2:2 and 2 is 4:4:4, so width is halved for the first two and height
  // for the first alone.
  const int hs = pic.chroma_format_index < 2 ? 1 : 0;
  const int vs = pic.chroma_format_index == 0 ? 1 : 0;
  const std::size_t cw = w >> hs;
  const std::size_t ch = h >> vs;
  if (pic.luma_stride < w || pic.cb_stride < cw || pic.cr_stride < cw ||
      pic.y.size() < pic.luma_stride * h || pic.cb.size() < pic.cb_stride * ch ||
      pic.cr.size() < pic.cr_stride * ch) {
    return false;
  }
  std::size_t y = 0;
  if (vs) {
    // 4:2:0: each chroma row serves a pair of luma rows.
    for (; y + 2 <= h; y += 2) {
      const std::uint8_t* yr = pic.y.data() + y * pic.luma_stride;
      std::uint8_t* o = out.data() + y * w * 4;
      yuv_row_pair_to_rgba(o, o + w * 4, yr, yr + pic.luma_stride, pic.cb.data() + (y >> 1) * pic.cb_stride,
                           pic.cr.data() + (y >> 1) * pic.cr_stride, w, YuvMatrix::Bt601);
    }
  }
  // y carries on from the paired loop, so rows converted there are not repeated; without vertical
  // subsampling it starts at 0.
  for (; y < h; ++y) {
    const std::uint8_t* yr = pic.y.data() + y * pic.luma_stride;
    const std::uint8_t* cbr = pic.cb.data() + (y >> vs) * pic.cb_stride;
    const std::uint8_t* crr = pic.cr.data() + (y >> vs) * pic.cr_stride;
    std::uint8_t* o = out.data() + y * w * 4;
    yuv_row_to_rgba(o, yr, cbr, crr, w, static_cast<unsigned>(hs), YuvMatrix::Bt601);
  }
  return true;
}

}  // namespace quibrel::mpeg2
