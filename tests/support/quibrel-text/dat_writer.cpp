/*
 * Assembles a little-endian font file in memory, growing one byte vector from front to back. A
 * zeroed index table comes first, then each glyph record is appended and its start is patched into
 * the table, and the trailer closes the file. Raw index entries are applied after the glyphs, so
 * they can replace an offset that a glyph has just set.
 */
#include "support/quibrel-text/dat_writer.h"

namespace quibrel::test {
namespace {
void put32(std::vector<std::uint8_t>& v, std::size_t at, std::uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = static_cast<std::uint8_t>(x >> (8 * i));
}
void push32(std::vector<std::uint8_t>& v, std::uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
}
void push16(std::vector<std::uint8_t>& v, std::uint16_t x) {
  v.push_back(static_cast<std::uint8_t>(x));
  v.push_back(static_cast<std::uint8_t>(x >> 8));
}
}  // namespace

// For 0x8140 the lead gives 0x81 ^ 0x80 = 1, so the index is 255 + 64 = 319. For 0x0041 it is
// simply 65.
std::uint32_t dat_code_index(std::uint16_t code) {
  if ((code >> 8) == 0) return code;
  return ((code >> 8) ^ 0x80u) * 255u + (code & 0xFFu);
}

std::vector<std::uint8_t> write_default_font_dat(const DatSpec& desc) {
  std::vector<std::uint8_t> out(32385 * 4, 0);
  for (const auto& [code, g] : desc.glyphs) {
    const std::uint32_t index = dat_code_index(code);
    const auto offset = static_cast<std::uint32_t>(out.size());
    // Rounds the row up to a multiple of four: a width of 5 gives a stride of 8, and 8 stays 8.
    const std::size_t stride = (g.width + 3) & ~std::size_t{3};
    std::vector<std::uint8_t> bitmap(stride * g.height, 0);
    for (std::uint32_t r = 0; r < g.height; ++r)
      for (std::uint32_t c = 0; c < g.width; ++c) {
        const std::size_t i = static_cast<std::size_t>(r) * g.width + c;
        // A grey vector shorter than width x height is allowed, and the missing pixels stay zero.
        if (i < g.grey.size()) bitmap[r * stride + c] = g.grey[i];
      }
    push32(out, g.width);
    push32(out, g.height);
    push32(out, static_cast<std::uint32_t>(g.origin_x));
    push32(out, static_cast<std::uint32_t>(g.origin_y));
    push16(out, static_cast<std::uint16_t>(g.inc_x));
    push16(out, static_cast<std::uint16_t>(g.inc_y));
    // The override changes only the stated size. The bitmap bytes that follow keep their padded
    // length.
    push32(out, g.bitmap_size_override.value_or(static_cast<std::uint32_t>(bitmap.size())));
    out.insert(out.end(), bitmap.begin(), bitmap.end());
    // A lead of 0xFF gives at least 127 * 255 = 32385, one past the last entry. Such a glyph is
    // still written, but nothing in the index points to it.
    if (index < 32385) put32(out, index * 4, offset);
  }
  for (const auto& [index, offset] : desc.raw_index)
    if (index < 32385) put32(out, index * 4, offset);
  // Leaves room for the 56-byte trailer, so a padded file comes out at exactly min_size. A longer
  // file is never cut.
  if (out.size() + 56 < desc.min_size) out.resize(desc.min_size - 56, 0);
  const std::size_t t = out.size();
  out.resize(t + 56, 0);
  put32(out, t, static_cast<std::uint32_t>(desc.tm_height));
  put32(out, t + 4, static_cast<std::uint32_t>(desc.tm_ascent));
  return out;
}

}  // namespace quibrel::test
