#include "quibrel-gfx/lzss.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace quibrel::gfx {

namespace {

// The most output `len` input bytes can produce when every item is a back-reference of `max_ref`
// bytes costing 3 bytes and one flag bit (3.125 bytes).
std::uint64_t output_bound(std::size_t len, std::uint64_t max_ref) {
  return (static_cast<std::uint64_t>(len) * 8 / 25 + 1) * max_ref;
}

Status check_limit(const char* context, std::uint64_t out_size) {
  if (out_size > kMaxLzssOutput) {
    return CoreError::invalid_image(context,
                                    fmt::format("output size {} exceeds limit {}", out_size, kMaxLzssOutput));
  }
  return ok();
}

// Copies `count` bytes from `from` to `to` inside one buffer with the result of a byte-by-byte
// copy: when they overlap, the first `to - from` bytes repeat. The repeat is built by doubling
// block copies, which never overlap.
inline void copy_back(std::uint8_t* base, std::size_t to, std::size_t from, std::size_t count) {
  const std::size_t dist = to - from;
  if (dist >= count) {
    std::memcpy(base + to, base + from, count);
    return;
  }
  if (dist == 1) {
    std::memset(base + to, base[from], count);
    return;
  }
  std::memcpy(base + to, base + from, dist);
  std::size_t done = dist;
  while (done < count) {
    const std::size_t n = std::min(done, count - done);
    std::memcpy(base + to + done, base + to, n);
    done += n;
  }
}

// copy_back for the usual short item: with a distance of at least 8 and room in the buffer,
// blocks of 8 bytes copied in order give the byte-by-byte result (each block reads only bytes
// already written). Up to 7 bytes past the item are written; they lie past the output so far
// and are overwritten by later items or cut off at the end.
// An item longer than its distance, the distance from 2 to 63, repeats the `dist` bytes before it:
// it is written in blocks of 16 bytes taken from a copy of those bytes run on for 16 more, block k
// starting at offset (16 k) mod dist of the copy. Reading blocks back from the output instead
// would take bytes the block before has just stored, which the processor cannot forward when the
// two overlap in part, and every block would wait. Up to 15 bytes past the item are written.
inline void copy_match(std::uint8_t* base, std::size_t cap, std::size_t to, std::size_t from, std::size_t count) {
  const std::size_t dist = to - from;
  const bool room = count <= cap - to && cap - to - count >= 16;
  if (dist >= 2 && dist < 64 && count > dist && room) {
    std::uint8_t run[64 + 16];
    std::memcpy(run, base + from, dist);
    for (std::size_t j = dist; j < dist + 16; ++j) run[j] = run[j - dist];
    const std::size_t step = 16 % dist;
    std::size_t off = 0;
    std::uint8_t* d = base + to;
    for (std::size_t i = 0; i < count; i += 16) {
      std::memcpy(d + i, run + off, 16);
      off += step;
      if (off >= dist) off -= dist;
    }
    return;
  }
  if (dist >= 8 && room) {
    std::uint8_t* d = base + to;
    const std::uint8_t* s = base + from;
    for (std::size_t i = 0; i < count; i += 8) std::memcpy(d + i, s + i, 8);
    return;
  }
  copy_back(base, to, from, count);
}

// A literal run of `count` bytes from in[pos]: blocks of 16 bytes when the input holds the
// whole last block and the output has room for it (the bytes past the run are overwritten later
// or cut off at the end), else one memcpy.
inline void copy_literals(std::uint8_t* out, std::size_t cap, std::size_t to, const std::uint8_t* in,
                          std::size_t len, std::size_t pos, std::size_t count) {
  const std::size_t blocks = (count + 15) & ~std::size_t{15};
  if (blocks <= len - pos && blocks <= cap - to) {
    for (std::size_t i = 0; i < blocks; i += 16) std::memcpy(out + to + i, in + pos + i, 16);
    return;
  }
  std::memcpy(out + to, in + pos, count);
}

// Grows `out` (at most to `limit`) so that `need` bytes fit; returns the data pointer.
inline std::uint8_t* ensure(std::vector<std::uint8_t>& out, std::size_t need, std::uint64_t limit) {
  if (need > out.size()) {
    out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(limit, std::max<std::uint64_t>(need, out.size() * 2))));
  }
  return out.data();
}

}  // namespace

