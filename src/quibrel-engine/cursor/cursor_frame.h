// One frame of a mouse cursor, as the engine's cursor state keeps it and the host receives it.
#pragma once

#include <cstdint>
#include <vector>

namespace quibrel {

struct CursorFrame {
  std::uint32_t width = 0;   // 1 to 256
  std::uint32_t height = 0;  // 1 to 256
  std::int32_t hotspot_x = 0;  // 0 to width - 1
  std::int32_t hotspot_y = 0;  // 0 to height - 1
  // Display time of the frame in an animated cursor; 0 for a still cursor.
  std::uint32_t duration_ms = 0;
  std::vector<std::uint8_t> rgba;  // width x height pixels, RGBA8, top row first
  bool operator==(const CursorFrame&) const = default;
};

// A cursor: a non-empty list of frames; a still cursor has one.
using Cursor = std::vector<CursorFrame>;

}  // namespace quibrel
