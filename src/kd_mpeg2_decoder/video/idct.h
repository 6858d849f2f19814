// The 8x8 inverse DCT of the MPEG video decoder. Blocks are 64 signed 16-bit coefficients in
// raster order; the transform overwrites its block.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quibrel::mpeg2 {

// Coefficients must lie in -2048..2047 (as the decoder's dequantisation leaves them).
// Both leave the block cleared to zero.
void idct_put(std::uint8_t* dest, std::ptrdiff_t stride, std::int16_t* block);
void idct_add(std::uint8_t* dest, std::ptrdiff_t stride, std::int16_t* block);

// The transform alone: `out` receives the spatial values before clamping and the block is
// overwritten with them (cut to 16 bits).
void idct_transform(std::int16_t* block, std::int32_t* out);

}  // namespace quibrel::mpeg2
