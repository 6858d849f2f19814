// load_cursor on arbitrary bytes, with and without a hotspot override.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "quibrel-engine/cursor/cursor.h"

namespace {
// Having no cursor is a valid answer. One that is returned must have at least one frame, tightly
// packed pixels and a hotspot inside each picture.
void check(const std::optional<quibrel::Cursor>& c) {
  if (!c) return;
  if (c->empty() || c->size() > quibrel::kMaxCursorSteps) std::abort();
  for (const quibrel::CursorFrame& f : *c) {
    if (f.width < 1 || f.width > 256 || f.height < 1 || f.height > 256) std::abort();
    if (f.rgba.size() != std::size_t{f.width} * f.height * 4) std::abort();
    // Negative values are ruled out before the casts to unsigned.
    if (f.hotspot_x < 0 || f.hotspot_y < 0 || static_cast<std::uint32_t>(f.hotspot_x) >= f.width ||
        static_cast<std::uint32_t>(f.hotspot_y) >= f.height) {
      std::abort();
    }
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  check(quibrel::load_cursor(bytes, std::nullopt));
  // The first byte moves x from -200 to 565, so overrides fall left of, inside and beyond the
  // picture. Empty input has no such byte.
  if (size > 0) check(quibrel::load_cursor(bytes, quibrel::CursorHotspot{data[0] * 3 - 200, 7}));
  return 0;
}
