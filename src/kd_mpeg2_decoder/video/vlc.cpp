/*
 * Turns a list of variable-length codes into one flat array that Vlc::read() indexes with the next
 * stream bits. Codes of up to `bits` bits fill first-level entries directly. Longer ones are
 * grouped by their first `bits` bits, and each group gets a second-level part appended to the
 * array, linked from its first-level entry.
 */
#include "kd_mpeg2_decoder/video/vlc.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <map>

namespace quibrel::mpeg2 {
namespace {

struct Item {
  std::uint32_t code;
  int length;
  std::int16_t value;
};

// Writes the same entry at each index that starts with the code, so the bits after it do not
// matter. With width 9, code 0b101 of length 3 takes indexes 320 to 383.
void fill(std::vector<VlcEntry>& table, std::size_t start, int width, std::uint32_t code, int length,
          std::int16_t value) {
  const std::size_t first = start + (static_cast<std::size_t>(code) << (width - length));
  const std::size_t count = std::size_t{1} << (width - length);
  for (std::size_t i = first; i < first + count; ++i) {
    // Two codes claiming one entry would be a fault of the table itself.
    assert(table[i].length == 0 || (table[i].value == value && table[i].length == length));
    table[i] = VlcEntry{value, static_cast<std::int16_t>(length)};
  }
}

}  // namespace

Vlc Vlc::from_entries(int bits, std::span<const std::uint8_t> lengths,
                      std::span<const std::uint32_t> codes, std::span<const std::int16_t> values) {
  Vlc v;
  v.bits_ = bits;
  v.table_.assign(std::size_t{1} << bits, VlcEntry{-1, 0});
  std::vector<Item> items;
  for (std::size_t i = 0; i < lengths.size() && i < codes.size(); ++i) {
    const int len = lengths[i];
    if (len == 0 || len > 32) continue;
    // Length 32 is exempt because a 32-bit shift by 32 is undefined.
    if (len < 32 && (codes[i] >> len) != 0) continue;
    const std::int16_t value = values.empty() ? static_cast<std::int16_t>(i) : values[i];
    items.push_back(Item{codes[i], len, value});
  }
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    const std::uint64_t la = static_cast<std::uint64_t>(a.code) << (32 - a.length);
    const std::uint64_t lb = static_cast<std::uint64_t>(b.code) << (32 - b.length);
    return la < lb;
  });
  std::map<std::uint32_t, std::vector<Item>> groups;
  for (const Item& it : items) {
    if (it.length <= bits) {
      fill(v.table_, 0, bits, it.code, it.length, it.value);
    } else {
      groups[it.code >> (it.length - bits)].push_back(it);
    }
  }
  for (const auto& [prefix, group] : groups) {
    int width = 0;
    for (const Item& it : group) width = std::max(width, it.length - bits);
    width = std::min(width, bits);
    const std::size_t start = v.table_.size();
    v.table_.resize(start + (std::size_t{1} << width), VlcEntry{-1, 0});
    // Set by index, as the resize may have moved the array.
    v.table_[prefix] = VlcEntry{static_cast<std::int16_t>(start), static_cast<std::int16_t>(-width)};
    for (const Item& it : group) {
      // Second-level entries hold only the length beyond `bits`, which read() adds back. With
      // `bits` 9, the 11-bit code 0b00000011010 has prefix 6, rest 2 and rem 2.
      const int rest = it.length - bits;
      assert(rest <= width);  // the MPEG tables never need a third level
      if (rest > width) continue;
      const std::uint32_t rem = it.code & ((std::uint32_t{1} << rest) - 1);
      fill(v.table_, start, width, rem, rest, it.value);
    }
  }
  return v;
}

}  // namespace quibrel::mpeg2
