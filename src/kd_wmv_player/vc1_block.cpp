// VC-1 block decoding: AC symbols with the escape modes, intra blocks with DC/AC prediction,
// inter blocks with their transform types, and dequantisation.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "kd_wmv_player/decoder.h"
#include "kd_wmv_player/wmv_lanes.h"

namespace quibrel::wmv {

namespace {

// Turns the coded bits of one 8x8 block into dequantised coefficients, and for inter blocks on
// into transformed values. Both block decoders take symbols through plain_symbols, which reads
// several from one window, and fall back to read_vc1_ac for a single symbol it cannot handle. The
// escape mode 3 sizes are decoder state: the first such escape reads them and later ones, in
// either path, reuse them. Intra decoding also records DC, first-row and first-column values per
// block, from which later blocks predict, so left and upper neighbours must be decoded first.
WmvError bad(const char* text) { return WmvError::invalid_data(text); }
// Keeps the low 32 bits, so an oversized product from a damaged stream wraps instead of being
// signed overflow; 2147483648 becomes -2147483648.
inline int32_t w32(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }

// Gives a magnitude from 1 to 31 that is fit for table look-ups and steps: 0 becomes 1 and -40
// becomes 31.
inline int32_t limit_q(int32_t mquant) {
  int32_t q = std::abs(mquant);
  return q < 1 ? 1 : (q > 31 ? 31 : q);
}

// n counts from 1. The callers pass a DC step or 2 * q + hq - 1, which lies between 1 and 62.
inline int32_t dqscale(int32_t n) { return tables::kDqscale[n - 1]; }

// Block array index of natural position p (transposed for the VC-1 8x8 transform).
inline int idx(int p, bool transposed) { return transposed ? 8 * (p & 7) + (p >> 3) : p; }

// With step 8 and q 4, a level of -3 gives -24 when uniform and -28 otherwise. Zero returns early,
// as the offset would otherwise make it nonzero.
inline int32_t dequant(int32_t v, int32_t step, int32_t q, bool uniform) {
  if (v == 0) return 0;
  int64_t r = int64_t(v) * step;
  if (!uniform) r += v > 0 ? q : -q;
  return w32(r);
}

// The 8x8 inter scan with the transposition of the VC-1 transform applied.
std::array<uint8_t, 64> transposed_scan(const uint8_t (&scan)[64]) {
  std::array<uint8_t, 64> t{};
  // Swaps row and column: index 10 (row 1, column 2) becomes 17 (row 2, column 1).
  for (int i = 0; i < 64; ++i) t[size_t(i)] = uint8_t(8 * (scan[i] & 7) + (scan[i] >> 3));
  return t;
}

enum class Run { kEnded, kMore, kSlow };

// One AC symbol at the top of w, through the symbol table: its length (0 when the general reader
// is needed: an invalid code, a nested escape, escape mode 3 before its sizes are known), run,
// level and last flag. Codes longer than 12 bits take the second look-up; escapes of modes 1
// and 2 and, with its sizes known (ls != 0), mode 3 are read here too. At most 7 + 2 + 24 bits.
[[gnu::always_inline]] inline unsigned ac_symbol(const AcTable& t, uint64_t w, unsigned rs, unsigned ls, uint32_t& run,
                                                 int32_t& level, bool& last) {
  const AcTable::Symbol* symbols = t.symbols.data();
  auto lookup = [&](uint64_t bits) {
    AcTable::Symbol e = symbols[bits >> (64 - AcTable::kSymbolBits)];
    // A zero length with a small run_last marks the prefix of a longer code: level is then the
    // offset of a second table and run_last the number of further bits that index it.
    if (e.length == 0 && e.run_last != 0 && e.run_last <= AcTable::kMaxSubBits) {
      e = symbols[AcTable::kSymbolEntries + uint16_t(e.level) + ((bits << AcTable::kSymbolBits) >> (64 - e.run_last))];
    }
    return e;
  };
  const AcTable::Symbol e = lookup(w);
  if (e.length != 0) [[likely]] {
    // run_last packs the run in its low 7 bits and the last flag in bit 7; the level is already
    // signed, so the length covers the sign bit.
    run = e.run_last & 0x7Fu;
    last = (e.run_last & 0x80) != 0;
    level = e.level;
    return e.length;
  }
  if (e.run_last != AcTable::kEscapeMark) return 0;
  // An escape entry has length 0 and keeps the length of the escape code in level instead.
  const unsigned el = unsigned(e.level);
  const uint64_t x = w << el;
  if ((x >> 62) == 0) {
    // Mode 3: selector 00, last, run (rs bits), sign and level (ls bits).
    if (ls == 0) return 0;
    last = ((x >> 61) & 1) != 0;
    // Relies on rs being 3 to 6, the range read_vc1_ac_escape stores; with rs at 0 the shift by 64
    // would be undefined.
    run = uint32_t((x << 3) >> (64 - rs));
    const bool negative = ((x << (3 + rs)) >> 63) != 0;
    const int32_t v = int32_t((x << (4 + rs)) >> (64 - ls));
    level = negative ? -v : v;
    // The 4 counts two selector bits, the last flag and the sign.
    return el + 4 + rs + ls;
  }
  // Mode 1 (selector 1): the level raised by the largest level of the run; mode 2 (01): the
  // run by the longest run of the level, plus one.
  const unsigned selector = (x >> 63) != 0 ? 1 : 2;
  const AcTable::Symbol s = lookup(x << selector);
  // Zero covers an invalid code as well as an escape inside the escape; the general reader tells
  // them apart and reports the error.
  if (s.length == 0) return 0;
  uint32_t r = s.run_last & 0x7Fu;
  const int l = (s.run_last & 0x80) != 0 ? 1 : 0;
  // The extension tables are indexed and added by magnitude, so the sign is set aside and put back
  // at the end.
  int32_t v = s.level < 0 ? -int32_t(s.level) : int32_t(s.level);
  if (selector == 1) {
    // A code for run 2, level -1 with a largest level of 5 for that run becomes level -6. The cap
    // of 64 bounds the index.
    v += t.max_level[size_t(l)][std::min<uint32_t>(r, 64)];
  } else {
    // A code for run 3, level 1 with a longest run of 10 for that level becomes run 14.
    r += uint32_t(t.max_run[size_t(l)][size_t(std::min<int32_t>(v, 64))]) + 1;
  }
  run = r;
  last = l != 0;
  level = s.level < 0 ? -v : v;
  return el + selector + s.length;
}

// AC symbols of a block from one 64-bit window, as many as lie wholly in its bits at hand.
// place(pos, level) stores one. kEnded when the block's symbols ended (last symbol, or the
// position reached or passed last_pos), kMore when the next symbol needs a new window, kSlow
// when it needs the general reader (see ac_symbol, or the data's end near).
template <class Place>
[[gnu::always_inline]] inline Run plain_symbols(BitReader& r, const AcTable& t, unsigned rs, unsigned ls, uint32_t& pos,
                                                uint32_t last_pos, Place place) {
  // The unchecked window read needs 64 bits left, so the tail of the data goes through the general
  // reader.
  if (r.bits_left() < 64) return Run::kSlow;
  uint64_t w = r.window_unchecked();
  const unsigned valid = r.window_valid_bits();
  unsigned used = 0;
  Run result = Run::kEnded;
  while (true) {
    uint32_t run = 0;
    int32_t level = 0;
    bool last = false;
    const unsigned length = ac_symbol(t, w, rs, ls, run, level, last);
    // The bits examined may include ones past the valid part of the window. That does no harm,
    // because the general reader starts again from the true stream position.
    if (length == 0) {
      result = Run::kSlow;
      break;
    }
    // A symbol that runs past the valid bits is discarded whole and decoded again from the next
    // window. Callers simply retry on kMore, so progress depends on a new window holding at least
    // one complete symbol.
    if (used + length > valid) {
      result = Run::kMore;
      break;
    }
    w <<= length;
    used += length;
    pos += run;
    // The overlong symbol is already counted in used, so its bits are consumed but nothing is
    // stored: from position 60 a run of 5 reaches 65 and ends an intra block.
    if (pos > last_pos) break;
    place(pos, level);
    if (pos == last_pos || last) break;
    ++pos;
  }
  // Only accepted symbols are skipped; pos is a reference, so the next window or the general
  // reader resumes at the right place.
  r.skip_unchecked(used);
  return result;
}

}  // namespace

// One AC symbol into s; nullptr, or the error's text. The plain codes are read here, the escapes
// out of line.
[[gnu::always_inline]] inline const char* WmvDecoder::read_vc1_ac(BitReader& r, const AcTable& t, uint32_t pquant, bool dquantfrm,
                                           AcSymbol& s) {
  if (r.bits_left() >= AcTable::kSymbolBits) {
    // A zero length here means a long code, an escape or an invalid one. Nothing has been skipped
    // yet, so the tree below reads the same bits again.
    const AcTable::Symbol e = t.symbols[r.peek_unchecked(AcTable::kSymbolBits)];
    if (e.length != 0) {
      r.skip_unchecked(e.length);
      s.run = e.run_last & 0x7F;
      s.last = (e.run_last & 0x80) != 0;
      s.level = e.level;
      return nullptr;
    }
  }
  const int32_t code = t.tree.read_value(r);
  if (code < 0) return "invalid WMV3 AC VLC";  // kNone included
  const uint32_t sym = uint32_t(code);
  // The escape is the highest valid symbol, so the checks around it also keep the run and level
  // look-ups in range.
  if (sym > t.escape_index) return "invalid WMV3 AC symbol";
  if (sym == t.escape_index) return read_vc1_ac_escape(r, t, pquant, dquantfrm, s);
  s.run = t.runs[sym];
  s.level = t.levels[sym];
  s.last = sym >= t.first_last_index;
  // Tree symbols carry unsigned levels with the sign as a separate bit after the code, unlike the
  // signed entries of the symbol table.
  const auto sign = r.read_bit();
  if (!sign) return "truncated WMV3 AC sign";
  if (*sign) s.level = -s.level;
  return nullptr;
}

// The escape forms of an AC symbol, after its escape code.
const char* WmvDecoder::read_vc1_ac_escape(BitReader& r, const AcTable& t, uint32_t pquant, bool dquantfrm,
                                           AcSymbol& s) {
  // Escape mode 3 with its lengths known, and 32 bits at hand: selector 00, last, run, sign and
  // level (at most 3 + 6 + 1 + 11 bits) from one peek.
  if (esc3_level_size != 0 && r.bits_left() >= 32) {
    const uint32_t v = r.peek_unchecked(32);
    if ((v >> 30) == 0) {
      // With rs 3 and ls 4, the bits 00 1 101 1 0110 give last, run 5 and level -6, and 3 + 3 + 1
      // + 4 = 11 bits are skipped.
      const unsigned rs = esc3_run_size, ls = esc3_level_size;
      const uint32_t rest = v << 3;  // after the selector and last
      s.last = (v >> 29) & 1;
      s.run = rest >> (32 - rs);
      const bool negative = (rest >> (31 - rs)) & 1;
      const int32_t level = int32_t((rest << (rs + 1)) >> (32 - ls));
      s.level = negative ? -level : level;
      r.skip_unchecked(3 + rs + 1 + ls);
      return nullptr;
    }
  }
  // Escape modes 1 and 2 with a plain code: the selector (1, or 01) and the code with its sign
  // from one peek, through the symbol table.
  if (r.bits_left() >= 2 + AcTable::kSymbolBits) {
    const uint32_t v = r.peek_unchecked(2 + AcTable::kSymbolBits);
    const bool first = (v >> (1 + AcTable::kSymbolBits)) != 0, second = ((v >> AcTable::kSymbolBits) & 1) != 0;
    const unsigned selector = first ? 1 : (second ? 2 : 0);
    if (selector != 0) {
      // For selector 1 the shift drops the one surplus low bit; for selector 01 the mask removes
      // the selector's own 1.
      const AcTable::Symbol e = t.symbols[(v >> (2 - selector)) & ((1u << AcTable::kSymbolBits) - 1)];
      // Nothing is skipped until a plain code is found, so a longer code falls through with the
      // reader still at the selector.
      if (e.length != 0) {
        r.skip_unchecked(selector + e.length);
        uint32_t run = e.run_last & 0x7Fu;
        const int last = (e.run_last & 0x80) != 0 ? 1 : 0;
        int32_t level = e.level < 0 ? -int32_t(e.level) : int32_t(e.level);
        if (selector == 1) {
          level += t.max_level[size_t(last)][std::min<uint32_t>(run, 64)];
        } else {
          run += uint32_t(t.max_run[size_t(last)][size_t(std::min<int32_t>(level, 64))]) + 1;
        }
        s.run = run;
        s.last = last != 0;
        s.level = e.level < 0 ? -level : level;
        return nullptr;
      }
    }
  }
  // Bit-by-bit path for what the peeks could not serve: the first mode 3 escape, long codes,
  // invalid codes and the last bits of the data.
  const auto m1 = r.read_bit();
  if (!m1) return "truncated VC-1 escape selector";
  bool mode2 = false;
  if (!*m1) {
    const auto m2 = r.read_bit();
    if (!m2) return "truncated VC-1 escape selector";
    mode2 = *m2;
    if (!mode2) {
      // Escape mode 3: fixed-length last, run and level.
      const auto last = r.read_bit();
      if (!last) return "truncated WMV3 escape3 last";
      // A level size of 0 means the sizes are still unread. They come once, level size before run
      // size, and stay in the decoder for later escapes.
      if (esc3_level_size == 0) {
        if (pquant < 8 || dquantfrm) {
          const auto ls = r.read_bits(3);
          if (!ls) return "truncated WMV3 escape3 level length";
          // Three zero bits switch to an extended size of 8 to 11: 000 followed by 10 gives 10
          // bits.
          if (*ls == 0) {
            const auto ext = r.read_bits(2);
            if (!ext) return "truncated WMV3 escape3 extended level length";
            esc3_level_size = uint8_t(*ext + 8);
          } else {
            esc3_level_size = uint8_t(*ls);
          }
        } else {
          unsigned zeros = 0;
          // Counts zeros up to a one bit: 0001 gives 3 zeros and size 5. Six zeros end the count
          // with no stop bit and give 8.
          while (zeros < 6) {
            const auto b = r.read_bit();
            if (!b) return "truncated VC-1 unary";
            if (*b) break;
            ++zeros;
          }
          esc3_level_size = uint8_t(zeros + 2);
        }
        const auto rs = r.read_bits(2);
        if (!rs) return "truncated WMV3 escape3 run length";
        esc3_run_size = uint8_t(*rs + 3);
      }
      const auto run = r.read_bits(esc3_run_size);
      if (!run) return "truncated WMV3 escape3 run";
      const auto sign = r.read_bit();
      if (!sign) return "truncated WMV3 escape3 sign";
      const auto level = r.read_bits(esc3_level_size);
      if (!level) return "truncated WMV3 escape3 level";
      // The symbol is filled only after every field has been read, so a truncated escape leaves s
      // as it was.
      s.last = *last;
      s.run = *run;
      s.level = *sign ? -int32_t(*level) : int32_t(*level);
      return nullptr;
    }
  }
  const auto code2 = t.tree.read(r);
  if (!code2 || *code2 < 0) return "invalid WMV3 escaped AC VLC";
  const uint32_t sym2 = uint32_t(*code2);
  if (sym2 == t.escape_index) return "nested WMV3 AC escape";
  if (sym2 > t.escape_index) return "invalid WMV3 escaped AC symbol";
  s.run = t.runs[sym2];
  s.level = t.levels[sym2];
  s.last = sym2 >= t.first_last_index;
  const int last = s.last ? 1 : 0;
  // The extension has to come before the sign is applied, since max_run is indexed by the level's
  // magnitude.
  if (!mode2) {
    s.level += t.max_level[last][std::min<uint32_t>(s.run, 64)];
  } else {
    s.run += uint32_t(t.max_run[last][std::min<int32_t>(s.level, 64)]) + 1;
  }
  // The sign follows the inner code in the stream, so it is read last.
  const auto sign = r.read_bit();
  if (!sign) return "truncated WMV3 escaped AC sign";
  if (*sign) s.level = -s.level;
  return nullptr;
}


// Single-symbol form for callers that want a value or an error. A set outside 0 to 7 is clamped to
// the nearest table.
WmvResult<AcSymbol> WmvDecoder::decode_vc1_ac_coeffs(BitReader& r, int set, uint32_t pquant, bool dquantfrm) {
  AcSymbol s;
  if (const char* e = read_vc1_ac(r, ac_sets[size_t(std::clamp(set, 0, 7))], pquant, dquantfrm, s)) return bad(e);
  return s;
}

// Works in quantised units until the end: DC differential plus prediction, AC symbols, AC
// prediction, then dequantisation. Blocks 0 to 3 are luma, the others chroma. The coefficients in
// out are left untransformed.
WmvStatus WmvDecoder::decode_vc1_intra_block(BitReader& r, const PictureHeader& h, const SequenceHeader& s,
                                             uint32_t mb_y, uint32_t mb_x, int b, bool coded, int32_t mquant,
                                             bool acpred, bool intra_picture, int set, int32_t* out) {
  const bool advanced = s.profile == Vc1Profile::Advanced;
  const bool transposed = advanced || s.res_fasttx;
  const int32_t q = limit_q(mquant);
  const int32_t hq = (mquant > 0 && h.halfqp) ? 1 : 0;
  const int32_t dcstep = dc_step_size(q);
  const bool luma = b < 4;

  // DC differential.
  const auto code = dc_trees[h.transdctab ? 1 : 0][luma ? 0 : 1].read(r);
  if (!code) return bad("invalid WMV3 DC VLC");
  int32_t diff = 0;
  // Code 0 is a zero differential and has no sign bit after it.
  if (*code != 0) {
    if (*code == 119) {
      // Finer quantisers have larger DC values, so the escaped magnitude takes 10 bits at q 1, 9
      // at q 2 and 8 above.
      const unsigned n = q == 1 ? 10 : (q == 2 ? 9 : 8);
      const auto v = r.read_bits(n);
      if (!v) return bad("truncated WMV3 DC escape");
      diff = int32_t(*v);
    } else if (q == 1) {
      const auto e = r.read_bits(2);
      if (!e) return bad("truncated WMV3 DC extension");
      // Two extra bits split each code into four neighbouring values: code 1 covers 1 to 4, code 2
      // covers 5 to 8.
      diff = 4 * *code + int32_t(*e) - 3;
    } else if (q == 2) {
      const auto e = r.read_bits(1);
      if (!e) return bad("truncated WMV3 DC extension");
      // One extra bit gives two values per code: code 1 covers 1 and 2, code 2 covers 3 and 4.
      diff = 2 * *code + int32_t(*e) - 1;
    } else {
      diff = *code;
    }
    const auto sign = r.read_bit();
    if (!sign) return bad("truncated WMV3 DC sign");
    if (*sign) diff = -diff;
  }

  // Neighbours: A left, B upper-left, C upper.
  struct N {
    bool inside;
    uint32_t mb;
    int block;
  };
  // Luma neighbours are found on the grid of 8x8 blocks: for macroblock (3, 0) and b 2, left is
  // grid position (5, 1), which is block 3 of macroblock 2. Chroma uses the same block of the next
  // macroblock. Signed 64-bit arithmetic lets -1 show up as outside.
  auto locate = [&](int dx, int dy) -> N {
    if (luma) {
      const int64_t bx = int64_t(2 * mb_x + uint32_t(b & 1)) + dx;
      const int64_t by = int64_t(2 * mb_y + uint32_t(b >> 1)) + dy;
      if (bx < 0 || by < 0) return {false, 0, 0};
      return {true, uint32_t(by / 2) * mb_width + uint32_t(bx / 2), int(2 * (by % 2) + (bx % 2))};
    }
    const int64_t x = int64_t(mb_x) + dx, y = int64_t(mb_y) + dy;
    if (x < 0 || y < 0) return {false, 0, 0};
    return {true, uint32_t(y) * mb_width + uint32_t(x), b};
  };
  const N na = locate(-1, 0), nb = locate(-1, -1), nc = locate(0, -1);
  auto dc_of = [&](const N& n) { return dc_store[size_t(n.mb) * 6 + size_t(n.block)]; };
  // An inter neighbour counts as unavailable, which relies on block_intra being 0 for blocks that
  // are not intra.
  auto intra_of = [&](const N& n) { return n.inside && block_intra[size_t(n.mb) * 6 + size_t(n.block)] != 0; };

  int32_t pred = 0;
  bool dir_top = false;
  bool ac_possible = acpred;
  const bool simple_intra = intra_picture && !advanced;
  if (simple_intra) {
    // The default is 1024 in units of the DC step, rounded: a step of 8 gives 128.
    const int32_t def = (q > 8 && s.overlap) ? 0 : (1024 + dcstep / 2) / dcstep;
    const int32_t a = na.inside ? dc_of(na) : def;
    const int32_t bb = nb.inside ? dc_of(nb) : def;
    const int32_t c = nc.inside ? dc_of(nc) : def;
    // Predicts along the smaller change: left 10, upper-left 10 and upper 20 differ by 0 and 10,
    // so the upper value is taken. A tie takes the left.
    if (std::abs(int64_t(bb) - a) < std::abs(int64_t(c) - bb)) {
      pred = c;
      dir_top = true;
    } else {
      pred = a;
    }
  } else {
    const bool a_av = intra_of(na), c_av = intra_of(nc);
    auto rescale = [&](int32_t dc, const N& n) -> int32_t {
      // Neighbours of luma blocks 1 to 3 can lie in this same macroblock, so its mb_quant entry
      // must agree with mquant, or be 0, before the call.
      const int32_t nq = mb_quant[n.mb];
      if (dc == 0 || nq == 0) return dc;
      const int32_t q2 = limit_q(nq);
      if (q2 == q) return dc;
      // Converts the neighbour's DC to this block's step. The dqscale factor with the shift by 18
      // replaces a division, and 131072 is half of 2^18 for rounding.
      return w32((int64_t(dc) * dc_step_size(q2) * dqscale(dcstep) + 131072) >> 18);
    };
    int32_t a = a_av ? rescale(dc_of(na), na) : 0;
    int32_t c = c_av ? rescale(dc_of(nc), nc) : 0;
    int32_t bb = intra_of(nb) ? dc_of(nb) : 0;
    // The upper-left value matters only when both other neighbours are available. For block 3 it
    // is block 0 of the same macroblock, so it already has this quantiser.
    if (a_av && c_av && b != 3) bb = rescale(bb, nb);
    if (a_av && (!c_av || std::abs(int64_t(c) - bb) <= std::abs(int64_t(bb) - a))) {
      pred = a;
    } else if (c_av) {
      pred = c;
      dir_top = true;
    } else {
      pred = 0;
    }
    // Without an intra neighbour on the left or above there is nothing to predict AC from, even if
    // acpred is set.
    ac_possible = acpred && (a_av || c_av);
  }
  const int32_t dc = w32(int64_t(pred) + diff);
  const uint32_t mb = mb_y * mb_width + mb_x;
  // Stored before dequantisation, because later blocks predict from it in quantised units and
  // rescale it themselves.
  dc_store[size_t(mb) * 6 + size_t(b)] = dc;
  block_intra[size_t(mb) * 6 + size_t(b)] = 1;

  // An uncoded block carries on with zeros, so AC prediction and the DC still apply to it.
  std::memset(out, 0, 64 * sizeof(int32_t));
  if (coded) {
    // The four scans, plain and with the transposition applied: block index by position.
    static const std::array<std::array<uint8_t, 64>, 4> kTransposed = {
        transposed_scan(tables::kScanInter8x8), transposed_scan(tables::kScanIntraNormal),
        transposed_scan(tables::kScanIntraHorizontal), transposed_scan(tables::kScanIntraVertical)};
    // The scan depends on the DC prediction direction, so that must be settled before any
    // coefficient is placed: with AC prediction, upper uses the horizontal scan and left the
    // vertical one.
    const int which = !intra_picture ? 0 : !acpred ? 1 : dir_top ? 2 : 3;
    static const uint8_t* const kPlain[4] = {tables::kScanInter8x8, tables::kScanIntraNormal,
                                             tables::kScanIntraHorizontal, tables::kScanIntraVertical};
    const uint8_t* scan = transposed ? kTransposed[size_t(which)].data() : kPlain[which];
    const AcTable& table = ac_sets[size_t(std::clamp(set, 0, 7))];
    // Position 0 belongs to the DC, which is coded separately.
    uint32_t pos = 1;
    auto place = [&](uint32_t p, int32_t level) { out[scan[p]] = level; };
    while (true) {
      const Run run = plain_symbols(r, table, esc3_run_size, esc3_level_size, pos, 63, place);
      if (run == Run::kEnded) break;
      if (run == Run::kMore) continue;
      AcSymbol sym;
      // Reads just one symbol, then the loop returns to the fast path, which can handle mode 3
      // escapes itself once their sizes are known.
      if (const char* e = read_vc1_ac(r, table, h.pquant, h.vopdquant.dquantfrm, sym)) return bad(e);
      pos += sym.run;
      if (pos > 63) break;
      place(pos, sym.level);
      if (pos == 63) break;
      ++pos;
      if (sym.last) break;
    }
  }

  // AC prediction.
  const size_t self = (size_t(mb) * 6 + size_t(b)) * 7;
  if (ac_possible) {
    const N& n = dir_top ? nc : na;
    // Stays zero when the neighbour is outside the picture, so the additions below change nothing.
    int32_t pv[7] = {};
    if (n.inside) {
      const size_t nidx = (size_t(n.mb) * 6 + size_t(n.block)) * 7;
      // The upper neighbour supplies its first row, the left one its first column, seven values
      // each without the DC.
      const int32_t* src = dir_top ? &ac_row[nidx] : &ac_col[nidx];
      std::memcpy(pv, src, sizeof pv);
      const int32_t nq = mb_quant[n.mb];
      if (!simple_intra && nq != 0 && nq != mquant) {
        const int32_t q2 = limit_q(nq);
        const int32_t h2 = (nq > 0 && h.halfqp) ? 1 : 0;
        // The AC ratio uses steps reduced by one: from quantiser 4 to 8 without half steps it is 7
        // to 15. q is at least 1, so q1p never falls below the 1 that dqscale needs.
        const int64_t q1p = 2 * q + hq - 1, q2p = 2 * q2 + h2 - 1;
        for (int k = 0; k < 7; ++k) pv[k] = w32((int64_t(pv[k]) * q2p * dqscale(int32_t(q1p)) + 131072) >> 18);
      }
    }
    for (int k = 1; k < 8; ++k) {
      const int p = dir_top ? k : 8 * k;
      int32_t& v = out[idx(p, transposed)];
      v = w32(int64_t(v) + pv[k - 1]);
    }
  }
  // Saved after prediction and before dequantisation, for every block whether or not it used AC
  // prediction, since a later neighbour may still predict from it.
  for (int k = 1; k < 8; ++k) {
    ac_row[self + size_t(k - 1)] = out[idx(k, transposed)];
    ac_col[self + size_t(k - 1)] = out[idx(8 * k, transposed)];
  }

  // Dequantisation: v step (+ q with the sign of v unless uniform), 0 stays 0; four at a time.
  const int32_t step = 2 * q + hq;
  for (int i = 0; i < 64; i += 4) {
    const lanes::I32x4 v = lanes::load32(out + i);
    lanes::I32x4 d = lanes::mul(v, step);
    if (!h.pquantizer) d = lanes::add(d, lanes::sign_times(v, q));
    lanes::store32(out + i, d);
  }
  // The DC has its own step, so it is written after the loop, which would otherwise overwrite it:
  // a DC of 125 at step 8 gives 1000.
  out[0] = w32(int64_t(dc) * dcstep);
  return {};
}

// Settles the transform type and which parts are coded, reads and dequantises each coded part,
// then transforms the block in place. mask and transform_type tell the caller what was coded.
WmvStatus WmvDecoder::decode_vc1_inter_block(BitReader& r, const PictureHeader& h, const SequenceHeader& s,
                                             int32_t mquant, int mb_tt, bool first_block, InterBlock& out) {
  const int k = h.pquant <= 4 ? 0 : (h.pquant <= 12 ? 1 : 2);
  int tt;
  // A negative mb_tt means the type is coded per block. Otherwise its low 3 bits are the type and
  // bit 3 is a flag used below.
  if (mb_tt < 0) {
    const auto sym = ttblk_tables[size_t(k)].read(r);
    if (!sym) return bad("invalid WMV3 TTBLK");
    tt = tables::kTtblkType[k][std::min(*sym, 7)];
  } else {
    tt = mb_tt & 7;
  }
  const bool advanced = s.profile == Vc1Profile::Advanced;
  const bool vc1 = advanced || s.res_fasttx;
  out.values.fill(0);
  out.mask = 15;
  int32_t* blk = out.values.data();
  unsigned not_coded = 0;  // 4x4: bit 3 top-left .. bit 0 bottom-right; halves: bit 1 first, bit 0 second
  if (tt == 7) {
    const auto sym = subblkpat_tables[size_t(k)].read(r);
    if (!sym) return bad("invalid WMV3 SUBBLKPAT");
    // Symbol 0 gives 14, so only the bottom-right 4x4 is coded; symbol 14 gives 0, so all four
    // are.
    not_coded = unsigned((14 - *sym) & 15);
  } else if (tt >= 1 && tt <= 6) {
    // The first block takes its pattern from the type unless ttmbf is set; later blocks read one
    // if bit 3 of mb_tt is set or res_rtm_flag is false.
    const bool read_pattern = h.ttmbf || (!first_block && ((mb_tt >= 0 && (mb_tt & 8)) || !s.res_rtm_flag));
    if (read_pattern) {
      WMV_ASSIGN(uint32_t pat, read_decode012_named(r, "decode012"));
      // 0 means both halves are coded, 1 only the second and 2 only the first.
      not_coded = pat == 0 ? 0u : (pat == 1 ? 2u : 1u);
      // Types 1 to 3 are all 8x4 splits and 4 to 6 all 4x8. Once the pattern is in not_coded, one
      // type for each split is enough.
      tt = tt <= 3 ? 3 : 6;
    } else {
      switch (tt) {
        case 1: not_coded = 2; break;  // top half not coded
        case 2: not_coded = 1; break;  // bottom half not coded
        case 4: not_coded = 2; break;  // left half not coded
        case 5: not_coded = 1; break;  // right half not coded
        default: not_coded = 0; break;
      }
      tt = tt <= 3 ? 3 : 6;
    }
  }
  // A transacfrm of 0 lets pqindex choose between two tables; a pqindex of 8 takes set 7 and 9
  // takes set 3.
  const int set = h.transacfrm == 0 ? (h.pqindex <= 8 ? 7 : 3) : (h.transacfrm == 1 ? 1 : 5);
  const int32_t q = limit_q(mquant);
  const int32_t hq = (mquant > 0 && h.halfqp) ? 1 : 0;
  const int32_t step = 2 * q + hq;

  const AcTable& table = ac_sets[size_t(set)];
  const bool uniform = h.pquantizer;
  // scan: block index by position (any transposition applied), offset added.
  auto read_sub = [&](const uint8_t* scan, uint32_t last_pos, int offset) -> WmvStatus {
    // Inter blocks have no separate DC, so symbols start at position 0. Each sub-block starts
    // again from there.
    uint32_t pos = 0;
    // Dequantises on placing, which intra blocks cannot do because their AC prediction adds
    // quantised values first.
    auto place = [&](uint32_t p, int32_t level) { blk[scan[p] + offset] = dequant(level, step, q, uniform); };
    while (true) {
      const Run run = plain_symbols(r, table, esc3_run_size, esc3_level_size, pos, last_pos, place);
      if (run == Run::kEnded) break;
      if (run == Run::kMore) continue;
      AcSymbol sym;
      if (const char* e = read_vc1_ac(r, table, h.pquant, h.vopdquant.dquantfrm, sym)) return bad(e);
      pos += sym.run;
      if (pos > last_pos) break;
      place(pos, sym.level);
      if (pos == last_pos) break;
      ++pos;
      if (sym.last) break;
    }
    return {};
  };
  switch (tt) {
    case 0:
      static const std::array<uint8_t, 64> kTransposed = transposed_scan(tables::kScanInter8x8);
      WMV_TRY(read_sub(vc1 ? kTransposed.data() : tables::kScanInter8x8, 63, 0));
      out.mask = 15;
      break;
    case 3: {
      const uint8_t* scan = advanced ? tables::kScan8x4Advanced : tables::kScan8x4SimpleMain;
      if (!(not_coded & 2)) WMV_TRY(read_sub(scan, 31, 0));
      // Offset 32 is row 4, the start of the bottom half.
      if (!(not_coded & 1)) WMV_TRY(read_sub(scan, 31, 32));
      // Mask bits follow the 4x4 quadrants, bit 3 top-left to bit 0 bottom-right: 12 is the top
      // pair and 3 the bottom pair.
      out.mask = uint8_t(((not_coded & 2) ? 0 : 12) | ((not_coded & 1) ? 0 : 3));
      break;
    }
    case 6: {
      const uint8_t* scan = advanced ? tables::kScan4x8Advanced : tables::kScan4x8SimpleMain;
      if (!(not_coded & 2)) WMV_TRY(read_sub(scan, 31, 0));
      // Offset 4 is column 4, the start of the right half.
      if (!(not_coded & 1)) WMV_TRY(read_sub(scan, 31, 4));
      // 10 covers the two left quadrants and 5 the two right ones.
      out.mask = uint8_t(((not_coded & 2) ? 0 : 10) | ((not_coded & 1) ? 0 : 5));
      break;
    }
    default: {
      static constexpr int kOff[4] = {0, 4, 32, 36};
      for (int i = 0; i < 4; ++i) {
        // 8 >> i tests bit 3 first, so the sub-blocks are read in the order top-left, top-right,
        // bottom-left, bottom-right, matching kOff.
        if (!(not_coded & (8u >> i))) WMV_TRY(read_sub(tables::kScan4x4, 15, kOff[i]));
      }
      out.mask = uint8_t(~not_coded & 15);
      break;
    }
  }
  // By now the type is one of 0, 3, 6 or 7; the variants that named a missing half are gone and
  // only mask holds that.
  out.transform_type = uint8_t(tt);
  // vc1 has to be the same flag that chose the transposed 8x8 scan, or the coefficients would not
  // lie where the transform expects them.
  inverse_transform_block(blk, tt, vc1);
  return {};
}

}  // namespace quibrel::wmv
