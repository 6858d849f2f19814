/*
 * Decodes BMP and TGA files into 8-bit RGBA pixels with the top row first, wrapped by make_image.
 * decode_bmp reads uncompressed 8, 24 and 32 bpp files itself and hands other layouts to
 * decode_standard_image, while decode_bmp_full also handles 1, 4 and 16 bpp, run-length data and
 * channel masks. Each decoder reads the header, passes the dimensions to check_image_size, and
 * tests offsets against the file length before it reads there; a failed test returns an error
 * rather than a partial image. No state is kept between calls.
 */
#include "quibrel-gfx/bmp_tga.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace quibrel::gfx {

namespace {

// Neither reader checks bounds, so a caller must first prove that the 2 or 4 bytes lie within the
// file.
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t le32(const std::uint8_t* p) {
  // Each byte is widened before its shift: a plain uint8_t promotes to signed int, and a top byte
  // of 0x80 or more shifted by 24 would reach the sign bit.
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// Takes ownership of the pixels. The canvas gets the same size as the image, so no border is
// recorded. The caller must supply w * h * 4 bytes, since nothing here compares them with the
// dimensions.
DecodedImage make_image(std::vector<std::uint8_t> rgba, std::uint32_t w, std::uint32_t h, ImageFormat f) {
  DecodedImage d;
  d.surface.pixels = std::move(rgba);
  d.surface.width = w;
  d.surface.height = h;
  d.surface.canvas_width = w;
  d.surface.canvas_height = h;
  d.format = f;
  return d;
}

}  // namespace

Result<DecodedImage> decode_bmp(std::span<const std::uint8_t> file) {
  const std::uint64_t len = file.size();
  // 54 bytes are the 14-byte file header plus a 40-byte info header, which covers every fixed
  // offset read below, the last being 46 to 49.
  if (len < 54) return CoreError::invalid_image("decode_bmp", fmt::format("BMP header too short ({} < 54)", len));
  const std::uint8_t* f = file.data();
  const std::uint32_t data_off = le32(f + 10);
  const std::uint32_t hsize = le32(f + 14);
  const auto width = static_cast<std::int32_t>(le32(f + 18));
  const auto height = static_cast<std::int32_t>(le32(f + 22));
  const std::uint16_t bpp = le16(f + 28);
  const std::uint32_t comp = le32(f + 30);
  const std::uint32_t used = le32(f + 46);
  // With a header shorter than 40 bytes, the fields above were read from places that mean
  // something else, so this test must come before any of them is used.
  if (height == 0 || width <= 0 || hsize < 40 || comp != 0 || (bpp != 8 && bpp != 24 && bpp != 32)) {
    return decode_standard_image(file, ImageFormat::bmp(bpp));
  }
  const std::uint64_t w = static_cast<std::uint64_t>(width);
  // A negative height marks rows stored top first. Its magnitude is taken in 64 bits, because
  // negating the lowest int32 value would overflow; -5 gives 5 rows.
  const std::uint64_t rows = height < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(std::int64_t{height})
                                        : static_cast<std::uint64_t>(height);
  QBR_TRY(check_image_size("decode_bmp", w, rows));
  const std::uint64_t bytes = bpp / 8;
  // Rows are padded to a multiple of 4 bytes: 5 pixels at 24 bpp take 15 bytes and occupy 16.
  const std::uint64_t row_size = (w * bytes + 3) / 4 * 4;
  if (std::uint64_t{data_off} + row_size * rows > len) {
    return CoreError::invalid_image(
        "decode_bmp", fmt::format("BMP pixel data truncated: {} + {} > {}", data_off, row_size * rows, len));
  }
  const std::uint8_t* palette = nullptr;
  std::uint64_t colours = 0;
  if (bpp == 8) {
    // A count of 0 means the full 256 entries, and larger counts are cut to 256, so colours is at
    // least 1 and colours - 1 below cannot wrap.
    colours = (used == 0 || used > 256) ? 256 : used;
    if (14 + std::uint64_t{hsize} + 4 * colours > len) {
      return CoreError::invalid_image("decode_bmp", "BMP 8bpp palette truncated");
    }
    palette = f + 14 + hsize;
  }
  std::vector<std::uint8_t> out(static_cast<std::size_t>(w * rows * 4));
  for (std::uint64_t j = 0; j < rows; ++j) {
    // Output rows run from the top, so for a positive height output row 0 comes from the last row
    // in the file.
    const std::uint64_t file_row = height < 0 ? j : rows - 1 - j;
    const std::uint8_t* src = f + data_off + file_row * row_size;
    std::uint8_t* o = out.data() + j * w * 4;
    for (std::uint64_t x = 0; x < w; ++x, o += 4) {
      if (bpp == 8) {
        // An index beyond the palette takes the last entry instead of reading past it: with 16
        // colours, index 200 uses entry 15. Entries are stored blue, green, red.
        const std::uint8_t* e = palette + 4 * std::min<std::uint64_t>(src[x], colours - 1);
        o[0] = e[2], o[1] = e[1], o[2] = e[0], o[3] = 255;
      } else if (bpp == 24) {
        const std::uint8_t* p = src + x * 3;
        o[0] = p[2], o[1] = p[1], o[2] = p[0], o[3] = 255;
      } else {
        const std::uint8_t* p = src + x * 4;
        // The fourth byte is copied as alpha unchanged, so a file that leaves it at zero decodes
        // as fully transparent.
        o[0] = p[2], o[1] = p[1], o[2] = p[0], o[3] = p[3];
      }
    }
  }
  return make_image(std::move(out), static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(rows),
                    ImageFormat::bmp(bpp));
}

Result<DecodedImage> decode_tga(std::span<const std::uint8_t> file) {
  const std::uint64_t len = file.size();
  if (len < 18) return CoreError::invalid_image("decode_tga", fmt::format("TGA header too short ({} < 18)", len));
  const std::uint8_t* f = file.data();
  const std::uint8_t id_len = f[0];
  const std::uint8_t cm_type = f[1];
  const std::uint8_t type = f[2];
  const std::uint16_t cm_len = le16(f + 5);
  const std::uint8_t cm_bits = f[7];
  const std::uint32_t w = le16(f + 12);
  const std::uint32_t h = le16(f + 14);
  const std::uint8_t bpp = f[16];
  const std::uint8_t desc = f[17];
  const bool type_ok = type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11;
  if (!type_ok || (bpp != 8 && bpp != 24 && bpp != 32)) {
    return CoreError::invalid_image("decode_tga", fmt::format("unsupported TGA type={}, bpp={}", type, bpp));
  }
  // Entry width is rounded up to whole bytes: 24 bits give 3, and 15 bits give 2, which the
  // palette check further down refuses.
  const std::uint64_t entry_bytes = (std::uint64_t{cm_bits} + 7) / 8;
  const std::uint64_t cm_bytes = cm_type != 0 ? cm_len * entry_bytes : 0;
  std::uint64_t pos = 18 + std::uint64_t{id_len} + cm_bytes;
  // Once this passes, the whole colour map is known to lie within the file, which the later
  // palette lookups rely on.
  if (pos > len) return CoreError::invalid_image("decode_tga", "TGA color map or ID exceeds buffer length");
  QBR_TRY(check_image_size("decode_tga", w, h));
  const std::uint64_t b = bpp / 8;
  const std::uint64_t n = std::uint64_t{w} * h;
  const std::uint64_t size = n * b;

  // Holds the unpacked pixels for types 9 to 11. It must outlive the pixel loop, because pix
  // points into it; for other types pix points straight into the file.
  std::vector<std::uint8_t> rle;
  const std::uint8_t* pix = nullptr;
  if (type >= 9) {
    // The buffer follows the decoded pixels, so memory is bounded by what the input holds.
    std::uint64_t decoded = 0;
    while (decoded < n) {
      if (pos >= len) return CoreError::invalid_image("decode_tga", "RLE TGA unexpected EOF");
      const std::uint8_t hb = f[pos];
      // The low seven bits store the pixel count minus one, and the high bit selects a repeated
      // pixel. 0x83 repeats one pixel four times, while 0x03 is followed by four separate pixels.
      const std::uint64_t count = (hb & 0x7F) + 1;
      // The last packet may run past the image. With 10 pixels wanted and 8 decoded, a packet of 4
      // contributes 2, so rle ends at exactly n * b bytes.
      const std::uint64_t take = std::min(count, n - decoded);
      if (hb & 0x80) {
        if (pos + 1 + b > len) return CoreError::invalid_image("decode_tga", "RLE TGA run packet truncated");
        for (std::uint64_t i = 0; i < take; ++i) rle.insert(rle.end(), f + pos + 1, f + pos + 1 + b);
        pos += 1 + b;
      } else {
        // The full packet must be present even when some of its pixels are dropped.
        if (pos + 1 + count * b > len) return CoreError::invalid_image("decode_tga", "RLE TGA raw packet truncated");
        rle.insert(rle.end(), f + pos + 1, f + pos + 1 + take * b);
        pos += 1 + count * b;
      }
      decoded += count;
    }
    pix = rle.data();
  } else {
    if (pos + size > len) {
      return CoreError::invalid_image("decode_tga",
                                      fmt::format("uncompressed TGA truncated: {} + {} > {}", pos, size, len));
    }
    pix = f + pos;
  }
  // Types 9, 10 and 11 are the packed forms of 1, 2 and 3, so after unpacking both share one pixel
  // loop.
  const unsigned base_type = type >= 9 ? type - 8u : type;
  const CoreError combination = CoreError::invalid_image(
      "decode_tga", fmt::format("unsupported TGA combination type={}, bpp={}", type, bpp));
  std::vector<std::uint8_t> out;
  // An image without pixels skips the type and depth checks as well as the loop, and yields an
  // empty buffer.
  if (n != 0) {
    const std::uint8_t* map = f + 18 + id_len;
    if (base_type == 3 && bpp != 8) return combination;
    if (base_type == 2 && bpp == 8) return combination;
    if (base_type == 1) {
      // A colour-map type of 0 counts as a missing map, whatever its length says: those bytes were
      // not counted in pos.
      if (cm_type == 0 || cm_len == 0 || entry_bytes <= 2) {
        if (bpp == 8) return CoreError::invalid_image("decode_tga", "paletted TGA missing color map");
        return combination;
      }
      if (bpp != 8) return combination;
    }
    out.resize(static_cast<std::size_t>(n * 4));
    for (std::uint64_t r = 0; r < h; ++r) {
      // Descriptor bit 0x20 means the first stored row is the top one; otherwise rows are flipped.
      // Bit 0x10 below mirrors columns in the same way.
      const std::uint64_t orow = (desc & 0x20) ? r : h - 1 - r;
      const std::uint8_t* s = pix + r * w * b;
      for (std::uint64_t c = 0; c < w; ++c, s += b) {
        const std::uint64_t ocol = (desc & 0x10) ? w - 1 - c : c;
        std::uint8_t* o = out.data() + (orow * w + ocol) * 4;
        if (base_type == 3) {
          o[0] = o[1] = o[2] = s[0];
          o[3] = 255;
        } else if (base_type == 2) {
          o[0] = s[2], o[1] = s[1], o[2] = s[0], o[3] = bpp == 32 ? s[3] : 255;
        } else {
          // The index is clamped to the last map entry. cm_len is nonzero here because an empty
          // map was refused above, so the subtraction cannot wrap.
          const std::uint8_t* e = map + std::min<std::uint64_t>(s[0], cm_len - 1u) * entry_bytes;
          o[0] = e[2], o[1] = e[1], o[2] = e[0], o[3] = entry_bytes >= 4 ? e[3] : 255;
        }
      }
    }
  }
  return make_image(std::move(out), w, h, ImageFormat::tga(type, bpp));
}

namespace {

// Position and width of one colour channel within a 16 or 32-bit pixel. Zero bits stands for an
// absent channel.
struct Channel {
  std::uint32_t mask = 0;
  unsigned shift = 0;
  unsigned bits = 0;
};

Channel channel_of(std::uint32_t mask) {
  Channel c;
  c.mask = mask;
  // For a zero mask countr_zero would return 32, and shifting a 32-bit pixel by that much is
  // undefined.
  if (mask == 0) return c;
  c.shift = static_cast<unsigned>(std::countr_zero(mask));
  c.bits = static_cast<unsigned>(std::popcount(mask));
  return c;
}

// Scales an n-bit channel to 8 bits by repeating its bit pattern.
std::uint8_t scale_channel(std::uint32_t px, const Channel& c) {
  if (c.bits == 0) return 0;
  std::uint32_t v = (px & c.mask) >> c.shift;
  // Wider channels keep their top eight bits: the 10-bit value 1023 becomes 255.
  if (c.bits >= 8) return static_cast<std::uint8_t>(v >> (c.bits - 8));
  std::uint32_t outv = 0;
  unsigned got = 0;
  // The 5-bit value 22 is repeated to the 10-bit value 726, then shifted right by 2 to give 181.
  // Repeating maps a full channel to 255 and zero to 0, which a plain left shift would not do for
  // the maximum.
  while (got < 8) {
    outv = outv << c.bits | v;
    got += c.bits;
  }
  return static_cast<std::uint8_t>(outv >> (got - 8));
}

}  // namespace

// Decodes the wider range of BMP layouts and labels both the result and its error messages with
// the caller's format. The order matters: header, supported combination, size check, masks or
// palette, then pixel data.
Result<DecodedImage> decode_bmp_full(std::span<const std::uint8_t> file, ImageFormat format) {
  const std::string ctx = "decode_" + format.debug_text();
  auto fail = [&](std::string msg) { return CoreError::invalid_image(ctx, std::move(msg)); };
  const std::uint64_t len = file.size();
  const std::uint8_t* f = file.data();
  if (len < 18) return fail("BMP pixel data truncated");
  const std::uint32_t hsize = le32(f + 14);
  if (hsize != 12 && hsize != 40 && hsize != 52 && hsize != 56 && hsize != 108 && hsize != 124) {
    return fail(fmt::format("unsupported BMP header size {}", hsize));
  }
  if (14 + std::uint64_t{hsize} > len) return fail("BMP pixel data truncated");
  const std::uint32_t data_off = le32(f + 10);
  std::int64_t width, height;
  unsigned bpp;
  std::uint32_t comp = 0, used = 0;
  // The 12-byte header has unsigned 16-bit dimensions and no compression or colour-count fields,
  // so such files are bottom-up and uncompressed, with comp and used left at 0.
  if (hsize == 12) {
    width = le16(f + 18);
    height = le16(f + 20);
    bpp = le16(f + 24);
  } else {
    width = static_cast<std::int32_t>(le32(f + 18));
    height = static_cast<std::int32_t>(le32(f + 22));
    bpp = le16(f + 28);
    comp = le32(f + 30);
    used = le32(f + 46);
  }
  const bool top_down = height < 0;
  const std::uint64_t rows = static_cast<std::uint64_t>(top_down ? -height : height);
  if (width < 0) return fail("BMP pixel data truncated");
  const std::uint64_t w = static_cast<std::uint64_t>(width);
  // Supported combinations.
  const bool rle8 = comp == 1 && bpp == 8;
  const bool rle4 = comp == 2 && bpp == 4;
  const bool bitfields = (comp == 3 || comp == 6) && (bpp == 16 || bpp == 32);
  const bool plain = comp == 0 && (bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32);
  // Run-length data is refused for top-down images; the decoding loop below relies on this by
  // counting y from the bottom row.
  if (!(rle8 || rle4 || bitfields || plain) || ((rle8 || rle4) && top_down)) {
    return fail(fmt::format("unsupported BMP compression {} at {} bpp", comp, bpp));
  }
  QBR_TRY(check_image_size(ctx, w, rows));

  Channel red, green, blue, alpha;
  bool has_alpha = false;
  if (bpp == 16 || bpp == 32) {
    if (bitfields) {
      std::uint64_t mpos = 54;  // inside V2+ headers, or right after a 40-byte header
      // The fourth mask, for alpha, is read from headers of 56 bytes or more, or after a 40-byte
      // header when the compression is 6. Compression 3 with a 40-byte header supplies three
      // masks.
      const unsigned nmasks = (hsize >= 56 || (hsize == 40 && comp == 6)) ? 4 : 3;
      if (mpos + 4 * nmasks > len) return fail("BMP palette truncated");
      red = channel_of(le32(f + mpos));
      green = channel_of(le32(f + mpos + 4));
      blue = channel_of(le32(f + mpos + 8));
      if (nmasks == 4) {
        alpha = channel_of(le32(f + mpos + 12));
        has_alpha = alpha.mask != 0;
      }
    } else if (bpp == 16) {
      // Without masks, 16 bpp means five bits per channel, with the top bit ignored.
      red = channel_of(0x7C00), green = channel_of(0x03E0), blue = channel_of(0x001F);
    } else {
      red = channel_of(0xFF0000), green = channel_of(0xFF00), blue = channel_of(0xFF);
    }
  }
  std::vector<std::array<std::uint8_t, 4>> palette;
  if (bpp <= 8) {
    const std::uint64_t max_colours = std::uint64_t{1} << bpp;
    std::uint64_t colours = used == 0 ? max_colours : std::min<std::uint64_t>(used, max_colours);
    // The 12-byte header is followed by 3-byte palette entries, the others by 4-byte ones whose
    // last byte is ignored.
    const std::uint64_t entry = hsize == 12 ? 3 : 4;
    const std::uint64_t ppos = 14 + std::uint64_t{hsize};
    if (ppos + colours * entry > len) return fail("BMP palette truncated");
    palette.resize(static_cast<std::size_t>(colours));
    for (std::uint64_t i = 0; i < colours; ++i) {
      const std::uint8_t* e = f + ppos + i * entry;
      palette[i] = {e[2], e[1], e[0], 255};
    }
  }
  std::vector<std::uint8_t> out(static_cast<std::size_t>(w * rows * 4));
  // Writes one palette colour at an output position whose row counts from the top. The caller
  // keeps x and y_out inside the image. The palette holds at least one entry at 8 bpp or less, so
  // size() - 1 is valid.
  auto put_index = [&](std::uint64_t x, std::uint64_t y_out, unsigned idx) {
    const auto& e = palette[std::min<std::size_t>(idx, palette.size() - 1)];
    std::memcpy(out.data() + (y_out * w + x) * 4, e.data(), 4);
  };
  if (data_off > len) return fail(rle8 || rle4 ? "BMP RLE data truncated" : "BMP pixel data truncated");
  if (rle8 || rle4) {
    // Rows of a zero width are not walked (their count is bounded only by the header).
    for (std::uint64_t y = 0; y < rows && w != 0; ++y)
      for (std::uint64_t x = 0; x < w; ++x) put_index(x, y, 0);
    std::uint64_t pos = data_off, x = 0, y = 0;  // y counts from the bottom row
    auto need = [&](std::uint64_t k) { return pos + k <= len; };
    for (;;) {
      if (!need(2)) {
        // Running out of data is accepted once every row has been passed, so a missing end marker
        // does not fail a complete image.
        if (y >= rows) break;
        return fail("BMP RLE data truncated");
      }
      const unsigned a = f[pos], b = f[pos + 1];
      pos += 2;
      if (a > 0) {
        if (y >= rows) return fail("BMP RLE data overruns the image");
        // Writers pad rows to an even pixel count; pixels past the row end are dropped.
        for (unsigned i = 0; i < a && x + i < w; ++i) {
          // At 4 bpp a run alternates the two halves of its byte, high half first: a count of 5
          // with 0x12 gives 1, 2, 1, 2, 1.
          const unsigned idx = rle8 ? b : ((i & 1) ? (b & 0x0F) : (b >> 4));
          put_index(x + i, rows - 1 - y, idx);
        }
        // x advances by the full count even when pixels were dropped, so further pixels on this
        // row are dropped too until a row end resets it.
        x += a;
      } else if (b == 0) {
        x = 0;
        ++y;
      } else if (b == 1) {
        break;
      } else if (b == 2) {
        if (!need(2)) return fail("BMP RLE data truncated");
        x += f[pos];
        y += f[pos + 1];
        pos += 2;
        // Landing exactly on rows is allowed, as the end marker may follow; pixels written from
        // there fail the y >= rows tests.
        if (y > rows) return fail("BMP RLE data overruns the image");
      } else {
        const std::uint64_t nbytes = rle8 ? b : (b + 1) / 2;
        // Literal pixels are padded to an even byte count: 5 pixels at 4 bpp need 3 bytes and
        // occupy 4. Skipping the padding keeps the next pair aligned.
        const std::uint64_t padded = (nbytes + 1) / 2 * 2;
        if (!need(padded)) return fail("BMP RLE data truncated");
        if (y >= rows) return fail("BMP RLE data overruns the image");
        for (unsigned i = 0; i < b && x + i < w; ++i) {
          const unsigned idx = rle8 ? f[pos + i] : ((i & 1) ? (f[pos + i / 2] & 0x0F) : (f[pos + i / 2] >> 4));
          put_index(x + i, rows - 1 - y, idx);
        }
        x += b;
        pos += padded;
      }
    }
  } else {
    // Rows are padded to 32 bits, computed in bits because a pixel may be smaller than a byte: 10
    // pixels at 1 bpp take 4 bytes.
    const std::uint64_t row_size = (w * bpp + 31) / 32 * 4;
    if (std::uint64_t{data_off} + row_size * rows > len) return fail("BMP pixel data truncated");
    for (std::uint64_t j = 0; j < rows && w != 0; ++j) {
      const std::uint64_t file_row = top_down ? j : rows - 1 - j;
      const std::uint8_t* src = f + data_off + file_row * row_size;
      std::uint8_t* o = out.data() + j * w * 4;
      for (std::uint64_t x = 0; x < w; ++x, o += 4) {
        if (bpp <= 8) {
          const unsigned per = 8 / bpp;
          const unsigned byte = src[x / per];
          // The leftmost pixel sits in the highest bits. At 4 bpp, x = 0 shifts by 4 and x = 1 by
          // 0.
          const unsigned shift = 8 - bpp * (static_cast<unsigned>(x % per) + 1);
          put_index(x, j, (byte >> shift) & ((1u << bpp) - 1));
        } else if (bpp == 24) {
          const std::uint8_t* p = src + x * 3;
          o[0] = p[2], o[1] = p[1], o[2] = p[0], o[3] = 255;
        } else {
          const std::uint32_t px = bpp == 16 ? le16(src + x * 2) : le32(src + x * 4);
          o[0] = scale_channel(px, red);
          o[1] = scale_channel(px, green);
          o[2] = scale_channel(px, blue);
          // Without an alpha mask the pixel is opaque, so the spare byte of a plain 32 bpp pixel
          // is ignored here, whereas decode_bmp copies it.
          o[3] = has_alpha ? scale_channel(px, alpha) : 255;
        }
      }
    }
  }
  return make_image(std::move(out), static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(rows), format);
}

}  // namespace quibrel::gfx
