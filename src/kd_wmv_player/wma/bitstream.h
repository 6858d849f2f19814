// MSB-first bit reader whose position saturates 8 bits past the end, so that a decoder can
// overread a truncated packet and test afterwards how far it went.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "kd_wmv_player/wma/wma_result.h"

namespace quibrel::wma {

class WmaBitReader {
 public:
  // A reader over `size_bits` bits of `bytes`; fails when the bits do not fit the bytes.
  static WmaResult<WmaBitReader> create(std::span<const std::uint8_t> bytes, std::uint64_t size_bits);
  // A reader over all bits of `bytes`.
  static WmaBitReader whole(std::span<const std::uint8_t> bytes) {
    return WmaBitReader(bytes, static_cast<std::uint64_t>(bytes.size()) * 8);
  }

  std::uint64_t size() const noexcept { return size_; }
  std::uint64_t limit() const noexcept { return limit_; }
  std::uint64_t position() const noexcept { return pos_; }
  // size minus position; negative (at most -8) after an overread.
  std::int64_t bits_left() const noexcept {
    return static_cast<std::int64_t>(size_) - static_cast<std::int64_t>(pos_);
  }
  void set_position(std::uint64_t p) noexcept { pos_ = p < limit_ ? p : limit_; }

  // The next n (0..32) bits without moving; bits at or past the size read as zero.
  std::uint32_t peek(unsigned n) const noexcept {
    const std::uint64_t byte = pos_ >> 3;
    if (byte + 8 <= nbytes_ && pos_ + 32 <= size_) [[likely]] {
      // All 32 bits from the position lie within the size and within one 8-byte load.
      std::uint64_t w;
      std::memcpy(&w, data_ + byte, 8);
      if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
      return static_cast<std::uint32_t>(((w << (pos_ & 7)) >> 32) >> (32 - n));
    }
    if (n == 0 || pos_ >= size_) return 0;
    std::uint64_t w = 0;
    if (byte + 8 <= nbytes_) {
      std::memcpy(&w, data_ + byte, 8);
      if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
    } else {
      for (std::uint64_t i = 0; i < 8; ++i) w = (w << 8) | (byte + i < nbytes_ ? data_[byte + i] : 0u);
    }
    w <<= (pos_ & 7);
    std::uint64_t v = w >> (64 - n);
    const std::uint64_t avail = size_ - pos_;
    if (avail < n) {
      const unsigned missing = static_cast<unsigned>(n - avail);
      v = (v >> missing) << missing;
    }
    return static_cast<std::uint32_t>(v);
  }
  void skip(std::uint64_t n) noexcept {
    const std::uint64_t room = limit_ - pos_;
    pos_ = n < room ? pos_ + n : limit_;
  }
  // Reads n bits; n above 32 fails with "get_bits > 32".
  WmaResult<std::uint32_t> get_bits(unsigned n) noexcept;
  // Reads n bits, n known to be at most 32.
  std::uint32_t bits(unsigned n) noexcept {
    const std::uint32_t v = peek(n);
    skip(n);
    return v;
  }
  // v when the next bit is 1, -v when it is 0 (the sign bit flipped, without a branch).
  float signed_by_bit(float v) noexcept {
    const std::uint32_t neg = (bit() ^ 1u) << 31;
    return std::bit_cast<float>(std::bit_cast<std::uint32_t>(v) ^ neg);
  }
  // Reads one bit when `take`; otherwise reads nothing and gives 0. Free of branches, for bits
  // that the data decides whether to read.
  std::uint32_t bit_if(bool take) noexcept {
    static constexpr std::uint8_t kNone = 0;
    const std::uint64_t p = pos_;
    const std::uint8_t* src = p < size_ ? data_ + (p >> 3) : &kNone;
    const std::uint32_t v = (static_cast<std::uint32_t>(*src) >> (7 - (p & 7))) & 1u;
    const bool step = take && p < limit_;
    pos_ = p + static_cast<std::uint64_t>(step);
    return v & static_cast<std::uint32_t>(take);
  }
  std::uint32_t bit() noexcept {
    std::uint32_t v = 0;
    if (pos_ < size_) v = (data_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1u;
    if (pos_ < limit_) ++pos_;
    return v;
  }
  void align() noexcept {
    const std::uint64_t up = (pos_ + 7) & ~static_cast<std::uint64_t>(7);
    pos_ = up < limit_ ? up : limit_;
  }
  std::int32_t get_sbits_6() noexcept {
    const std::uint32_t v = bits(6);
    return static_cast<std::int32_t>(v) - ((v & 0x20) ? 64 : 0);
  }
  std::uint32_t get_large_val() noexcept {
    unsigned n = 8;
    if (bit()) {
      n = 16;
      if (bit()) {
        n = bit() ? 31 : 24;
      }
    }
    return bits(n);
  }
  const std::uint8_t* data() const noexcept { return data_; }
  // The next n bits packed MSB-first into ceil(n/8) bytes (a last partial byte left-aligned).
  std::vector<std::uint8_t> copy_bits(std::uint64_t n);

 private:
  WmaBitReader(std::span<const std::uint8_t> bytes, std::uint64_t size_bits) noexcept
      : data_(bytes.data()), nbytes_(bytes.size()), size_(size_bits),
        limit_(size_bits > UINT64_MAX - 8 ? UINT64_MAX : size_bits + 8) {}

  const std::uint8_t* data_ = nullptr;
  std::uint64_t nbytes_ = 0;
  std::uint64_t size_ = 0;
  std::uint64_t limit_ = 8;
  std::uint64_t pos_ = 0;
};

// A register copy of a reader's next bits for a hot decoding loop. It reads like the reader
// itself (the same calls give the same values) while the loop stays within room(n) of where it
// checked: n bits and 64 more short of the reader's size, so that no read reaches the end and
// nothing saturates or reads as zero. The loop hands the position back with sync() before it
// reads from the reader itself, and takes it again with resume().
class WmaBitCache {
 public:
  explicit WmaBitCache(const WmaBitReader& r) noexcept : data_(r.data()), size_(r.size()), pos_(r.position()) {}

