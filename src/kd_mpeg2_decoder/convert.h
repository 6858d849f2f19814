// Conversion of a decoded MPEG picture to RGBA (ITU-R BT.601, limited range).
#pragma once

#include <cstdint>
#include <span>

#include "kd_mpeg2_decoder/video/picture.h"

namespace quibrel::mpeg2 {

// Fills `out` (at least width * height * 4 bytes of the picture's full, macroblock-aligned
// size) with R, G, B, A per pixel, row by row. Returns false, writing nothing, if `out` is
// too small or the picture's planes do not match its size.
bool picture_to_rgba(const MpegPicture& picture, std::span<std::uint8_t> out);

}  // namespace quibrel::mpeg2
