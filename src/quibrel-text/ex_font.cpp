/*
 * Cuts a TGA strip into square cells of 8-bit coverage. from_tga checks the header, finds the
 * pixel data, uses it in place or expands its run-length packets, and then copies each pixel into
 * its cell through grey_of and quantise. The cells always come out top row first and left to
 * right, whatever order the file stores. A process-wide counter records the pixel memory of the
 * latest call for the test hook.
 */
#include "quibrel-text/ex_font.h"

#include <atomic>
#include <fmt/format.h>

#include "quibrel-core/byte_order.h"

namespace quibrel::text {
namespace {

constexpr const char* kContext = "FONT_EX.TGA";
std::atomic<std::size_t> g_last_reservation{0};

CoreError bad(std::string msg) { return CoreError::invalid_image(kContext, std::move(msg)); }

// Reduces a pixel to one byte. 24-bit pixels weigh red, green and blue 3:6:1, so white stays 255;
// 32-bit pixels use only their fourth byte and ignore the colour.
std::uint8_t grey_of(const std::uint8_t* px, std::size_t bpp) {
  switch (bpp) {
    case 1:
      return px[0];
    case 3:  // blue, green, red
      return static_cast<std::uint8_t>((3u * px[2] + 6u * px[1] + px[0]) / 10u);
    default:
      return px[3];
  }
}

// Rounds down to 0 or a value of the form 4k - 1, the same set of levels that
// DefaultFont::scaled_glyph produces: 2 becomes 0, 3 to 6 become 3, and 255 stays 255.
std::uint8_t quantise(std::uint8_t p) {
  const std::uint32_t k = (static_cast<std::uint32_t>(p) + 1) / 4;
  return k == 0 ? 0 : static_cast<std::uint8_t>(4 * k - 1);
}

}  // namespace

namespace test_hooks {
std::size_t last_tga_pixel_reservation() noexcept { return g_last_reservation.load(); }
}  // namespace test_hooks

Result<ExFont> ExFont::from_tga(std::span<const std::uint8_t> bytes) {
  g_last_reservation = 0;
  const std::size_t n = bytes.size();
  if (n < 18) return bad(fmt::format("TGA header too short ({} bytes)", n));
  const std::uint8_t* h = bytes.data();
  const std::uint32_t id_len = h[0];
  const std::uint32_t cmap_type = h[1];
  const std::uint32_t image_type = h[2];
  const std::uint32_t cmap_len = load_le16(h + 5);
  const std::uint32_t cmap_entry_bits = h[7];
  const std::uint32_t width = load_le16(h + 12);
  const std::uint32_t height = load_le16(h + 14);
  const std::uint32_t depth = h[16];
  const std::uint32_t desc = h[17];
  // A strip taller than it is wide would not hold even one square cell.
  if (width == 0 || height == 0 || height > width)
    return bad(fmt::format("invalid icon strip dimensions {}x{}", width, height));
  std::size_t bpp;
  switch (depth) {
    case 8: bpp = 1; break;
    case 24: bpp = 3; break;
    case 32: bpp = 4; break;
    default: return bad(fmt::format("unsupported TGA bpp={}", depth));
  }
  // The ID field and colour map are skipped, not used. Map entries take whole bytes, so a 15-bit
  // entry counts as 2.
  const std::uint64_t offset =
      18ull + id_len + (cmap_type != 0 ? static_cast<std::uint64_t>((cmap_entry_bits + 7) / 8) * cmap_len : 0);
  if (offset > n) return bad("TGA pixel data offset out of bounds");
  const std::uint64_t pixels = static_cast<std::uint64_t>(width) * height;
  const std::uint64_t need = pixels * bpp;
  const std::uint8_t* data = h + offset;
  const std::uint64_t avail = n - offset;

  // Decoded pixels, bpp bytes each. Uncompressed data is used in place.
  std::vector<std::uint8_t> decoded;
  const std::uint8_t* px = nullptr;
  if (image_type == 2 || image_type == 3) {
    if (avail < need) return bad(fmt::format("truncated TGA pixel payload: {} < {}", avail, need));
    px = data;
  } else if (image_type == 10 || image_type == 11) {
    // Grows with the packets actually present, so a huge header with a short stream stays small.
    std::uint64_t pos = 0;
    std::uint64_t done = 0;
    while (done < pixels) {
      if (pos >= avail) return bad("unexpected EOF in RLE TGA stream");
      // The high bit selects a run and the low seven bits hold the count minus one: 0x83 repeats
      // one pixel 4 times, 0x03 is followed by 4 separate pixels.
      const std::uint8_t hdr = data[pos++];
      const std::uint64_t count = (hdr & 0x7Fu) + 1u;
      // A packet may cross the end of a row, but not the end of the image.
      if (done + count > pixels) return bad("RLE TGA packet overflows image dimensions");
      if (hdr & 0x80) {
        if (avail - pos < bpp) return bad("truncated RLE TGA run pixel");
        for (std::uint64_t i = 0; i < count; ++i)
          decoded.insert(decoded.end(), data + pos, data + pos + bpp);
        pos += bpp;
      } else {
        if ((avail - pos) / bpp < count) return bad("truncated RLE TGA raw packet");
        decoded.insert(decoded.end(), data + pos, data + pos + count * bpp);
        pos += count * bpp;
      }
      done += count;
      g_last_reservation = decoded.capacity();
    }
    // Taken only after the loop, since each insert may move the buffer.
    px = decoded.data();
  } else {
    return bad(fmt::format("unsupported TGA image_type={}", image_type));
  }

  const bool right_to_left = (desc & 0x10) != 0;
  const bool top_first = (desc & 0x20) != 0;
  ExFont font;
  font.cell_size = height;
  // Columns that do not fill a whole cell are dropped: a 100x32 strip gives 3 cells and leaves out
  // 4 columns.
  const std::uint32_t cells = width / height;
  font.cells.assign(cells, std::vector<std::uint8_t>(static_cast<std::size_t>(height) * height));
  g_last_reservation = g_last_reservation + static_cast<std::size_t>(cells) * height * height;
  for (std::uint32_t row = 0; row < height; ++row) {
    // Without the top-first flag the file stores its bottom row first, so rows are read in
    // reverse.
    const std::uint32_t src_row = top_first ? row : height - 1 - row;
    for (std::uint32_t col = 0; col < cells * height; ++col) {
      const std::uint32_t src_col = right_to_left ? width - 1 - col : col;
      const std::uint8_t* p = px + (static_cast<std::uint64_t>(src_row) * width + src_col) * bpp;
      // With height 32, column 70 falls in cell 2 at column 6.
      const std::uint32_t cell = col / height;
      font.cells[cell][static_cast<std::size_t>(row) * height + (col % height)] = quantise(grey_of(p, bpp));
    }
  }
  return font;
}

}  // namespace quibrel::text
