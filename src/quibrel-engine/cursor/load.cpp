// load_cursor: a cursor file's bytes as an animated cursor, a cursor directory or a picture.
#include <algorithm>
#include <cstring>

#include "quibrel-engine/cursor/budget.h"
#include "quibrel-engine/cursor/cursor.h"
#include "quibrel-gfx/image.h"

namespace quibrel {

std::optional<Cursor> load_cursor(std::span<const std::uint8_t> bytes, std::optional<CursorHotspot> hotspot) {
  cursor_detail::Budget budget;
  std::optional<Cursor> cursor;
  if (bytes.size() >= 12 && std::memcmp(bytes.data(), "RIFF", 4) == 0 && std::memcmp(bytes.data() + 8, "ACON", 4) == 0) {
    cursor = cursor_detail::parse_ani_cursor(bytes, budget);
  } else if (auto frame = cursor_detail::parse_cursor_directory(bytes, budget)) {
    cursor = Cursor{std::move(*frame)};
  } else if (auto image = gfx::decode_image(bytes, nullptr, 0)) {
    gfx::ImageSurface& s = image->surface;
    if (s.width < 1 || s.width > 256 || s.height < 1 || s.height > 256) return std::nullopt;
    CursorFrame f;
    f.width = s.width;
    f.height = s.height;
    f.rgba = std::move(s.pixels);
    cursor = Cursor{std::move(f)};
  }
  if (!cursor) return std::nullopt;
  if (hotspot) {
    for (CursorFrame& f : *cursor) {
      f.hotspot_x = std::clamp(hotspot->first, 0, static_cast<std::int32_t>(f.width) - 1);
      f.hotspot_y = std::clamp(hotspot->second, 0, static_cast<std::int32_t>(f.height) - 1);
    }
  }
  return cursor;
}

}  // namespace quibrel
