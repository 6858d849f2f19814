// Writers for the graphics fixtures: LZSS encoders, row filters, GE, PGD, graphic.dat, BMP and TGA.
// Every test that needs a game image builds it here from pixels.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quibrel::test::gfx {

using Bytes = std::vector<std::uint8_t>;

struct LzssOptions {
  // Literal runs are split at this length (0-255); 0 writes an empty run before every literal.
  unsigned max_literal = 255;
  // Smallest match worth a reference.
  unsigned min_match = 4;
  // Look for matches at all; without it the stream holds literal runs only.
  bool matches = true;
  // Prefer distances 1..4 (overlapping copies) whenever they match.
  bool prefer_overlap = false;
  // Modern only: never use the 2-byte short form.
  bool long_only = false;
  // Modern only: never use the 3-byte long form (lengths capped at 11).
  bool short_only = false;
};

// Greedy encoders whose output lzss_legacy / lzss_modern decode to `data`.
Bytes lzss_legacy_encode(std::span<const std::uint8_t> data, const LzssOptions& opt = {});
Bytes lzss_modern_encode(std::span<const std::uint8_t> data, const LzssOptions& opt = {});

// Row filters: 1 left, 2 up, 4 average. `filters` holds one flag per row (cycled when shorter).
Bytes filter_rows(std::span<const std::uint8_t> bgr, std::uint32_t width, std::uint32_t height, unsigned bpp,
                  std::span<const std::uint8_t> filters);

// RGBA <-> BGR(A) helpers for building payloads.
Bytes rgba_to_bgr(std::span<const std::uint8_t> rgba, unsigned bpp);

struct GeHeader {
  std::uint16_t kind = 32;
  std::int32_t offset_x = 0;
  std::int32_t offset_y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t canvas_width = 0;
  std::uint32_t canvas_height = 0;
  std::uint16_t mode = 0;           // kind 32
  char sub_magic[4] = {'1', '1', '_', 'C'};  // kind 28
  std::uint32_t unpacked_size = 0;
};

// 40-byte header followed by `payload` as given.
Bytes ge_file(const GeHeader& h, std::span<const std::uint8_t> payload);
// Encoders from RGBA pixels; offsets and canvas 0 unless set in `h` (width/height are filled in).
Bytes ge_legacy28(std::uint32_t w, std::uint32_t h, std::span<const std::uint8_t> rgba, GeHeader hdr = {});
Bytes ge_mode1(std::uint32_t w, std::uint32_t h, std::span<const std::uint8_t> rgba, GeHeader hdr = {});
// Mode 2 from its planes: U, V (Q bytes each, signed) and luma (N bytes).
Bytes ge_mode2(std::uint32_t w, std::uint32_t h, std::span<const std::uint8_t> u, std::span<const std::uint8_t> v,
               std::span<const std::uint8_t> luma, GeHeader hdr = {});
Bytes ge_mode3(std::uint32_t w, std::uint32_t h, unsigned bpp, std::span<const std::uint8_t> rgba,
               std::span<const std::uint8_t> filters = {}, GeHeader hdr = {});
Bytes ge_raw(std::uint16_t mode, std::uint32_t w, std::uint32_t h, std::span<const std::uint8_t> rgba,
             GeHeader hdr = {});

// PGD2/PGD3: `base_name` is written as given (raw cp932 bytes), NUL-padded to 34 bytes.
// `delta_bgr` holds w * h * bpp / 8 bytes in B, G, R (, A) order.
Bytes pgd_file(bool pgd3, std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t h, std::uint16_t bpp,
               std::string_view base_name, std::span<const std::uint8_t> delta_bgr,
               std::span<const std::uint8_t> filters = {});

struct CatalogRecord {
  std::string name;  // raw bytes, at most 32
  std::uint32_t flags = 0;
  std::string image_file;
  std::string animation_file;
  std::int32_t params[8] = {};
};

// graphic.dat with bucket i holding buckets[i] (at most 255 buckets) laid out one after the other.
Bytes graphic_dat(const std::vector<std::vector<CatalogRecord>>& buckets);
// XOR each word from 16 with the key, then rotate its low byte right by (k + 4) mod 8; byte 0 = '$'.
void scramble_catalog(Bytes& file, std::uint32_t key);

struct BmpOptions {
  bool top_down = false;
  std::uint32_t colours_used = 0;      // 8 bpp
  std::vector<std::uint32_t> palette{};  // 8 bpp: 0x00RRGGBB entries
  std::uint32_t header_size = 40;
};
// A device-independent bitmap as stored after a BMP file header and in cursor files: header,
// the 32-bit words after it (palette, or the colour masks of compression 3), the colour rows and
// the 1-bit mask rows.
struct DibImage {
  std::uint32_t width = 0;
  std::uint32_t rows = 0;
  unsigned bits = 32;                   // 1, 4, 8, 16, 24 or 32
  // Top row first: one index per pixel (<= 8 bits), else RGBA (16 bits: the first two bytes as they are).
  Bytes pixels{};
  std::vector<std::uint32_t> palette{};   // 0x00RRGGBB entries, written as B, G, R, 0
  Bytes mask{};                           // one 0/1 per pixel, top row first (1: transparent); empty: none
  bool top_down = false;                // rows stored top first, the height field negated
  std::int32_t stored_height = 0;       // the height field before negation; 0: rows
  std::uint32_t header_size = 40;       // bytes past 40 are zero
  std::uint32_t compression = 0;
  std::uint32_t colours_used = 0;
};
Bytes dib_image(const DibImage& d);

// BI_RGB BMP at 8 (indices in `pixels`), 24 or 32 (RGBA in `pixels`) bits.
Bytes bmp_file(std::int32_t w, std::int32_t h, unsigned bpp, std::span<const std::uint8_t> pixels,
               const BmpOptions& opt = {});

struct TgaOptions {
  std::uint8_t descriptor = 0;
  std::uint8_t colour_map_type = 0;
  std::uint16_t colour_map_length = 0;
  std::uint8_t colour_map_bits = 0;
  Bytes colour_map{};
  Bytes id{};
};
// 18-byte header, id, colour map, then `data` as given (raw pixels or RLE packets).
Bytes tga_file(std::uint8_t type, std::uint8_t bpp, std::uint16_t w, std::uint16_t h,
               std::span<const std::uint8_t> data, const TgaOptions& opt = {});

}  // namespace quibrel::test::gfx
