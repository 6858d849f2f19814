// Multi-level variable-length-code lookup tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "kd_wmv_player/wma/bitstream.h"

namespace quibrel::wma {

struct WmaVlcCode {
  std::uint32_t code = 0;  // left-aligned: the first bit is bit 31
  std::uint16_t symbol = 0;
  std::uint8_t length = 0;
};

// A leaf holds (symbol, code bits of this level); a pointer holds (first entry of the subtable,
// minus its index width); an invalid entry is (-1, 0).
struct WmaVlcEntry {
  std::int16_t symbol = 0;
  std::int16_t length = 0;
};

// A list of integers read from bytes: element i at byte i * stride, 1, 2 or 4 bytes little-endian.
struct WmaList {
  const std::uint8_t* data = nullptr;
  std::size_t stride = 1;
  std::size_t elem_size = 1;
  std::uint32_t at(std::size_t i) const noexcept {
    const std::uint8_t* p = data + i * stride;
    switch (elem_size) {
      case 1: return p[0];
      case 2: return static_cast<std::uint32_t>(p[0] | (p[1] << 8));
      default:
        return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
               (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    }
  }
  template <class T>
  static WmaList of(std::span<const T> v) {
    return WmaList{reinterpret_cast<const std::uint8_t*>(v.data()), sizeof(T), sizeof(T)};
  }
};

class WmaVlc {
 public:
  static WmaResult<WmaVlc> build(int table_bits, std::size_t count, WmaList lengths, WmaList codes,
                                 const WmaList* symbols = nullptr);
  static WmaResult<WmaVlc> build_from_lengths(int table_bits, std::size_t count, WmaList lengths,
                                              const WmaList* symbols, std::int16_t symbol_offset);

  // Decodes one symbol: -1 for an invalid code. `Bits` is the reader or a cache of it.
  template <class Bits>
  std::int32_t read(Bits& r, int max_depth) const noexcept {
    const WmaVlcEntry* e = &entries_[r.peek(static_cast<unsigned>(bits_))];
    if (e->length < 0) {
      r.skip(static_cast<unsigned>(bits_));
      int w = -e->length;
      e = &entries_[static_cast<std::size_t>(static_cast<std::uint16_t>(e->symbol)) + r.peek(static_cast<unsigned>(w))];
      if (max_depth != 2 && e->length < 0) {
        r.skip(static_cast<unsigned>(w));
        w = -e->length;
        e = &entries_[static_cast<std::size_t>(static_cast<std::uint16_t>(e->symbol)) + r.peek(static_cast<unsigned>(w))];
      }
    }
    r.skip(static_cast<unsigned>(e->length > 0 ? e->length : 0));
    return e->symbol;
  }

  int bits() const noexcept { return bits_; }
  const std::vector<WmaVlcEntry>& entries() const noexcept { return entries_; }

  // Builds a table of width k over `codes`; returns its first entry's index.
  friend WmaResult<std::int32_t> build_vlc_table(WmaVlc& vlc, int k, std::span<WmaVlcCode> codes);

 private:
  int bits_ = 0;
  std::size_t used_ = 0;
  std::vector<WmaVlcEntry> entries_;
};

WmaResult<std::int32_t> build_vlc_table(WmaVlc& vlc, int k, std::span<WmaVlcCode> codes);

}  // namespace quibrel::wma
