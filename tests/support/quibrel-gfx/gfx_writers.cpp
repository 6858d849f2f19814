/*
 * Encodes pictures, catalogues and compressed streams as byte buffers. A compressed picture is
 * first rearranged into planes or filtered rows, then packed by one of two LZSS encoders, then
 * placed behind its header. Both encoders share parse, which cuts the data into literal runs and
 * back-references, and emit, which writes these behind flag bytes; they differ in which sources
 * are reachable and in how a reference is packed. Header fields are put at fixed offsets into
 * zero-filled buffers, so a field that is not set reads as 0.
 */
#include "quibrel-gfx/gfx_writers.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace quibrel::test::gfx {

namespace {

// Overwrites bytes in place and drops the bits above 16; the buffer must already reach at + 1.
void put16(Bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// One decoded item: a literal run (dist 0) or a back-reference.
struct Item {
  std::size_t pos;  // literal start in the data
  std::size_t len;
  // Set for references of both formats: the legacy writer adds it to idx to get back the position
  // the reference was made for.
  std::size_t dist;  // modern: distance back; legacy: unused
  std::size_t idx;   // legacy: absolute source index
  bool ref;
};

// Compares within the input, so the source may run into the bytes being matched: in "aaaaa", from
// 0 and at 1 give 4. As from is below at, only at + n needs the bounds check.
std::size_t match_len(std::span<const std::uint8_t> d, std::size_t from, std::size_t at, std::size_t max) {
  std::size_t n = 0;
  while (n < max && at + n < d.size() && d[from + n] == d[at + n]) ++n;
  return n;
}

// Greedy parse; `window_ok(dst, idx)` says whether a source index is reachable from dst.
template <class WindowOk>
std::vector<Item> parse(std::span<const std::uint8_t> d, const LzssOptions& opt, std::size_t max_ref,
                        WindowOk window_ok) {
  std::vector<Item> items;
  // Latest position seen for each hash of three bytes, -1 for none. A collision does no harm,
  // since match_len compares the real bytes.
  std::vector<std::int64_t> head(1 << 16, -1);
  auto hash = [&](std::size_t i) {
    return static_cast<std::size_t>((d[i] * 2654435761u ^ d[i + 1] * 40503u ^ d[i + 2]) & 0xFFFF);
  };
  std::size_t lit_start = 0;
  std::size_t i = 0;
  auto flush_literals = [&](std::size_t end) {
    std::size_t p = lit_start;
    // A limit of 0 turns each byte into a run of length 0 followed by one of length 1. It also
    // leaves p at end; otherwise the loop below would add 0 forever.
    if (opt.max_literal == 0) {
      for (; p < end; ++p) {
        items.push_back({p, 0, 0, 0, false});
        items.push_back({p, 1, 0, 0, false});
      }
    }
    while (p < end) {
      // emit stores the length in one byte, so the limit must not exceed 255.
      const std::size_t n = std::min<std::size_t>(opt.max_literal, end - p);
      items.push_back({p, n, 0, 0, false});
      p += n;
    }
  };
  while (i < d.size()) {
    std::size_t best = 0, best_idx = 0;
    if (opt.matches && i > 0) {
      {
        // Short distances are tried directly, as the table keeps only the latest position of a
        // hash and needs three bytes ahead. The strict comparison keeps the nearest of equally
        // long matches.
        for (std::size_t dist = 1; dist <= 4 && dist <= i; ++dist) {
          if (!window_ok(i, i - dist)) continue;
          const std::size_t n = match_len(d, i - dist, i, max_ref);
          if (n > best) best = n, best_idx = i - dist;
        }
      }
      // With prefer_overlap a long enough near match ends the search, even if the table's
      // candidate would be longer.
      if (!(opt.prefer_overlap && best >= opt.min_match) && i + 2 < d.size()) {
        const std::int64_t cand = head[hash(i)];
        if (cand >= 0 && window_ok(i, static_cast<std::size_t>(cand))) {
          const std::size_t n = match_len(d, static_cast<std::size_t>(cand), i, max_ref);
          if (n > best) best = n, best_idx = static_cast<std::size_t>(cand);
        }
      }
    }
    // The second test matters when min_match is 0: a reference of length 0 would not advance i,
    // and the loop would not end.
    if (best >= opt.min_match && best >= 1) {
      flush_literals(i);
      items.push_back({0, best, i - best_idx, best_idx, true});
      // Positions inside the match are entered too, so later matches can start there.
      for (std::size_t k = 0; k < best; ++k) {
        if (i + k + 2 < d.size()) head[hash(i + k)] = static_cast<std::int64_t>(i + k);
      }
      i += best;
      lit_start = i;
    } else {
      if (i + 2 < d.size()) head[hash(i)] = static_cast<std::int64_t>(i);
      ++i;
    }
  }
  flush_literals(d.size());
  return items;
}

// Each group of up to eight items follows a flag byte whose bit k % 8, lowest first, is 1 for a
// reference: item 9, counted from 0, is bit 1 of the second flag byte. No items give no bytes.
template <class EmitRef>
Bytes emit(std::span<const std::uint8_t> d, const std::vector<Item>& items, EmitRef emit_ref) {
  Bytes out;
  // An index, not a pointer, because out may reallocate while the group is written.
  std::size_t flag_at = 0;
  for (std::size_t k = 0; k < items.size(); ++k) {
    if (k % 8 == 0) {
      flag_at = out.size();
      out.push_back(0);
    }
    const Item& it = items[k];
    if (it.ref) {
      out[flag_at] |= static_cast<std::uint8_t>(1u << (k % 8));
      emit_ref(out, it);
    } else {
      out.push_back(static_cast<std::uint8_t>(it.len));
      out.insert(out.end(), d.begin() + static_cast<std::ptrdiff_t>(it.pos),
                 d.begin() + static_cast<std::ptrdiff_t>(it.pos + it.len));
    }
  }
  return out;
}

Bytes compress_or_empty_modern(std::span<const std::uint8_t> data) {
  Bytes c = lzss_modern_encode(data);
  return c;
}

}  // namespace

// The stored index counts from a window base 4092 bytes behind the destination, or 0 near the
// start. For destination 5000 and source 4990 the base is 908 and the index 4082, written as F2 0F
// and followed by the length, whose one byte sets the limit of 255.
Bytes lzss_legacy_encode(std::span<const std::uint8_t> data, const LzssOptions& opt) {
  const auto items = parse(data, opt, 255, [](std::size_t dst, std::size_t idx) {
    const std::size_t base = dst >= 4092 ? dst - 4092 : 0;
    return idx >= base && idx - base < 65536 && idx < dst;
  });
  return emit(data, items, [](Bytes& out, const Item& it) {
    out.push_back(0);
    out.push_back(0);
    out.push_back(static_cast<std::uint8_t>(it.len));
    // The index is relative to the window base, which depends on dst = idx + dist.
    const std::size_t dst = it.idx + it.dist;
    const std::size_t base = dst >= 4092 ? dst - 4092 : 0;
    const std::size_t rel = it.idx - base;
    out[out.size() - 3] = static_cast<std::uint8_t>(rel & 0xFF);
    out[out.size() - 2] = static_cast<std::uint8_t>(rel >> 8);
  });
}

Bytes lzss_modern_encode(std::span<const std::uint8_t> data, const LzssOptions& opt) {
  // A short reference has three bits for the length minus 4, so 4 to 11; a long one has eleven, so
  // 4 to 2051.
  const std::size_t max_ref = opt.short_only ? 11 : 2051;
  // A match below 4 would make the length minus 4 wrap around.
  const unsigned min_match = std::max(opt.min_match, 4u);
  LzssOptions o = opt;
  o.min_match = min_match;
  const auto items = parse(data, o, max_ref, [](std::size_t dst, std::size_t idx) {
    return idx < dst && dst - idx <= 4095;
  });
  Bytes out = emit(data, items, [&](Bytes& b, const Item& it) {
    const std::size_t dist = it.dist;
    const std::size_t l = it.len - 4;
    // Bit 3 of the first byte marks the short form, and its upper half holds the low four bits of
    // the distance. Distance 291 (0x123) with length 9 gives 3D 12; with length 300 it gives 31 12
    // 28.
    if (it.len <= 11 && !opt.long_only) {
      b.push_back(static_cast<std::uint8_t>((dist << 4 & 0xF0) | 8 | l));
      b.push_back(static_cast<std::uint8_t>(dist >> 4));
    } else {
      b.push_back(static_cast<std::uint8_t>((dist << 4 & 0xF0) | (l >> 8 & 7)));
      b.push_back(static_cast<std::uint8_t>(dist >> 4));
      b.push_back(static_cast<std::uint8_t>(l & 0xFF));
    }
  });
  // Empty input still yields one flag byte, with no item behind it.
  if (out.empty()) out.push_back(0);
  return out;
}

// The filter bytes of all rows come first, then the row data. A filtered value is the prediction
// minus the pixel, modulo 256, predicted from the unfiltered input: left 10 and pixel 13 give 253,
// and 10 - 253 wraps back to 13.
Bytes filter_rows(std::span<const std::uint8_t> bgr, std::uint32_t width, std::uint32_t height, unsigned bpp,
                  std::span<const std::uint8_t> filters) {
  const std::size_t bp = bpp / 8;
  const std::size_t stride = std::size_t{width} * bp;
  Bytes out(height + stride * height);
  for (std::size_t y = 0; y < height; ++y) {
    // Without a list the first row is predicted from the left and the others from above; a list
    // shorter than the picture repeats.
    std::uint8_t f = filters.empty() ? (y == 0 ? 1 : 2) : filters[y % filters.size()];
    out[y] = f;
    const std::uint8_t* row = bgr.data() + y * stride;
    const std::uint8_t* up = y > 0 ? row - stride : nullptr;
    std::uint8_t* in = out.data() + height + y * stride;
    // The lowest of the three bits wins, while the stored byte stays as given: 6 is written as 6
    // but filtered as 2.
    const unsigned kind = (f & 1) ? 1 : (f & 2) ? 2 : (f & 4) ? 4 : 0;
    for (std::size_t i = 0; i < stride; ++i) {
      if (kind == 1) {
        in[i] = i < bp ? row[i] : static_cast<std::uint8_t>(row[i - bp] - row[i]);
      } else if (kind == 2) {
        in[i] = up ? static_cast<std::uint8_t>(up[i] - row[i]) : row[i];
      } else if (kind == 4) {
        in[i] = (i < bp || !up) ? row[i]
                                : static_cast<std::uint8_t>(((unsigned{row[i - bp]} + up[i]) >> 1) - row[i]);
      } else {
        in[i] = row[i];
      }
    }
  }
  return out;
}

Bytes rgba_to_bgr(std::span<const std::uint8_t> rgba, unsigned bpp) {
  const std::size_t n = rgba.size() / 4;
  Bytes out;
  out.reserve(n * (bpp / 8));
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(rgba[i * 4 + 2]);
    out.push_back(rgba[i * 4 + 1]);
    out.push_back(rgba[i * 4 + 0]);
    if (bpp == 32) out.push_back(rgba[i * 4 + 3]);
  }
  return out;
}

