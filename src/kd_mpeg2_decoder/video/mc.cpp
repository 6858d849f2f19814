/*
 * Builds motion-compensated predictions by copying or half-sample interpolating reference samples
 * into a destination picture. Control runs downwards: motion_compensate turns the motion type and
 * picture structure into predict_part calls, and each of these works out the geometry of the three
 * planes and hands them to predict_wide. That function takes a whole run in one pass when it lies
 * inside the reference, and otherwise goes block by block through halfpel_predict_block, which
 * repeats the edges in the caller's work area. Both paths end in interpolate_any. An averaging
 * call reads back what the destination already holds, so the plain prediction has to be written
 * before the averaged one.
 */
#include "kd_mpeg2_decoder/video/mc.h"

#include <algorithm>
#include <cstring>

#include "kd_mpeg2_decoder/video/lanes.h"

namespace quibrel::mpeg2 {
namespace {

// Interpolation and averaging over whole rows of W samples (W = 8 or 16) in byte lanes; the
// four-sample mean runs in 16-bit lanes and reuses each row's horizontal sum for the next row.
template <int W>
inline lanes::U8 load_row(const std::uint8_t* p) {
  if constexpr (W == 16) {
    return lanes::load_u8x16(p);
  } else {
    return lanes::load_u8x8(p);
  }
}

template <int W>
inline void store_row(std::uint8_t* p, lanes::U8 v) {
  if constexpr (W == 16) {
    lanes::store_u8x16(p, v);
  } else {
    lanes::store_u8x8(p, v);
  }
}

// kHalf uses bit 0 for horizontal and bit 1 for vertical. The horizontal modes read one column
// past W and the vertical ones one row past h, so callers must have those samples available.
// Source and destination must not overlap.
template <int W, int kHalf, bool kAvg>
inline void interpolate_rows(std::uint8_t* __restrict d, std::ptrdiff_t ds, const std::uint8_t* __restrict s,
                             std::ptrdiff_t ss, int h) {
  using namespace lanes;
  // Captures d by reference, so each call stores to the row the loop has reached. When averaging,
  // the finished prediction is blended with the row already there.
  auto put = [&](U8 p) {
    if (kAvg) p = avg_u8(load_row<W>(d), p);
    store_row<W>(d, p);
  };
  if constexpr (kHalf == 0) {
    for (int y = 0; y < h; ++y, d += ds, s += ss) put(load_row<W>(s));
  } else if constexpr (kHalf == 1) {
    for (int y = 0; y < h; ++y, d += ds, s += ss) put(avg_u8(load_row<W>(s), load_row<W>(s + 1)));
  } else if constexpr (kHalf == 2) {
    // Each row is loaded once and kept as the upper neighbour of the next. For h = 8 this reads
    // nine reference rows.
    U8 above = load_row<W>(s);
    for (int y = 0; y < h; ++y, d += ds) {
      s += ss;
      const U8 below = load_row<W>(s);
      put(avg_u8(above, below));
      above = below;
    }
  } else {
    // Taking the mean of two rounded means would round twice: samples 0, 0, 0, 1 would give 1,
    // while (1 + 2) >> 2 gives 0. The sums therefore stay in 16 bits, where the largest, 4 * 255 +
    // 2 = 1022, fits easily.
    U8 first = load_row<W>(s), second = load_row<W>(s + 1);
    I16 lo = add16(widen_lo(first), widen_lo(second));
    I16 hi = add16(widen_hi(first), widen_hi(second));
    const I16 two = set16(2);
    for (int y = 0; y < h; ++y, d += ds) {
      s += ss;
      first = load_row<W>(s);
      second = load_row<W>(s + 1);
      const I16 lo2 = add16(widen_lo(first), widen_lo(second));
      const I16 hi2 = add16(widen_hi(first), widen_hi(second));
      // The result is at most 1022 >> 2 = 255, so the saturating pack does not change a value.
      put(pack_sat_u8(sra16<2>(add16(add16(lo, lo2), two)), sra16<2>(add16(add16(hi, hi2), two))));
      lo = lo2;
      hi = hi2;
    }
  }
}

using RowsKernel = void (*)(std::uint8_t*, std::ptrdiff_t, const std::uint8_t*, std::ptrdiff_t, int);

// Indexed by half | (average ? 4 : 0).
template <int W>
constexpr RowsKernel kKernels[8] = {
    interpolate_rows<W, 0, false>, interpolate_rows<W, 1, false>, interpolate_rows<W, 2, false>,
    interpolate_rows<W, 3, false>, interpolate_rows<W, 0, true>,  interpolate_rows<W, 1, true>,
    interpolate_rows<W, 2, true>,  interpolate_rows<W, 3, true>};

// Any width: columns of 16, then of 8, then single samples.
void interpolate_any(std::uint8_t* d, std::ptrdiff_t ds, const std::uint8_t* s, std::ptrdiff_t ss,
                     int w, int h, int half, bool avg) {
  // half must be 0 to 3, as mode indexes the eight kernels directly: half 3 with averaging gives
  // 7.
  const int mode = half | (avg ? 4 : 0);
  if (mode == 0 && w > 16) {
    // A plain copy wider than one macroblock (a run of skipped ones): row by row in byte lanes
    // (rows of a few dozen bytes cost a library call more than the copy).
    for (int y = 0; y < h; ++y, d += ds, s += ss) {
      int x = 0;
      for (; x + 16 <= w; x += 16) lanes::store_u8x16(d + x, lanes::load_u8x16(s + x));
      if (x + 8 <= w) {
        lanes::store_u8x8(d + x, lanes::load_u8x8(s + x));
        x += 8;
      }
      for (; x < w; ++x) d[x] = s[x];
    }
    return;
  }
  // Each kernel call covers one 16-sample column over the full height, after which both pointers
  // move right. A width of 24 takes one pass here and one of eight below.
  for (; w >= 16; w -= 16, d += 16, s += 16) kKernels<16>[mode](d, ds, s, ss, h);
  if (w >= 8) {
    kKernels<8>[mode](d, ds, s, ss, h);
    w -= 8;
    d += 8;
    s += 8;
  }
  // Widths that are multiples of eight finish here; the scalar loop below handles a remainder of
  // one to seven columns.
  if (w == 0) return;
  for (int y = 0; y < h; ++y, d += ds, s += ss) {
    for (int x = 0; x < w; ++x) {
      int p;
      // Neighbours are read only in the directions that half selects, so a full-sample tail does
      // not touch s[x + 1] or the next row. Halves round up: 3 and 4 give (3 + 4 + 1) >> 1 = 4.
      switch (half) {
        case 0: p = s[x]; break;
        case 1: p = (s[x] + s[x + 1] + 1) >> 1; break;
        case 2: p = (s[x] + s[x + ss] + 1) >> 1; break;
        default: p = (s[x] + s[x + 1] + s[x + ss] + s[x + ss + 1] + 2) >> 2; break;
      }
      d[x] = static_cast<std::uint8_t>(avg ? (d[x] + p + 1) >> 1 : p);
    }
  }
}

// A non-owning view of a reference plane or of one of its fields. For a field, stride spans two
// frame lines and height counts the field's own lines.
struct PlaneRef {
  const std::uint8_t* data;
  std::ptrdiff_t stride;
  int width;
  int height;
};

// Carries no bounds: nothing below checks the destination position, so the caller must pass
// macroblocks that lie inside the picture.
struct PlaneDst {
  std::uint8_t* data;
  std::ptrdiff_t stride;
};

void predict_wide(std::uint8_t* dest, std::ptrdiff_t dest_stride, const std::uint8_t* ref, std::ptrdiff_t ref_stride,
                  int ref_width, int ref_height, int dest_x, int dest_y, int src_x, int src_y, int bw, int bh, int half,
                  bool average, std::uint8_t* work, int count);

// One prediction of one macroblock part (of `count` macroblocks side by side) on all three
// planes. `field` -1: frame lines; 0/1: the destination lines are the top/bottom field of
// `dest` and `ref_field` picks the reference field. Positions and heights are luma samples in
// that (field or frame) raster.
void predict_part(std::uint8_t* wl, std::uint8_t* wc, MpegPicture& dest, const MpegPicture& ref,
                  bool avg, int dest_field, int ref_field, int lx, int ly, int lh, std::int32_t vx,
                  std::int32_t vy, int count) {
  // A field is addressed as a picture of its own: start one line lower for the bottom field,
  // double the stride and halve the height. A 480-line reference then clamps at 240 field lines.
  const bool fields = dest_field >= 0;
  const int fs = fields ? 2 : 1;
  auto dst_plane = [&](std::vector<std::uint8_t>& p, std::size_t stride) {
    return PlaneDst{p.data() + (fields && dest_field == 1 ? stride : 0),
                    static_cast<std::ptrdiff_t>(stride) * fs};
  };
  auto ref_plane = [&](const std::vector<std::uint8_t>& p, std::size_t stride, std::size_t w,
                       std::size_t h) {
    return PlaneRef{p.data() + (fields && ref_field == 1 ? stride : 0),
                    static_cast<std::ptrdiff_t>(stride) * fs, static_cast<int>(w),
                    static_cast<int>(h / static_cast<std::size_t>(fs))};
  };
  {
    const PlaneDst d = dst_plane(dest.y, dest.luma_stride);
    const PlaneRef r = ref_plane(ref.y, ref.luma_stride, static_cast<std::size_t>(ref.width),
                                 static_cast<std::size_t>(ref.height));
    // The shift rounds down and the low bit holds the remaining half, which also works for
    // negative vectors: -3 gives -2 whole samples plus one half, that is -1.5.
    predict_wide(d.data, d.stride, r.data, r.stride, r.width, r.height, lx, ly, lx + (vx >> 1), ly + (vy >> 1), 16,
                 lh, (vx & 1) | ((vy & 1) << 1), avg, wl, count);
  }
  int cx = lx, cy = ly, cw = 16, chh = lh;
  std::int32_t ux = vx, uy = vy;
  // Chroma vectors are divided with truncation towards zero, unlike the shift used for whole
  // samples. A luma vector of -3 becomes -1, half a chroma sample; a shift would give -2, a whole
  // one. 4:2:2 scales just the horizontal part and 4:4:4 keeps the luma geometry.
  switch (dest.chroma_format_index) {
    case 0: cx = lx >> 1; cy = ly >> 1; cw = 8; chh = lh >> 1; ux = vx / 2; uy = vy / 2; break;
    case 1: cx = lx >> 1; cw = 8; ux = vx / 2; break;
    default: break;
  }
  // Recomputed from the scaled vector because the half-sample flags can differ from luma: vx = 2
  // is a whole luma sample but gives ux = 1, a half chroma sample.
  const int half = (ux & 1) | ((uy & 1) << 1);
  const std::size_t rcw = ref.chroma_width();
  const std::size_t rch = ref.chroma_height();
  {
    const PlaneDst d = dst_plane(dest.cb, dest.cb_stride);
    const PlaneRef r = ref_plane(ref.cb, ref.cb_stride, rcw, rch);
    predict_wide(d.data, d.stride, r.data, r.stride, r.width, r.height, cx, cy, cx + (ux >> 1), cy + (uy >> 1), cw,
                 chh, half, avg, wc, count);
  }
  {
    const PlaneDst d = dst_plane(dest.cr, dest.cr_stride);
    const PlaneRef r = ref_plane(ref.cr, ref.cr_stride, rcw, rch);
    predict_wide(d.data, d.stride, r.data, r.stride, r.width, r.height, cx, cy, cx + (ux >> 1), cy + (uy >> 1), cw,
                 chh, half, avg, wc, count);
  }
}

}  // namespace

void halfpel_predict_block(std::uint8_t* dest, std::ptrdiff_t dest_stride, const std::uint8_t* ref,
                           std::ptrdiff_t ref_stride, int ref_width, int ref_height, int dest_x,
                           int dest_y, int src_x, int src_y, int bw, int bh, int half, bool average,
                           std::uint8_t* work) {
  // The work area holds 17 x 17 samples, one more than the largest block each way. Sizes outside
  // the limits leave the destination untouched.
  if (bw <= 0 || bh <= 0 || bw > 16 || bh > 16 || ref_width <= 0 || ref_height <= 0) return;
  const int cols = static_cast<int>(std::min<std::ptrdiff_t>(ref_stride, ref_width));
  std::uint8_t* d = dest + static_cast<std::ptrdiff_t>(dest_y) * dest_stride + dest_x;
  // Interpolation needs one extra column or row. With 720 columns and a block 16 wide, src_x may
  // reach 704 at a whole position but 703 at a half one.
  const int need_w = bw + (half & 1);
  const int need_h = bh + ((half >> 1) & 1);
  if (src_x >= 0 && src_y >= 0 && src_x <= cols - need_w && src_y <= ref_height - need_h) {
    // Entirely inside: the clamped copy would be the reference itself.
    interpolate_any(d, dest_stride, ref + static_cast<std::ptrdiff_t>(src_y) * ref_stride + src_x,
                    ref_stride, bw, bh, half, average);
    return;
  }
  for (int y = 0; y <= bh; ++y) {
    // Clamping each coordinate repeats the border. With src_y = -2, rows 0 to 2 of the work area
    // all take reference row 0 and row 3 takes reference row 1.
    const int ry = std::clamp(src_y + y, 0, ref_height - 1);
    const std::uint8_t* row = ref + static_cast<std::ptrdiff_t>(ry) * ref_stride;
    std::uint8_t* w = work + y * kWorkStride;
    for (int x = 0; x <= bw; ++x) w[x] = row[std::clamp(src_x + x, 0, cols - 1)];
  }
  interpolate_any(d, dest_stride, work, kWorkStride, bw, bh, half, average);
}

namespace {

// `count` blocks of width bw side by side with one vector: in one pass where they lie inside
// the reference, block by block (with the edge repeated) otherwise.
void predict_wide(std::uint8_t* dest, std::ptrdiff_t dest_stride, const std::uint8_t* ref, std::ptrdiff_t ref_stride,
                  int ref_width, int ref_height, int dest_x, int dest_y, int src_x, int src_y, int bw, int bh, int half,
                  bool average, std::uint8_t* work, int count) {
  if (count > 1 && bw > 0 && bh > 0 && bh <= 16 && ref_width > 0 && ref_height > 0) {
    const int cols = static_cast<int>(std::min<std::ptrdiff_t>(ref_stride, ref_width));
    // Only the last block needs the extra column: three blocks of 16 at a horizontal half position
    // need 49 columns, not 51.
    const int need_w = bw * count + (half & 1);
    const int need_h = bh + ((half >> 1) & 1);
    if (src_x >= 0 && src_y >= 0 && src_x <= cols - need_w && src_y <= ref_height - need_h) {
      interpolate_any(dest + static_cast<std::ptrdiff_t>(dest_y) * dest_stride + dest_x, dest_stride,
                      ref + static_cast<std::ptrdiff_t>(src_y) * ref_stride + src_x, ref_stride, bw * count, bh, half,
                      average);
      return;
    }
  }
  // One block crossing the edge sends the whole run this way. The blocks share the work area,
  // which is refilled for each block that needs it.
  for (int i = 0; i < count; ++i) {
    halfpel_predict_block(dest, dest_stride, ref, ref_stride, ref_width, ref_height, dest_x + i * bw, dest_y,
                          src_x + i * bw, src_y, bw, bh, half, average, work);
  }
}

}  // namespace

void motion_compensate(std::uint8_t* wl, std::uint8_t* wc, MpegPicture& dest, const MpegPicture& ref,
                       bool avg, int motion_type, int picture_structure, int mb_x, int mb_y,
                       const std::int32_t (&mv)[4][2], const std::uint8_t (&fsel)[2], int count) {
  const int lx = 16 * mb_x;
  if (picture_structure == 1 || picture_structure == 2) {
    // Field picture: the destination is the picture's own field; field row of the macroblock.
    const int parity = picture_structure == 2 ? 1 : 0;
    const int ly = 16 * (mb_y >> 1);
    switch (motion_type) {
      case kMotion16x8:
        predict_part(wl, wc, dest, ref, avg, parity, fsel[0], lx, ly, 8, mv[0][0], mv[0][1], count);
        predict_part(wl, wc, dest, ref, avg, parity, fsel[1], lx, ly + 8, 8, mv[1][0], mv[1][1], count);
        break;
      // The same-parity prediction is written first and the opposite-parity one is averaged onto
      // it. Swapping the calls would average with old samples and then overwrite the result.
      case kMotionDualPrime:
        predict_part(wl, wc, dest, ref, avg, parity, parity, lx, ly, 16, mv[0][0], mv[0][1], count);
        predict_part(wl, wc, dest, ref, true, parity, 1 - parity, lx, ly, 16, mv[2][0], mv[2][1], count);
        break;
      default:
        predict_part(wl, wc, dest, ref, avg, parity, fsel[0], lx, ly, 16, mv[0][0], mv[0][1], count);
        break;
    }
    return;
  }
  switch (motion_type) {
    case kMotionField: {
      const int fy = 8 * mb_y;
      predict_part(wl, wc, dest, ref, avg, 0, fsel[0], lx, fy, 8, mv[0][0], mv[0][1], count);
      predict_part(wl, wc, dest, ref, avg, 1, fsel[1], lx, fy, 8, mv[1][0], mv[1][1], count);
      break;
    }
    case kMotionDualPrime: {
      const int fy = 8 * mb_y;
      predict_part(wl, wc, dest, ref, avg, 0, 0, lx, fy, 8, mv[0][0], mv[0][1], count);
      predict_part(wl, wc, dest, ref, avg, 1, 1, lx, fy, 8, mv[1][0], mv[1][1], count);
      // Vectors 2 and 3 fetch from the opposite field, top from bottom and bottom from top, and
      // average onto the two predictions just written.
      predict_part(wl, wc, dest, ref, true, 0, 1, lx, fy, 8, mv[2][0], mv[2][1], count);
      predict_part(wl, wc, dest, ref, true, 1, 0, lx, fy, 8, mv[3][0], mv[3][1], count);
      break;
    }
    default:
      // With dest_field -1 the reference field argument is ignored and the strides stay those of
      // the frame.
      predict_part(wl, wc, dest, ref, avg, -1, 0, lx, 16 * mb_y, 16, mv[0][0], mv[0][1], count);
      break;
  }
}

}  // namespace quibrel::mpeg2
