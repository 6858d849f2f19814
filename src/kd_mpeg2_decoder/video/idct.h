// The 8x8 inverse DCT of the MPEG video decoder. Blocks are 64 signed 16-bit coefficients in
// raster order; the transform overwrites its block.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quibrel::mpeg2 {

void idct_put(std::uint8_t* dest, std::ptrdiff_t stride, std::int16_t* block);
void idct_add(std::uint8_t* dest, std::ptrdiff_t stride, std::int16_t* block);

// The transform alone: block becomes the spatial values before clamping (each fits 16 bits
// for every input the decoder produces; wider values are cut to 16 bits).
void idct_transform(std::int16_t* block, std::int32_t* out);

}  // namespace quibrel::mpeg2
