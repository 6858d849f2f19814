// The own BMP and TGA readers.
#pragma once

#include <span>

#include "quibrel-core/result.h"
#include "quibrel-gfx/image.h"

namespace quibrel::gfx {

// Uncompressed 8/24/32-bit BMPs; every other BMP goes to decode_standard_image.
Result<DecodedImage> decode_bmp(std::span<const std::uint8_t> file);
// TGA types 1, 2, 3, 9, 10 and 11. Every unrecognised file of 18 bytes or more ends here.
Result<DecodedImage> decode_tga(std::span<const std::uint8_t> file);

// The BMP reader behind decode_standard_image: core/V3/V4/V5 headers, 1-32 bits, RLE4/RLE8,
// bitfields. Errors carry `context`.
Result<DecodedImage> decode_bmp_full(std::span<const std::uint8_t> file, ImageFormat format);

}  // namespace quibrel::gfx
