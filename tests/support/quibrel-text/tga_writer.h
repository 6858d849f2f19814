// Writes TGA files for tests: header fields, a skipped colour map, raw or run-length packets and
// the descriptor's orientation bits.
#pragma once

#include <cstdint>
#include <vector>

namespace quibrel::test {

struct TgaSpec {
  std::uint8_t id_length = 0;
  std::uint8_t colour_map_type = 0;
  std::uint8_t image_type = 3;
  std::uint16_t colour_map_length = 0;
  std::uint8_t colour_map_entry_bits = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint8_t depth = 8;
  std::uint8_t descriptor = 0;
};

// Header, ID bytes (zeros), colour map bytes (zeros), then `payload` as given.
std::vector<std::uint8_t> write_tga(const TgaSpec& desc, const std::vector<std::uint8_t>& payload);

// Pixels given top row first, `bpp` bytes each, stored in the order the descriptor asks for
// (bit 5 clear: bottom row first; bit 4 set: columns right to left).
std::vector<std::uint8_t> tga_store_order(const std::vector<std::uint8_t>& top_down, std::uint16_t width,
                                          std::uint16_t height, int bpp, std::uint8_t descriptor);

// Run-length packets: runs of equal pixels become run packets, the rest raw packets (max 128).
std::vector<std::uint8_t> tga_rle_encode(const std::vector<std::uint8_t>& pixels, int bpp);

}  // namespace quibrel::test
