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
  void seek(std::size_t pos) { pos_ = pos; }
  // The 64 bits from bit position `pos` (first bit in bit 63; zeros beyond the data) and how
  // many of them are usable: 64 - (pos & 7), the rest are zero-filled by the shift.
  std::uint64_t peek64_at(std::size_t pos, int& valid) const {
    const std::size_t byte = pos >> 3;
    std::uint64_t w = 0;
    if (byte + 8 <= readable_) {
      std::memcpy(&w, data_ + byte, 8);
      w = __builtin_bswap64(w);
    } else {
      for (std::size_t i = 0; i < 8; ++i) {
        w <<= 8;
        if (byte + i < size_) w |= data_[byte + i];
      }
    }
    valid = 64 - static_cast<int>(pos & 7);
    return w << (pos & 7);
  }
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

// A register-held window over a BitReader for tight loops: reads come from a 64-bit cache that
// is refilled when fewer than 32 bits remain in it. `sync` writes the position back.
class CachedBits {
 public:
  explicit CachedBits(BitReader& br) : br_(br), pos_(br.position()), end_(br.size_bits()) { refill(); }
  // The next 32 bits, first bit in bit 31.
  std::uint32_t peek32() {
    if (avail_ < 32) refill();
    return static_cast<std::uint32_t>(cache_ >> 32);
  }
  // The next bits with at least the first 17 valid (one coefficient code and its sign), first
  // bit in bit 31; refills less often than peek32.
  std::uint32_t peek17() {
    if (avail_ < 17) refill();
    return static_cast<std::uint32_t>(cache_ >> 32);
  }
  // Consumes n bits (at most 32, after a peek32; at most 17 after a peek17).
  void skip(int n) {
    cache_ <<= n;
    avail_ -= n;
    pos_ += static_cast<std::size_t>(n);
  }
  std::uint32_t read(int n) {
    const std::uint32_t v = peek32() >> (32 - n);
    skip(n);
    return v;
  }
  std::uint32_t read1() { return read(1); }
  bool bits_remain() const { return pos_ < end_; }
  // For loops that stop at the end of the data: peek17 when bits remain, else false. While the
  // cache ends inside the data and holds 17 bits, bits remain without asking (the position is
  // then at least 17 bits before the end), so one comparison serves both.
  bool peek17_if_remain(std::uint32_t& w) {
    if (avail_ < fast_avail_) {
      if (!bits_remain()) return false;
      if (avail_ < 17) refill();
    }
    w = static_cast<std::uint32_t>(cache_ >> 32);
    return true;
  }
  void sync() { br_.seek(pos_); }

 private:
  void refill() {
    cache_ = br_.peek64_at(pos_, avail_);
    fast_avail_ = pos_ + static_cast<std::size_t>(avail_) <= end_ ? 17 : 65;
  }
  BitReader& br_;
  std::size_t pos_;
  std::size_t end_;
  std::uint64_t cache_ = 0;
  int avail_ = 0;
  int fast_avail_ = 65;
};

}  // namespace quibrel::mpeg2
