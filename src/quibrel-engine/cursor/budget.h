// The work one top-level cursor read may do. A crafted file can point many records at the same
// data (resource entries, group entries, animation icons), so every decode draws its pixels and
// every record or chunk visited draws one step from a budget that no real cursor comes near;
// once it runs out, further work gives none.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "quibrel-engine/cursor/cursor_frame.h"

namespace quibrel::cursor_detail {

struct Budget {
  // 2^24 pixels: 64 MiB of RGBA, 256 frames of 256 x 256.
  std::uint64_t pixels = std::uint64_t{1} << 24;
  // Chunks, directory entries, group entries and animation steps visited.
  std::uint64_t steps = std::uint64_t{1} << 22;

  bool take_pixels(std::uint64_t n) noexcept {
    if (n > pixels) {
      pixels = 0;
      return false;
    }
    pixels -= n;
    return true;
  }
  bool take_step() noexcept {
    if (steps == 0) return false;
    --steps;
    return true;
  }
};

std::optional<CursorFrame> decode_cursor_image(std::span<const std::uint8_t> bytes, std::uint32_t hotspot_x,
                                               std::uint32_t hotspot_y, Budget& budget);
std::optional<CursorFrame> parse_cursor_directory(std::span<const std::uint8_t> bytes, Budget& budget);
std::optional<Cursor> parse_ani_cursor(std::span<const std::uint8_t> bytes, Budget& budget);
// At most `limit` cursors, in the order of the full list.
std::vector<Cursor> read_pe_cursor_resources(std::span<const std::uint8_t> bytes, Budget& budget, std::size_t limit);

inline bool has_png_signature(std::span<const std::uint8_t> b) noexcept {
  static constexpr std::uint8_t kSig[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  if (b.size() < 8) return false;
  for (int i = 0; i < 8; ++i) {
    if (b[i] != kSig[i]) return false;
  }
  return true;
}

}  // namespace quibrel::cursor_detail
