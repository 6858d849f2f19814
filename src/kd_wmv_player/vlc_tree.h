// VlcTree: a binary code tree walked bit by bit.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace quibrel::wmv {

class BitReader;

class VlcTree {
 public:
  static constexpr int32_t kNone = INT32_MIN;
  VlcTree() { nodes_.push_back({-1, -1, kNone}); }
  // Inserts a code of `length` bits (0..32); a later symbol on the same node replaces the earlier.
  void insert(uint32_t code, unsigned length, int32_t symbol);
  // Returns the symbol of the first node on the path that holds one, or nothing when the data
  // runs out or the path leaves the tree. Bits read stay consumed. (Defined in vlc.h.)
  inline std::optional<int32_t> read(BitReader& reader) const;
  // The same with kNone for nothing (no symbol is kNone).
  inline int32_t read_value(BitReader& reader) const;
  // Fast path: a flat table of `bits` peeked bits built from the tree, with a second table for
  // each longer code's continuation (up to 12 more bits); codes longer than that, and reads
  // that would need bits past the end, fall back to the tree walk.
  void build_fast(unsigned bits);
  size_t node_count() const noexcept { return nodes_.size(); }

 private:
  struct Node {
    int32_t child0;
    int32_t child1;
    int32_t symbol;
  };
  std::vector<Node> nodes_;
  struct Fast {
    int32_t value;   // symbol, or the node index to continue from (when length is 0)
    uint8_t length;  // bits consumed; 0 = continue the walk at node `value`
    uint8_t sub_bits = 0;  // for a continuation: the bits of its second table (0: none)
    uint32_t sub = 0;      // where that table starts in fast_
  };
  std::vector<Fast> fast_;
  unsigned fast_bits_ = 0;
  std::optional<int32_t> walk(BitReader& reader, int32_t node) const;
  // read() past a table entry that holds no symbol.
  int32_t read_slow(BitReader& reader, const Fast& f) const;
  // read() past a second-table entry g (of first-table entry f) that holds no symbol.
  int32_t read_slow_second(BitReader& reader, const Fast& f, const Fast& g) const;
  // The table entry of `bits` bits i read from node `node` (the node holds no symbol).
  Fast entry_from(int32_t node, uint32_t i, unsigned bits) const;
  unsigned depth_below(int32_t node, unsigned cap) const;
};

}  // namespace quibrel::wmv
