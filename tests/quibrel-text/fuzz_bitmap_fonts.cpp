// First byte selects the parser: even DEFAULT_FONT.DAT (the rest is placed after a valid-looking
// index so records are reached), odd FONT_EX.TGA.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "quibrel-text/default_font.h"
#include "quibrel-text/ex_font.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  ++data;
  --size;
  if (mode & 1) {
    (void)quibrel::text::ExFont::from_tga({data, size});
    return 0;
  }
  // Index entries for codes 0x41..0x48 point at 129,540; the fuzz bytes follow as records,
  // and the last 56 bytes serve as the trailer.
  std::vector<std::uint8_t> file(129540, 0);
  for (std::uint32_t code = 0x41; code <= 0x48; ++code) {
    const std::uint32_t off = 129540 + (code - 0x41) * 8;
    std::memcpy(&file[code * 4], &off, 4);
  }
  file.insert(file.end(), data, data + size);
  if (file.size() < 129596) file.resize(129596, 0);
  std::memcpy(&file[file.size() - 56], "\x10\0\0\0\x0e\0\0\0", 8);
  auto font = quibrel::text::DefaultFont::parse(std::move(file));
  if (!font) return 0;
  for (std::uint32_t code = 0x41; code <= 0x48; ++code) {
    auto g = font->glyph(static_cast<std::uint16_t>(code));
    if (!g) continue;
    for (std::uint32_t px : {0u, 16u, 7u, 40u}) (void)font->scaled_glyph(*g, px);
  }
  return 0;
}