// Offset 28 holds four characters for kind 28 and a 16-bit mode for the others. Sizes are written
// as h gives them, without a check against the payload.
Bytes ge_file(const GeHeader& h, std::span<const std::uint8_t> payload) {
  Bytes b(40);
  b[0] = 'G';
  b[1] = 'E';
  put16(b, 2, h.kind);
  put32(b, 4, static_cast<std::uint32_t>(h.offset_x));
  put32(b, 8, static_cast<std::uint32_t>(h.offset_y));
  put32(b, 12, h.width);
  put32(b, 16, h.height);
  put32(b, 20, h.canvas_width);
  put32(b, 24, h.canvas_height);
  if (h.kind == 28) {
    std::memcpy(b.data() + 28, h.sub_magic, 4);
  } else {
    put16(b, 28, h.mode);
  }
  put32(b, 32, h.unpacked_size);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

namespace {
Bytes planes(std::span<const std::uint8_t> rgba, std::size_t n, const int order[4]) {
  // order[k] = the RGBA channel held by plane k
  Bytes p(4 * n);
  for (int k = 0; k < 4; ++k)
    for (std::size_t i = 0; i < n; ++i) p[k * n + i] = rgba[i * 4 + order[k]];
  return p;
}
}  // namespace

// Two pixels are compressed as B0 B1 G0 G1 R0 R1 A0 A1. The offsets and canvas size in hdr stay
// the caller's.
Bytes ge_legacy28(std::uint32_t w, std::uint32_t h, std::span<const std::uint8_t> rgba, GeHeader hdr) {
  static const int order[4] = {2, 1, 0, 3};  // planes B, G, R, A
  const Bytes p = planes(rgba, std::size_t{w} * h, order);
  hdr.kind = 28;
  hdr.width = w;
  hdr.height = h;
  hdr.unpacked_size = static_cast<std::uint32_t>(p.size());
  return ge_file(hdr, lzss_legacy_encode(p));
}

Bytes ge_mode1(std::uint32_t w, std::uint32_t h, std::span<const std::uint8_t> rgba, GeHeader hdr) {
  static const int order[4] = {3, 0, 1, 2};  // planes A, R, G, B
  const Bytes p = planes(rgba, std::size_t{w} * h, order);
  hdr.kind = 32;
  hdr.mode = 1;
  hdr.width = w;
  hdr.height = h;
  hdr.unpacked_size = static_cast<std::uint32_t>(p.size());
  return ge_file(hdr, compress_or_empty_modern(p));
}

Bytes ge_mode2(std::uint32_t w, std::uint32_t h, std::span<const std::uint8_t> u, std::span<const std::uint8_t> v,
               std::span<const std::uint8_t> luma, GeHeader hdr) {
  Bytes p(u.begin(), u.end());
  p.insert(p.end(), v.begin(), v.end());
  p.insert(p.end(), luma.begin(), luma.end());
  hdr.kind = 32;
  hdr.mode = 2;
  hdr.width = w;
  hdr.height = h;
  hdr.unpacked_size = static_cast<std::uint32_t>(p.size());
  return ge_file(hdr, compress_or_empty_modern(p));
}

Bytes ge_mode3(std::uint32_t w, std::uint32_t h, unsigned bpp, std::span<const std::uint8_t> rgba,
               std::span<const std::uint8_t> filters, GeHeader hdr) {
  // This inner header is compressed with the rows and counted in unpacked_size.
  Bytes p(8);
  put16(p, 2, bpp);
  put16(p, 4, w);
  put16(p, 6, h);
  const Bytes f = filter_rows(rgba_to_bgr(rgba, bpp), w, h, bpp, filters);
  p.insert(p.end(), f.begin(), f.end());
  hdr.kind = 32;
  hdr.mode = 3;
  // Only a 0 is filled in, so the outer size can be made to differ from the inner one.
  if (hdr.width == 0) hdr.width = w;
  if (hdr.height == 0) hdr.height = h;
  hdr.unpacked_size = static_cast<std::uint32_t>(p.size());
  return ge_file(hdr, lzss_modern_encode(p));
}

// The pixels go in uncompressed as BGRA, and unpacked_size stays as the caller set it.
Bytes ge_raw(std::uint16_t mode, std::uint32_t w, std::uint32_t h, std::span<const std::uint8_t> rgba, GeHeader hdr) {
  hdr.kind = 32;
  hdr.mode = mode;
  hdr.width = w;
  hdr.height = h;
  return ge_file(hdr, rgba_to_bgr(rgba, 32));
}

Bytes pgd_file(bool pgd3, std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t h, std::uint16_t bpp,
               std::string_view base_name, std::span<const std::uint8_t> delta_bgr,
               std::span<const std::uint8_t> filters) {
  Bytes b(56);
  std::memcpy(b.data(), pgd3 ? "PGD3" : "PGD2", 4);
  put16(b, 4, x);
  put16(b, 6, y);
  put16(b, 8, w);
  put16(b, 10, h);
  put16(b, 12, bpp);
  // Cut at 34 bytes, so that the name ends before the size field at 48.
  std::memcpy(b.data() + 14, base_name.data(), std::min<std::size_t>(base_name.size(), 34));
  // The header keeps bpp as given; for other depths the rows are filtered as 24-bit, so delta_bgr
  // then needs three bytes a pixel.
  const unsigned fbpp = (bpp == 24 || bpp == 32) ? bpp : 24;
  const Bytes f = filter_rows(delta_bgr, w, h, fbpp, filters);
  put32(b, 48, static_cast<std::uint32_t>(f.size()));
  const Bytes c = lzss_modern_encode(f);
  b.insert(b.end(), c.begin(), c.end());
  return b;
}

Bytes graphic_dat(const std::vector<std::vector<CatalogRecord>>& buckets) {
  // 16 bytes and 255 bucket entries of 8. Record offsets count from the end of this table: if
  // bucket 0 has two records, bucket 1 starts at 264.
  Bytes b(2056);
  std::size_t offset = 0;
  for (std::size_t i = 0; i < buckets.size() && i < 255; ++i) {
    put16(b, 16 + 8 * i, static_cast<std::uint32_t>(buckets[i].size()));
    put32(b, 16 + 8 * i + 4, static_cast<std::uint32_t>(offset));
    for (const CatalogRecord& r : buckets[i]) {
      Bytes rec(132);
      std::memcpy(rec.data(), r.name.data(), std::min<std::size_t>(r.name.size(), 32));
      put32(rec, 32, r.flags);
      std::memcpy(rec.data() + 36, r.image_file.data(), std::min<std::size_t>(r.image_file.size(), 32));
      std::memcpy(rec.data() + 68, r.animation_file.data(), std::min<std::size_t>(r.animation_file.size(), 32));
      for (int k = 0; k < 8; ++k) put32(rec, 100 + 4 * k, static_cast<std::uint32_t>(r.params[k]));
      b.insert(b.end(), rec.begin(), rec.end());
      offset += 132;
    }
  }
  return b;
}

// Works on little-endian words from byte 16 on: XOR with the key, then the low byte rotates right
// by (k + 4) % 8. For the first word a low byte of 0x12 after the XOR becomes 0x21. Undoing it
// takes the reverse order, rotation first. One to three bytes left at the end stay unchanged.
void scramble_catalog(Bytes& file, std::uint32_t key) {
  for (std::size_t at = 16, k = 0; at + 4 <= file.size(); at += 4, ++k) {
    std::uint32_t word = std::uint32_t{file[at]} | std::uint32_t{file[at + 1]} << 8 |
                         std::uint32_t{file[at + 2]} << 16 | std::uint32_t{file[at + 3]} << 24;
    word ^= key;
    const unsigned r = (k + 4) % 8;
    const unsigned lo = word & 0xFF;
    const unsigned rot = r == 0 ? lo : ((lo >> r) | (lo << (8 - r))) & 0xFF;
    word = (word & 0xFFFFFF00u) | rot;
    put32(file, at, word);
  }
  if (!file.empty()) file[0] = '$';
}

Bytes dib_image(const DibImage& d) {
  const std::size_t width = d.width;
  const std::size_t rows = d.rows;
  // Rows are padded to four bytes: 5 pixels of 24 bits take 15 bytes and are stored in 16.
  const std::size_t stride = (width * d.bits + 31) / 32 * 4;
  const std::size_t mask_stride = (width + 31) / 32 * 4;
  const std::size_t colour_at = d.header_size + 4 * d.palette.size();
  const std::size_t mask_at = colour_at + stride * rows;
  Bytes b(mask_at + (d.mask.empty() ? 0 : mask_stride * rows));
  // Changes only the height field; the rows actually written still follow d.rows.
  const std::int32_t magnitude = d.stored_height != 0 ? d.stored_height : static_cast<std::int32_t>(rows);
  put32(b, 0, d.header_size);
  put32(b, 4, d.width);
  put32(b, 8, static_cast<std::uint32_t>(d.top_down ? -magnitude : magnitude));
  put16(b, 12, 1);
  put16(b, 14, d.bits);
  put32(b, 16, d.compression);
  put32(b, 32, d.colours_used);
  for (std::size_t i = 0; i < d.palette.size(); ++i) put32(b, d.header_size + 4 * i, d.palette[i]);
  for (std::size_t j = 0; j < rows; ++j) {
    const std::size_t stored = d.top_down ? j : rows - 1 - j;
    std::uint8_t* row = b.data() + colour_at + stored * stride;
    std::uint8_t* mask = b.data() + mask_at + stored * mask_stride;
    for (std::size_t x = 0; x < width; ++x) {
      const std::size_t i = j * width + x;
      if (d.bits <= 8) {
        const unsigned per_byte = 8 / d.bits;
        // The leftmost pixel takes the highest bits: at 4 bits, x = 0 shifts by 4 and x = 1 by 0.
        // An index too large for its bits would spill into a neighbouring pixel.
        const unsigned shift = 8 - d.bits * (1 + static_cast<unsigned>(x % per_byte));
        row[x / per_byte] = static_cast<std::uint8_t>(row[x / per_byte] | (d.pixels[i] << shift));
      } else {
        const std::uint8_t* s = d.pixels.data() + i * 4;
        std::uint8_t* p = row + x * (d.bits / 8);
        if (d.bits == 16) {
          p[0] = s[0], p[1] = s[1];
        } else {
          p[0] = s[2], p[1] = s[1], p[2] = s[0];
          if (d.bits == 32) p[3] = s[3];
        }
      }
      // One input byte per pixel becomes one bit, highest first: x = 9 sets 0x40 in byte 1.
      if (!d.mask.empty() && d.mask[i] != 0) mask[x / 8] = static_cast<std::uint8_t>(mask[x / 8] | (0x80 >> (x % 8)));
    }
  }
  return b;
}

Bytes bmp_file(std::int32_t w, std::int32_t h, unsigned bpp, std::span<const std::uint8_t> pixels,
               const BmpOptions& opt) {
  DibImage d;
  d.width = static_cast<std::uint32_t>(w < 0 ? 0 : w);
  // Widened before negation, because the lowest 32-bit value has no positive counterpart.
  d.rows = static_cast<std::uint32_t>(h < 0 ? -static_cast<std::int64_t>(h) : h);
  d.bits = bpp;
  d.pixels.assign(pixels.begin(), pixels.end());
  if (bpp == 8) d.palette = opt.palette;
  d.top_down = opt.top_down;
  d.stored_height = h;
  d.header_size = opt.header_size;
  d.colours_used = opt.colours_used;
  // The file header keeps the raw width, which may be negative.
  const Bytes info = dib_image(d);
  Bytes b(14);
  b[0] = 'B';
  b[1] = 'M';
  b.insert(b.end(), info.begin(), info.end());
  put32(b, 2, static_cast<std::uint32_t>(b.size()));
  // Pixel data starts after both headers and the palette: 14 + 40 + 4 * 256 = 1078 for a 40-byte
  // header and 256 colours.
  put32(b, 10, static_cast<std::uint32_t>(14 + opt.header_size + 4 * d.palette.size()));
  // Offset 18 is the width inside the bitmap header (14 + 4). It is patched last because a
  // negative w was laid out as 0.
  put32(b, 18, static_cast<std::uint32_t>(w));
  return b;
}

// The id, the colour map and the data follow the header in that order, with data copied as given.
// The map's length field comes from opt, not from the bytes in colour_map, so the two can differ.
Bytes tga_file(std::uint8_t type, std::uint8_t bpp, std::uint16_t w, std::uint16_t h,
               std::span<const std::uint8_t> data, const TgaOptions& opt) {
  Bytes b(18);
  b[0] = static_cast<std::uint8_t>(opt.id.size());
  b[1] = opt.colour_map_type;
  b[2] = type;
  put16(b, 5, opt.colour_map_length);
  b[7] = opt.colour_map_bits;
  put16(b, 12, w);
  put16(b, 14, h);
  b[16] = bpp;
  b[17] = opt.descriptor;
  b.insert(b.end(), opt.id.begin(), opt.id.end());
  b.insert(b.end(), opt.colour_map.begin(), opt.colour_map.end());
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

}  // namespace quibrel::test::gfx