  // Whether the next n bits may be read from the cache.
  bool room(std::uint64_t n) const noexcept { return pos_ + n + 64 <= size_; }
  // The next n (0..32) bits, without moving.
  std::uint32_t peek(unsigned n) noexcept {
    refill();
    return static_cast<std::uint32_t>((buf_ >> 32) >> (32 - n));
  }
  void skip(unsigned n) noexcept {
    buf_ <<= n;
    avail_ -= n;
    pos_ += n;
  }
  std::uint32_t bits(unsigned n) noexcept {
    const std::uint32_t v = peek(n);
    skip(n);
    return v;
  }
  std::uint32_t bit() noexcept {
    refill();
    const auto v = static_cast<std::uint32_t>(buf_ >> 63);
    skip(1);
    return v;
  }
  // Reads one bit when `take`, otherwise nothing (0); free of branches.
  std::uint32_t bit_if(bool take) noexcept {
    refill();
    const auto v = static_cast<std::uint32_t>(buf_ >> 63) & static_cast<std::uint32_t>(take);
    skip(static_cast<unsigned>(take));
    return v;
  }
  float signed_by_bit(float v) noexcept {
    const std::uint32_t neg = (bit() ^ 1u) << 31;
    return std::bit_cast<float>(std::bit_cast<std::uint32_t>(v) ^ neg);
  }
  std::uint32_t get_large_val() noexcept {
    unsigned n = 8;
    if (bit()) {
      n = 16;
      if (bit()) n = bit() ? 31 : 24;
    }
    return bits(n);
  }
  std::uint64_t position() const noexcept { return pos_; }
  void sync(WmaBitReader& r) const noexcept { r.set_position(pos_); }
  void resume(const WmaBitReader& r) noexcept {
    pos_ = r.position();
    avail_ = 0;
  }

 private:
  // Keeps at least 32 bits in the register.
  void refill() noexcept {
    if (avail_ >= 32) [[likely]] return;
    std::uint64_t w;
    std::memcpy(&w, data_ + (pos_ >> 3), 8);
    if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
    buf_ = w << (pos_ & 7);
    avail_ = 64 - static_cast<unsigned>(pos_ & 7);
  }

  const std::uint8_t* data_;
  std::uint64_t size_;
  std::uint64_t pos_;
  std::uint64_t buf_ = 0;
  unsigned avail_ = 0;
};

}  // namespace quibrel::wma
