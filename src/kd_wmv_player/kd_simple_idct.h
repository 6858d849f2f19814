// The simple integer IDCT family: 8x8 and the 8x4, 4x8 and 4x4 transforms of the adaptive
// block transform, in place on 16-bit coefficients, plus two variants that add into a plane.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace quibrel::wmv {

void simple_idct_8x8(int16_t* block);
void simple_idct_8x4(int16_t* block, int first_row);
void simple_idct_4x8(int16_t* block, int first_column);
void simple_idct_4x4(int16_t* block, int first_row, int first_column);
// Adds the transform of an 8x4 (rows 0..3 of coeffs) or 4x8 (columns 0..3) block to dest at
// start + row * stride + column, clamped to 0..255; samples past the end of dest are left out.
void simple_idct_8x4_add(std::span<uint8_t> dest, size_t start, size_t stride, const int16_t* coeffs);
void simple_idct_4x8_add(std::span<uint8_t> dest, size_t start, size_t stride, const int16_t* coeffs);

}  // namespace quibrel::wmv
