// parse_cursor_directory: the .cur/.ico layout, also found in the "icon" chunks of animated
// cursors. The deepest entry wins, then the size nearest to 32 x 32, then the earlier entry.
#include <cstdlib>

#include "quibrel-core/byte_order.h"
#include "quibrel-engine/cursor/budget.h"
#include "quibrel-engine/cursor/cursor.h"

namespace quibrel {
namespace cursor_detail {

std::optional<CursorFrame> parse_cursor_directory(std::span<const std::uint8_t> bytes, Budget& budget) {
  const std::uint8_t* b = bytes.data();
  const std::uint64_t n = bytes.size();
  // The first field is reserved and must be 0; type 1 is an icon, type 2 a cursor.
  if (n < 6 || load_le16(b) != 0) return std::nullopt;
  const std::uint16_t type = load_le16(b + 2);
  const std::uint16_t count = load_le16(b + 4);
  if ((type != 1 && type != 2) || count == 0) return std::nullopt;

  std::optional<CursorFrame> best;
  std::int64_t best_score = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t at = 6 + 16 * i;
    // A table cut short, or a spent budget, ends the search but keeps the best image so far.
    if (at + 16 > n || !budget.take_step()) break;
    const std::uint8_t* e = b + at;
    const std::uint64_t size = load_le32(e + 8);
    const std::uint64_t offset = load_le32(e + 12);
    if (size <= 3 || offset + size > n) continue;
    const auto image = bytes.subspan(offset, size);
    // In a cursor these two fields hold the hotspot. In an icon they hold planes and bit depth, so
    // its hotspot is 0, 0.
    const std::uint32_t hx = type == 2 ? load_le16(e + 4) : 0;
    const std::uint32_t hy = type == 2 ? load_le16(e + 6) : 0;
    std::int64_t depth = 32;
    if (type == 1) {
      depth = load_le16(e + 6);
      if (depth == 0) depth = 1;
    }
    // The image's own depth overrides the directory's, and PNG counts as 32 bits.
    if (has_png_signature(image)) depth = 32;
    else if (image.size() >= 16) depth = load_le16(image.data() + 14);
    // Decoded before it is scored, so a broken image can never displace a usable one.
    auto frame = decode_cursor_image(image, hx, hy, budget);
    if (!frame) continue;
    const std::int64_t w = e[0] == 0 ? 256 : e[0];
    const std::int64_t h = e[1] == 0 ? 256 : e[1];
    // A 32-bit 48 x 48 image scores 320000 - 3200 = 316800, a 24-bit 32 x 32 one 240000.
    const std::int64_t score = depth * 10000 - (std::llabs(w - 32) + std::llabs(h - 32)) * 100;
    // Scores can be negative, so the first image needs the !best test: 1 bit at 256 x 256 gives
    // 10000 - 44800 = -34800.
    if (!best || score > best_score) {
      best = std::move(frame);
      best_score = score;
    }
  }
  return best;
}

}  // namespace cursor_detail

std::optional<CursorFrame> parse_cursor_directory(std::span<const std::uint8_t> bytes) {
  cursor_detail::Budget budget;
  return cursor_detail::parse_cursor_directory(bytes, budget);
}

}  // namespace quibrel
