// Most-significant-bit-first reader over one start-code unit. Bits beyond the data read as 0.
// The data should be followed by at least kBitReaderPadding zero bytes so that the fast path
// (one unaligned 64-bit load) applies everywhere inside the data; without padding, reads near
// the end take the slow path and stay in bounds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quibrel::mpeg2 {

inline constexpr std::size_t kBitReaderPadding = 8;

class BitReader {
 public:
  BitReader() = default;
  // `size` is the number of data bytes; `readable` (>= size) how many bytes may be loaded
  // (data plus zero padding).
  BitReader(const std::uint8_t* data, std::size_t size, std::size_t readable)
      : data_(data), size_(size), readable_(readable) {}
  BitReader(const std::uint8_t* data, std::size_t size) : BitReader(data, size, size) {}

  // The next 32 bits, first bit in bit 31.
  std::uint32_t peek32() const {
    const std::size_t byte = pos_ >> 3;
    if (byte + 8 <= readable_) {
      std::uint64_t w;
      std::memcpy(&w, data_ + byte, 8);
      w = __builtin_bswap64(w);
      return static_cast<std::uint32_t>((w << (pos_ & 7)) >> 32);
    }
    return peek32_slow();
  }
  std::uint32_t peek(int n) const { return n == 0 ? 0 : peek32() >> (32 - n); }
  void skip(std::size_t n) { pos_ += n; }
  // n in 0..25 for the fast path; up to 32 is allowed.
  std::uint32_t read(int n) {
    const std::uint32_t v = peek(n);
    pos_ += static_cast<std::size_t>(n);
    return v;
  }
  std::uint32_t read1() { return read(1); }

  std::size_t position() const { return pos_; }
  std::size_t size_bits() const { return size_ * 8; }
  bool bits_remain() const { return pos_ < size_ * 8; }
  std::size_t bits_left() const { return pos_ < size_ * 8 ? size_ * 8 - pos_ : 0; }

 private:
  std::uint32_t peek32_slow() const {
    std::uint64_t w = 0;
    const std::size_t byte = pos_ >> 3;
    for (std::size_t i = 0; i < 8; ++i) {
      w <<= 8;
      if (byte + i < size_) w |= data_[byte + i];
    }
    return static_cast<std::uint32_t>((w << (pos_ & 7)) >> 32);
  }

  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t readable_ = 0;
  std::size_t pos_ = 0;
};

}  // namespace quibrel::mpeg2
