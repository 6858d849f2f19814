// WMV1/WMV2 block coefficients: DC differences with DC prediction, run-level codes with the
// three escapes, AC prediction and dequantisation.
#include <algorithm>
#include <cstdlib>

#include "kd_wmv_player/vc1_tables.h"
#include "kd_wmv_player/wmv12/wmv2.h"
#include "kd_wmv_player/wmv_lanes.h"

namespace quibrel::wmv {

namespace {

// A failed read counts as 0 here and in bit_or_zero, so truncated data yields zero fields instead
// of an error.
inline uint32_t bits_or_zero(BitReader& r, unsigned n) { return r.read_bits(n).value_or(0); }
inline bool bit_or_zero(BitReader& r) { return r.read_bit().value_or(false); }
// Keeps the low 16 bits, so values wrap and do not saturate: 40000 becomes -25536.
inline int16_t w16(int64_t v) { return int16_t(uint16_t(uint64_t(v))); }
inline int32_t w32(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }

// n must not exceed 64. The tail stays 0, so in a half scan any index from 32 up writes to
// position 0.
std::array<uint8_t, 64> pad(const uint8_t* s, size_t n) {
  std::array<uint8_t, 64> a{};
  std::copy(s, s + n, a.begin());
  return a;
}

}  // namespace

const Wmv2Scans& wmv2_scans() {
  // Built on the first call and shared by every engine afterwards; callers may keep pointers into
  // it.
  static const Wmv2Scans scans{pad(tables::kScanIntraNormal, 64),   pad(tables::kScanIntraHorizontal, 64),
                               pad(tables::kScanIntraVertical, 64), pad(tables::kScanInter8x8, 64),
                               pad(tables::kScan8x4SimpleMain, 32), pad(tables::kScan4x8SimpleMain, 32)};
  return scans;
}

void Wmv2Engine::reset_block_stores() {
  // Zero marks the escape-3 lengths as not yet read; the next escape 3 in run_level reads them
  // from the stream.
  escape3_level_bits = 0;
  escape3_run_bits = 0;
  // 1024 is also what wmv2_dc_ac_predictor assumes for neighbours outside the picture, so
  // unwritten blocks and missing ones predict alike.
  std::fill(dc_luma.begin(), dc_luma.end(), 1024);
  for (auto& s : dc_chroma) std::fill(s.begin(), s.end(), 1024);
  std::fill(ac_luma.begin(), ac_luma.end(), std::array<int16_t, 14>{});
  for (auto& s : ac_chroma) std::fill(s.begin(), s.end(), std::array<int16_t, 14>{});
}

Wmv2Engine::DcPrediction Wmv2Engine::wmv2_dc_ac_predictor(uint32_t mb_y, uint32_t mb_x, int block,
                                                         int32_t dc_scale) const {
  // a is the left neighbour, b the one above left, c the one above.
  int64_t a = 1024, b = 1024, c = 1024;
  if (block < 4) {
    const uint32_t gw = 2 * mb_width;
    // Luma blocks 0..3 form a 2x2 group in each macroblock, so block 3 of macroblock (0, 0) is at
    // column 1, row 1.
    const uint32_t bx = 2 * mb_x + uint32_t(block & 1), by = 2 * mb_y + uint32_t(block >> 1);
    if (bx > 0) a = dc_luma[size_t(by) * gw + bx - 1];
    if (by > 0) c = dc_luma[size_t(by - 1) * gw + bx];
    if (bx > 0 && by > 0) b = dc_luma[size_t(by - 1) * gw + bx - 1];
  } else {
    const auto& s = dc_chroma[block - 4];
    if (mb_x > 0) a = s[size_t(mb_y) * mb_width + mb_x - 1];
    if (mb_y > 0) c = s[size_t(mb_y - 1) * mb_width + mb_x];
    if (mb_x > 0 && mb_y > 0) b = s[size_t(mb_y - 1) * mb_width + mb_x - 1];
  }
  // The stores hold dequantised DC, so each neighbour is rounded to a level of this block's scale:
  // 1024 at scale 8 gives 128.
  const int64_t half = dc_scale / 2;
  a = (a + half) / dc_scale;
  b = (b + half) / dc_scale;
  c = (c + half) / dc_scale;
  // A small change from b to a means the left edge is flat, so the value above predicts better.
  // With a = 128, b = 128, c = 100 the result is 100 from above. A tie takes the left.
  if (std::llabs(b - a) < std::llabs(c - b)) return {w32(c), 1};
  return {w32(a), 0};
}

namespace {

// Tells run_level to go on, to end the block, or to report damaged data.
enum class Placed { More, Last, Bad };

// One coefficient at scan position i, 192 added when it is the block's last: a last one past the
// scan lands on position 63, a position below 0 is damaged data.
inline Placed place_coefficient(int32_t* levels, const uint8_t* scan, int32_t i, int32_t value) {
  // With 192 added, a last coefficient at position 8 arrives as 200 and gives k = 8. One without
  // the mark that runs past 62 gives a negative k, so it also lands on the final scan entry and
  // ends the block.
  if (i > 62) {
    const int32_t k = i - 192;
    levels[scan[(k >= 0 && k <= 63) ? k : 63]] = value;
    return Placed::Last;
  }
  if (i < 0) return Placed::Bad;
  levels[scan[i]] = value;
  return Placed::More;
}

}  // namespace

// Run-level codes of one block into levels[64] (natural order). Intra levels stay quantised;
// inter levels are dequantised at once.
WmvStatus Wmv2Engine::run_level(BitReader& r, bool intra, const AcTable& set, uint32_t q, const uint8_t* scan,
                                int32_t* levels) {
  // For q = 4 this is 8 and 3, for q = 5 it is 10 and 5; the offset is always odd. Level 2 at q =
  // 4 becomes 19.
  const int32_t mul = int32_t(2 * q), add = int32_t((q - 1) | 1);
  // Every coefficient advances by run + 1. Intra blocks start at 0 because position 0 is the DC,
  // coded separately; inter blocks start at -1 so that run 0 reaches position 0.
  int32_t i = intra ? 0 : -1;
  const uint32_t esc = set.escape_index;
  while (true) {
    // The unchecked peek needs this many bits left. Near the end of the data, and for entries with
    // length 0, the tree below decodes instead.
    if (r.bits_left() >= AcTable::kSymbolBits) {
      const AcTable::Symbol e = set.symbols[r.peek_unchecked(AcTable::kSymbolBits)];
      if (e.length != 0) {
        // A plain code and its sign in one look-up.
        r.skip_unchecked(e.length);
        const int32_t level = e.level < 0 ? -int32_t(e.level) : int32_t(e.level);
        int32_t value = intra ? level : level * mul + add;
        if (e.level < 0) value = -value;
        // The low 7 bits are the run and the top bit marks the last coefficient.
        i += int32_t(e.run_last & 0x7F) + 1 + ((e.run_last & 0x80) ? 192 : 0);
        const Placed placed = place_coefficient(levels, scan, i, value);
        if (placed == Placed::Last) return {};
        if (placed == Placed::Bad) return WmvError::invalid_data("WMV2: negative coeff index (bitstream damaged)");
        continue;
      }
    }
    const auto sym = set.tree.read(r);
    if (!sym) {
      return WmvError::invalid_data(intra ? "WMV2: tcoeff VLC underrun" : "WMV2: inter tcoeff VLC underrun");
    }
    int32_t run = 0, value = 0;
    bool last = false;
    if (uint32_t(*sym) != esc) {
      const uint32_t s = uint32_t(*sym);
      run = set.runs[s];
      // Symbols are ordered so that those from first_last_index on end the block.
      last = s >= set.first_last_index;
      const int32_t level = set.levels[s];
      value = intra ? level : level * mul + add;
      if (bit_or_zero(r)) value = -value;
    } else if (r.peek(1) == 1) {
      // Escape 1: level offset by the largest level of the run.
      r.skip(1);
      const auto s2 = set.tree.read(r);
      if (!s2) {
        return WmvError::invalid_data(intra ? "WMV2: escape1 VLC underrun" : "WMV2: inter escape1 VLC underrun");
      }
      int32_t level = 0;
      bool second_escape = uint32_t(*s2) == esc;
      if (second_escape) {
        // A second escape carries no run or level. Run 65 moves the position past 62 from any
        // start, so the coefficient below ends the block.
        run = 65;
      } else {
        run = set.runs[uint32_t(*s2)];
        level = set.levels[uint32_t(*s2)];
        last = uint32_t(*s2) >= set.first_last_index;
      }
      const int32_t max_level = set.max_level[last ? 1 : 0][size_t(run % 64)];
      if (intra) {
        value = level + max_level;
      } else {
        // Equals (level + max_level) * mul + add: with q = 4, level 1 and maximum 3 it is 11 + 24
        // = 35. A second escape leaves out the offset.
        value = (second_escape ? 0 : level * mul + add) + max_level * mul;
      }
      if (bit_or_zero(r)) value = -value;
    } else if (r.peek(2) == 1) {
      // Escape 2: run offset by the largest run of the level.
      r.skip(2);
      const auto s2 = set.tree.read(r);
      if (!s2) {
        return WmvError::invalid_data(intra ? "WMV2: escape2 VLC underrun" : "WMV2: inter escape2 VLC underrun");
      }
      int32_t level = 0;
      bool second_escape = uint32_t(*s2) == esc;
      if (second_escape) {
        run = 65;
      } else {
        run = set.runs[uint32_t(*s2)];
        level = set.levels[uint32_t(*s2)];
        last = uint32_t(*s2) >= set.first_last_index;
      }
      // Runs up to the maximum have plain codes, so this form continues just above it: run 2 with
      // maximum 5 means 8. The index is capped at 64.
      run += set.max_run[last ? 1 : 0][size_t(std::min(level, 64))] + 1;
      value = intra || second_escape ? level : level * mul + add;
      if (bit_or_zero(r)) value = -value;
    } else {
      // Escape 3: fixed-length last, run, sign and level.
      r.skip(2);
      last = bit_or_zero(r);
      // The two field lengths are sent once, with the first escape 3, and then serve all later
      // blocks until reset_block_stores clears them.
      if (escape3_level_bits == 0) {
        unsigned len;
        if (q < 8) {
          len = bits_or_zero(r, 3);
          // Three zero bits are followed by one more bit that selects 8 or 9, so 0001 means 9.
          if (len == 0) len = 8 + (bit_or_zero(r) ? 1 : 0);
        } else {
          len = 2;
          // Counts zero bits up from 2 until a 1: 001 gives 4. Six zeros reach 8, which has no
          // closing 1 to skip.
          while (len < 8 && r.bits_left() > 0 && r.peek(1) == 0) {
            r.skip(1);
            ++len;
          }
          if (len < 8 && r.bits_left() == 0) {
            // Bits past the end read as 0.
            len = 8;
          } else if (len < 8) {
            r.skip(1);
          }
        }
        escape3_level_bits = uint8_t(len);
        // Gives a run field of 3 to 6 bits, so a run of at most 63.
        escape3_run_bits = uint8_t(bits_or_zero(r, 2) + 3);
      }
      run = int32_t(bits_or_zero(r, escape3_run_bits));
      const bool negative = bit_or_zero(r);
      const int32_t magnitude = int32_t(bits_or_zero(r, escape3_level_bits));
      const int32_t level = negative ? -magnitude : magnitude;
      if (intra) {
        value = level;
      } else {
        // The offset moves the value away from zero on both sides: at q = 4, level 2 gives 19 and
        // -2 gives -19.
        value = level > 0 ? level * mul + add : level * mul - add;
      }
    }
    i += run + 1 + (last ? 192 : 0);
    const Placed placed = place_coefficient(levels, scan, i, value);
    if (placed == Placed::Last) return {};
    if (placed == Placed::Bad) return WmvError::invalid_data("WMV2: negative coeff index (bitstream damaged)");
  }
}

WmvStatus Wmv2Engine::decode_wmv2_intra_coeffs(BitReader& r, uint32_t mb_y, uint32_t mb_x, int block, bool coded,
                                               uint32_t q, bool ac_pred, Coeffs& out) {
  // Keeps the scale look-ups in range and the factor 2 * q above zero.
  q = std::clamp<uint32_t>(q, 1, 31);
  const bool luma = block < 4;
  const int32_t scale = luma ? tables::kDcScaleLuma[q & 31] : tables::kDcScaleChroma[q & 31];
  // DC difference; an unreadable code is a difference of 0.
  int32_t diff = 0;
  if (const auto sym = tables_->dc_trees[dc_table & 1][luma ? 0 : 1].read(r)) {
    // Symbol 119 is the escape: the magnitude follows in 8 bits. A sign bit is present only for a
    // nonzero magnitude.
    int32_t magnitude = *sym == 119 ? int32_t(bits_or_zero(r, 8)) : *sym;
    if (magnitude != 0 && bit_or_zero(r)) magnitude = -magnitude;
    diff = magnitude;
  }
  const DcPrediction pred = wmv2_dc_ac_predictor(mb_y, mb_x, block, scale);
  const int32_t dc_level = w32(int64_t(pred.level) + diff);
  std::array<int16_t, 14>* ac_self;
  const std::array<int16_t, 14>* ac_neighbour = nullptr;
  if (luma) {
    const uint32_t gw = 2 * mb_width;
    const uint32_t bx = 2 * mb_x + uint32_t(block & 1), by = 2 * mb_y + uint32_t(block >> 1);
    // Stored dequantised, because the predictor divides by the scale of the block that asks. This
    // happens before the AC codes are read, so it stays even if run_level fails.
    dc_luma[size_t(by) * gw + bx] = w32(int64_t(dc_level) * scale);
    ac_self = &ac_luma[size_t(by) * gw + bx];
    if (ac_pred) {
      // At the picture edge the pointer stays null and nothing is added, though the scan below
      // still follows the predicted direction.
      if (pred.direction == 1 && by > 0) ac_neighbour = &ac_luma[size_t(by - 1) * gw + bx];
      if (pred.direction == 0 && bx > 0) ac_neighbour = &ac_luma[size_t(by) * gw + bx - 1];
    }
  } else {
    const size_t m = size_t(mb_y) * mb_width + mb_x;
    dc_chroma[block - 4][m] = w32(int64_t(dc_level) * scale);
    auto& s = ac_chroma[block - 4];
    ac_self = &s[m];
    if (ac_pred) {
      if (pred.direction == 1 && mb_y > 0) ac_neighbour = &s[m - mb_width];
      if (pred.direction == 0 && mb_x > 0) ac_neighbour = &s[m - 1];
    }
  }
  int32_t levels[64] = {};
  // An uncoded block skips only the run-level codes. Its zero levels still take the AC prediction
  // and are stored for later neighbours.
  if (coded) {
    const Wmv2Scans& scans = wmv2_scans();
    // Prediction from the left uses the vertical scan, prediction from above the horizontal one.
    const uint8_t* scan = !ac_pred ? scans.intra_normal.data()
                                   : (pred.direction == 0 ? scans.intra_vertical.data()
                                                          : scans.intra_horizontal.data());
    // Sets 0..2 serve intra luma; sets 3..5 serve intra chroma here and all inter blocks in
    // decode_wmv2_inter_coeffs.
    const AcTable& set = tables_->run_level_sets[luma ? std::min<uint8_t>(coef_table, 2)
                                                      : 3 + std::min<uint8_t>(chroma_coef_table, 2)];
    WMV_TRY(run_level(r, true, set, q, scan, levels));
  }
  // AC prediction on the quantised levels, 16-bit like the stored values.
  int16_t c16[64];
  for (int k = 0; k < 64; k += 8) {
    lanes::store16(c16 + k, lanes::narrow_trunc(lanes::load32(levels + k), lanes::load32(levels + k + 4)));
  }
  if (ac_neighbour) {
    if (pred.direction == 1) {
      // From above, the neighbour's first row (entries 0..6) is added to this row; from the left,
      // its first column (entries 7..13) to this column.
      for (int k = 1; k < 8; ++k) c16[k] = w16(int64_t(c16[k]) + (*ac_neighbour)[size_t(k - 1)]);
    } else {
      for (int k = 1; k < 8; ++k) c16[8 * k] = w16(int64_t(c16[8 * k]) + (*ac_neighbour)[size_t(6 + k)]);
    }
  }
  // Saved after the prediction is added and also when ac_pred is off, since a later block may
  // predict from this one. The levels are still quantised here.
  for (int k = 1; k < 8; ++k) {
    (*ac_self)[size_t(k - 1)] = c16[k];
    (*ac_self)[size_t(6 + k)] = c16[8 * k];
  }
  // Dequantisation: c mul + add with the sign of c, 0 stays 0; cut to 16 bits. Eight at a time.
  const int32_t mul = int32_t(2 * q), add = int32_t((q - 1) | 1);
  // At q = 4 a level of -2 becomes -2 * 8 - 3 = -19.
  for (int k = 0; k < 64; k += 8) {
    const lanes::I16x8 c = lanes::load16(c16 + k);
    const lanes::I32x4 lo = lanes::low32(c), hi = lanes::high32(c);
    lanes::store16(out.data() + k,
                   lanes::narrow_trunc(lanes::add(lanes::mul(lo, mul), lanes::sign_times(lo, add)),
                                       lanes::add(lanes::mul(hi, mul), lanes::sign_times(hi, add))));
  }
  // Must follow the loop, which wrote position 0 with the AC formula; the DC has its own scale.
  out[0] = w16(int64_t(dc_level) * scale);
  return {};
}

// Inter blocks use no DC or AC prediction and leave those stores alone. run_level already
// dequantises, so the values are only cut to 16 bits. On an error out is not written.
WmvStatus Wmv2Engine::decode_wmv2_inter_coeffs(BitReader& r, uint32_t q, const uint8_t* scan, Coeffs& out) {
  q = std::clamp<uint32_t>(q, 1, 31);
  int32_t levels[64] = {};
  WMV_TRY(run_level(r, false, tables_->run_level_sets[3 + std::min<uint8_t>(coef_table, 2)], q, scan, levels));
  for (int k = 0; k < 64; ++k) out[size_t(k)] = w16(levels[k]);
  return {};
}

}  // namespace quibrel::wmv
