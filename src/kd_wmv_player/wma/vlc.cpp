/*
 * Builds multi-level lookup tables for prefix codes, so that WmaVlc::read finds a symbol with at
 * most three peeks. Both builders turn their input into left-aligned codes and pass them to
 * build_vlc_table, which fills one level and calls itself for codes longer than that level. All
 * levels share one growing entry array and refer to each other by index. Codes with a common
 * prefix must be adjacent in the list, and the list is modified during the build.
 */
#include "kd_wmv_player/wma/vlc.h"

#include <algorithm>

#include <fmt/format.h>

namespace quibrel::wma {

WmaResult<std::int32_t> build_vlc_table(WmaVlc& vlc, int k, std::span<WmaVlcCode> codes) {
  if (k > 30) return invalid_data("table_nb_bits > 30");
  const std::size_t index = vlc.used_;
  const std::size_t size = std::size_t{1} << k;
  vlc.used_ += size;
  while (vlc.used_ > vlc.entries_.size()) {
    // Growth may move the array, and recursive calls grow it too, so the code keeps indices across
    // them and no references.
    vlc.entries_.resize(vlc.entries_.size() + (std::size_t{1} << vlc.bits_));
  }
  for (std::size_t i = 0; i < codes.size();) {
    const WmaVlcCode c = codes[i];
    const int len = c.length;
    if (len <= k) {
      const std::size_t start = index + (k == 0 ? 0 : (c.code >> (32 - k)));
      // A short code owns every index that starts with its bits: with k = 9 and length 7 it fills
      // 4 entries. Overlap is accepted only if length and symbol agree.
      const std::size_t n = std::size_t{1} << (k - len);
      for (std::size_t j = 0; j < n; ++j) {
        WmaVlcEntry& e = vlc.entries_[start + j];
        if (e.length != 0 && !(e.length == len && e.symbol == static_cast<std::int16_t>(c.symbol))) {
          return invalid_data("incorrect VLC codes");
        }
        e.symbol = static_cast<std::int16_t>(c.symbol);
        e.length = static_cast<std::int16_t>(len);
      }
      ++i;
      continue;
    }
    const std::uint32_t prefix = k == 0 ? 0 : c.code >> (32 - k);
    std::size_t j = i;
    int width = 0;
    for (; j < codes.size(); ++j) {
      WmaVlcCode& g = codes[j];
      if (g.length <= k || (k == 0 ? 0u : g.code >> (32 - k)) != prefix) break;
      // Strips the k bits this level resolves, so the recursive call sees codes that again start
      // at bit 31.
      g.length = static_cast<std::uint8_t>(g.length - k);
      g.code = k >= 32 ? 0 : g.code << k;
      width = std::max<int>(width, g.length);
    }
    // A subtable is never wider than its parent; codes that are still longer go down another
    // level.
    width = std::min(width, k);
    const std::size_t ptr = index + prefix;
    vlc.entries_[ptr].length = static_cast<std::int16_t>(-width);
    auto sub = build_vlc_table(vlc, width, codes.subspan(i, j - i));
    if (!sub) return std::move(sub).error();
    vlc.entries_[ptr].symbol = static_cast<std::int16_t>(*sub);
    i = j;
  }
  for (std::size_t j = 0; j < size; ++j) {
    WmaVlcEntry& e = vlc.entries_[index + j];
    // A gap keeps length 0, so read returns -1 and skips nothing at this level.
    if (e.length == 0) e.symbol = -1;
  }
  return static_cast<std::int32_t>(index);
}

WmaResult<WmaVlc> WmaVlc::build(int table_bits, std::size_t count, WmaList lengths, WmaList codes,
                                const WmaList* symbols) {
  WmaVlc vlc;
  vlc.bits_ = table_bits;
  // Three levels of table_bits each is the deepest read can go, and codes are held in 32 bits.
  const int max_len = std::min(3 * table_bits, 32);
  std::vector<WmaVlcCode> list;
  list.reserve(count);
  auto take = [&](std::size_t i) -> WmaStatus {
    const int len = static_cast<int>(lengths.at(i));
    if (len > max_len) return invalid_data(fmt::format("Too long VLC ({})", len));
    const std::uint32_t code = codes.at(i);
    if (len < 32 && code >= (std::uint32_t{1} << len)) {
      return invalid_data(fmt::format("Invalid code {:x} for {}", code, i));
    }
    WmaVlcCode c;
    // Code 101 of length 3 becomes 0xA0000000. Length 0 is split off because a shift by 32 is
    // undefined.
    c.code = len == 0 ? 0 : code << (32 - len);
    c.symbol = static_cast<std::uint16_t>(symbols ? symbols->at(i) : i);
    c.length = static_cast<std::uint8_t>(len);
    list.push_back(c);
    return {};
  };
  // Long codes come first and sorted, which puts equal prefixes side by side for grouping. Short
  // codes fill separate ranges and need no order; length 0 is dropped.
  for (std::size_t i = 0; i < count; ++i) {
    if (static_cast<int>(lengths.at(i)) > table_bits) WMA_TRY(take(i));
  }
  std::stable_sort(list.begin(), list.end(),
                   [](const WmaVlcCode& a, const WmaVlcCode& b) { return (a.code >> 1) < (b.code >> 1); });
  for (std::size_t i = 0; i < count; ++i) {
    const int len = static_cast<int>(lengths.at(i));
    if (len >= 1 && len <= table_bits) WMA_TRY(take(i));
  }
  WMA_TRY(build_vlc_table(vlc, table_bits, list));
  return vlc;
}

WmaResult<WmaVlc> WmaVlc::build_from_lengths(int table_bits, std::size_t count, WmaList lengths,
                                             const WmaList* symbols, std::int16_t symbol_offset) {
  WmaVlc vlc;
  vlc.bits_ = table_bits;
  const int max_len = std::min(3 * table_bits, 32);
  std::uint64_t code = 0;
  std::vector<WmaVlcCode> list;
  list.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t raw = lengths.at(i);
    // The byte is read as signed: 0xFF means -1, which reserves code space of length 1 without a
    // symbol.
    const int len = static_cast<std::int8_t>(static_cast<std::uint8_t>(raw));
    if (len == 0) continue;
    const int abs_len = len < 0 ? -len : len;
    // The running code must be a multiple of this length's step. Length 1 after a single length 2
    // fails, as 0x40000000 is not a multiple of 0x80000000.
    if (abs_len > max_len || (code & ((std::uint64_t{1} << (32 - abs_len)) - 1)) != 0) {
      return invalid_data(fmt::format("Invalid VLC (length {})", abs_len));
    }
    if (len > 0) {
      WmaVlcCode c;
      c.code = static_cast<std::uint32_t>(code);
      c.length = static_cast<std::uint8_t>(len);
      const std::uint32_t sym = symbols ? symbols->at(i) : static_cast<std::uint32_t>(i);
      c.symbol = static_cast<std::uint16_t>(sym + static_cast<std::uint32_t>(static_cast<std::int32_t>(symbol_offset)));
      list.push_back(c);
    }
    // Lengths 1, 2, 2 give codes 0, 0x80000000 and 0xC0000000 and end at exactly 2^32, a full
    // tree. Less is accepted and leaves invalid entries.
    code += std::uint64_t{1} << (32 - abs_len);
    if (code > (std::uint64_t{1} << 32)) return invalid_data("Overdetermined VLC tree");
  }
  WMA_TRY(build_vlc_table(vlc, table_bits, list));
  return vlc;
}

}  // namespace quibrel::wma
