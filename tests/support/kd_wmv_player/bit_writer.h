// BitWriter: writes bits most significant first, for hand-made VC-1 and WMV test streams.
#pragma once

#include <cstdint>
#include <vector>

#include "kd_wmv_player/vc1_tables.h"

namespace quibrel::wmv::test {

class BitWriter {
 public:
  // Appends the low `count` bits of `value` (count 0..32).
  void put(uint32_t value, unsigned count) {
    for (int i = int(count) - 1; i >= 0; --i) put_bit((value >> i) & 1);
  }
  void put_bit(bool b) {
    if (bits_ % 8 == 0) bytes_.push_back(0);
    if (b) bytes_.back() |= uint8_t(0x80 >> (bits_ % 8));
    ++bits_;
  }
  void put_code(const tables::Code& c) { put(c.code, c.length); }
  // Pads with zero bits to a byte boundary.
  void align() {
    while (bits_ % 8) put_bit(false);
  }
  void put_bytes(const std::vector<uint8_t>& b) {
    align();
    bytes_.insert(bytes_.end(), b.begin(), b.end());
    bits_ += b.size() * 8;
  }
  // Appends every bit of another writer.
  void append(const BitWriter& o) {
    for (size_t i = 0; i < o.bits_; ++i) put_bit((o.bytes_[i / 8] >> (7 - i % 8)) & 1);
  }
  size_t bit_count() const noexcept { return bits_; }
  const std::vector<uint8_t>& bytes() const noexcept { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t bits_ = 0;
};

}  // namespace quibrel::wmv::test
