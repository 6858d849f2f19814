// Slice and macroblock decoding of the MPEG video decoder.
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "kd_mpeg2_decoder/video/decoder.h"
#include "kd_mpeg2_decoder/video/idct.h"

namespace quibrel::mpeg2 {
namespace {

inline MpegVideoError invalid(const char* what) { return MpegVideoError::invalid_data(what); }

// Flipping the sign bit and subtracting its weight extends it: for 12 bits, 0xFFF becomes 0x7FF -
// 0x800 = -1. No bits above the given width may be set in v.
inline std::int32_t sign_extend(std::uint32_t v, int bits) {
  const std::uint32_t m = std::uint32_t{1} << (bits - 1);
  return static_cast<std::int32_t>((v ^ m) - m);
}

// MPEG-1 escape level: 8 bits, with the 0x00 and 0x80 prefixes for the long forms.
template <class Bits>
inline std::int32_t read_mpeg1_escape_level(Bits& br) {
  // The prefixes must be tested before the sign extension, as they would otherwise read as levels
  // 0 and -128. 0x00 then 0xC8 gives 200; 0x80 then 0x38 gives 56 - 256 = -200.
  const std::uint32_t b = br.read(8);
  if (b == 0x00) return static_cast<std::int32_t>(br.read(8));
  if (b == 0x80) return static_cast<std::int32_t>(br.read(8)) - 256;
  return sign_extend(b, 8);
}

// Adds in unsigned arithmetic, where overflow wraps instead of being undefined.
inline std::int32_t wrap_add(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// One DCT coefficient code with its sign bit, read from a single look-ahead (`w`, from a
// peek17; read_coeff peeks itself). Returns run + 1
// with the level as magnitude `mag` and `sign` (0 positive, -1 negative), 0 for end of block,
// -1 for escape (its code consumed). Unreached codes give 65, which fails every position check.
template <class Bits>
inline int read_coeff_from(Bits& br, std::uint32_t w, const DctEntry* tab, std::int32_t& mag, std::int32_t& sign) {
  DctEntry e = tab[w >> (32 - kDctFirstBits)];
  int len = e.length;
  // A negative length marks a link to a second-level table: level is its offset and -length the
  // number of further index bits. With length -3 the shift by 29 leaves exactly the three bits
  // that follow the first-level index.
  if (len < 0) {
    e = tab[static_cast<std::size_t>(e.level) + ((w << kDctFirstBits) >> (32 + len))];
    len = kDctFirstBits + e.length;
  }
  // End of block and escape carry no sign bit, so only the code itself is skipped and mag and sign
  // keep their old values.
  if (e.run1 == 0) {
    br.skip(len);
    return e.level == kDctEob ? 0 : -1;
  }
  mag = e.level;
  // Shifting the code out puts the sign bit on top, and the arithmetic shift spreads it to 0 or
  // -1. The look-ahead must therefore cover the code plus one bit.
  sign = static_cast<std::int32_t>(w << len) >> 31;
  br.skip(len + 1);
  return e.run1;
}

template <class Bits>
inline int read_coeff(Bits& br, const DctEntry* tab, std::int32_t& mag, std::int32_t& sign) {
  return read_coeff_from(br, br.peek17(), tab, mag, sign);
}

// A signed escape level as magnitude and sign.
inline void split_level(std::int32_t level, std::int32_t& mag, std::int32_t& sign) {
  // For level -5, sign is -1 and (-5 ^ -1) + 1 gives 5; for a positive level both operations
  // change nothing.
  sign = level >> 31;
  mag = (level ^ sign) - sign;
}

// The coefficient of magnitude x >= 0 and `sign`, limited to -2048..2047.
inline std::int16_t signed_coeff(std::int32_t x, std::int32_t sign) {
  // The limit is 2047 for a positive value and 2048 for a negative one. A magnitude of 3000 with
  // sign -1 is cut to 2048 and stored as -2048.
  const std::int32_t limit = 2047 - sign;
  x = x < limit ? x : limit;
  return static_cast<std::int16_t>((x ^ sign) - sign);
}

// Codes are 0 for 0, 10 for +1 and 11 for -1.
inline int read_dmvector(BitReader& br) {
  if (br.read1() == 0) return 0;
  return br.read1() ? -1 : 1;
}

}  // namespace

// On the linear scale, code 5 gives 10 and code 0 gives 0, which decode_slice refuses at the start
// of a slice.
int read_quantiser_scale(BitReader& br, int q_scale_type) {
  const std::uint32_t code = br.read(5);
  return q_scale_type ? non_linear_quantiser_scale()[code] : static_cast<int>(2 * code);
}

// Each flag bit of 1 announces eight bits to drop, and a 0 ends the list. The test for remaining
// bits stops the loop when the data ends before that 0.
MpegStatus skip_extra_slice_info(BitReader& br) {
  for (;;) {
    if (!br.bits_remain()) return invalid("slice extra bits");
    if (br.read1() == 0) return {};
    br.skip(8);
  }
}

// Returns the difference to the DC predictor, not the DC value itself; decode_intra_blocks does
// the adding.
MpegResult<int> read_dct_dc_size(BitReader& br, int component) {
  const MpegVlcTables& t = init_mpeg_vlc_tables();
  const int size = (component == 0 ? t.dc_size_luminance : t.dc_size_chrominance).read(br);
  if (size < 0) return invalid("dc");
  if (size == 0) return 0;
  const std::int32_t u = static_cast<std::int32_t>(br.read(size));
  // A leading 1 bit means a positive difference, a leading 0 a negative one. For size 3, the bits
  // 101 give 5, while 010 give 2 - 8 + 1 = -5.
  if (u >= (1 << (size - 1))) return u;
  return u - (1 << size) + 1;
}

// Decodes one vector component as a difference to predictor p. A zero code returns p at once,
// because neither sign nor residual bits follow it.
MpegResult<std::int32_t> read_motion_vector(BitReader& br, int f, std::int32_t p) {
  const int c = init_mpeg_vlc_tables().motion_code.read(br);
  if (c < 0) return invalid("mv");
  if (c == 0) return p;
  const bool negative = br.read1() != 0;
  const int r_size = f - 1;
  std::int32_t delta = c;
  if (r_size > 0) {
    // The code gives the coarse step and the residual the position inside it. With f = 3, c = 4
    // and residual 1 this is ((3 << 2) | 1) + 1 = 14.
    delta = static_cast<std::int32_t>(((static_cast<std::uint32_t>(c - 1) << r_size) | br.read(r_size)) + 1);
  }
  const std::int32_t v = negative ? wrap_add(p, -delta) : wrap_add(p, delta);
  // Wraps the result into f + 4 signed bits, so a stream can cross the range with a short
  // difference. For f = 1 the range is -16..15, and 14 + 5 = 19 becomes -13.
  const int shift = 32 - (f + 4);
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(v) << shift) >> shift;
}

namespace {

// Expects the DC value in blk[0] and zeros elsewhere, since only coded positions are written. The
// returned count includes the DC coefficient.
template <class Bits>
MpegResult<int> intra_ac_mpeg2(Bits& br, const BlockParams& bp, std::int16_t* blk) {
  const DctEntry* tab = bp.table->table.data();
  const std::uint8_t* scan = bp.scan;
  const std::uint16_t* matrix = bp.matrix;
  const std::int32_t qs = bp.quantiser_scale;
  // The parity check at the end covers the whole block, so the sum starts with the DC value.
  std::int32_t sum = blk[0];
  int n = 0;
  int count = 1;
  // Each pass moves n forward by at least one, so the loop ends at the latest when n passes 63.
  for (;;) {
    std::int32_t mag = 0, sign = 0;
    const int run1 = read_coeff(br, tab, mag, sign);
    if (run1 == 0) break;
    if (run1 < 0) {
      n += static_cast<int>(br.read(6)) + 1;
      split_level(sign_extend(br.read(12), 12), mag, sign);
    } else {
      n += run1;
    }
    // Must come before the scan lookup, which has 64 positions; unassigned codes, with their run
    // of 65, are caught here too.
    if (n > 63) return invalid("ac");
    const int pos = scan[n];
    // Scaling the magnitude and applying the sign afterwards rounds towards zero: 34 >> 4 is 2 and
    // becomes -2, whereas shifting -34 would give -3.
    const std::int16_t v = signed_coeff((mag * qs * matrix[pos]) >> 4, sign);
    blk[pos] = v;
    sum += v;
    ++count;
  }
  // Mismatch control: an even sum flips the lowest bit of the last coefficient, which makes the
  // sum odd. An untouched blk[63] changes from 0 to 1.
  if ((sum & 1) == 0) blk[63] = static_cast<std::int16_t>(blk[63] ^ 1);
  return count;
}

template <class Bits>
MpegResult<int> intra_ac_mpeg1(Bits& br, const BlockParams& bp, std::int16_t* blk) {
  const DctEntry* tab = bp.table->table.data();
  const std::uint8_t* const scan = bp.scan;
  const std::uint16_t* const matrix = bp.matrix;
  const std::int32_t qs = bp.quantiser_scale;
  int n = 0;
  int count = 1;
  // Running out of data ends the block normally here, with the coefficients read so far.
  while (br.bits_remain()) {
    std::int32_t mag = 0, sign = 0;
    const int run1 = read_coeff(br, tab, mag, sign);
    if (run1 == 0) break;
    if (run1 < 0) {
      n += static_cast<int>(br.read(6)) + 1;
      split_level(read_mpeg1_escape_level(br), mag, sign);
    } else {
      n += run1;
    }
    if (n > 63) return invalid("ac");
    const int pos = scan[n];
    std::int32_t x = (mag * qs * matrix[pos]) >> 4;
    // MPEG-1 makes each non-zero value odd by lowering its magnitude, 24 to 23, instead of
    // adjusting one coefficient per block. A zero has to stay zero.
    if (x != 0 && (x & 1) == 0) x -= 1;
    blk[pos] = signed_coeff(x, sign);
    ++count;
  }
  return count;
}

// `weights` in scan order: matrix[scan[n]] * quantiser_scale. kLimitAll: every coefficient is
// limited to -2048..2047; else (weights[64] set) only escapes, as table levels cannot reach it.
template <bool kMpeg2, bool kLimitAll, class Bits>
MpegResult<int> decode_non_intra(Bits& br, const BlockParams& bp, const std::uint16_t* weights, std::int16_t* blk) {
  const DctVlc& tab = *bp.table;
  const std::uint8_t* const scan = bp.scan;
  // Only the parity of the coefficients' sum matters (mismatch control), and a coefficient has
  // the parity of its magnitude: the magnitudes are summed.
  std::int32_t sum = 0;
  // Starts before the first position because non-intra blocks have no separate DC: a run of 0 adds
  // 1 and lands on position 0.
  std::ptrdiff_t n = -1;
  int count = 0;
  // Uses the current n, so callers must advance and range-check it first. The limit is passed as a
  // type, which removes the comparison at compile time where it is not needed.
  auto store_as = [&](std::int32_t mag, std::int32_t sign, auto limit) {
    const int pos = scan[n];
    // The added 1 moves the value half a quantiser step away from zero. Magnitude 1 with weight
    // 128 gives 3 * 128 >> 5 = 12.
    std::int32_t x = ((2 * mag + 1) * static_cast<std::int32_t>(weights[n])) >> 5;
    if (!kMpeg2 && x != 0 && (x & 1) == 0) x -= 1;
    if constexpr (decltype(limit)::value) {
      const std::int32_t most = 2047 - sign;  // 2048 for a negative value
      x = x < most ? x : most;
    }
    blk[pos] = static_cast<std::int16_t>((x ^ sign) - sign);
    // Adds the magnitude after limiting, so that its parity is that of the stored coefficient.
    sum += x;
    ++count;
  };
  auto store = [&](std::int32_t mag, std::int32_t sign) { store_as(mag, sign, std::bool_constant<kLimitAll>{}); };
  // A coded block cannot start with end of block, so a first bit of 1 is the short code for run 0,
  // level 1, followed by its sign. Elsewhere the same leading bit belongs to other codes, hence
  // the test before the table loop.
  if (br.bits_remain() && (br.peek32() >> 31) != 0) {
    br.skip(1);
    n = 0;
    store(1, br.read1() ? -1 : 0);
  }
  const DctEntry* tabp = tab.table.data();
  std::uint32_t w = 0;
  // When peek17_if_remain returns false the block ends without an error, keeping what was decoded.
  while (br.peek17_if_remain(w)) {
    std::int32_t mag = 0, sign = 0;
    const int run1 = read_coeff_from(br, w, tabp, mag, sign);
    if (run1 == 0) break;
    if (run1 < 0) {
      n += static_cast<int>(br.read(6)) + 1;
      split_level(kMpeg2 ? sign_extend(br.read(12), 12) : read_mpeg1_escape_level(br), mag, sign);
      if (n > 63) return invalid("ac");
      // An escape level can exceed the table maximum on which weights[64] is based, so it is
      // limited in every variant.
      store_as(mag, sign, std::true_type{});
      continue;
    }
    n += run1;
    if (n > 63) return invalid("ac");
    store(mag, sign);
  }
  // Without the count test, a block with no coefficients would have the even sum 0 and gain a
  // stray coefficient.
  if (kMpeg2 && count > 0 && (sum & 1) == 0) blk[63] = static_cast<std::int16_t>(blk[63] ^ 1);
  return count;
}

// Runs a coefficient loop on a register-held window and writes the position back.
template <class Fn>
MpegResult<int> with_cached_bits(BitReader& br, Fn&& fn) {
  // While fn runs, bits must be read through the cached reader, as br gets its new position at
  // sync. That call is made for error results as well.
  CachedBits bits(br);
  MpegResult<int> r = fn(bits);
  bits.sync();
  return r;
}

}  // namespace

MpegResult<int> decode_intra_ac_mpeg2(BitReader& br, const BlockParams& bp, std::int16_t* blk) {
  return with_cached_bits(br, [&](CachedBits& b) { return intra_ac_mpeg2(b, bp, blk); });
}

MpegResult<int> decode_intra_ac_mpeg1(BitReader& br, const BlockParams& bp, std::int16_t* blk) {
  return with_cached_bits(br, [&](CachedBits& b) { return intra_ac_mpeg1(b, bp, blk); });
}

void non_intra_weights(const BlockParams& bp, std::uint16_t* weights) {
  // With a max_level of 40, a largest weight of 800 gives 81 * 800 >> 5 = 2025 and needs no
  // limiting, while 832 gives 2106 and clears the flag.
  std::int32_t largest = 0;
  for (int n = 0; n < 64; ++n) {
    weights[n] = static_cast<std::uint16_t>(bp.matrix[bp.scan[n]] * bp.quantiser_scale);
    largest = std::max<std::int32_t>(largest, weights[n]);
  }
  // The largest value a table level gives (before the MPEG-1 odd step, which only lowers it).
  weights[64] = ((2 * bp.table->max_level + 1) * largest) >> 5 <= 2047 ? 1 : 0;
}

MpegResult<int> decode_non_intra_weighted(BitReader& br, const BlockParams& bp, const std::uint16_t* weights,
                                          bool mpeg2, std::int16_t* blk) {
  // The choice of variant is made once per block, which keeps both tests out of the coefficient
  // loop. weights must come from non_intra_weights for the same scan, matrix, table and scale.
  if (weights[64] != 0) {
    if (mpeg2) return with_cached_bits(br, [&](CachedBits& b) { return decode_non_intra<true, false>(b, bp, weights, blk); });
    return with_cached_bits(br, [&](CachedBits& b) { return decode_non_intra<false, false>(b, bp, weights, blk); });
  }
  if (mpeg2) return with_cached_bits(br, [&](CachedBits& b) { return decode_non_intra<true, true>(b, bp, weights, blk); });
  return with_cached_bits(br, [&](CachedBits& b) { return decode_non_intra<false, true>(b, bp, weights, blk); });
}

// Recomputes the weights on every call; decode_non_intra_blocks keeps them across blocks and calls
// the weighted form instead.
MpegResult<int> decode_non_intra_mpeg2(BitReader& br, const BlockParams& bp, std::int16_t* blk) {
  std::uint16_t weights[kNonIntraWeights];
  non_intra_weights(bp, weights);
  return decode_non_intra_weighted(br, bp, weights, true, blk);
}

MpegResult<int> decode_non_intra_mpeg1(BitReader& br, const BlockParams& bp, std::int16_t* blk) {
  std::uint16_t weights[kNonIntraWeights];
  non_intra_weights(bp, weights);
  return decode_non_intra_weighted(br, bp, weights, false, blk);
}

MpegStatus MpegVideoDecoder::decode_slice(int mb_y, std::span<const std::uint8_t> payload) {
  if (!current_) return MpegVideoError::internal("no current frame");
  BitReader br(payload.data(), payload.size());
  sl_.quantiser_scale = read_quantiser_scale(br, pc_.q_scale_type);
  if (sl_.quantiser_scale == 0) return invalid("qscale==0");
  // Scan and matrices may differ from those behind the stored weights even at an equal scale, so
  // the first non-intra macroblock of the slice has to rebuild them.
  weights_scale_ = -1;
  KD_MPEG_TRY(skip_extra_slice_info(br));
  std::uint32_t mb_x = 0;
  // Finds the first macroblock's column. Values up to 32 are a final offset and 33 is an escape
  // that adds 33 and reads on: 33 followed by 2 starts at column 35. Larger values are passed
  // over.
  while (br.bits_remain()) {
    const int v = tables_->mb_address_increment.read(br);
    if (v < 0) return invalid("first mb_incr");
    if (v <= 32) {
      mb_x += static_cast<std::uint32_t>(v);
      break;
    }
    if (v == 33) mb_x += 33;
  }
  if (mb_x >= static_cast<std::uint32_t>(pic_mb_width_)) return invalid("initial mb_x overflow");
  // The predictor starts at mid-range for the DC precision: 128 at precision 0, 1024 at precision
  // 3.
  const std::uint32_t dc_reset = 128u << pc_.intra_dc_precision;
  sl_.dc_pred[0] = sl_.dc_pred[1] = sl_.dc_pred[2] = dc_reset;
  std::memset(sl_.pmv, 0, sizeof(sl_.pmv));
  return decode_macroblocks(br, static_cast<int>(mb_x), mb_y);
}

// Reads the vectors of direction s (0 forward, 1 backward) and updates both the predictors and the
// vectors used for prediction. An error can leave them half updated, which is harmless only
// because the caller gives up the slice.
MpegStatus MpegVideoDecoder::read_vectors(BitReader& br, int s, int mt_code) {
  const bool field_pic = pc_.picture_structure == 1 || pc_.picture_structure == 2;
  const int fh = pc_.f_code[s][0];
  const int fv = pc_.f_code[s][1];
  // The index orders differ: predictors are [vector][direction][component], while the vectors are
  // [direction][vector][component].
  auto& pmv = sl_.pmv;
  auto& mv = sl_.mv[s];
  // The meaning of a code depends on the picture: 2 is frame motion in a frame picture but 16x8
  // motion in a field picture. Code 0 ends in the error at the bottom.
  switch (mt_code) {
    case 1:
      sl_.motion_type = kMotionField;
      if (!field_pic) {
        for (int r = 0; r < 2; ++r) {
          sl_.field_select[s][r] = static_cast<std::uint8_t>(br.read1());
          MpegResult<std::int32_t> h = read_motion_vector(br, fh, pmv[r][s][0]);
          if (!h) return h.error();
          // Predictors hold frame lines, whereas a field vector counts field lines, so the
          // vertical part is halved for reading and doubled for storing. A predictor of 10 is used
          // as 5, and a decoded 7 is stored as 14.
          MpegResult<std::int32_t> v = read_motion_vector(br, fv, pmv[r][s][1] >> 1);
          if (!v) return v.error();
          pmv[r][s][0] = h.value();
          pmv[r][s][1] = static_cast<std::int32_t>(static_cast<std::uint32_t>(v.value()) * 2u);
          mv[r][0] = h.value();
          mv[r][1] = v.value();
        }
      } else {
        sl_.field_select[s][0] = static_cast<std::uint8_t>(br.read1());
        MpegResult<std::int32_t> h = read_motion_vector(br, fh, pmv[0][s][0]);
        if (!h) return h.error();
        MpegResult<std::int32_t> v = read_motion_vector(br, fv, pmv[0][s][1]);
        if (!v) return v.error();
        // One vector fills both predictor slots, so a later macroblock with two vectors predicts
        // its second one from it.
        pmv[0][s][0] = pmv[1][s][0] = mv[0][0] = h.value();
        pmv[0][s][1] = pmv[1][s][1] = mv[0][1] = v.value();
      }
      return {};
    case 2:
      if (!field_pic) {
        sl_.motion_type = kMotionFrame;
        MpegResult<std::int32_t> h = read_motion_vector(br, fh, pmv[0][s][0]);
        if (!h) return h.error();
        MpegResult<std::int32_t> v = read_motion_vector(br, fv, pmv[0][s][1]);
        if (!v) return v.error();
        pmv[0][s][0] = pmv[1][s][0] = h.value();
        pmv[0][s][1] = pmv[1][s][1] = v.value();
        // The predictors keep the coded unit and only the vector used is scaled. With full_pel
        // set, a decoded 3 stays 3 as predictor and becomes 6 half samples.
        mv[0][0] = static_cast<std::int32_t>(static_cast<std::uint32_t>(h.value()) << pc_.full_pel[s]);
        mv[0][1] = static_cast<std::int32_t>(static_cast<std::uint32_t>(v.value()) << pc_.full_pel[s]);
      } else {
        sl_.motion_type = kMotion16x8;
        for (int r = 0; r < 2; ++r) {
          sl_.field_select[s][r] = static_cast<std::uint8_t>(br.read1());
          MpegResult<std::int32_t> h = read_motion_vector(br, fh, pmv[r][s][0]);
          if (!h) return h.error();
          MpegResult<std::int32_t> v = read_motion_vector(br, fv, pmv[r][s][1]);
          if (!v) return v.error();
          pmv[r][s][0] = mv[r][0] = h.value();
          pmv[r][s][1] = mv[r][1] = v.value();
        }
      }
      return {};
    case 3: {
      if (seq_.progressive_sequence) return invalid("MT_DMV in progressive");
      sl_.motion_type = kMotionDualPrime;
      MpegResult<std::int32_t> h = read_motion_vector(br, fh, pmv[0][s][0]);
      if (!h) return h.error();
      // Each small correction directly follows its own component in the stream, so these four
      // reads cannot be regrouped.
      const int dmv0 = read_dmvector(br);
      MpegResult<std::int32_t> v =
          read_motion_vector(br, fv, field_pic ? pmv[0][s][1] : (pmv[0][s][1] >> 1));
      if (!v) return v.error();
      const int dmv1 = read_dmvector(br);
      const std::int32_t x = h.value();
      const std::int32_t y = v.value();
      pmv[0][s][0] = pmv[1][s][0] = x;
      pmv[0][s][1] = pmv[1][s][1] = field_pic ? y : static_cast<std::int32_t>(static_cast<std::uint32_t>(y) * 2u);
      mv[0][0] = mv[1][0] = x;
      mv[0][1] = mv[1][1] = y;
      // Adding 1 for positive values makes the halving round away from zero both ways: 3 gives 2
      // and -3 gives -2.
      const int xp = x > 0 ? 1 : 0;
      const int yp = y > 0 ? 1 : 0;
      if (!field_pic) {
        // The opposite field lies one or three field periods away, depending on field order. With
        // the top field first and x = 3, the vector for the top field is (3 + 1) >> 1 = 2 and that
        // for the bottom field (9 + 1) >> 1 = 5, before the corrections.
        const int m = pc_.top_field_first ? 1 : 3;
        mv[2][0] = ((x * m + xp) >> 1) + dmv0;
        // The constant -1, and the +1 for the other field, make up for the half-line vertical
        // offset between top and bottom field lines.
        mv[2][1] = ((y * m + yp) >> 1) + dmv1 - 1;
        mv[3][0] = ((x * (4 - m) + xp) >> 1) + dmv0;
        mv[3][1] = ((y * (4 - m) + yp) >> 1) + dmv1 + 1;
      } else {
        mv[2][0] = ((x + xp) >> 1) + dmv0;
        mv[2][1] = ((y + yp) >> 1) + dmv1 + (pc_.picture_structure == 1 ? -1 : 1);
      }
      return {};
    }
    default:
      return invalid("motion_type");
  }
}

MpegStatus MpegVideoDecoder::decode_intra_blocks(BitReader& br, int nblocks) {
  const bool mpeg2 = seq_.mpeg2;
  const DctVlc* table = (mpeg2 && pc_.intra_vlc_format) ? &tables_->dct_b15 : &tables_->dct_b14;
  const std::uint8_t* scan = (mpeg2 && pc_.alternate_scan) ? scan_alternate() : scan_zigzag();
  // Brings the DC value to the same scale at each precision: a factor of 8 at precision 0, down to
  // 1 at precision 3. MPEG-1 uses 8.
  const int dc_shift = mpeg2 ? 3 - pc_.intra_dc_precision : 3;
  for (int b = 0; b < nblocks; ++b) {
    std::int16_t* blk = blocks_[b];
    // After the four luma blocks, the chroma blocks alternate: 4 and 6 are component 1, 5 and 7
    // are component 2.
    const int comp = b < 4 ? 0 : 1 + ((b - 4) & 1);
    MpegResult<int> diff = read_dct_dc_size(br, comp);
    if (!diff) return diff.error();
    // The predictor is unsigned, so a negative difference wraps and the signed cast below restores
    // it: 128 - 5 = 123, which at shift 3 gives a DC of 984. The 64-bit product cannot overflow.
    sl_.dc_pred[comp] += static_cast<std::uint32_t>(diff.value());
    const std::int64_t dc = static_cast<std::int64_t>(static_cast<std::int32_t>(sl_.dc_pred[comp])) * (std::int64_t{1} << dc_shift);
    // Must be stored before the AC decoder runs, because the MPEG-2 one starts its parity sum from
    // this value.
    blk[0] = static_cast<std::int16_t>(dc < -2048 ? -2048 : (dc > 2047 ? 2047 : dc));
    const BlockParams bp{scan, (b < 4 ? seq_.intra_luma : seq_.intra_chroma).data(),
                         sl_.quantiser_scale, table};
    MpegResult<int> r = mpeg2 ? decode_intra_ac_mpeg2(br, bp, blk) : decode_intra_ac_mpeg1(br, bp, blk);
    if (!r) return r.error();
  }
  return {};
}

MpegStatus MpegVideoDecoder::decode_non_intra_blocks(BitReader& br, int nblocks, std::uint32_t cbp) {
  const std::uint8_t* scan = (seq_.mpeg2 && pc_.alternate_scan) ? scan_alternate() : scan_zigzag();
  const BlockParams luma{scan, seq_.non_intra_luma.data(), sl_.quantiser_scale, &tables_->dct_b14};
  const BlockParams chroma{scan, seq_.non_intra_chroma.data(), sl_.quantiser_scale, &tables_->dct_b14};
  // The weights depend on the scale, which can change with any macroblock; while it stays the
  // same, both sets are reused.
  if (weights_scale_ != sl_.quantiser_scale) {
    non_intra_weights(luma, weights_[0]);
    non_intra_weights(chroma, weights_[1]);
    weights_scale_ = sl_.quantiser_scale;
  }
  for (int b = 0; b < nblocks; ++b) {
    // The pattern runs from the highest bit down: with six blocks, 32 codes block 0 alone and 1
    // codes block 5.
    if (!((cbp >> (nblocks - 1 - b)) & 1)) continue;
    MpegResult<int> r = b < 4 ? decode_non_intra_weighted(br, luma, weights_[0], seq_.mpeg2, blocks_[b])
                              : decode_non_intra_weighted(br, chroma, weights_[1], seq_.mpeg2, blocks_[b]);
    if (!r) return r.error();
  }
  return {};
}

void MpegVideoDecoder::add_or_put_blocks(int mb_x, int mb_y, std::uint32_t coded, int nblocks, bool put) {
  MpegPicture& pic = *current_;
  const bool field_pic = pc_.picture_structure == 1 || pc_.picture_structure == 2;
  const bool field_dct = !field_pic && sl_.dct_type;
  const int parity = pc_.picture_structure == 2 ? 1 : 0;
  const int cfi = pic.chroma_format_index;
  const auto ls = static_cast<std::ptrdiff_t>(pic.luma_stride);
  // This step is used for both chroma planes, so cb_stride and cr_stride have to be equal.
  const auto cs = static_cast<std::ptrdiff_t>(pic.cb_stride);
  // Top-left sample of the macroblock and the line step inside it, per plane.
  std::uint8_t* y0;
  std::uint8_t* cb0;
  std::uint8_t* cr0;
  std::ptrdiff_t lstep, cstep;
  const int cmb_w = cfi == 2 ? 16 : 8;
  const int cmb_h = cfi == 0 ? 8 : 16;
  if (field_pic) {
    const std::ptrdiff_t row = mb_y >> 1;
    y0 = pic.y.data() + parity * ls + row * 16 * 2 * ls + 16 * mb_x;
    cb0 = pic.cb.data() + parity * cs + row * cmb_h * 2 * cs + cmb_w * mb_x;
    cr0 = pic.cr.data() + parity * cs + row * cmb_h * 2 * cs + cmb_w * mb_x;
    lstep = 2 * ls;
    cstep = 2 * cs;
  } else {
    y0 = pic.y.data() + static_cast<std::ptrdiff_t>(mb_y) * 16 * ls + 16 * mb_x;
    cb0 = pic.cb.data() + static_cast<std::ptrdiff_t>(mb_y) * cmb_h * cs + cmb_w * mb_x;
    cr0 = pic.cr.data() + static_cast<std::ptrdiff_t>(mb_y) * cmb_h * cs + cmb_w * mb_x;
    lstep = ls;
    cstep = cs;
  }
  // Field DCT: block rows are the two fields (chroma too, except in 4:2:0).
  const bool chroma_field_dct = field_dct && cfi != 0;
  for (int b = 0; b < nblocks; ++b) {
    if (!((coded >> (nblocks - 1 - b)) & 1)) continue;
    std::uint8_t* dst;
    std::ptrdiff_t stride;
    if (b < 4) {
      const int bx = 8 * (b & 1);
      const int by = b >> 1;
      if (field_dct) {
        dst = y0 + by * lstep + bx;
        stride = 2 * lstep;
      } else {
        dst = y0 + 8 * by * lstep + bx;
        stride = lstep;
      }
    } else {
      std::uint8_t* base = ((b - 4) & 1) ? cr0 : cb0;
      // Index of the block inside its own plane. 4:2:2 stacks two blocks; 4:4:4 goes down the left
      // column first, so block 8 has index 2 and lands at the top right.
      const int idx = (b - 4) >> 1;
      int col = 0, row = 0;
      if (cfi == 1) row = idx;
      if (cfi == 2) {
        col = idx >> 1;
        row = idx & 1;
      }
      if (chroma_field_dct) {
        dst = base + row * cstep + 8 * col;
        stride = 2 * cstep;
      } else {
        dst = base + 8 * row * cstep + 8 * col;
        stride = cstep;
      }
    }
    if (put) {
      idct_put(dst, stride, blocks_[b]);
    } else {
      idct_add(dst, stride, blocks_[b]);
    }
  }
}

void MpegVideoDecoder::reconstruct(int mb_x, int mb_y, bool intra, std::uint32_t coded, int nblocks, int count) {
  if (intra) {
    // Intra macroblocks transform each block, coded or not, since every one has a DC value; six
    // blocks give the mask 63.
    add_or_put_blocks(mb_x, mb_y, (1u << nblocks) - 1, nblocks, true);
    blocks_clean_ = true;
    mark_written(mb_x, mb_y, 1);
    return;
  }
  MpegPicture& pic = *current_;
  bool predicted = false;
  if (picture_type_ == 2) {
    // Without a reference nothing is written and the macroblock's residual is dropped as well.
    if (!newest_) return;
    motion_compensate(work_luma_, work_chroma_, pic, *newest_, false, sl_.motion_type,
                      pc_.picture_structure, mb_x, mb_y, sl_.mv[0], sl_.field_select[0], count);
    predicted = true;
  } else if (picture_type_ == 3) {
    if ((sl_.direction & 1) && older_) {
      motion_compensate(work_luma_, work_chroma_, pic, *older_, false, sl_.motion_type,
                        pc_.picture_structure, mb_x, mb_y, sl_.mv[0], sl_.field_select[0], count);
      predicted = true;
    }
    if ((sl_.direction & 2) && newest_) {
      // Passing predicted as the averaging flag blends with the forward prediction only if one was
      // written; a backward prediction on its own is stored plainly.
      motion_compensate(work_luma_, work_chroma_, pic, *newest_, predicted, sl_.motion_type,
                        pc_.picture_structure, mb_x, mb_y, sl_.mv[1], sl_.field_select[1], count);
      predicted = true;
    }
  }
  if (predicted) {
    mark_written(mb_x, mb_y, count);
  } else if (coded && !painted_all_) {
    // The residual alone is added to the painted macroblock (count is 1 with coefficients).
    const std::size_t i = static_cast<std::size_t>(mb_y) * static_cast<std::size_t>(pic_mb_width_) + static_cast<std::size_t>(mb_x);
    // The residual is added to existing samples, so the macroblock needs defined content first.
    // The flag keeps a later pass over it from painting again.
    if (!painted_[i]) paint_macroblock(mb_x, mb_y);
    painted_[i] = 1;
  }
  if (coded) {
    // Has to follow the prediction, which would otherwise overwrite the residual.
    add_or_put_blocks(mb_x, mb_y, coded, nblocks, false);
    blocks_clean_ = true;
  }
}

// Each pass of the loop handles either a run of skipped macroblocks or one coded macroblock, and
// then moves on in raster order, across row ends if needed. sl_ carries predictors and vectors
// from one macroblock to the next.
MpegStatus MpegVideoDecoder::decode_macroblocks(BitReader& br, int mb_x, int mb_y) {
  const bool field_pic = pc_.picture_structure == 1 || pc_.picture_structure == 2;
  const int nblocks = seq_.mpeg2 ? (pic_cfi_ == 2 ? 12 : (pic_cfi_ == 1 ? 8 : 6)) : 6;
  const int row_limit = mb_row_limit();
  const std::uint32_t dc_reset = 128u << pc_.intra_dc_precision;
  // mb_y counts frame macroblock rows, so one row of a field picture advances it by two.
  const int row_step = field_pic ? 2 : 1;
  const std::size_t mbw = static_cast<std::size_t>(pic_mb_width_);
  std::uint32_t skip = 0;
  if (mb_y < 0) return {};
  while (mb_y < row_limit) {
    const std::size_t index = static_cast<std::size_t>(mb_y) * mbw + static_cast<std::size_t>(mb_x);
    std::uint16_t word;
    bool coded_mb = false;
    if (skip > 0) {
      // The skipped macroblocks up to the row's end share one prediction.
      const int run = static_cast<int>(
          std::min<std::uint32_t>(skip, static_cast<std::uint32_t>(pic_mb_width_ - mb_x)));
      // A skipped macroblock in a P picture copies from the same position with a zero vector,
      // using the reference field of its own parity in a field picture.
      if (picture_type_ == 2) {
        sl_.direction = 1;
        sl_.motion_type = field_pic ? kMotionField : kMotionFrame;
        sl_.field_select[0][0] = static_cast<std::uint8_t>(pc_.picture_structure == 2 ? 1 : 0);
        sl_.mv[0][0][0] = sl_.mv[0][0][1] = 0;
        word = 0x244;
      } else {
        // In a B picture the direction left in sl_ by the previous macroblock applies again, and
        // its type is copied with the skip flag added. An intra predecessor has no prediction to
        // repeat, so it is an error.
        const std::uint16_t prev = index > 0 ? mb_types_[index - 1] : 0;
        if (prev & kMbIntra) return invalid("skip with prev intra");
        word = static_cast<std::uint16_t>(prev | kMbSkipped);
      }
      skip -= static_cast<std::uint32_t>(run);
      for (int i = 0; i < run; ++i) mb_types_[index + static_cast<std::size_t>(i)] = word;
      reconstruct(mb_x, mb_y, false, 0, nblocks, run);
      // The shared step below adds the last one. With 45 columns, mb_x = 40 and skip = 8, five are
      // done here and three in the next row.
      mb_x += run - 1;
    } else {
      coded_mb = true;
      switch (picture_type_) {
        case 1:
          if (br.read1()) {
            word = 0x01;
          } else if (br.read1()) {
            word = 0x21;
          } else {
            return invalid("I mb_type");
          }
          break;
        case 2: {
          const int v = tables_->mb_type_p.read(br);
          if (v < 0) return invalid("P mb_type");
          word = static_cast<std::uint16_t>(v);
          break;
        }
        case 3: {
          const int v = tables_->mb_type_b.read(br);
          if (v < 0) return invalid("B mb_type");
          word = static_cast<std::uint16_t>(v);
          break;
        }
        default:
          return invalid("pict_type");
      }
      // The flag is present in the stream only under some conditions, so a value from the previous
      // macroblock must not survive.
      sl_.dct_type = 0;
      std::uint32_t coded = 0;
      const bool intra = (word & kMbIntra) != 0;
      if (intra) {
        // The block decoders write just the coded positions, so leftovers of earlier blocks would
        // end up in the picture.
        clear_blocks();
        if (!field_pic && !pc_.frame_pred_frame_dct) sl_.dct_type = static_cast<int>(br.read1());
        if (word & kMbQuant) sl_.quantiser_scale = read_quantiser_scale(br, pc_.q_scale_type);
        if (pc_.concealment_motion_vectors) {
          if (field_pic) br.skip(1);
          // Concealment vectors are read for the sake of the predictors: reconstruct does no
          // motion compensation for intra macroblocks.
          MpegResult<std::int32_t> h = read_motion_vector(br, pc_.f_code[0][0], sl_.pmv[0][0][0]);
          if (!h) return h.error();
          MpegResult<std::int32_t> v = read_motion_vector(br, pc_.f_code[0][1], sl_.pmv[0][0][1]);
          if (!v) return v.error();
          sl_.pmv[0][0][0] = sl_.pmv[1][0][0] = sl_.mv[0][0][0] = h.value();
          sl_.pmv[0][0][1] = sl_.pmv[1][0][1] = sl_.mv[0][0][1] = v.value();
          if (br.read1() == 0) return invalid("cmv marker");
        } else {
          std::memset(sl_.pmv, 0, sizeof(sl_.pmv));
        }
        KD_MPEG_TRY(decode_intra_blocks(br, nblocks));
      } else {
        if (word & kMbZeroMv) {
          if (!(word & kMbPattern)) return invalid("zero_mv without cbp");
          sl_.direction = 1;
          if (!field_pic) {
            sl_.motion_type = kMotionFrame;
            if (!pc_.frame_pred_frame_dct) sl_.dct_type = static_cast<int>(br.read1());
          } else {
            sl_.motion_type = kMotionField;
            sl_.field_select[0][0] = static_cast<std::uint8_t>(pc_.picture_structure == 2 ? 1 : 0);
          }
          if (word & kMbQuant) sl_.quantiser_scale = read_quantiser_scale(br, pc_.q_scale_type);
          sl_.mv[0][0][0] = sl_.mv[0][0][1] = 0;
          // Only the forward predictors are cleared along with the vector; the next coded vector
          // then starts from zero.
          sl_.pmv[0][0][0] = sl_.pmv[0][0][1] = sl_.pmv[1][0][0] = sl_.pmv[1][0][1] = 0;
        } else {
          // Code 2, frame motion, applies when a frame picture does not send the motion type.
          int mt_code = 2;
          const bool read_mt = field_pic || !pc_.frame_pred_frame_dct;
          if (read_mt) mt_code = static_cast<int>(br.read(2));
          if (!field_pic && (word & kMbPattern) && read_mt) sl_.dct_type = static_cast<int>(br.read1());
          if (word & kMbQuant) sl_.quantiser_scale = read_quantiser_scale(br, pc_.q_scale_type);
          sl_.direction = (word & kMbBidir) ? 3 : (((word & kMbForward) ? 1 : 0) | ((word & kMbBackward) ? 2 : 0));
          if (sl_.direction & 1) KD_MPEG_TRY(read_vectors(br, 0, mt_code));
          if (sl_.direction & 2) KD_MPEG_TRY(read_vectors(br, 1, mt_code));
        }
        // Intra DC prediction does not carry over a non-intra macroblock; the next intra one
        // starts from mid-range again.
        sl_.dc_pred[0] = sl_.dc_pred[1] = sl_.dc_pred[2] = dc_reset;
        if (word & kMbPattern) {
          const int v = tables_->coded_block_pattern.read(br);
          // Value 0 is refused, except in 4:2:2 and 4:4:4 where the extension bits may still
          // code the lower chroma blocks.
          if (v < 0 || (v == 0 && nblocks == 6)) return invalid("cbp");
          std::uint32_t cbp = static_cast<std::uint32_t>(v);
          // The extra bits are appended below the first six, which keeps block 0 at the top bit:
          // pattern 32 becomes 128 with eight blocks.
          if (nblocks == 8) cbp = (cbp << 2) | br.read(2);
          if (nblocks == 12) cbp = (cbp << 6) | br.read(6);
          clear_blocks();
          KD_MPEG_TRY(decode_non_intra_blocks(br, nblocks, cbp));
          coded = cbp;
        }
      }
      // Later skipped macroblocks in a B picture look up this entry as their predecessor.
      mb_types_[index] = word;
      reconstruct(mb_x, mb_y, intra, coded, nblocks);
    }
    if (++mb_x >= pic_mb_width_) {
      mb_x = 0;
      mb_y += row_step;
      if (mb_y >= row_limit) return {};
    }
    // After a skipped run, the coded macroblock that ends it follows without another increment. A
    // decoded value of 2 means two skipped macroblocks and then a coded one.
    if (!coded_mb || skip > 0) continue;
    // The next macroblock_address_increment.
    std::uint32_t escapes = 0;
    for (;;) {
      const int v = tables_->mb_address_increment.read(br);
      if (v < 0) return invalid("mb_incr");
      if (v == 33) {
        escapes += 33;
        continue;
      }
      if (v == 34) continue;
      if (v == 35) {
        // The slice ends properly only if no escape came before and the next 15 bits are zero.
        if (escapes == 0 && br.peek(15) == 0) return {};
        return invalid("slice mismatch");
      }
      skip = escapes + static_cast<std::uint32_t>(v);
      break;
    }
    if (skip > 0) {
      if (picture_type_ == 1) return invalid("skipped MB in I-picture");
      // Skipped macroblocks reset the DC predictors just as coded non-intra ones do.
      sl_.dc_pred[0] = sl_.dc_pred[1] = sl_.dc_pred[2] = dc_reset;
      if (picture_type_ == 2) {
        sl_.pmv[0][0][0] = sl_.pmv[0][0][1] = sl_.pmv[1][0][0] = sl_.pmv[1][0][1] = 0;
      } else {
        // (MPEG-1 full-pel vectors keep their predictors in whole samples.)
        for (int s = 0; s < 2; ++s) {
          // A skipped B macroblock reuses the last vectors through the predictors, since the
          // previous macroblock may have used field motion with vectors in other units.
          sl_.mv[s][0][0] = static_cast<std::int32_t>(static_cast<std::uint32_t>(sl_.pmv[0][s][0]) << pc_.full_pel[s]);
          sl_.mv[s][0][1] = static_cast<std::int32_t>(static_cast<std::uint32_t>(sl_.pmv[0][s][1]) << pc_.full_pel[s]);
        }
        if (!field_pic) sl_.motion_type = kMotionFrame;
      }
    }
  }
  return {};
}

}  // namespace quibrel::mpeg2
