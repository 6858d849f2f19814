// Writers for cursor fixtures: cursor directories (.cur/.ico), their bitmap and PNG images, and
// RIFF "ACON" animated cursors.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "quibrel-gfx/gfx_writers.h"

namespace quibrel::test::gfx {

// A bitmap as a cursor stores it: the height field counts the colour and the mask rows
// (stored_height 0 becomes 2 x rows).
Bytes cursor_dib(DibImage d);
// An 8-bit RGBA PNG of the pixels.
Bytes png_rgba(std::uint32_t w, std::uint32_t h, std::span<const std::uint8_t> rgba);

struct CursorEntry {
  Bytes image{};               // bitmap or PNG
  std::uint8_t width = 32;   // 0 means 256
  std::uint8_t height = 32;
  std::uint8_t colours = 0;
  std::uint16_t field4 = 0;  // hotspot x (cursor) or planes (icon)
  std::uint16_t field6 = 0;  // hotspot y (cursor) or bit count (icon)
};
// Type 2 cursor or type 1 icon; the images follow the entry table in order.
Bytes cursor_directory(std::uint16_t type, const std::vector<CursorEntry>& entries);

// One RIFF chunk: id, size, data and a pad byte after odd sizes.
Bytes riff_chunk(std::string_view id, std::span<const std::uint8_t> data);

struct AniSpec {
  std::vector<Bytes> icons{};               // the "icon" chunks of LIST "fram"
  std::optional<std::uint32_t> header_rate{};  // "anih" (36 bytes) with this display rate
  std::vector<std::uint32_t> rates{};       // "rate", when not empty
  std::vector<std::uint32_t> sequence{};    // "seq ", when not empty
  std::vector<Bytes> extra_chunks{};        // whole chunks (riff_chunk) written before the others
};
Bytes ani_file(const AniSpec& layout);

// An opaque w x h picture whose pixel (x, y) is (x * 7, y * 11, x + y, 255), for checks.
Bytes test_pattern(std::uint32_t w, std::uint32_t h);

}  // namespace quibrel::test::gfx
