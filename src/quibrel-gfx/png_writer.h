// Writes an RGBA8 surface as an 8-bit RGBA PNG without colour chunks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quibrel-core/result.h"
#include "quibrel-gfx/image.h"

namespace quibrel::gfx {

struct PngWriteOptions {
  // Fastest DEFLATE level and an adaptive filter choice per row, for pictures made on request
  // (the default is the encoder's usual compression).
  bool fast = false;
};

Result<std::vector<std::uint8_t>> encode_png_rgba(const ImageSurface& surface, PngWriteOptions options = {});
// Writes to `path`; on failure no file is left behind.
Status write_png_rgba(const std::string& path, const ImageSurface& surface);

}  // namespace quibrel::gfx
