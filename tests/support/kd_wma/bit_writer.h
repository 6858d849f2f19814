// MSB-first bit writer for hand-made WMA streams.
#pragma once

#include <cstdint>
#include <vector>

namespace quibrel::wma::test {

class BitWriter {
 public:
  void put(std::uint64_t value, unsigned n) {
    // Counts down with an unsigned index, so the test comes before the decrement and n = 0 writes
    // nothing. n may be at most 64.
    for (unsigned i = n; i-- > 0;) put_bit(static_cast<unsigned>((value >> i) & 1u));
  }
  void put_bit(unsigned b) {
    if (bits_ % 8 == 0) bytes_.push_back(0);
    if (b) bytes_.back() = static_cast<std::uint8_t>(bytes_.back() | (0x80u >> (bits_ % 8)));
    ++bits_;
  }
  // Appends `n` bits of another writer's output.
  void append(const BitWriter& w) { append_bits(w.bytes_, w.bits_); }
  // Copies bit by bit, so it also works when this writer is in the middle of a byte. `bytes` must
  // hold at least n bits.
  void append_bits(const std::vector<std::uint8_t>& bytes, std::uint64_t n) {
    for (std::uint64_t i = 0; i < n; ++i) put_bit((bytes[i / 8] >> (7 - i % 8)) & 1u);
  }
  void align() {
    while (bits_ % 8) put_bit(0);
  }
  // Pads with zero bits up to n bytes in total; a longer stream is left as it is, not cut.
  void pad_to_bytes(std::size_t n) {
    while (bits_ < n * 8) put_bit(0);
  }
  std::uint64_t bit_count() const noexcept { return bits_; }
  const std::vector<std::uint8_t>& bytes() const noexcept { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::uint64_t bits_ = 0;
};

}  // namespace quibrel::wma::test
