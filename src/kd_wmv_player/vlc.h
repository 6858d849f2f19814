// BitReader, the flat VlcTable and the VC-1 AC run-level table.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "kd_wmv_player/vc1_tables.h"
#include "kd_wmv_player/vlc_tree.h"

namespace quibrel::wmv {

// Reads most significant bit first; reads past the end fail (and consume what was there).
class BitReader {
 public:
  BitReader() = default;
  explicit BitReader(std::span<const uint8_t> data, uint64_t bit_pos = 0)
      : data_(data.data()), size_bits_(uint64_t(data.size()) * 8), pos_(std::min(bit_pos, size_bits_)) {}

  // count 0..32. Nothing when the data runs out; the reader then stands at the end.
  std::optional<uint32_t> read_bits(unsigned count) {
    if (count == 0) return 0u;
    if (size_bits_ - pos_ < count) {
      pos_ = size_bits_;
      return std::nullopt;
    }
    const uint32_t v = peek(count);
    pos_ += count;
    return v;
  }
  std::optional<bool> read_bit() {
    if (pos_ >= size_bits_) return std::nullopt;
    const bool b = (data_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1;
    ++pos_;
    return b;
  }
  // The next `count` bits (0..32) without consuming them; bits past the end read as 0.
  uint32_t peek(unsigned count) const {
    if (count == 0) return 0;
    const uint64_t byte = pos_ >> 3;
    const uint64_t nbytes = size_bits_ >> 3;
    uint64_t w = 0;
    if (byte + 8 <= nbytes) {
      w = load_be64(data_ + byte);
    } else {
      for (uint64_t i = 0; i < 8; ++i) w = w << 8 | (byte + i < nbytes ? data_[byte + i] : 0);
    }
    w <<= (pos_ & 7);
    return uint32_t(w >> (64 - count));
  }
  // Consumes n bits (stopping at the end).
  void skip(uint64_t n) { pos_ = (size_bits_ - pos_ < n) ? size_bits_ : pos_ + n; }
  // peek and skip for a caller that has checked bits_left() >= count (count 1..32).
  uint32_t peek_unchecked(unsigned count) const {
    const uint64_t byte = pos_ >> 3;
    if (byte + 8 <= (size_bits_ >> 3)) return uint32_t((load_be64(data_ + byte) << (pos_ & 7)) >> (64 - count));
    return peek(count);
  }
  void skip_unchecked(unsigned n) { pos_ += n; }
  // For a caller that has checked bits_left() >= 64: the next bits from the top, at least 57 of
  // them from the data.
  uint64_t window_unchecked() const { return load_be64(data_ + (pos_ >> 3)) << (pos_ & 7); }
  // How many of the window's bits come from the data (57..64).
  unsigned window_valid_bits() const { return 64 - unsigned(pos_ & 7); }
  uint64_t position() const noexcept { return pos_; }
  uint64_t bits_left() const noexcept { return size_bits_ - pos_; }
  bool has_byte() const noexcept { return pos_ < size_bits_; }

 private:
  // Eight bytes as one big-endian number.
  static uint64_t load_be64(const uint8_t* p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
    return w;
  }
  const uint8_t* data_ = nullptr;
  uint64_t size_bits_ = 0;
  uint64_t pos_ = 0;
};

struct VlcEntry {
  int32_t symbol;
  uint8_t length;
};

class VlcTable {
 public:
  static constexpr int32_t kInvalid = INT32_MIN;
  struct Code {
    uint32_t code;
    unsigned length;
    int32_t symbol;
  };
  static VlcTable build(std::span<const Code> entries, unsigned bits);
  // Builds from a code list whose row i carries symbol i (+ symbol_offset).
  static VlcTable from_rows(std::span<const tables::Code> rows, unsigned bits);
  unsigned bits() const noexcept { return bits_; }
  // The entry of a `bits`-bit index.
  VlcEntry entry(uint32_t index) const {
    const Slot& f = first_[index >> low_bits_];
    if (!f.split) return {f.symbol, f.length};
    const Slot& g = second_[size_t(f.symbol) + (index & ((1u << low_bits_) - 1))];
    return {g.symbol, g.length};
  }
  size_t size() const noexcept { return size_t(1) << bits_; }
  // Peeks `bits`, consumes the entry's length; nothing for an invalid code (nothing consumed).
  std::optional<int32_t> read(BitReader& r) const {
    const VlcEntry e = entry(r.peek(bits_));
    if (e.length == 0) return std::nullopt;
    r.skip(e.length);
    return e.symbol;
  }

