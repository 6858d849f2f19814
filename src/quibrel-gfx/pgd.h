// PGD2/PGD3 delta images: an XOR rectangle over a named base picture.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "quibrel-core/result.h"
#include "quibrel-gfx/image.h"

namespace quibrel::gfx {

struct PgdDelta {
  std::string base_name;
  std::vector<std::uint8_t> pixels;  // w * h * bpp / 8 bytes, B, G, R (, A)
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  std::uint16_t w = 0;
  std::uint16_t h = 0;
  std::uint16_t bpp = 0;
  bool is_pgd3 = false;

  // XORs the delta onto `base`; alpha changes only with 32-bit deltas. `base` is untouched on error.
  Status apply_onto(ImageSurface& base) const;
};

Result<PgdDelta> decode_pgd_delta(std::span<const std::uint8_t> file);

// The header alone (rectangle, bpp, base name; no pixels), with the same checks and errors as
// decode_pgd_delta up to the payload. A delta chain reads each header, decodes the base, and only
// then unpacks the delta, so the chain never holds more than one unpacked delta.
Result<PgdDelta> read_pgd_header(std::span<const std::uint8_t> file);
// Unpacks the payload of `file` into `delta.pixels` (lzss_modern, then the row filters).
Status unpack_pgd_pixels(std::span<const std::uint8_t> file, PgdDelta& delta);

}  // namespace quibrel::gfx
