/*
 * Reads a bitmap font from one byte block (an offset index, glyph records, then a metrics trailer)
 * and turns its glyphs into 8-bit coverage. parse checks the block's size and height once and
 * keeps the bytes; glyph relies on that size check and hands out spans into those bytes.
 * scaled_glyph takes such a glyph, expands its grey levels and resamples them with
 * scale_bitmap_bilinear unless the size is native. A character first goes through to_legacy_code
 * to get the code that glyph looks up.
 */
#include "quibrel-text/default_font.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

#include "quibrel-core/byte_order.h"
#include "quibrel-core/rounding.h"

namespace quibrel::text {
namespace {

std::int32_t rd_i32(const std::uint8_t* p) { return static_cast<std::int32_t>(load_le32(p)); }
std::int16_t rd_i16(const std::uint8_t* p) { return static_cast<std::int16_t>(load_le16(p)); }

// Largest black box side accepted from a glyph record; it bounds the unscaled coverage buffer to
// 1024 * 1024 bytes before anything is allocated.
constexpr std::uint32_t kMaxBox = 1024;
// Largest scaled bitmap side; a bigger target gives the empty bitmap with the advance.
constexpr double kMaxScaledSide = 4096;

}  // namespace

Result<DefaultFont> DefaultFont::parse(std::vector<std::uint8_t> bytes) {
  // With this minimum the index and the trailer cannot overlap, so the trailer reads below and the
  // index read in glyph() need no size check of their own.
  if (bytes.size() < kMinFileBytes)
    return CoreError::invalid_config(
        fmt::format("DEFAULT_FONT.DAT too small: {} < {}", bytes.size(), kMinFileBytes));
  // In an unpacked file these bytes belong to the first glyph offset. A record right after the
  // index has offset 129540 = 0x1FA04, stored as 04 FA, which does not match.
  if (bytes[0] == 0x78 && (bytes[1] == 0x01 || bytes[1] == 0x5E || bytes[1] == 0x9C || bytes[1] == 0xDA))
    return CoreError::invalid_config(
        "DEFAULT_FONT.DAT appears to be zlib-compressed (fan-TL container); decompress before loading");
  // The trailer holds eleven 32-bit fields and then nine single bytes; its last three bytes (53 to
  // 55) are not read.
  const std::uint8_t* t = bytes.data() + (bytes.size() - kTrailerBytes);
  TextMetricA m;
  m.tm_height = rd_i32(t + 0);
  m.tm_ascent = rd_i32(t + 4);
  m.tm_descent = rd_i32(t + 8);
  m.tm_internal_leading = rd_i32(t + 12);
  m.tm_external_leading = rd_i32(t + 16);
  m.tm_ave_char_width = rd_i32(t + 20);
  m.tm_max_char_width = rd_i32(t + 24);
  m.tm_weight = rd_i32(t + 28);
  m.tm_overhang = rd_i32(t + 32);
  m.tm_digitized_aspect_x = rd_i32(t + 36);
  m.tm_digitized_aspect_y = rd_i32(t + 40);
  m.tm_first_char = t[44];
  m.tm_last_char = t[45];
  m.tm_default_char = t[46];
  m.tm_break_char = t[47];
  m.tm_italic = t[48];
  m.tm_underlined = t[49];
  m.tm_struck_out = t[50];
  m.tm_pitch_and_family = t[51];
  m.tm_char_set = t[52];
  // The height becomes the divisor of the scale in scaled_glyph, so zero and negative values must
  // not get through. No other metric is range-checked.
  if (m.tm_height < 1 || m.tm_height > 512)
    return CoreError::invalid_config(
        fmt::format("DEFAULT_FONT.DAT has invalid TEXTMETRICA tmHeight={}", m.tm_height));
  DefaultFont f;
  f.bytes_ = std::move(bytes);
  f.metrics_ = m;
  return f;
}

std::uint32_t DefaultFont::code_index(std::uint16_t code) noexcept {
  const std::uint32_t hi = code >> 8;
  const std::uint32_t lo = code & 0xFF;
  if (hi == 0) return lo;
  // Each lead byte from 0x80 up owns 255 slots: 0x8140 gives 1 * 255 + 64 = 319, and 0xFEFE gives
  // 126 * 255 + 254 = 32384, the last valid index. Lead bytes 0x01 to 0x7F land past the end
  // (0x0100 gives 32895), and glyph() rejects those.
  return (hi ^ 0x80u) * 255u + lo;
}

std::optional<DefaultFontGlyph> DefaultFont::glyph(std::uint16_t code) const noexcept {
  const std::uint64_t index = code_index(code);
  if (index >= kGlyphCount) return std::nullopt;
  // Held in 64 bits so that adding the header and bitmap sizes below cannot wrap around.
  const std::uint64_t t = load_le32(bytes_.data() + 4 * index);
  const std::uint64_t limit = bytes_.size() - kTrailerBytes;
  // Offsets count from the start of the file. One that points into the index, zero included, means
  // there is no glyph, and the 24-byte record header must end before the trailer.
  if (t < kIndexBytes || t + 24 > limit) return std::nullopt;
  const std::uint8_t* h = bytes_.data() + t;
  const std::uint64_t bitmap_size = load_le32(h + 20);
  if (t + 24 + bitmap_size > limit) return std::nullopt;
  DefaultFontGlyph g;
  g.black_box_width = load_le32(h + 0);
  g.black_box_height = load_le32(h + 4);
  g.origin_x = rd_i32(h + 8);
  g.origin_y = rd_i32(h + 12);
  g.cell_inc_x = rd_i16(h + 16);
  g.cell_inc_y = rd_i16(h + 18);
  // The box size is not compared with the bitmap length here; scaled_glyph copes with a bitmap
  // that is too short.
  g.bitmap = std::span<const std::uint8_t>(bytes_.data() + t + 24, static_cast<std::size_t>(bitmap_size));
  return g;
}

GlyphBitmap DefaultFont::scaled_glyph(const DefaultFontGlyph& g, std::uint32_t size_px) const {
  const std::uint32_t size = size_px == 0 ? 1 : size_px;
  const std::uint32_t native = metrics_.tm_height >= 2 ? static_cast<std::uint32_t>(metrics_.tm_height) : 1;
  const float scale = static_cast<float>(size) / static_cast<float>(native);
  const float inc = static_cast<float>(std::max<std::int32_t>(g.cell_inc_x, 0));
  // A negative stored advance counts as 0, and the scaled result is at least 1, so a tiny size
  // still moves the pen.
  const std::int32_t scaled_advance = std::max<std::int32_t>(round_sat<std::int32_t>(inc * scale), 1);

  GlyphBitmap out;
  out.advance = scaled_advance;
  const std::uint32_t w = g.black_box_width;
  const std::uint32_t h = g.black_box_height;
  // A glyph without usable pixels, such as a blank, still returns its advance.
  if (w == 0 || h == 0 || w > kMaxBox || h > kMaxBox || g.bitmap.empty()) return out;

  double new_w = 0;
  double new_h = 0;
  // The target sides are checked as doubles, because a huge size_px could give a value that does
  // not fit the integer cast further down.
  if (size != native) {
    new_w = std::max<double>(std::round(static_cast<float>(w) * scale), 1.0);
    new_h = std::max<double>(std::round(static_cast<float>(h) * scale), 1.0);
    if (new_w > kMaxScaledSide || new_h > kMaxScaledSide) return out;
  }

  // Source rows are padded to a multiple of 4 bytes: a width of 5 has a stride of 8. The coverage
  // buffer is packed without padding.
  const std::size_t stride = (static_cast<std::size_t>(w) + 3) & ~std::size_t{3};
  std::vector<std::uint8_t> cov(static_cast<std::size_t>(w) * h);
  for (std::uint32_t r = 0; r < h; ++r) {
    for (std::uint32_t c = 0; c < w; ++c) {
      const std::size_t idx = r * stride + c;
      const std::uint32_t v = idx < g.bitmap.size() ? g.bitmap[idx] : 0;
      // Maps levels 0 to 64 onto 0 to 255: 1 becomes 3, 32 becomes 127 and 64 becomes 255. Higher
      // levels count as 64, and pixels beyond the end of the bitmap as 0.
      cov[static_cast<std::size_t>(r) * w + c] =
          v == 0 ? 0 : static_cast<std::uint8_t>(std::min<std::uint32_t>(v, 64) * 4 - 1);
    }
  }
  // Distance from the top of the line down to the first bitmap row: ascent 20 and origin_y 15 give
  // 5. Both come from the file, hence the 64-bit subtraction.
  const std::int64_t top = static_cast<std::int64_t>(metrics_.tm_ascent) - g.origin_y;
  if (size == native) {
    out.coverage = std::move(cov);
    out.width = w;
    out.height = h;
    out.left = g.origin_x;
    out.top = static_cast<std::int32_t>(std::clamp<std::int64_t>(top, INT32_MIN, INT32_MAX));
    // The native size uses the stored advance as it is, without the minimum of 1 applied above.
    out.advance = g.cell_inc_x;
    return out;
  }
  const auto nw = static_cast<std::uint32_t>(new_w);
  const auto nh = static_cast<std::uint32_t>(new_h);
  out.coverage = scale_bitmap_bilinear(cov, w, h, nw, nh);
  out.width = nw;
  out.height = nh;
  out.left = round_sat<std::int32_t>(static_cast<float>(g.origin_x) * scale);
  out.top = round_sat<std::int32_t>(static_cast<float>(top) * scale);
  return out;
}

std::optional<std::uint16_t> to_legacy_code(char32_t ch, TextEncoding encoding) {
  if (ch < 0x80) return static_cast<std::uint16_t>(ch);
  if (encoding == TextEncoding::Utf8) encoding = TextEncoding::ShiftJis;
  std::string utf8;
  // Surrogates and values above U+10FFFF are not characters and have no UTF-8 form to pass on.
  if (ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) return std::nullopt;
  append_utf8(utf8, ch);
  const std::vector<std::uint8_t> bytes = encode_text(utf8, encoding);
  if (bytes.size() == 1) return bytes[0];
  // The lead byte goes in the high half, as code_index expects: 0x82 0xA0 becomes 0x82A0.
  if (bytes.size() == 2) return static_cast<std::uint16_t>(bytes[0] * 256 + bytes[1]);
  return std::nullopt;
}

std::vector<std::uint8_t> scale_bitmap_bilinear(std::span<const std::uint8_t> src, std::uint32_t sw,
                                                std::uint32_t sh, std::uint32_t dw, std::uint32_t dh) {
  if (sw == 0 || sh == 0 || dw == 0 || dh == 0) return {};
  const std::size_t need = static_cast<std::size_t>(sw) * sh;
  if (sw == dw && sh == dh) {
    std::vector<std::uint8_t> copy(src.begin(), src.begin() + static_cast<std::ptrdiff_t>(std::min(need, src.size())));
    // A source shorter than its stated size is filled up with zeros, matching what at() returns
    // for missing pixels.
    copy.resize(need, 0);
    return copy;
  }
  auto at = [&](std::uint32_t x, std::uint32_t y) -> float {
    const std::size_t i = static_cast<std::size_t>(y) * sw + x;
    return i < src.size() ? static_cast<float>(src[i]) : 0.0f;
  };
  std::vector<std::uint8_t> out(static_cast<std::size_t>(dw) * dh);
  const float rx = static_cast<float>(sw) / static_cast<float>(dw);
  const float ry = static_cast<float>(sh) / static_cast<float>(dh);
  const float maxx = static_cast<float>(sw - 1);
  const float maxy = static_cast<float>(sh - 1);
  for (std::uint32_t y = 0; y < dh; ++y) {
    // Maps pixel centres, not corners. Going from 4 rows to 2, row 0 samples at 2 * 0.5 - 0.5 =
    // 0.5, halfway between source rows 0 and 1. Going from 2 to 4, row 0 gives -0.25, which the
    // clamp moves to 0.
    float sy = ry * (static_cast<float>(y) + 0.5f) - 0.5f;
    sy = std::clamp(sy, 0.0f, maxy);
    const auto y0 = static_cast<std::uint32_t>(std::floor(sy));
    // On the last row both neighbours are the same row, so the blend never reads past the edge.
    const std::uint32_t y1 = std::min(y0 + 1, sh - 1);
    const float fy = sy - static_cast<float>(y0);
    for (std::uint32_t x = 0; x < dw; ++x) {
      float sx = rx * (static_cast<float>(x) + 0.5f) - 0.5f;
      sx = std::clamp(sx, 0.0f, maxx);
      const auto x0 = static_cast<std::uint32_t>(std::floor(sx));
      const std::uint32_t x1 = std::min(x0 + 1, sw - 1);
      const float fx = sx - static_cast<float>(x0);
      const float top = at(x0, y0) + (at(x1, y0) - at(x0, y0)) * fx;
      const float bot = at(x0, y1) + (at(x1, y1) - at(x0, y1)) * fx;
      const float v = top + (bot - top) * fy;
      out[static_cast<std::size_t>(y) * dw + x] = clamp_u8(round_sat<std::int64_t>(v));
    }
  }
  return out;
}

}  // namespace quibrel::text
