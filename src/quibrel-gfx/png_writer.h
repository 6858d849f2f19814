// Writes an RGBA8 surface as an 8-bit RGBA PNG without colour chunks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quibrel-core/result.h"
#include "quibrel-gfx/image.h"

namespace quibrel::gfx {

Result<std::vector<std::uint8_t>> encode_png_rgba(const ImageSurface& surface);
// Writes to `path`; on failure no file is left behind.
Status write_png_rgba(const std::string& path, const ImageSurface& surface);

}  // namespace quibrel::gfx
