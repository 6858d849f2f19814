/*
 * Produces TGA bytes in steps that a test can combine. Pixels are first put in the order the
 * descriptor asks for, then optionally packed into run-length packets, and finally passed as the
 * payload behind a header. The header fields are written as given and are not checked against the
 * payload, so a test can make the two disagree.
 */
#include "support/quibrel-text/tga_writer.h"

#include <algorithm>
#include <cstring>

namespace quibrel::test {

std::vector<std::uint8_t> write_tga(const TgaSpec& s, const std::vector<std::uint8_t>& payload) {
  std::vector<std::uint8_t> out(18, 0);
  out[0] = s.id_length;
  out[1] = s.colour_map_type;
  out[2] = s.image_type;
  out[5] = static_cast<std::uint8_t>(s.colour_map_length);
  out[6] = static_cast<std::uint8_t>(s.colour_map_length >> 8);
  out[7] = s.colour_map_entry_bits;
  // Low byte first: a width of 300 (0x012C) is stored as 0x2C, 0x01.
  out[12] = static_cast<std::uint8_t>(s.width);
  out[13] = static_cast<std::uint8_t>(s.width >> 8);
  out[14] = static_cast<std::uint8_t>(s.height);
  out[15] = static_cast<std::uint8_t>(s.height >> 8);
  out[16] = s.depth;
  out[17] = s.descriptor;
  out.resize(out.size() + s.id_length, 0);
  // Each entry is rounded up to whole bytes, so 256 entries of 15 bits take 2 * 256 = 512 bytes.
  if (s.colour_map_type != 0)
    out.resize(out.size() + static_cast<std::size_t>((s.colour_map_entry_bits + 7) / 8) * s.colour_map_length, 0);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

std::vector<std::uint8_t> tga_store_order(const std::vector<std::uint8_t>& top_down, std::uint16_t width,
                                          std::uint16_t height, int bpp, std::uint8_t descriptor) {
  // The input must hold at least width * height * bpp bytes, because the copy below does not check
  // its length.
  std::vector<std::uint8_t> out(top_down.size());
  const bool top_first = descriptor & 0x20;
  const bool rtl = descriptor & 0x10;
  for (int row = 0; row < height; ++row) {
    // With a height of 3 and bottom-first storage, the top row lands in stored row 2.
    const int stored_row = top_first ? row : height - 1 - row;
    for (int col = 0; col < width; ++col) {
      const int stored_col = rtl ? width - 1 - col : col;
      std::memcpy(&out[(static_cast<std::size_t>(stored_row) * width + stored_col) * bpp],
                  &top_down[(static_cast<std::size_t>(row) * width + col) * bpp], bpp);
    }
  }
  return out;
}

// Works on a flat list of pixels without knowing the row width, so a packet may continue from one
// row into the next.
std::vector<std::uint8_t> tga_rle_encode(const std::vector<std::uint8_t>& px, int bpp) {
  std::vector<std::uint8_t> out;
  const std::size_t n = px.size() / bpp;
  auto same = [&](std::size_t a, std::size_t b) {
    return std::memcmp(&px[a * bpp], &px[b * bpp], bpp) == 0;
  };
  std::size_t i = 0;
  while (i < n) {
    std::size_t run = 1;
    while (i + run < n && run < 128 && same(i, i + run)) ++run;
    if (run >= 2) {
      // The low seven bits hold the length minus one, hence the limit of 128. Five equal pixels
      // give 0x84 and one pixel value.
      out.push_back(static_cast<std::uint8_t>(0x80 | (run - 1)));
      out.insert(out.end(), px.begin() + i * bpp, px.begin() + (i + 1) * bpp);
      i += run;
      continue;
    }
    // A raw packet stops just before a pixel that equals its successor, leaving that pair for a
    // run packet. The pixels A A A B C C become 0x82 A, 0x00 B, 0x81 C.
    std::size_t raw = 1;
    while (i + raw < n && raw < 128 && !(i + raw + 1 < n && same(i + raw, i + raw + 1))) ++raw;
    out.push_back(static_cast<std::uint8_t>(raw - 1));
    out.insert(out.end(), px.begin() + i * bpp, px.begin() + (i + raw) * bpp);
    i += raw;
  }
  return out;
}

}  // namespace quibrel::test
