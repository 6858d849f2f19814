/*
 * Reads PGD2/PGD3 deltas in two steps and XORs them onto a base surface. read_pgd_header fills the
 * rectangle, depth and base name, and unpack_pgd_pixels then needs that record, together with the
 * same file bytes, to size and unfilter the payload. decode_pgd_delta runs both at once, while a
 * caller resolving a chain can decode the base in between. apply_onto comes last and checks
 * everything before its first write.
 */
#include "quibrel-gfx/pgd.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "quibrel-core/text_encoding.h"
#include "quibrel-gfx/ge.h"
#include "quibrel-gfx/lzss.h"

namespace quibrel::gfx {

namespace {
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}
}  // namespace

Result<PgdDelta> read_pgd_header(std::span<const std::uint8_t> file) {
  if (file.size() < 56) {
    return CoreError::invalid_image("decode_pgd_delta",
                                    fmt::format("PGD2/PGD3 header too short ({} < 56)", file.size()));
  }
  const std::uint8_t* h = file.data();
  if (std::memcmp(h, "PGD", 3) != 0 || (h[3] != '2' && h[3] != '3')) {
    return CoreError::invalid_image("decode_pgd_delta", "missing PGD2/PGD3 magic");
  }
  PgdDelta d;
  d.is_pgd3 = h[3] == '3';
  d.x = le16(h + 4);
  d.y = le16(h + 6);
  d.w = le16(h + 8);
  d.h = le16(h + 10);
  d.bpp = le16(h + 12);
  const std::uint8_t* name = h + 14;
  // The name fills bytes 14 to 47 and ends at the first zero; a name using all 34 bytes has no
  // terminator, so the search stops at the field's end.
  const std::size_t name_len = static_cast<std::size_t>(std::find(name, name + 34, 0) - name);
  d.base_name = decode_text(std::span<const std::uint8_t>(name, name_len), TextEncoding::ShiftJis);
  // Two 16-bit sides can reach about 2^32 pixels, far over the limit, so the size is refused here
  // before any payload is unpacked.
  QBR_TRY(check_image_size("decode_pgd_delta", d.w, d.h));
  return d;
}

Status unpack_pgd_pixels(std::span<const std::uint8_t> file, PgdDelta& delta) {
  if (file.size() < 56) {
    return CoreError::invalid_image("decode_pgd_delta",
                                    fmt::format("PGD2/PGD3 header too short ({} < 56)", file.size()));
  }
  // The 32-bit word at offset 48 is the unpacked size, and the compressed stream starts right
  // after the 56-byte header.
  QBR_ASSIGN(std::vector<std::uint8_t> data, lzss_modern(file.subspan(56), le32(file.data() + 48)));
  QBR_ASSIGN(delta.pixels, unfilter_rows(data, delta.w, delta.h, delta.bpp));
  return ok();
}

Result<PgdDelta> decode_pgd_delta(std::span<const std::uint8_t> file) {
  QBR_ASSIGN(PgdDelta d, read_pgd_header(file));
  QBR_TRY(unpack_pgd_pixels(file, d));
  return d;
}

namespace {

// Word at a time: B | G << 8 | R << 16 | A << 24 turned into R, G, B, A order, then XORed into
// the row (separate buffers, so the loop vectorises).
void xor_bgra_row(std::uint8_t* __restrict dst, const std::uint8_t* __restrict src, std::size_t w) {
  for (std::size_t c = 0; c < w; ++c) {
    std::uint32_t d, v;
    std::memcpy(&v, src + c * 4, 4);
    std::memcpy(&d, dst + c * 4, 4);
    // Green and alpha stay in place while red and blue trade ends: bytes 11 22 33 44 load as
    // 0x44332211 and become 0x44112233, stored as 33 22 11 44.
    v = (v & 0xFF00FF00u) | (v >> 16 & 0xFFu) | (v & 0xFFu) << 16;
    d ^= v;
    std::memcpy(dst + c * 4, &d, 4);
  }
}

}  // namespace

Status PgdDelta::apply_onto(ImageSurface& base) const {
  if (std::uint32_t{x} + w > base.width || std::uint32_t{y} + h > base.height) {
    return CoreError::invalid_image("PgdDelta::apply_onto",
                                    fmt::format("delta rect ({},{}) {}x{} exceeds base {}x{}", x, y, w, h,
                                                base.width, base.height));
  }
  // An empty rectangle succeeds without a look at bpp or pixels, but only after its position has
  // passed the bounds test.
  if (w == 0 || h == 0) return ok();
  const std::size_t b = bpp / 8;
  // Only a hand-built record can get here with pixels that do not fit; decode_pgd_delta never does.
  if ((b != 3 && b != 4) || pixels.size() < std::size_t{w} * h * b) {
    return CoreError::invalid_image("PgdDelta::apply_onto",
                                    fmt::format("delta pixels do not hold {}x{} at bpp {}", w, h, bpp));
  }
  for (std::size_t r = 0; r < h; ++r) {
    const std::uint8_t* src = pixels.data() + r * w * b;
    // With x = 2, y = 1 and a base 10 pixels wide, the first row starts at byte (1 * 10 + 2) * 4 =
    // 48. r is a size_t, so the product is not cut to 32 bits on 64-bit targets.
    std::uint8_t* dst = base.pixels.data() + ((y + r) * base.width + x) * 4;
    if (b == 4) {
      xor_bgra_row(dst, src, w);
    } else {
      // Source pixels advance by three bytes and destination pixels by four; byte c * 4 + 3 is
      // never touched, which keeps the base's alpha.
      for (std::size_t c = 0; c < w; ++c) {
        dst[c * 4 + 0] ^= src[c * 3 + 2];
        dst[c * 4 + 1] ^= src[c * 3 + 1];
        dst[c * 4 + 2] ^= src[c * 3 + 0];
      }
    }
  }
  return ok();
}

}  // namespace quibrel::gfx
