// Writes DEFAULT_FONT.DAT files for tests: the 32,385-entry offset index, glyph records and the
// 56-byte TEXTMETRICA trailer.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace quibrel::test {

struct DatGlyph {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t origin_x = 0;
  std::int32_t origin_y = 0;
  std::int16_t inc_x = 0;
  std::int16_t inc_y = 0;
  // width x height grey levels (0..64), top row first; rows are padded to 4 bytes on writing.
  std::vector<std::uint8_t> grey;
  // When set, written as the record's bitmap size instead of the padded size.
  std::optional<std::uint32_t> bitmap_size_override;
};

struct DatSpec {
  std::int32_t tm_height = 16;
  std::int32_t tm_ascent = 14;
  std::map<std::uint16_t, DatGlyph> glyphs;           // by legacy code
  std::map<std::uint32_t, std::uint32_t> raw_index;   // index entry -> offset, written last
  std::size_t min_size = 0;                           // zero padding before the trailer
};

// Index of a code in the offset index: (lead ^ 0x80) * 255 + trail, or the code below 0x100.
std::uint32_t dat_code_index(std::uint16_t code);
std::vector<std::uint8_t> write_default_font_dat(const DatSpec& desc);

}  // namespace quibrel::test
