/*
 * Turns lists of variable-length codes into structures that decode a symbol from a few peeked
 * bits. Trees grow bit by bit and then get a two-level lookup table, with a node-by-node walk for
 * deeper codes and for the end of the data. Flat tables spread a code over all the indices it
 * prefixes and fold uniform stretches together. AC tables add run and level lists and a symbol
 * table that resolves a code and its sign together. Order matters: insert drops the lookup table,
 * so build_fast follows the last insert, and build_symbols needs the tree, the lists and the index
 * limits in place.
 */
#include "kd_wmv_player/vlc.h"

#include <algorithm>
#include <cassert>

namespace quibrel::wmv {

void VlcTree::insert(uint32_t code, unsigned length, int32_t symbol) {
  int32_t node = 0;
  for (int b = int(length) - 1; b >= 0; --b) {
    const bool bit = (code >> b) & 1;
    int32_t next = bit ? nodes_[node].child1 : nodes_[node].child0;
    if (next < 0) {
      next = int32_t(nodes_.size());
      // Nodes refer to each other by index, so the links survive when the vector reallocates here.
      nodes_.push_back({-1, -1, kNone});
      if (bit) {
        nodes_[node].child1 = next;
      } else {
        nodes_[node].child0 = next;
      }
    }
    node = next;
  }
  nodes_[node].symbol = symbol;
  // The lookup table describes the tree before this insert. With fast_bits_ at 0, read_value walks
  // the nodes until build_fast runs again.
  fast_.clear();
  fast_bits_ = 0;
}

// The symbol is tested before a bit is read, so a code that ends on the last bit of the data is
// still found. Nothing is returned at the end of the data or at a missing branch, and the bits
// read up to there stay consumed.
std::optional<int32_t> VlcTree::walk(BitReader& reader, int32_t node) const {
  while (true) {
    const Node& n = nodes_[node];
    if (n.symbol != kNone) return n.symbol;
    if (!reader.has_byte()) return std::nullopt;
    const bool bit = *reader.read_bit();
    node = bit ? n.child1 : n.child0;
    if (node < 0) return std::nullopt;
  }
}

int32_t VlcTree::read_slow(BitReader& reader, const Fast& f) const {
  if (f.value < 0) {
    // The walk leaves the tree within the peeked bits: consume the bits it would read.
    reader.skip(uint64_t(-f.value));
    return kNone;
  }
  reader.skip(fast_bits_);
  if (f.sub_bits != 0 && reader.bits_left() >= f.sub_bits) {
    const Fast& g = fast_[f.sub + reader.peek_unchecked(f.sub_bits)];
    if (g.length != 0) {
      reader.skip_unchecked(g.length);
      return g.value;
    }
    return read_slow_second(reader, f, g);
  }
  // A non-negative value is the node reached after the first-level bits, so the walk resumes there
  // and copes with data that ends too soon for a second lookup.
  return walk(reader, f.value).value_or(kNone);
}

int32_t VlcTree::read_slow_second(BitReader& reader, const Fast& f, const Fast& g) const {
  if (g.value < 0) {
    reader.skip(uint64_t(-g.value));
    return kNone;
  }
  reader.skip(f.sub_bits);
  return walk(reader, g.value).value_or(kNone);
}

// An entry has three forms: a symbol with its length, a node with length 0 where the bits ran out,
// or minus the number of bits used with length 0 where a branch is missing. With 10 bits and a
// code 110, all 128 indices that start with 110 get that symbol and length 3.
VlcTree::Fast VlcTree::entry_from(int32_t node, uint32_t i, unsigned bits) const {
  unsigned used = 0;
  while (true) {
    const Node& n = nodes_[node];
    if (n.symbol != kNone) return Fast{n.symbol, uint8_t(used)};
    if (used == bits) return Fast{node, 0};
    const bool bit = (i >> (bits - 1 - used)) & 1;
    ++used;
    node = bit ? n.child1 : n.child0;
    if (node < 0) return Fast{-int32_t(used), 0};
  }
}

unsigned VlcTree::depth_below(int32_t node, unsigned cap) const {
  const Node& n = nodes_[node];
  if (n.symbol != kNone || cap == 0) return 0;
  unsigned d = 0;
  for (const int32_t c : {n.child0, n.child1}) {
    if (c >= 0) d = std::max(d, 1 + depth_below(c, cap - 1));
  }
  return d;
}

void VlcTree::build_fast(unsigned bits) {
  fast_bits_ = 0;
  fast_.assign(size_t(1) << bits, Fast{0, 0});
  // A symbol on the root (length 0) cannot be told apart from "continue"; keep the plain walk.
  if (nodes_[0].symbol != kNone) {
    fast_.clear();
    return;
  }
  for (uint32_t i = 0; i < (1u << bits); ++i) fast_[i] = entry_from(0, i, bits);
  constexpr unsigned kSubCap = 12;
  const size_t first_level = fast_.size();
  // The bound is fixed beforehand because the loop appends second-level entries to the same
  // vector. Only first-level entries that stopped at an inner node get a second level, as wide as
  // the deepest code below it, up to kSubCap bits.
  for (size_t i = 0; i < first_level; ++i) {
    if (fast_[i].length != 0 || fast_[i].value < 0) continue;
    const int32_t node = fast_[i].value;
    const unsigned sb = depth_below(node, kSubCap);
    if (sb == 0) continue;
    const uint32_t at = uint32_t(fast_.size());
    for (uint32_t j = 0; j < (1u << sb); ++j) fast_.push_back(entry_from(node, j, sb));
    fast_[i].sub_bits = uint8_t(sb);
    fast_[i].sub = at;
  }
  fast_bits_ = bits;
}

// Spreads a code over all the indices that begin with it: with 13 bits, code 5 of length 3 fills
// 5120 to 6143. Codes of length 0 or longer than bits are left out and read as invalid. A code
// must fit in its stated length, or the index would leave the table.
VlcTable VlcTable::build(std::span<const Code> entries, unsigned bits) {
  std::vector<VlcEntry> flat(size_t(1) << bits, VlcEntry{kInvalid, 0});
  for (const Code& c : entries) {
    if (c.length == 0 || c.length > bits) continue;
    const uint32_t n = 1u << (bits - c.length);
    const uint32_t start = c.code * n;
    for (uint32_t i = 0; i < n; ++i) flat[start + i] = VlcEntry{c.symbol, uint8_t(c.length)};
  }
  VlcTable t;
  t.bits_ = bits;
  // For 13 bits this leaves 4 low bits, so the table splits into 512 runs of 16 entries. A run is
  // stored as one slot when its entries agree, as they do under a code of 9 bits or fewer.
  t.low_bits_ = bits > kFirstBits ? bits - kFirstBits : 0;
  const size_t run = size_t(1) << t.low_bits_;
  t.first_.reserve(flat.size() / run);
  for (size_t p = 0; p < flat.size(); p += run) {
    bool same = true;
    for (size_t i = 1; i < run && same; ++i) {
      same = flat[p + i].symbol == flat[p].symbol && flat[p + i].length == flat[p].length;
    }
    if (same) {
      t.first_.push_back(Slot{flat[p].symbol, flat[p].length, false});
      continue;
    }
    t.first_.push_back(Slot{int32_t(t.second_.size()), 0, true});
    for (size_t i = 0; i < run; ++i) t.second_.push_back(Slot{flat[p + i].symbol, flat[p + i].length, false});
  }
  return t;
}

VlcTable VlcTable::from_rows(std::span<const tables::Code> rows, unsigned bits) {
  std::vector<Code> list;
  list.reserve(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) list.push_back({rows[i].code, rows[i].length, int32_t(i)});
  return build(list, bits);
}

// Finds the largest level for each run and the largest run for each level, kept apart for last and
// not-last symbols. The escape code carries no run or level, so the loop stops before it.
void AcTable::compute_limits(AcTable& t) {
  for (auto& row : t.max_level) row.fill(0);
  for (auto& row : t.max_run) row.fill(0);
  for (uint32_t i = 0; i < t.escape_index && i < t.runs.size(); ++i) {
    const int last = i >= t.first_last_index ? 1 : 0;
    const uint8_t r = t.runs[i], l = t.levels[i];
    if (r <= 64 && l <= 64) {
      t.max_level[last][r] = std::max(t.max_level[last][r], l);
      t.max_run[last][l] = std::max(t.max_run[last][l], r);
    }
  }
}

void AcTable::build_symbols(std::span<const tables::Code> codes) {
  // The code (tree read) at the front of a 24-bit string: symbol, bits used; the symbol is
  // negative where the string holds no code.
  auto decode = [&](uint32_t bits24, uint64_t& used) {
    const uint8_t bytes[4] = {uint8_t(bits24 >> 16), uint8_t(bits24 >> 8), uint8_t(bits24), 0};
    BitReader r(std::span<const uint8_t>(bytes, 3));
    const int32_t code = tree.read_value(r);
    used = r.position();
    return code;
  };
  auto plain = [&](int32_t code) { return code >= 0 && uint32_t(code) < escape_index && uint32_t(code) < runs.size(); };
  auto entry = [&](int32_t code, uint64_t used, uint32_t bits24) {
    // The sign bit directly follows the code: after 5 code bits it is bit 18 of the 24.
    const bool negative = (bits24 >> (23 - used)) & 1;
    const int16_t level = int16_t(levels[size_t(code)]);
    const bool last = uint32_t(code) >= first_last_index;
    return Symbol{uint8_t(used + 1), uint8_t(runs[size_t(code)] | (last ? 0x80 : 0)), int16_t(negative ? -level : level)};
  };
  symbols.assign(kSymbolEntries, Symbol{0, 0, 0});
  for (uint32_t i = 0; i < kSymbolEntries; ++i) {
    uint64_t used = 0;
    const int32_t code = decode(i << 12, used);
    // The lower 12 bits of the string are zero padding, so a code is accepted only if it and its
    // sign lie within the 12 index bits. An escape has no sign here and may use all 12.
    if (plain(code) && used + 1 <= kSymbolBits) {
      symbols[i] = entry(code, used, i << 12);
    } else if (code >= 0 && uint32_t(code) == escape_index && used <= kSymbolBits) {
      symbols[i] = Symbol{0, kEscapeMark, int16_t(used)};
    }
  }
  // Second look-ups, from the code list (symbol i has code i): for each 12-bit prefix of longer
  // codes, as many further bits as its longest code (with the sign) needs.
  auto longer = [&](size_t i) {
    const unsigned n = i < codes.size() ? codes[i].length : 0;
    // Accepts code lengths 12 to 23, which with the sign no longer fit the first lookup but fit
    // the second.
    return plain(int32_t(i)) && n + 1 > kSymbolBits && n + 1 <= kSymbolBits + kMaxSubBits;
  };
  std::vector<uint8_t> sub(kSymbolEntries, 0);
  for (size_t i = 0; i < codes.size(); ++i) {
    if (!longer(i)) continue;
    const uint32_t prefix = codes[i].code >> (codes[i].length - kSymbolBits);
    const Symbol& e = symbols[prefix];
    if (e.length == 0 && e.run_last == 0) sub[prefix] = std::max<uint8_t>(sub[prefix], uint8_t(codes[i].length + 1 - kSymbolBits));
  }
  std::vector<uint32_t> start(kSymbolEntries, 0);
  for (uint32_t i = 0; i < kSymbolEntries; ++i) {
    if (sub[i] == 0) continue;
    const size_t at = symbols.size() - kSymbolEntries;
    // The offset is stored in the 16 bits of level, so tables that would pass 65536 entries are
    // not created. Their prefix keeps the empty entry, the mark for a code that cannot be looked
    // up here.
    if (at + (size_t(1) << sub[i]) > 0x10000) {
      sub[i] = 0;
      continue;
    }
    start[i] = uint32_t(symbols.size());
    symbols.resize(symbols.size() + (size_t(1) << sub[i]), Symbol{0, 0, 0});
    symbols[i] = Symbol{0, sub[i], int16_t(uint16_t(at))};
  }
  for (size_t i = 0; i < codes.size(); ++i) {
    if (!longer(i)) continue;
    const unsigned n = codes[i].length;
    const uint32_t prefix = codes[i].code >> (n - kSymbolBits);
    if (sub[prefix] == 0) continue;
    const unsigned sb = sub[prefix], used = n + 1 - kSymbolBits;  // continuation and sign bits
    const uint32_t rest = codes[i].code & ((1u << (n - kSymbolBits)) - 1);
    const int16_t level = int16_t(levels[i]);
    const uint8_t run_last = uint8_t(runs[i] | (i >= first_last_index ? 0x80 : 0));
    for (uint32_t sign = 0; sign < 2; ++sign) {
      // The sign goes below the remaining code bits and the spare bits below that. With n 14 and
      // sb 5, used is 3; rest 2 and sign 1 give 5 << 2, so entries 20 to 23 are filled.
      const uint32_t first = (rest << 1 | sign) << (sb - used);
      for (uint32_t k = 0; k < (1u << (sb - used)); ++k) {
        symbols[start[prefix] + first + k] = Symbol{uint8_t(n + 1), run_last, int16_t(sign ? -level : level)};
      }
    }
  }
}

AcTable AcTable::from_codes(const tables::RunLevelSet& d) {
  AcTable t;
  for (size_t i = 0; i < d.codes.size(); ++i) {
    // Length 0 marks an unused row. Inserting it would put a symbol on the root, and the tree
    // would then return it without reading a bit.
    if (d.codes[i].length != 0) t.tree.insert(d.codes[i].code, d.codes[i].length, int32_t(i));
  }
  t.runs.assign(d.run.begin(), d.run.begin() + d.escape_index);
  t.levels.assign(d.level.begin(), d.level.begin() + d.escape_index);
  t.escape_index = d.escape_index;
  t.first_last_index = d.first_last_index;
  compute_limits(t);
  t.tree.build_fast(12);
  t.build_symbols(d.codes);
  return t;
}

// A count is the highest level for its run: counts of 3 and 1 expand to the run and level pairs
// (0,1), (0,2), (0,3), (1,1). This order has to match the code rows. The not-last pairs come
// first, then the last ones, and the final code is the escape.
AcTable AcTable::from_compact(std::span<const tables::Code> codes, size_t not_last_count,
                              std::span<const uint8_t> not_last_counts, std::span<const uint8_t> last_counts) {
  AcTable t;
  for (size_t r = 0; r < not_last_counts.size(); ++r) {
    for (uint8_t l = 1; l <= not_last_counts[r]; ++l) {
      t.runs.push_back(uint8_t(r));
      t.levels.push_back(l);
    }
  }
  assert(t.runs.size() == not_last_count);
  for (size_t r = 0; r < last_counts.size(); ++r) {
    for (uint8_t l = 1; l <= last_counts[r]; ++l) {
      t.runs.push_back(uint8_t(r));
      t.levels.push_back(l);
    }
  }
  assert(t.runs.size() + 1 == codes.size());
  for (size_t i = 0; i < codes.size(); ++i) {
    if (codes[i].length != 0) t.tree.insert(codes[i].code, codes[i].length, int32_t(i));
  }
  t.escape_index = uint32_t(codes.size() - 1);
  t.first_last_index = uint32_t(not_last_count);
  compute_limits(t);
  t.tree.build_fast(12);
  t.build_symbols(codes);
  return t;
}

std::array<AcTable, 8> build_vc1_ac_tables() {
  using tables::kRunLevelSets;
  const auto& h6 = tables::kAcSets[6];
  const auto& h7 = tables::kAcSets[7];
  return {AcTable::from_codes(kRunLevelSets[1]), AcTable::from_codes(kRunLevelSets[4]),
          AcTable::from_codes(kRunLevelSets[0]), AcTable::from_codes(kRunLevelSets[3]),
          AcTable::from_codes(kRunLevelSets[2]), AcTable::from_codes(kRunLevelSets[5]),
          AcTable::from_compact(h6.codes, 126, h6.not_last_level_counts_by_run, h6.last_level_counts_by_run),
          AcTable::from_compact(h7.codes, 109, h7.not_last_level_counts_by_run, h7.last_level_counts_by_run)};
}

namespace {
unsigned longest(std::span<const tables::Code> rows) {
  unsigned m = 0;
  for (const auto& c : rows) m = std::max<unsigned>(m, c.length);
  return m;
}
}  // namespace

std::array<VlcTable, 4> build_cbpcy_tables() {
  // Each width has to cover the longest code of its list, since build leaves out longer codes
  // without an error.
  static constexpr unsigned kBits[4] = {13, 14, 13, 9};
  std::array<VlcTable, 4> t;
  for (int i = 0; i < 4; ++i) t[i] = VlcTable::from_rows(tables::kCbpcyP[i], kBits[i]);
  return t;
}

std::array<VlcTable, 4> build_mvdata_tables() {
  static constexpr unsigned kBits[4] = {14, 14, 12, 15};
  std::array<VlcTable, 4> t;
  for (int i = 0; i < 4; ++i) t[i] = VlcTable::from_rows(tables::kMvdata[i], kBits[i]);
  return t;
}

std::array<VlcTable, 3> build_ttmb_tables() {
  std::array<VlcTable, 3> t;
  for (int i = 0; i < 3; ++i) t[i] = VlcTable::from_rows(tables::kTtmb[i], longest(tables::kTtmb[i]));
  return t;
}

std::array<VlcTable, 3> build_ttblk_tables() {
  static constexpr unsigned kBits[3] = {5, 4, 4};
  std::array<VlcTable, 3> t;
  for (int i = 0; i < 3; ++i) t[i] = VlcTable::from_rows(tables::kTtblk[i], kBits[i]);
  return t;
}

std::array<VlcTable, 3> build_subblkpat_tables() {
  std::array<VlcTable, 3> t;
  for (int i = 0; i < 3; ++i) {
    t[i] = VlcTable::from_rows(tables::kSubblkpat[i], std::max(5u, longest(tables::kSubblkpat[i])));
  }
  return t;
}

VlcTree tree_from_rows(std::span<const tables::Code> rows) {
  VlcTree t;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].length != 0) t.insert(rows[i].code, rows[i].length, int32_t(i));
  }
  t.build_fast(10);
  return t;
}

VlcTree build_mv_tree(std::span<const uint8_t> lengths, std::span<const uint16_t> symbols) {
  VlcTree t;
  // acc holds the next free code, aligned to the top of 32 bits. Lengths 1, 2, 2 give the codes 0,
  // 10 and 11, because acc goes from 0 to 0x80000000 and then 0xC0000000. The order of the lengths
  // therefore determines the codes.
  uint32_t acc = 0;
  for (size_t i = 0; i < lengths.size() && i < symbols.size(); ++i) {
    const unsigned l = lengths[i];
    if (l == 0) continue;
    const uint32_t code = l == 32 ? acc : acc >> (32 - l);
    t.insert(code, l, symbols[i]);
    acc += l == 32 ? 1u : (1u << (32 - l));
  }
  t.build_fast(10);
  return t;
}

}  // namespace quibrel::wmv
