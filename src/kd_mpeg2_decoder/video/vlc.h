// Vlc: a two-level look-up table for variable-length codes (first level `bits` wide).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kd_mpeg2_decoder/video/bitreader.h"

namespace quibrel::mpeg2 {

struct VlcEntry {
  std::int16_t value;   // symbol, or the start of a second-level part
  std::int16_t length;  // > 0 symbol length; < 0 minus the second-level width; 0 unreached
};

class Vlc {
 public:
  // One entry per position; entries with length 0, above 32 or a code that does not fit its
  // length are left out. `values` empty: the value is the position.
  static Vlc from_entries(int bits, std::span<const std::uint8_t> lengths,
                          std::span<const std::uint32_t> codes,
                          std::span<const std::int16_t> values = {});

  int bits() const { return bits_; }
  const std::vector<VlcEntry>& entries() const { return table_; }

  // Looks up the next code and consumes it; returns -1 (consuming nothing) for an unreached one.
  int read(BitReader& br) const {
    const std::uint32_t w = br.peek32();
    VlcEntry e = table_[w >> (32 - bits_)];
    if (e.length < 0) {
      const int sub = -e.length;
      e = table_[static_cast<std::size_t>(e.value) + ((w << bits_) >> (32 - sub))];
      if (e.length <= 0) return -1;  // unreached second-level entry
      br.skip(static_cast<std::size_t>(bits_ + e.length));
      return e.value;
    }
    if (e.length == 0) return -1;
    br.skip(static_cast<std::size_t>(e.length));
    return e.value;
  }

 private:
  int bits_ = 0;
  std::vector<VlcEntry> table_;
};

}  // namespace quibrel::mpeg2
