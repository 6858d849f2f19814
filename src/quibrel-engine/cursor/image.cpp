// decode_cursor_image: one cursor picture, PNG or a device-independent bitmap with its 1-bit
// transparency mask below the colour rows.
#include <algorithm>
#include <cstdlib>

#include "quibrel-core/byte_order.h"
#include "quibrel-engine/cursor/budget.h"
#include "quibrel-engine/cursor/cursor.h"
#include "quibrel-gfx/image.h"

namespace quibrel {
namespace cursor_detail {
namespace {

constexpr std::uint64_t kMaxSide = 256;

// PNG stores its numbers high byte first, unlike the bitmap fields read with load_le32.
std::uint32_t be32(const std::uint8_t* p) noexcept {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
}

std::optional<CursorFrame> decode_png(std::span<const std::uint8_t> bytes, std::uint32_t hx, std::uint32_t hy,
                                      Budget& budget) {
  // The header's size decides before anything is inflated: a cursor is at most 256 a side.
  if (bytes.size() < 24 || bytes[12] != 'I' || bytes[13] != 'H' || bytes[14] != 'D' || bytes[15] != 'R') {
    return std::nullopt;
  }
  const std::uint64_t w = be32(bytes.data() + 16);
  const std::uint64_t h = be32(bytes.data() + 20);
  // The pixels are drawn last, once both sides are known to be in range: a request larger than
  // what is left empties the budget, so an absurd header must not get that far.
  if (w < 1 || w > kMaxSide || h < 1 || h > kMaxSide || !budget.take_pixels(w * h)) return std::nullopt;
  auto decoded = gfx::decode_image(bytes, nullptr, 0);
  if (!decoded) return std::nullopt;
  gfx::ImageSurface& s = decoded->surface;
  // The frame takes its size from the decoded surface, not the header, so the limits are checked
  // again. The hotspot clamp below also needs sides of at least 1.
  if (s.width < 1 || s.width > kMaxSide || s.height < 1 || s.height > kMaxSide) return std::nullopt;
  CursorFrame f;
  f.width = s.width;
  f.height = s.height;
  f.hotspot_x = static_cast<std::int32_t>(std::min(hx, s.width - 1));
  f.hotspot_y = static_cast<std::int32_t>(std::min(hy, s.height - 1));
  f.rgba = std::move(s.pixels);
  return f;
}

// The data is laid out as header, palette or colour masks, colour rows, then mask rows. Each
// offset builds on the one before and is checked against n before anything there is read.
std::optional<CursorFrame> decode_dib(std::span<const std::uint8_t> bytes, std::uint32_t hx, std::uint32_t hy,
                                      Budget& budget) {
  const std::uint8_t* b = bytes.data();
  const std::uint64_t n = bytes.size();
  if (n < 40) return std::nullopt;
  const std::uint64_t header = load_le32(b);
  if (header < 40 || header > n) return std::nullopt;
  const auto width_field = static_cast<std::int32_t>(load_le32(b + 4));
  const auto height_field = static_cast<std::int32_t>(load_le32(b + 8));
  // A negative height is valid and means that the top row is stored first; a negative width has no
  // meaning.
  if (width_field <= 0 || height_field == 0) return std::nullopt;
  const std::uint32_t bits = load_le16(b + 14);
  const std::uint32_t compression = load_le32(b + 16);
  if (compression != 0 && compression != 3) return std::nullopt;
  const auto width = static_cast<std::uint64_t>(width_field);
  // The stored height counts the mask rows too.
  std::uint64_t rows = static_cast<std::uint64_t>(std::llabs(static_cast<long long>(height_field)));
  // A 32 x 32 cursor stores a height of 64. An odd height cannot be two equal halves, so it is
  // taken as the picture's own.
  if (rows >= 2 && rows % 2 == 0) rows /= 2;
  if (width > kMaxSide || rows > kMaxSide) return std::nullopt;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return std::nullopt;

  std::uint64_t palette_entries = 0;
  if (bits <= 8) {
    const std::uint64_t used = load_le32(b + 32);
    // A count of 0 means the full palette for the depth, for example 16 entries at 4 bits.
    palette_entries = used != 0 ? std::min<std::uint64_t>(used, 256) : (std::uint64_t{1} << bits);
  } else if (compression == 3 && header == 40) {
    palette_entries = 3;  // the colour masks, not applied
  }
  const std::uint64_t palette_at = header;
  const std::uint64_t colour_at = palette_at + 4 * palette_entries;
  if (colour_at > n) return std::nullopt;
  // Rows are padded to whole 4-byte units: 33 pixels at 1 bit take 8 bytes, 32 pixels at 24 bits
  // take 96.
  const std::uint64_t stride = (width * bits + 31) / 32 * 4;
  const std::uint64_t mask_at = colour_at + stride * rows;
  if (mask_at > n) return std::nullopt;
  const std::uint64_t mask_stride = (width + 31) / 32 * 4;
  // The colour rows must be complete, but the mask may be missing or cut short; mask_bit then
  // reports every pixel as unmasked.
  const bool has_mask = mask_at + mask_stride * rows <= n;
  if (!budget.take_pixels(width * rows)) return std::nullopt;

  const bool top_first = height_field < 0;
  // Maps a row counted from the top to its place in the data, for colours and mask alike. Of 32
  // rows stored bottom first, row 0 is stored row 31.
  auto stored_row = [&](std::uint64_t r) { return top_first ? r : rows - 1 - r; };
  auto mask_bit = [&](std::uint64_t r, std::uint64_t x) -> bool {
    if (!has_mask) return false;
    const std::uint8_t byte = b[mask_at + stored_row(r) * mask_stride + x / 8];
    // The highest bit of a byte is its leftmost pixel.
    return (byte >> (7 - x % 8)) & 1;
  };
  const std::uint8_t* palette = b + palette_at;
  const bool palette_colours = bits <= 8;

  CursorFrame f;
  f.width = static_cast<std::uint32_t>(width);
  f.height = static_cast<std::uint32_t>(rows);
  f.rgba.resize(width * rows * 4);
  bool every_alpha_zero = true;
  for (std::uint64_t r = 0; r < rows; ++r) {
    const std::uint8_t* src = b + colour_at + stored_row(r) * stride;
    std::uint8_t* out = f.rgba.data() + r * width * 4;
    for (std::uint64_t x = 0; x < width; ++x, out += 4) {
      if (palette_colours) {
        std::uint32_t index = 0;
        if (bits == 1) index = (src[x / 8] >> (7 - x % 8)) & 1;
        else if (bits == 4) index = (src[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0xF;
        else index = src[x];
        // The stored palette can be shorter than the depth allows. An index past its end reads no
        // entry and becomes black for 0, white otherwise.
        if (index < palette_entries) {
          const std::uint8_t* e = palette + 4 * index;
          // Colours are stored blue, green, red and are swapped into RGBA order.
          out[0] = e[2], out[1] = e[1], out[2] = e[0];
        } else {
          const std::uint8_t v = index != 0 ? 255 : 0;
          out[0] = out[1] = out[2] = v;
        }
      } else {
        const std::uint8_t* p = src + x * (bits / 8);
        out[0] = p[2], out[1] = p[1], out[2] = p[0];
      }
      if (bits == 32) {
        out[3] = src[x * 4 + 3];
        if (out[3] != 0) every_alpha_zero = false;
      } else {
        // A set mask bit over a coloured pixel still draws it (the screen colour is inverted
        // there on the desktop; opaque is the nearest a host can show).
        out[3] = (!mask_bit(r, x) || (out[0] | out[1] | out[2]) != 0) ? 255 : 0;
      }
    }
  }
  // Many 32-bit bitmaps leave the alpha byte unused at 0, which would make the whole picture
  // invisible. The mask decides instead, but only once every pixel has been seen, as a single
  // non-zero alpha means the channel is real.
  if (bits == 32 && every_alpha_zero) {
    for (std::uint64_t r = 0; r < rows; ++r) {
      std::uint8_t* out = f.rgba.data() + r * width * 4;
      for (std::uint64_t x = 0; x < width; ++x, out += 4) {
        out[3] = (!mask_bit(r, x) || (out[0] | out[1] | out[2]) != 0) ? 255 : 0;
      }
    }
  }
  bool any_visible = false;
  for (std::size_t i = 3; i < f.rgba.size(); i += 4) {
    if (f.rgba[i] != 0) {
      any_visible = true;
      break;
    }
  }
  // A picture with nothing to show counts as unreadable, so parse_cursor_directory goes on to its
  // other entries.
  if (!any_visible) return std::nullopt;
  // Both sides are at least 1 here, so the subtraction cannot wrap.
  f.hotspot_x = static_cast<std::int32_t>(std::min<std::uint64_t>(hx, width - 1));
  f.hotspot_y = static_cast<std::int32_t>(std::min<std::uint64_t>(hy, rows - 1));
  return f;
}

}  // namespace

std::optional<CursorFrame> decode_cursor_image(std::span<const std::uint8_t> bytes, std::uint32_t hotspot_x,
                                               std::uint32_t hotspot_y, Budget& budget) {
  // Drawn before the format is known, so failed decodes use up the budget too.
  if (!budget.take_step()) return std::nullopt;
  if (has_png_signature(bytes)) return decode_png(bytes, hotspot_x, hotspot_y, budget);
  return decode_dib(bytes, hotspot_x, hotspot_y, budget);
}

}  // namespace cursor_detail

// Each call starts with a full budget; nested reads pass theirs to the overload above so that the
// limits cover the whole read.
std::optional<CursorFrame> decode_cursor_image(std::span<const std::uint8_t> bytes, std::uint32_t hotspot_x,
                                               std::uint32_t hotspot_y) {
  cursor_detail::Budget budget;
  return cursor_detail::decode_cursor_image(bytes, hotspot_x, hotspot_y, budget);
}

}  // namespace quibrel
