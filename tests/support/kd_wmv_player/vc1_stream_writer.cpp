/*
 * Turns picture parameters into VC-1 picture bits and fills whatever they leave open with draws
 * from a seeded random engine. write_picture writes the header first, because that sets the
 * quantizer and the skip, direct and vector-type planes which the macroblock writers then read.
 * Motion vectors are predicted by a real decoder object, the mirror, whose vectors and intra flags
 * are kept in step with the bits written. The anchor motion in the mirror passes from picture to
 * picture, so pictures must be written in decode order.
 */
#include "kd_wmv_player/vc1_stream_writer.h"

#include <algorithm>
#include <cstdlib>

namespace quibrel::wmv::test {

namespace {

// Used when the sequence has quantizer 0. The scale falls back after index 8: index 8 gives 8, but
// index 9 gives 6 and index 10 gives 7. Tests on pqindex <= 8 and on pquant_ <= 8 are therefore
// not interchangeable.
uint8_t implicit_pquant(uint8_t pqindex) {
  static constexpr uint8_t kImplicit[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  6,  7,  8,  9,  10, 11, 12,
                                            13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 27, 29, 31};
  return kImplicit[pqindex & 31];
}

// Writes 0 as "0", 1 as "10" and 2 as "11".
void put012(BitWriter& w, unsigned v) {
  if (v == 0) {
    w.put_bit(false);
  } else {
    w.put_bit(true);
    w.put_bit(v == 2);
  }
}


// Writes v ones and a closing zero, which is dropped at the maximum: 0 is "0", 2 is "110" and 3 is
// "111".
void write_mvrange(BitWriter& w, uint8_t v) {
  for (uint8_t i = 0; i < v; ++i) w.put_bit(true);
  if (v < 3) w.put_bit(false);
}

// Unary code with stop bit 1: v zeros then 1, or `maximum` zeros.
void put_unary1(BitWriter& w, unsigned v, unsigned maximum) {
  // With a maximum of 4, the value 2 is "001" and 4 is "0000"; the longest code needs no stop bit.
  for (unsigned i = 0; i < v; ++i) w.put_bit(false);
  if (v < maximum) w.put_bit(true);
}

}  // namespace

// The mirror is sized in whole macroblocks, so its arrays can be indexed with the same y *
// mb_width_ + x as the planes here.
Vc1StreamWriter::Vc1StreamWriter(const SequenceHeader& seq, uint32_t mb_width, uint32_t mb_height, uint32_t seed)
    : seq_(seq),
      mb_width_(mb_width),
      mb_height_(mb_height),
      rng_(seed),
      sets_(build_vc1_ac_tables()),
      mirror_(std::make_unique<WmvDecoder>(16 * mb_width, 16 * mb_height)) {}

// Writes the picture-level part of the varying quantizer. With dquant 2 there is no flag or
// profile, and the fields start at pqdiff. Profile 3 without the bilevel flag ends early, since
// each macroblock then carries its own quantizer and no alternate one is needed.
void Vc1StreamWriter::write_vopdquant(BitWriter& w, const Vc1PictureParams& p) {
  if (seq_.dquant == 0) return;
  if (seq_.dquant != 2) {
    w.put_bit(p.dquantfrm);
    if (!p.dquantfrm) return;
    w.put(p.dqprofile, 2);
    if (p.dqprofile == 1 || p.dqprofile == 2) w.put(p.dqsbedge, 2);
    if (p.dqprofile == 3) {
      w.put_bit(p.dqbilevel);
      if (!p.dqbilevel) return;
    }
  }
  w.put(p.pqdiff, 3);
  // A pqdiff of 7 is an escape to a 5-bit absolute value. Otherwise the alternate quantizer is
  // pquant_ + pqdiff + 1, so 5 and 2 give 8, as write_mquant works it out.
  if (p.pqdiff == 7) w.put(p.abspq, 5);
}

// Writes the fields P and B headers share and draws the planes that the macroblock writers follow.
// It relies on pquant_ being set already, as the code for the vector mode depends on it.
void Vc1StreamWriter::write_inter_header(BitWriter& w, const Vc1PictureParams& p) {
  const size_t n = size_t(mb_width_) * mb_height_;
  auto random_plane = [&](int percent) {
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = chance(percent) ? 1 : 0;
    return v;
  };
  if (p.type == PictureType::P) {
    // The position in a table is the number of zeros in the code. Mode 1 is "1" at pquant_ 5 but
    // "01" at pquant_ 20, so a stale pquant_ would write a different mode.
    static constexpr uint8_t kHigh[5] = {0, 1, 2, 3, 4};
    static constexpr uint8_t kLow[5] = {1, 4, 2, 3, 0};
    static constexpr uint8_t kHigh2[4] = {0, 1, 2, 4};
    static constexpr uint8_t kLow2[4] = {1, 4, 2, 0};
    const uint8_t* t1 = pquant_ > 12 ? kHigh : kLow;
    const uint8_t* t2 = pquant_ > 12 ? kHigh2 : kLow2;
    // Value 3 announces intensity compensation, and the real mode then follows from the shorter
    // table. That table has no entry 3 and the search has no end check, so mvmode must be 0, 1, 2
    // or 4 there.
    const uint8_t first = p.intensity ? 3 : p.mvmode;
    unsigned code = 0;
    while (t1[code] != first) ++code;
    put_unary1(w, code, 4);
    if (p.intensity) {
      unsigned c2 = 0;
      while (t2[c2] != p.mvmode) ++c2;
      put_unary1(w, c2, 3);
      w.put(p.lumscale, 6);
      w.put(p.lumshift, 6);
    }
    if (p.mvmode == 4) {
      mvtype_plane_ = random_plane(p.four_mv_percent);
      write_bitplane(w, mvtype_plane_, mb_width_, mb_height_, p.mvtype_mode, chance(50));
    } else {
      mvtype_plane_.assign(n, 0);
    }
  } else {
    w.put_bit(p.mvmode == 1);
    direct_plane_ = random_plane(p.direct_percent);
    write_bitplane(w, direct_plane_, mb_width_, mb_height_, p.direct_mode, chance(50));
  }
  skip_plane_ = random_plane(p.skip_percent);
  // In raw mode the plane's bits are written with each macroblock instead; the macroblock writers
  // test the mode for that. The same holds for the direct and vector-type planes.
  write_bitplane(w, skip_plane_, mb_width_, mb_height_, p.skip_mode, chance(50));
  w.put(p.mvtab, 2);
  w.put(p.cbptab, 2);
  write_vopdquant(w, p);
  // Without vstransform nothing is written, and the macroblock writers use transform type 0 for
  // the whole picture.
  if (seq_.vstransform) {
    w.put_bit(p.ttmbf);
    if (p.ttmbf) w.put(p.ttfrm_code, 2);
  }
}

void Vc1StreamWriter::write_header(BitWriter& w, const Vc1PictureParams& p) {
  const bool advanced = seq_.profile == Vc1Profile::Advanced;
  const bool intra = p.type == PictureType::I || p.type == PictureType::BI;
  // Must come before any other field: the vector mode codes, the overlap fields, the alternate
  // quantizer and later the coefficient tables all depend on it.
  pquant_ = seq_.quantizer == 0 ? implicit_pquant(p.pqindex) : p.pqindex;
  auto quant_fields = [&] {
    w.put(p.pqindex, 5);
    if (p.pqindex <= 8) w.put_bit(p.halfqp);
    if (seq_.quantizer == 1) w.put_bit(p.pquantizer_bit);
  };
  // Seven ones in place of a B fraction mark the picture as BI.
  auto bfraction_bi = [&] { w.put(0x7F, 7); };
  if (advanced) {
    if (p.type == PictureType::P) {
      // The picture type is a prefix code: P "0", B "10", I "110", BI "1110", skipped "1111". A BI
      // picture can also go out as "10", with the special B fraction following later in the
      // header.
      w.put(0, 1);
    } else if (p.type == PictureType::B || p.bi_via_bfraction) {
      w.put(2, 2);
    } else if (p.type == PictureType::I) {
      w.put(6, 3);
    } else if (p.type == PictureType::BI) {
      w.put(14, 4);
    } else {
      w.put(15, 4);
    }
    if (seq_.tfcntrflag) w.put(0, 8);
    if (seq_.pulldown) w.put(0, 2);
    // A skipped picture has no further fields and no macroblocks, so only padding follows.
    if (p.type == PictureType::Skipped) return;
    w.put_bit(p.rndctrl != 0);
    if (seq_.finterpflag) w.put_bit(false);
    if (p.bi_via_bfraction) bfraction_bi();
    if (p.type == PictureType::B) w.put_code(tables::kBfraction[p.bfraction_index]);
    quant_fields();
    if (seq_.postprocflag) w.put(0, 2);
    if (!intra) {
      if (seq_.extended_mv) write_mvrange(w, p.mvrange);
      // For P and B pictures the quantizer fields are written inside this call, before the
      // transform table choices. Intra pictures write them last, after transdctab.
      write_inter_header(w, p);
      put012(w, p.transacfrm);
      w.put_bit(p.transdctab);
      return;
    }
    if (intra) {
      std::vector<uint8_t> plane(mb_width_ * mb_height_);
      for (auto& v : plane) v = uint8_t(rng_() & 1);
      write_bitplane(w, plane, mb_width_, mb_height_, p.acpred_mode, chance(50));
      // The overlap choice exists just for pquant_ up to 8, and only value 2 brings a plane that
      // selects macroblocks one by one. Its raw bits depend on this same condition in
      // write_intra_macroblocks.
      if (seq_.overlap && pquant_ <= 8) {
        put012(w, p.condover);
        if (p.condover == 2) {
          for (auto& v : plane) v = uint8_t(rng_() & 1);
          write_bitplane(w, plane, mb_width_, mb_height_, p.overflags_mode, chance(50));
        }
      }
    }
    put012(w, p.transacfrm);
    if (intra) put012(w, p.transacfrm2);
    w.put_bit(p.transdctab);
    if (intra) write_vopdquant(w, p);
    return;
  }
  if (seq_.finterpflag) w.put_bit(false);
  w.put(uint32_t(rng_() & 3), 2);  // FRMCNT
  if (seq_.rangered) w.put_bit(p.rangeredfrm);
  if (p.type == PictureType::P) {
    w.put_bit(true);
  } else if (seq_.maxbframes == 0) {
    w.put_bit(false);
  } else if (p.type == PictureType::I) {
    w.put(1, 2);
  } else {
    w.put(0, 2);
    if (p.type == PictureType::B) {
      w.put_code(tables::kBfraction[p.bfraction_index]);
    } else {
      bfraction_bi();
    }
  }
  if (intra) w.put(uint32_t(rng_() & 127), 7);  // BF
  quant_fields();
  // Intra pictures have no vectors but still carry the range field when extended_mv is set, so a
  // zero is written to keep the later fields in place.
  if (seq_.extended_mv) write_mvrange(w, intra ? 0 : p.mvrange);
  if (seq_.multires && p.type != PictureType::B) w.put(uint32_t(rng_() & 3), 2);
  if (seq_.res_x8 && intra) w.put_bit(false);
  if (!intra) write_inter_header(w, p);
  put012(w, p.transacfrm);
  if (intra) put012(w, p.transacfrm2);
  w.put_bit(p.transdctab);
}

// Writes the macroblock's quantizer, if it has one, and returns the value in force. A negative
// result marks a quantizer other than the picture's own; write_dc looks only at the magnitude.
int32_t Vc1StreamWriter::write_mquant(BitWriter& w, const Vc1PictureParams& p, uint32_t x, uint32_t y) {
  if (seq_.dquant == 0 || seq_.dquant == 2 || !p.dquantfrm) return pquant_;
  const uint8_t alt = p.pqdiff == 7 ? p.abspq : uint8_t(pquant_ + p.pqdiff + 1);
  int32_t q = pquant_;
  if (p.dqprofile == 3) {
    if (p.dqbilevel) {
      const bool b = chance(50);
      w.put_bit(b);
      q = b ? -int32_t(alt) : int32_t(pquant_);
    } else {
      const uint32_t d = rng_() % 8;
      // Differences 0 to 6 are added to pquant_, and 7 escapes to a 5-bit value from 1 to 31. With
      // pquant_ 10, a difference of 3 returns -13.
      w.put(d, 3);
      if (d == 7) {
        const uint32_t abs = 1 + rng_() % 31;
        w.put(abs, 5);
        q = -int32_t(abs);
      } else {
        q = -int32_t(pquant_ + d);
      }
    }
  } else {
    // Edge bits are 1 left, 2 top, 4 right and 8 bottom. Profile 2 picks one edge; profile 1 picks
    // two neighbouring ones, so dqsbedge 1 gives 6, top and right, and 3 wraps round to 9, left
    // and bottom. No bits are written here, as the position alone decides.
    unsigned edges = 15;
    if (p.dqprofile == 2) edges = 1u << p.dqsbedge;
    if (p.dqprofile == 1) edges = p.dqsbedge == 3 ? 9u : (3u << p.dqsbedge);
    const bool on = ((edges & 1) && x == 0) || ((edges & 2) && y == 0) || ((edges & 4) && x + 1 == mb_width_) ||
                    ((edges & 8) && y + 1 == mb_height_);
    q = on ? -int32_t(alt) : int32_t(pquant_);
  }
  // Results of 0 or beyond 31 in size become 1: pquant_ 30 with a difference of 5 would be -35.
  if (q == 0 || q < -31 || q > 31) q = 1;
  return q;
}

// Writes one DC differential: zero, escaped or from the table. Symbol 0 means no difference and
// has no sign bit; symbol 119 is the escape, followed by raw bits whose number grows as the
// quantizer gets finer.
void Vc1StreamWriter::write_dc(BitWriter& w, const Vc1PictureParams& p, int32_t mquant, bool luma) {
  const int32_t q = std::clamp(std::abs(mquant), 1, 31);
  const auto& codes = tables::kDcDiff[p.transdctab ? 1 : 0][luma ? 0 : 1];
  if (chance(p.dc_zero_percent)) {
    w.put_code(codes[0]);
    return;
  }
  if (chance(p.dc_escape_percent)) {
    w.put_code(codes[119]);
    const unsigned n = q == 1 ? 10 : (q == 2 ? 9 : 8);
    w.put(uint32_t(rng_() % 40), n);
    w.put_bit(chance(50));
    return;
  }
  // dc_max must be at least 1, and below 119 for quantizers above 2, where m is the symbol itself
  // and must not reach the escape.
  const int32_t m = 1 + int32_t(rng_() % uint32_t(p.dc_max));
  if (q == 1) {
    // One symbol covers four values at quantizer 1, with two extra bits to tell them apart. For m
    // = 6, c is 2 and e is 1, which reads back as 4 * 2 + 1 - 3 = 6. Quantizer 2 does the same
    // with pairs.
    const int32_t c = (m + 3) / 4, e = (m + 3) % 4;
    w.put_code(codes[size_t(c)]);
    w.put(uint32_t(e), 2);
  } else if (q == 2) {
    const int32_t c = (m + 1) / 2, e = (m + 1) % 2;
    w.put_code(codes[size_t(c)]);
    w.put(uint32_t(e), 1);
  } else {
    w.put_code(codes[size_t(m)]);
  }
  w.put_bit(chance(50));
}

// Writes 1 to max_symbols run/level symbols within first_pos..last_pos, with the last one flagged
// to end the block. pos is the next free scan position. Intra blocks start at 1 since their DC is
// written apart; the halves and quarters of inter blocks end at 31 and 15.
void Vc1StreamWriter::write_ac_block(BitWriter& w, const Vc1PictureParams& p, int set, uint32_t first_pos,
                                     uint32_t last_pos) {
  const AcTable& t = sets_[size_t(set)];
  const auto& codes = tables::kAcSets[set].codes;
  const int n = 1 + int(rng_() % uint32_t(std::max(1, p.max_symbols)));
  uint32_t pos = first_pos;
  auto write_mode3 = [&](bool last, uint32_t run, uint32_t level) {
    w.put_code(codes[t.escape_index]);
    w.put(0, 2);
    w.put_bit(last);
    // The field sizes are sent just once per picture, with its first mode 3 escape; 0 means not
    // sent yet. write_picture clears them, and later escapes must fit the sizes already chosen.
    if (esc3_level_size_ == 0) {
      // Low quantizers use a fixed code for the level size: 1 to 7 in three bits, or "000" and two
      // more bits for 8 to 11, so 9 is "000" "01". Other pictures use zeros and a stop bit for 2
      // to 8, so 4 is "001" and 8 is six zeros without a stop.
      if (pquant_ < 8 || p.dquantfrm) {
        const uint32_t size = 1 + rng_() % 11;
        if (size >= 8) {
          w.put(0, 3);
          w.put(size - 8, 2);
        } else {
          w.put(size, 3);
        }
        esc3_level_size_ = uint8_t(size);
      } else {
        const uint32_t size = 2 + rng_() % 7;
        for (uint32_t i = 0; i < size - 2; ++i) w.put_bit(false);
        if (size < 8) w.put_bit(true);
        esc3_level_size_ = uint8_t(size);
      }
      const uint32_t rs = rng_() % 4;
      w.put(rs, 2);
      esc3_run_size_ = uint8_t(rs + 3);
    }
    w.put(run, esc3_run_size_);
    w.put_bit(chance(50));
    w.put(level, esc3_level_size_);
  };
  for (int j = 0; j < n; ++j) {
    const bool want_last = j == n - 1;
    bool written = false;
    for (int tries = 0; tries < 40 && !written; ++tries) {
      // Mode 0 writes a plain table code, 1 raises the level, 2 lengthens the run and 3 writes
      // both as plain numbers.
      const int mode = chance(p.escape_percent) ? 1 + int(rng_() % 3) : 0;
      if (mode == 3) {
        // While no sizes are set, runs stay within 7 and the level is 1, which fit the smallest
        // sizes write_mode3 can choose: 3 bits and 1 bit.
        const uint32_t run_cap = esc3_run_size_ ? (1u << esc3_run_size_) - 1 : 7;
        const uint32_t run = rng_() % (std::min<uint32_t>(run_cap, 7) + 1);
        // A symbol that is not the last must leave a free position for the one that ends the
        // block. With last_pos 15 and pos 10, a run of 5 is allowed for the last symbol only.
        if (pos + run > last_pos || (!want_last && pos + run >= last_pos)) continue;
        const uint32_t lcap = esc3_level_size_ ? std::min<uint32_t>((1u << esc3_level_size_) - 1, uint32_t(level_cap))
                                               : 1;
        const uint32_t level = 1 + rng_() % lcap;
        write_mode3(want_last, run, level);
        pos += run + 1;
        written = true;
        break;
      }
      // Table entries from first_last_index up to escape_index end a block, and those before it do
      // not, so the draw is limited to the matching part.
      const size_t i = want_last ? t.first_last_index + rng_() % (t.escape_index - t.first_last_index)
                                 : rng_() % t.first_last_index;
      const bool last = i >= t.first_last_index;
      uint32_t run = t.runs[i];
      int32_t level = t.levels[i];
      // The bits still carry table symbol i; a decoder adds the table maximum to it. A table level
      // of 2 with a maximum of 5 stands for 7, and the limits below must be checked on that real
      // value.
      if (mode == 1) level += t.max_level[last][std::min<uint32_t>(run, 64)];
      if (mode == 2) run += uint32_t(t.max_run[last][std::min<int32_t>(level, 64)]) + 1;
      if (level > level_cap) continue;
      if (pos + run > last_pos || (!last && pos + run >= last_pos)) continue;
      if (mode != 0) {
        w.put_code(codes[t.escape_index]);
        if (mode == 1) {
          w.put_bit(true);
        } else {
          w.put(1, 2);
        }
      }
      w.put_code(codes[i]);
      w.put_bit(chance(50));
      pos += run + 1;
      written = true;
    }
    if (!written) {
      // No draw fitted in 40 tries, so the block is closed here with run 0 and level 1. This fits
      // any chosen field sizes, and a position is free because earlier symbols always left one.
      write_mode3(true, 0, 1);
      return;
    }
    if (want_last) return;
  }
}

void Vc1StreamWriter::write_intra_macroblocks(BitWriter& w, const Vc1PictureParams& p) {
  const bool advanced = seq_.profile == Vc1Profile::Advanced;
  const bool small_q = p.pqindex <= 8;
  // Luma follows transacfrm2 and chroma transacfrm. The choice at value 0 looks at pqindex, not
  // pquant_, so index 9 takes sets 2 and 3 although its implicit quantizer is just 6.
  const int luma_set = p.transacfrm2 == 0 ? (small_q ? 6 : 2) : (p.transacfrm2 == 1 ? 0 : 4);
  const int chroma_set = p.transacfrm == 0 ? (small_q ? 7 : 3) : (p.transacfrm == 1 ? 1 : 5);
  const bool condover2 = advanced && seq_.overlap && pquant_ <= 8 && p.condover == 2;
  const uint32_t gw = 2 * mb_width_;
  luma_coded_.assign(size_t(gw) * 2 * mb_height_, 0);
  for (uint32_t y = 0; y < mb_height_; ++y) {
    for (uint32_t x = 0; x < mb_width_; ++x) {
      bool coded[6];
      unsigned cbp = 0;
      for (int b = 0; b < 6; ++b) {
        coded[b] = std::uniform_real_distribution<double>(0, 1)(rng_) < p.coded_probability;
        bool bit = coded[b];
        if (b < 4) {
          const uint32_t bx = 2 * x + uint32_t(b & 1), by = 2 * y + uint32_t(b >> 1);
          // Luma flags are sent as differences from a prediction by the blocks to the left (a),
          // above left (bb) and above (c), where blocks outside the picture count as 0. With a = 1
          // and bb = c = 0 the prediction is 1, so a coded block sends 0.
          const uint8_t a = bx > 0 ? luma_coded_[by * gw + bx - 1] : 0;
          const uint8_t bb = (bx > 0 && by > 0) ? luma_coded_[(by - 1) * gw + bx - 1] : 0;
          const uint8_t c = by > 0 ? luma_coded_[(by - 1) * gw + bx] : 0;
          const uint8_t pred = bb == c ? a : c;
          bit = coded[b] != (pred != 0);
          // Keeps the real flag, not the sent bit, because the blocks to the right and below
          // predict from it.
          luma_coded_[by * gw + bx] = coded[b];
        }
        if (bit) cbp |= 1u << (5 - b);
      }
      w.put_code(tables::kICbpcy[cbp]);
      int32_t mquant = pquant_;
      if (advanced) {
        // The advanced profile has this bit here only if the plane was raw; otherwise the header
        // already carried it. The other profiles write it for each macroblock.
        if (p.acpred_mode == PlaneMode::Raw) w.put_bit(chance(50));
        if (condover2 && p.overflags_mode == PlaneMode::Raw) w.put_bit(chance(50));
        mquant = write_mquant(w, p, x, y);
      } else {
        w.put_bit(chance(50));
      }
      for (int b = 0; b < 6; ++b) {
        write_dc(w, p, mquant, b < 4);
        if (coded[b]) write_ac_block(w, p, b < 4 ? luma_set : chroma_set, 1, 63);
      }
    }
  }
}

// Writes one motion vector differential. Index 0 is a zero vector, 1 to 34 combine size classes
// for x and y, 35 is the escape and 36 means intra. The returned values must match the bits, as
// the callers predict from them.
MvDifferential Vc1StreamWriter::write_mvdata(BitWriter& w, const Vc1PictureParams& p, bool allow_intra, bool quarter) {
  MvDifferential d;
  int index;
  if (allow_intra && chance(p.intra_percent)) {
    index = 36;
    d.intra = true;
  } else if (chance(p.mv_zero_percent)) {
    index = 0;
  } else if (chance(p.mv_escape_percent)) {
    index = 35;
  } else {
    index = 1 + int(rng_() % uint32_t(std::clamp(p.max_mv_index, 1, 34)));
  }
  // A zero vector without further data has no symbol, since index - 1 would be -1, so more is
  // forced to true. Index 7, for example, is symbol 6 without more data and 43 with it.
  d.more = index == 0 ? true : chance(p.more_percent);
  const int symbol = d.more ? 36 + index : index - 1;
  w.put_code(tables::kMvdata[p.mvtab & 3][size_t(symbol)]);
  if (index == 35) {
    // Escaped vectors are sent as raw bits whose number grows with the range: mvrange 2 gives 8 +
    // 2 + 1 = 11 bits for x and 9 for y, with one more each at quarter-sample precision. Small
    // pictures ignore the range.
    unsigned bx = mirror_->width < 120 ? 8 : 8u + p.mvrange + p.mvrange / 2u;
    unsigned by = mirror_->height < 60 ? 7 : 7u + p.mvrange;
    if (quarter) {
      ++bx;
      ++by;
    }
    const uint32_t x = rng_() & ((1u << bx) - 1), y = rng_() & ((1u << by) - 1);
    w.put(x, bx);
    w.put(y, by);
    d.dmv_x = int32_t(x);
    d.dmv_y = int32_t(y);
  } else if (index > 0 && index < 35) {
    static constexpr unsigned kSize[6] = {0, 2, 3, 4, 5, 8};
    static constexpr int32_t kOffset[6] = {0, 1, 3, 7, 15, 31};
    // The lowest bit is the sign and the rest is added to the class offset. In class 2, the three
    // bits 101 give 2 + 3 = 5 and so -5. The x bits must go out before the y bits.
    auto comp = [&](int g) {
      unsigned size = kSize[g];
      if (g == 5 && !quarter) --size;
      if (size == 0) return kOffset[g];
      const uint32_t b = rng_() & ((1u << size) - 1);
      w.put(b, size);
      int32_t v = int32_t(b / 2) + kOffset[g];
      return (b & 1) ? -v : v;
    };
    d.dmv_x = comp(index % 6);
    d.dmv_y = comp(index / 6);
  }
  return d;
}

// Runs the decoder's own predictor on the mirror and returns the vector. The predictor may read
// one bit to choose between neighbours, so it is offered a random one, and that bit is written to
// the stream only if it was read. Skipped macroblocks and uncoded blocks must come through here
// too, or later predictions would use outdated neighbours.
MotionVector Vc1StreamWriter::predict_mirror(BitWriter& w, const PictureHeader& h, uint32_t y, uint32_t x, int block,
                                             MvDifferential d, bool one_mv) {
  const bool bit = chance(50);
  const uint8_t byte = bit ? 0x80 : 0x00;
  BitReader r(std::span<const uint8_t>(&byte, 1));
  auto v = mirror_->predict_p_motion_vector(r, h, seq_.res_rtm_flag, y, x, block, d.dmv_x, d.dmv_y, one_mv, d.intra);
  if (r.position() == 1) w.put_bit(bit);
  return v ? *v : MotionVector{};
}

// Limits how far a vector may reach beyond the left and top edges: 14 samples for a whole
// macroblock and 8 for a block. Vectors are in quarter samples, so at x = 0 the value -56 passes
// as -14 and -57 rounds down to -15 and fails.
bool Vc1StreamWriter::vector_ok(MotionVector v, uint32_t y, uint32_t x, int block, bool one_mv) const {
  const int32_t bx = 16 * int32_t(x) + (one_mv ? 0 : 8 * (block & 1));
  const int32_t by = 16 * int32_t(y) + (one_mv ? 0 : 8 * (block >> 1));
  const int32_t lim = one_mv ? -14 : -8;
  return bx + (v.x >> 2) >= lim && by + (v.y >> 2) >= lim;
}

// Draws differentials until the vector is acceptable, and takes the 41st whatever it is. Each try
// goes into its own writer, so rejected bits never reach the stream. The macroblock's vectors are
// restored before a new try because predicting changes them; earlier blocks of the same macroblock
// keep theirs.
MvDifferential Vc1StreamWriter::write_p_vector(BitWriter& w, const Vc1PictureParams& p, const PictureHeader& h,
                                               uint32_t y, uint32_t x, int block, bool one_mv, bool quarter) {
  const uint32_t mb = y * mb_width_ + x;
  MotionVector saved[5];
  for (int i = 0; i < 4; ++i) saved[i] = mirror_->block_mv[size_t(mb) * 4 + size_t(i)];
  saved[4] = mirror_->mb_mv[mb];
  for (int tries = 0;; ++tries) {
    BitWriter tmp;
    const MvDifferential d = write_mvdata(tmp, p, true, quarter);
    const MotionVector v = predict_mirror(tmp, h, y, x, block, d, one_mv);
    if (d.intra || vector_ok(v, y, x, block, one_mv) || tries >= 40) {
      w.append(tmp);
      return d;
    }
    for (int i = 0; i < 4; ++i) mirror_->block_mv[size_t(mb) * 4 + size_t(i)] = saved[i];
    mirror_->mb_mv[mb] = saved[4];
  }
}

// In P and B pictures transacfrm selects the tables for luma and chroma alike, unlike in
// write_intra_macroblocks.
void Vc1StreamWriter::write_intra_block_data(BitWriter& w, const Vc1PictureParams& p, int32_t mquant, int block,
                                             bool coded) {
  const bool small_q = p.pqindex <= 8;
  const int luma_set = p.transacfrm == 0 ? (small_q ? 6 : 2) : (p.transacfrm == 1 ? 0 : 4);
  const int chroma_set = p.transacfrm == 0 ? (small_q ? 7 : 3) : (p.transacfrm == 1 ? 1 : 5);
  write_dc(w, p, mquant, block < 4);
  if (coded) write_ac_block(w, p, block < 4 ? luma_set : chroma_set, 1, 63);
}

// Writes one coded inter block, split according to its transform type. A negative mb_tt means the
// block sends its own type; otherwise the low three bits hold the type, and bit 8 says that it
// applies to the whole macroblock.
void Vc1StreamWriter::write_inter_block(BitWriter& w, const Vc1PictureParams& p, int& mb_tt, bool first) {
  const int k = pquant_ <= 4 ? 0 : (pquant_ <= 12 ? 1 : 2);
  int tt;
  if (mb_tt < 0) {
    const uint32_t sym = rng_() % 8;
    w.put_code(tables::kTtblk[k][sym]);
    tt = tables::kTtblkType[k][sym];
  } else {
    tt = mb_tt & 7;
  }
  unsigned not_coded = 0;
  if (tt == 7) {
    const uint32_t sym = rng_() % 15;
    w.put_code(tables::kSubblkpat[k][sym]);
    // A set bit marks a quarter without coefficients. Symbol 14 gives 0, all coded, and symbol 0
    // gives 14, the last quarter only; 15 cannot occur, so something is always coded.
    not_coded = (14 - sym) & 15;
  } else if (tt >= 1 && tt <= 6) {
    // The pattern is sent if the type was set for the picture, or for later blocks under the
    // conditions shown. Otherwise the type itself tells: 1 and 4 lack the first half, 2 and 5 the
    // second, 3 and 6 have both.
    const bool read_pattern = p.ttmbf || (!first && ((mb_tt >= 0 && (mb_tt & 8)) || !seq_.res_rtm_flag));
    if (read_pattern) {
      const uint32_t pat = rng_() % 3;
      put012(w, pat);
      not_coded = pat == 0 ? 0u : (pat == 1 ? 2u : 1u);
    } else {
      not_coded = (tt == 1 || tt == 4) ? 2u : ((tt == 2 || tt == 5) ? 1u : 0u);
    }
    tt = tt <= 3 ? 3 : 6;
  }
  const int set = p.transacfrm == 0 ? (p.pqindex <= 8 ? 7 : 3) : (p.transacfrm == 1 ? 1 : 5);
  switch (tt) {
    case 0: write_ac_block(w, p, set, 0, 63); break;
    case 3:
    case 6:
      if (!(not_coded & 2)) write_ac_block(w, p, set, 0, 31);
      if (!(not_coded & 1)) write_ac_block(w, p, set, 0, 31);
      break;
    default:
      for (int i = 0; i < 4; ++i) {
        if (!(not_coded & (8u >> i))) write_ac_block(w, p, set, 0, 15);
      }
      break;
  }
  // A macroblock type below 8 counts for the first coded block only, so the next blocks must send
  // their own. With 11, type 3 stays in force for all of them.
  if (!p.ttmbf && mb_tt >= 0 && mb_tt < 8) mb_tt = -1;
}

void Vc1StreamWriter::write_p_macroblocks(BitWriter& w, const Vc1PictureParams& p, const PictureHeader& h) {
  mirror_->reset_picture_state();
  const bool mixed = p.mvmode == 4;
  const bool quarter = p.mvmode == 1 || p.mvmode == 4;
  static constexpr uint8_t kTtfrm[4] = {0, 3, 6, 7};
  const int k = pquant_ <= 4 ? 0 : (pquant_ <= 12 ? 1 : 2);
  const bool vst = seq_.vstransform;
  const bool ttmbf = !vst || p.ttmbf;
  const int ttfrm = vst && p.ttmbf ? kTtfrm[p.ttfrm_code & 3] : 0;
  Vc1PictureParams q = p;
  // The copy treats a sequence without vstransform as if the type were set for the picture, so
  // write_inter_block sends no block types.
  q.ttmbf = ttmbf;
  auto cbp_code = [&](unsigned cbp) { w.put_code(tables::kCbpcyP[p.cbptab & 3][cbp]); };
  for (uint32_t y = 0; y < mb_height_; ++y) {
    for (uint32_t x = 0; x < mb_width_; ++x) {
      const uint32_t mb = y * mb_width_ + x;
      uint8_t* mintra = &mirror_->block_intra[size_t(mb) * 6];
      const bool four = mixed && mvtype_plane_[mb];
      if (mixed && p.mvtype_mode == PlaneMode::Raw) w.put_bit(four);
      const bool skipped = skip_plane_[mb] != 0;
      if (p.skip_mode == PlaneMode::Raw) w.put_bit(skipped);
      if (!four) {
        if (skipped) {
          // A skipped macroblock still gets a predicted vector, and possibly the predictor's
          // choice bit.
          predict_mirror(w, h, y, x, 0, {}, true);
          continue;
        }
        const MvDifferential d = write_p_vector(w, q, h, y, x, 0, true, quarter);
        if (d.intra) {
          for (int b = 0; b < 6; ++b) mintra[b] = 1;
          unsigned cbp = 0;
          int32_t mquant;
          // The order depends on d.more: with it come the prediction bit, pattern and quantizer;
          // without it the quantizer comes first and no pattern is sent, leaving six DC values
          // alone.
          if (d.more) {
            w.put_bit(chance(50));
            cbp = rng_() % 64;
            cbp_code(cbp);
            mquant = write_mquant(w, q, x, y);
          } else {
            mquant = write_mquant(w, q, x, y);
            w.put_bit(chance(50));
          }
          for (int b = 0; b < 6; ++b) write_intra_block_data(w, q, mquant, b, (cbp >> (5 - b)) & 1);
          continue;
        }
        if (!d.more) continue;
        const unsigned cbp = rng_() % 64;
        cbp_code(cbp);
        write_mquant(w, q, x, y);
        int mb_tt = ttfrm;
        if (!ttmbf) {
          const uint32_t sym = rng_() % 16;
          w.put_code(tables::kTtmb[k][sym]);
          mb_tt = int(sym);
        }
        bool first = true;
        for (int b = 0; b < 6; ++b) {
          if ((cbp >> (5 - b)) & 1) {
            write_inter_block(w, q, mb_tt, first);
            first = false;
          }
        }
        continue;
      }
      if (skipped) {
        for (int b = 0; b < 4; ++b) predict_mirror(w, h, y, x, b, {}, false);
        continue;
      }
      // With four vectors, a luma bit of the pattern says only that a differential follows;
      // whether the block has coefficients comes from that differential. Chroma bits keep their
      // usual meaning.
      const unsigned cbp = rng_() % 64;
      cbp_code(cbp);
      unsigned intra_mask = 0, coded = 0;
      int n_intra = 0;
      for (int b = 0; b < 4; ++b) {
        MvDifferential d;
        if ((cbp >> (5 - b)) & 1) {
          d = write_p_vector(w, q, h, y, x, b, false, quarter);
        } else {
          predict_mirror(w, h, y, x, b, d, false);
        }
        if (d.intra) {
          intra_mask |= 1u << b;
          ++n_intra;
          mintra[b] = 1;
        }
        if (d.more) coded |= 1u << b;
      }
      // Three or more intra luma blocks make both chroma blocks intra. Here block b is bit b, the
      // reverse of cbp, where it is bit 5 - b.
      if (n_intra >= 3) intra_mask |= 48;
      if ((cbp >> 1) & 1) coded |= 16;
      if (cbp & 1) coded |= 32;
      for (int b = 0; b < 6; ++b) mintra[b] = (intra_mask >> b) & 1;
      const unsigned coded_inter = coded & ~intra_mask;
      int32_t mquant = pquant_;
      if (intra_mask || coded_inter) mquant = write_mquant(w, q, x, y);
      auto intra_at = [&](int64_t mx, int64_t my, int b) {
        if (mx < 0 || my < 0) return false;
        return mirror_->block_intra[(size_t(my) * mb_width_ + size_t(mx)) * 6 + size_t(b)] != 0;
      };
      // The AC prediction bit is sent only if an intra block has an intra neighbour above or to
      // the left. Block 0 looks at block 2 of the macroblock above and block 1 of the one to the
      // left; positions outside the picture do not count.
      bool need = false;
      const int64_t X = x, Y = y;
      for (int b = 0; b < 6 && !need; ++b) {
        if (!((intra_mask >> b) & 1)) continue;
        switch (b) {
          case 0: need = intra_at(X, Y - 1, 2) || intra_at(X - 1, Y, 1); break;
          case 1: need = intra_at(X, Y - 1, 3) || intra_at(X, Y, 0); break;
          case 2: need = intra_at(X, Y, 0) || intra_at(X - 1, Y, 3); break;
          case 3: need = intra_at(X, Y, 1) || intra_at(X, Y, 2); break;
          default: need = intra_at(X, Y - 1, b) || intra_at(X - 1, Y, b); break;
        }
      }
      if (need) w.put_bit(chance(50));
      int mb_tt = ttfrm;
      if (!ttmbf && coded_inter) {
        const uint32_t sym = rng_() % 16;
        w.put_code(tables::kTtmb[k][sym]);
        mb_tt = int(sym);
      }
      bool first = true;
      for (int b = 0; b < 6; ++b) {
        if ((intra_mask >> b) & 1) {
          write_intra_block_data(w, q, mquant, b, (coded >> b) & 1);
        } else if ((coded >> b) & 1) {
          write_inter_block(w, q, mb_tt, first);
          first = false;
        }
      }
    }
  }
}

// Writes B macroblocks, which are direct, skipped, intra or inter with one or two vectors. Unlike
// in P pictures, prediction does not update the mirror, so every path must store its vectors for
// the macroblocks that follow.
void Vc1StreamWriter::write_b_macroblocks(BitWriter& w, const Vc1PictureParams& p) {
  const bool quarter = p.mvmode == 1;
  static constexpr uint8_t kTtfrm[4] = {0, 3, 6, 7};
  const int k = pquant_ <= 4 ? 0 : (pquant_ <= 12 ? 1 : 2);
  const bool vst = seq_.vstransform;
  const bool ttmbf = !vst || p.ttmbf;
  const int ttfrm = vst && p.ttmbf ? kTtfrm[p.ttfrm_code & 3] : 0;
  Vc1PictureParams q = p;
  q.ttmbf = ttmbf;
  auto cbp_code = [&](unsigned cbp) { w.put_code(tables::kCbpcyP[p.cbptab & 3][cbp]); };
  auto inter_blocks = [&]() {
    int mb_tt = ttfrm;
    if (!ttmbf) {
      const uint32_t sym = rng_() % 16;
      w.put_code(tables::kTtmb[k][sym]);
      mb_tt = int(sym);
    }
    return mb_tt;
  };
  for (uint32_t y = 0; y < mb_height_; ++y) {
    for (uint32_t x = 0; x < mb_width_; ++x) {
      const uint32_t mb = y * mb_width_ + x;
      const bool direct = direct_plane_[mb] != 0;
      if (p.direct_mode == PlaneMode::Raw) w.put_bit(direct);
      const bool skipped = skip_plane_[mb] != 0;
      if (p.skip_mode == PlaneMode::Raw) w.put_bit(skipped);
      // The shortest type code goes to the nearer anchor: at 2/3, 4 >= 3 holds and code 0 means
      // backward, while at 1/3 it means forward.
      const bool half_or_more = 2 * b_header_.bfraction_num >= b_header_.bfraction_den;
      auto type_of = [&](uint32_t code) {
        if (code == 2) return BMvType::Interpolated;
        if (code == 0) return half_or_more ? BMvType::Backward : BMvType::Forward;
        return half_or_more ? BMvType::Forward : BMvType::Backward;
      };
      auto predict = [&](MotionVector f, MotionVector b, bool dir, BMvType t, bool intra) {
        return mirror_->predict_b_motion_vectors(y, x, f, b, dir, t, intra, b_header_, seq_.profile);
      };
      auto store = [&](const std::array<MotionVector, 2>& v) {
        mirror_->b_forward[mb] = v[0];
        mirror_->b_backward[mb] = v[1];
      };
      auto ok = [&](const std::array<MotionVector, 2>& v) {
        return vector_ok(v[0], y, x, 0, true) && vector_ok(v[1], y, x, 0, true);
      };
      // The type is chosen first so that the first differential can be checked against it.
      uint32_t type_code = rng_() % 3;
      MvDifferential d1;
      BitWriter dw;
      if (!direct && !skipped) {
        for (int tries = 0;; ++tries) {
          BitWriter tmp;
          d1 = write_mvdata(tmp, q, true, quarter);
          const BMvType t = type_of(type_code);
          const MotionVector dv{d1.dmv_x, d1.dmv_y};
          const auto v = t == BMvType::Backward ? predict({}, dv, false, t, false) : predict(dv, {}, false, t, false);
          if (d1.intra || ok(v) || tries >= 40) {
            dw = tmp;
            break;
          }
        }
      }
      w.append(dw);
      // The type follows the first differential in the stream although it was drawn before it.
      // Direct macroblocks need none, and intra ones have none unless skipped.
      if (!direct && (skipped || !d1.intra)) put012(w, type_code);
      const BMvType type = type_of(type_code);
      if (skipped) {
        store(predict({}, {}, direct, direct ? BMvType::Interpolated : type, false));
        continue;
      }
      if (direct) store(predict({}, {}, true, BMvType::Interpolated, false));
      if (!direct && d1.intra) store(predict({}, {}, false, type, true));
      auto blocks = [&](unsigned cbp, int32_t mquant, bool intra, int mb_tt) {
        bool first = true;
        for (int b = 0; b < 6; ++b) {
          const bool coded = (cbp >> (5 - b)) & 1;
          if (intra) {
            write_intra_block_data(w, q, mquant, b, coded);
          } else if (coded) {
            write_inter_block(w, q, mb_tt, first);
            first = false;
          }
        }
      };
      if (direct) {
        const unsigned cbp = rng_() % 64;
        cbp_code(cbp);
        const int32_t mquant = write_mquant(w, q, x, y);
        const int mb_tt = inter_blocks();
        blocks(cbp, mquant, false, mb_tt);
        continue;
      }
      if (d1.intra) {
        unsigned cbp = 0;
        int32_t mquant;
        if (!d1.more) {
          mquant = write_mquant(w, q, x, y);
          w.put_bit(chance(50));
        } else {
          w.put_bit(chance(50));
          cbp = rng_() % 64;
          cbp_code(cbp);
          mquant = write_mquant(w, q, x, y);
        }
        blocks(cbp, mquant, true, 0);
        continue;
      }
      bool more = d1.more, now_intra = false;
      const MotionVector dv1{d1.dmv_x, d1.dmv_y};
      // Without more data an interpolated macroblock sends no second differential: the one it has
      // belongs to the backward vector, and the forward one is just predicted.
      if (type_code == 2 && !more) {
        store(predict({}, dv1, false, type, false));
      } else if (type_code == 2) {
        MvDifferential d2;
        for (int tries = 0;; ++tries) {
          BitWriter tmp;
          // The reference decoder predicts a macroblock whose second differential says intra
          // differently; such macroblocks are left out (see the notes).
          d2 = write_mvdata(tmp, q, false, quarter);
          const auto v = predict({d2.dmv_x, d2.dmv_y}, dv1, false, type, d2.intra);
          if (d2.intra || ok(v) || tries >= 40) {
            w.append(tmp);
            break;
          }
        }
        // For interpolated macroblocks the first flag only announced the second differential; this
        // one decides whether coefficients follow.
        more = d2.more;
        now_intra = d2.intra;
        store(predict({d2.dmv_x, d2.dmv_y}, dv1, false, type, d2.intra));
      } else if (type == BMvType::Backward) {
        store(predict({}, dv1, false, type, false));
      } else {
        store(predict(dv1, {}, false, type, false));
      }
      if (!more) continue;
      if (now_intra) w.put_bit(chance(50));
      const unsigned cbp = rng_() % 64;
      cbp_code(cbp);
      const int32_t mquant = write_mquant(w, q, x, y);
      int mb_tt = ttfrm;
      if (!now_intra) mb_tt = inter_blocks();
      blocks(cbp, mquant, now_intra, mb_tt);
    }
  }
}

// Writes one whole picture and returns it padded with zero bits to a full byte. Start codes are
// left to the caller.
std::vector<uint8_t> Vc1StreamWriter::write_picture(const Vc1PictureParams& p) {
  BitWriter w;
  esc3_level_size_ = 0;
  esc3_run_size_ = 0;
  write_header(w, p);
  if (p.type == PictureType::I || p.type == PictureType::BI) write_intra_macroblocks(w, p);
  if (p.type == PictureType::P) {
    PictureHeader h;
    h.ptype = PictureType::P;
    // The header is filled in by hand with what the predictor needs. The range must be 0 when
    // extended_mv is off, since no range field was written then.
    h.mvrange = seq_.extended_mv ? p.mvrange : 0;
    h.mvmode_coded = p.intensity ? 3 : p.mvmode;
    h.mvmode = p.mvmode;
    write_p_macroblocks(w, p, h);
  }
  if (p.type == PictureType::B) {
    b_header_ = PictureHeader{};
    b_header_.ptype = PictureType::B;
    b_header_.mvrange = seq_.extended_mv ? p.mvrange : 0;
    b_header_.mvmode_coded = p.mvmode;
    b_header_.mvmode = p.mvmode;
    b_header_.bfraction_index = p.bfraction_index;
    b_header_.bfraction_num = tables::kBfractionNumerator[p.bfraction_index];
    b_header_.bfraction_den = tables::kBfractionDenominator[p.bfraction_index];
    // B vectors are predicted from macroblocks of the same picture, so those of the last B picture
    // must be cleared first.
    mirror_->b_forward.assign(mirror_->mb_count, {});
    mirror_->b_backward.assign(mirror_->mb_count, {});
    write_b_macroblocks(w, p);
  }
  // The anchor motion field for later B pictures.
  if (p.type == PictureType::I) std::fill(mirror_->anchor_mv.begin(), mirror_->anchor_mv.end(), MotionVector{});
  // Direct macroblocks of later B pictures use this motion. B, BI and skipped pictures leave it as
  // it was.
  if (p.type == PictureType::P) mirror_->anchor_mv = mirror_->mb_mv;
  w.align();
  return w.bytes();
}

}  // namespace quibrel::wmv::test
