// Motion compensation of the MPEG video decoder: half-sample prediction of blocks and of whole
// macroblocks from a reference picture.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kd_mpeg2_decoder/video/picture.h"

namespace quibrel::mpeg2 {

// Work area of one prediction: 17 x 17 samples, row stride 17.
inline constexpr int kWorkStride = 17;
inline constexpr std::size_t kWorkSize = 17 * 17;

// Motion types as the slice decoder keeps them.
enum MotionType : int { kMotionFrame = 0, kMotion16x8 = 1, kMotionField = 2, kMotionDualPrime = 3 };

// One block of one plane. `ref_width`/`ref_height` bound the reference; samples outside repeat
// the edge. `half`: bit 0 horizontal, bit 1 vertical half-sample position. With `average` the
// destination becomes the rounded-up mean of itself and the prediction. Block width is 8 or 16
// (any width up to 16 works), height up to 16.
void halfpel_predict_block(std::uint8_t* dest, std::ptrdiff_t dest_stride, const std::uint8_t* ref,
                           std::ptrdiff_t ref_stride, int ref_width, int ref_height, int dest_x,
                           int dest_y, int src_x, int src_y, int block_width, int block_height,
                           int half, bool average, std::uint8_t* work);

// Prediction of one macroblock of `dest` (at 16*mb_x, 16*mb_y; in a field picture mb_y counts
// frame macroblock rows as the slice decoder maps them) from `ref`, with the direction's
// current vectors (vector 0, vector 1, dual-prime vectors 2 and 3; half samples) and its two
// field selects. With `count` > 1, that many macroblocks from mb_x on along the row take the
// same prediction (a run of skipped macroblocks), each sample exactly as one by one.
void motion_compensate(std::uint8_t* work_luma, std::uint8_t* work_chroma, MpegPicture& dest,
                       const MpegPicture& ref, bool average, int motion_type, int picture_structure,
                       int mb_x, int mb_y, const std::int32_t (&vectors)[4][2],
                       const std::uint8_t (&field_select)[2], int count = 1);

}  // namespace quibrel::mpeg2
