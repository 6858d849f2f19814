// GE images and the row filters they share with PGD deltas.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "quibrel-core/result.h"
#include "quibrel-gfx/image.h"

namespace quibrel::gfx {

// Undoes the per-row left/up/average filters; the output stays BGR(A).
Result<std::vector<std::uint8_t>> unfilter_rows(std::span<const std::uint8_t> data, std::uint16_t width,
                                                std::uint16_t height, std::uint16_t bpp);
// unfilter_rows then bgr_to_rgba, the same bytes without the whole BGR(A) picture in between.
Result<std::vector<std::uint8_t>> unfilter_rows_to_rgba(std::span<const std::uint8_t> data, std::uint16_t width,
                                                        std::uint16_t height, std::uint16_t bpp);
// BGRA -> RGBA at bpp 32; BGR -> RGBA with alpha 255 otherwise.
std::vector<std::uint8_t> bgr_to_rgba(std::span<const std::uint8_t> data, std::uint16_t bpp);

Result<DecodedImage> decode_ge(std::span<const std::uint8_t> file);

}  // namespace quibrel::gfx
