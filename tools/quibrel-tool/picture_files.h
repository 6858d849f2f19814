// Reading and writing the pictures the tool's commands work on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quibrel-core/result.h"
#include "quibrel-gfx/image.h"

namespace quibrel::tool {

// The whole file (at most 256 MiB).
Result<std::vector<std::uint8_t>> read_whole_file(const std::string& path);
// Writes `bytes` to `path`, replacing it.
Status write_whole_file(const std::string& path, const std::vector<std::uint8_t>& bytes);
// Any picture decode_image reads (a delta picture cannot be read this way: it needs its base).
Result<gfx::ImageSurface> read_picture(const std::string& path);

}  // namespace quibrel::tool