Result<std::vector<std::uint8_t>> lzss_legacy(std::span<const std::uint8_t> src, std::uint64_t out_size) {
  std::vector<std::uint8_t> out;
  if (out_size == 0) return out;
  QBR_TRY(check_limit("lzss_legacy", out_size));
  // Sized by what the input can produce, never by the header alone.
  out.resize(static_cast<std::size_t>(std::min(out_size, output_bound(src.size(), 255))));
  const std::size_t len = src.size();
  const std::uint8_t* in = src.data();
  std::uint8_t* o = out.data();
  std::size_t pos = 0;
  std::size_t dst = 0;
  unsigned flags = 0;
  unsigned bits = 0;
  while (dst < out_size) {
    if (bits == 0) {
      if (pos >= len) {
        return CoreError::invalid_image("lzss_legacy",
                                        fmt::format("unexpected EOF reading flag byte at dst={}/{}", dst, out_size));
      }
      flags = in[pos++];
      bits = 8;
    }
    const bool ref = flags & 1;
    flags >>= 1;
    --bits;
    if (ref) {
      if (pos + 3 > len) {
        return CoreError::invalid_image("lzss_legacy",
                                        fmt::format("unexpected EOF reading match token at pos={}/{}", pos, len));
      }
      const std::size_t b0 = in[pos], b1 = in[pos + 1], n = in[pos + 2];
      pos += 3;
      const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(n, out_size - dst));
      if (count == 0) continue;
      const std::size_t base = dst >= 4092 ? dst - 4092 : 0;
      const std::size_t idx = base + b1 * 256 + b0;
      if (idx >= dst) {
        return CoreError::invalid_image(
            "lzss_legacy", fmt::format("back-reference out of bounds: idx={} >= dst.len()={}", idx, dst));
      }
      o = ensure(out, dst + count, out_size);
      copy_match(o, out.size(), dst, idx, count);
      dst += count;
    } else {
      if (pos >= len) {
        return CoreError::invalid_image(
            "lzss_legacy", fmt::format("unexpected EOF reading literal count at dst={}/{}", dst, out_size));
      }
      const std::size_t n = in[pos++];
      if (pos + n > len) {
        return CoreError::invalid_image(
            "lzss_legacy", fmt::format("literal run of {} bytes exceeds input length {} at pos={}", n, len, pos));
      }
      const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(n, out_size - dst));
      o = ensure(out, dst + count, out_size);
      copy_literals(o, out.size(), dst, in, len, pos, count);
      dst += count;
      pos += n;
    }
  }
  out.resize(dst);
  return out;
}

Result<std::vector<std::uint8_t>> lzss_modern(std::span<const std::uint8_t> src, std::uint64_t out_size) {
  std::vector<std::uint8_t> out;
  if (out_size == 0) return out;
  if (src.empty()) return CoreError::invalid_image("lzss_modern", "empty compressed stream");
  QBR_TRY(check_limit("lzss_modern", out_size));
  out.resize(static_cast<std::size_t>(std::min(out_size, output_bound(src.size(), 2051))));
  const std::size_t len = src.size();
  const std::uint8_t* in = src.data();
  std::uint8_t* o = out.data();
  unsigned flags = in[0];
  std::size_t pos = 1;
  unsigned counter = 0;
  std::size_t dst = 0;
  do {
    if (flags & 1) {
      if (pos + 2 > len) {
        return CoreError::invalid_image("lzss_modern",
                                        fmt::format("unexpected EOF reading match header at pos={}/{}", pos, len));
      }
      const unsigned h0 = in[pos], h1 = in[pos + 1];
      std::size_t length;
      if (h0 & 8) {
        length = (h0 & 7) + 4;
        pos += 2;
      } else {
        if (pos + 3 > len) {
          return CoreError::invalid_image(
              "lzss_modern", fmt::format("unexpected EOF reading 3-byte match token at pos={}/{}", pos, len));
        }
        length = (std::size_t{h0 & 7} << 8 | in[pos + 2]) + 4;
        pos += 3;
      }
      const std::size_t dist = (std::size_t{h1} << 8 | h0) >> 4;
      if (dist == 0 || dist > dst) {
        return CoreError::invalid_image("lzss_modern",
                                        fmt::format("invalid lookback dist={} at dst.len()={}", dist, dst));
      }
      const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(length, out_size - dst));
      o = ensure(out, dst + count, out_size);
      copy_match(o, out.size(), dst, dst - dist, count);
      dst += count;
    } else {
      if (pos >= len) {
        return CoreError::invalid_image(
            "lzss_modern", fmt::format("unexpected EOF reading literal count at dst={}/{}", dst, out_size));
      }
      const std::size_t n = in[pos++];
      if (pos + n > len) {
        return CoreError::invalid_image(
            "lzss_modern", fmt::format("literal run of {} bytes exceeds input length {} at pos={}", n, len, pos));
      }
      const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(n, out_size - dst));
      o = ensure(out, dst + count, out_size);
      copy_literals(o, out.size(), dst, in, len, pos, count);
      dst += count;
      pos += n;
    }
    flags >>= 1;
    counter = (counter + 1) & 7;
    if (counter == 0 && dst < out_size) {
      if (pos >= len) {
        return CoreError::invalid_image(
            "lzss_modern", fmt::format("unexpected EOF reading next flag byte at dst={}/{}", dst, out_size));
      }
      flags = in[pos++];
    }
  } while (dst < out_size);
  out.resize(dst);
  return out;
}

}  // namespace quibrel::gfx