 private:
  // The entries in two levels, so that the short codes are found in a small table: the first
  // kFirstBits of the index, and for a prefix whose entries differ (a longer code starts with
  // it) its run of entries in second_, at `symbol`.
  static constexpr unsigned kFirstBits = 9;
  struct Slot {
    int32_t symbol;
    uint8_t length;
    bool split;
  };
  unsigned bits_ = 0;
  unsigned low_bits_ = 0;  // index bits below the first level's
  std::vector<Slot> first_;
  std::vector<Slot> second_;
};

struct AcTable {
  VlcTree tree;
  std::vector<uint8_t> runs;
  std::vector<uint8_t> levels;
  uint32_t escape_index = 0;
  uint32_t first_last_index = 0;
  std::array<std::array<uint8_t, 65>, 2> max_level{};
  std::array<std::array<uint8_t, 65>, 2> max_run{};

  // Every plain code of up to 11 bits with its sign bit, looked up by the next 12 bits:
  // length 0 where the code is longer, an escape or invalid. An entry of length 0 says which:
  // run_last 1..kMaxSubBits for longer codes, whose continuation (run_last bits after the 12)
  // is looked up at symbols[kSymbolEntries + uint16_t(level) + continuation], where the entry
  // holds the whole code with its sign as above; kEscapeMark for the escape code, of level
  // bits; 0 for anything else (an invalid code, or one too long for the second look-up).
  static constexpr unsigned kSymbolBits = 12;
  static constexpr size_t kSymbolEntries = size_t(1) << kSymbolBits;
  static constexpr unsigned kMaxSubBits = 12;
  static constexpr uint8_t kEscapeMark = 0xFF;
  struct Symbol {
    uint8_t length;    // code and sign bits
    uint8_t run_last;  // run | last << 7
    int16_t level;     // with its sign
  };
  std::vector<Symbol> symbols;
  // From the tree and the code list (symbol i has code i).
  void build_symbols(std::span<const tables::Code> codes);

  static AcTable from_codes(const tables::RunLevelSet& descriptor);
  static AcTable from_compact(std::span<const tables::Code> codes, size_t not_last_count,
                              std::span<const uint8_t> not_last_counts, std::span<const uint8_t> last_counts);
  static void compute_limits(AcTable& table);
};

std::array<AcTable, 8> build_vc1_ac_tables();
std::array<VlcTable, 4> build_cbpcy_tables();
std::array<VlcTable, 4> build_mvdata_tables();
std::array<VlcTable, 3> build_ttmb_tables();
std::array<VlcTable, 3> build_ttblk_tables();
std::array<VlcTable, 3> build_subblkpat_tables();
// A tree whose row i carries symbol i.
VlcTree tree_from_rows(std::span<const tables::Code> rows);
// The WMV1/WMV2 motion-vector trees: codes assigned by the accumulator rule.
VlcTree build_mv_tree(std::span<const uint8_t> lengths, std::span<const uint16_t> symbols);

[[gnu::always_inline]] inline int32_t VlcTree::read_value(BitReader& reader) const {
  if (fast_bits_ != 0 && reader.bits_left() >= fast_bits_) {
    const Fast& f = fast_[reader.peek_unchecked(fast_bits_)];
    if (f.length != 0) {
      reader.skip_unchecked(f.length);
      return f.value;
    }
    if (f.sub_bits != 0 && reader.bits_left() >= fast_bits_ + f.sub_bits) {
      reader.skip_unchecked(fast_bits_);
      const Fast& g = fast_[f.sub + reader.peek_unchecked(f.sub_bits)];
      if (g.length != 0) {
        reader.skip_unchecked(g.length);
        return g.value;
      }
      return read_slow_second(reader, f, g);
    }
    return read_slow(reader, f);
  }
  return walk(reader, 0).value_or(kNone);
}

[[gnu::always_inline]] inline std::optional<int32_t> VlcTree::read(BitReader& reader) const {
  const int32_t v = read_value(reader);
  if (v == kNone) return std::nullopt;
  return v;
}

}  // namespace quibrel::wmv
