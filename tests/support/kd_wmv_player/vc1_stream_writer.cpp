#include "kd_wmv_player/vc1_stream_writer.h"

#include <algorithm>
#include <cstdlib>

namespace quibrel::wmv::test {

namespace {

uint8_t implicit_pquant(uint8_t pqindex) {
  static constexpr uint8_t kImplicit[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  6,  7,  8,  9,  10, 11, 12,
                                            13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 27, 29, 31};
  return kImplicit[pqindex & 31];
}

void put012(BitWriter& w, unsigned v) {
  if (v == 0) {
    w.put_bit(false);
  } else {
    w.put_bit(true);
    w.put_bit(v == 2);
  }
}

}  // namespace

Vc1StreamWriter::Vc1StreamWriter(const SequenceHeader& seq, uint32_t mb_width, uint32_t mb_height, uint32_t seed)
    : seq_(seq), mb_width_(mb_width), mb_height_(mb_height), rng_(seed), sets_(build_vc1_ac_tables()) {}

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
  if (p.pqdiff == 7) w.put(p.abspq, 5);
}

void Vc1StreamWriter::write_header(BitWriter& w, const Vc1PictureParams& p) {
  const bool advanced = seq_.profile == Vc1Profile::Advanced;
  const bool intra = p.type == PictureType::I || p.type == PictureType::BI;
  pquant_ = seq_.quantizer == 0 ? implicit_pquant(p.pqindex) : p.pqindex;
  auto quant_fields = [&] {
    w.put(p.pqindex, 5);
    if (p.pqindex <= 8) w.put_bit(p.halfqp);
    if (seq_.quantizer == 1) w.put_bit(p.pquantizer_bit);
  };
  auto bfraction_bi = [&] { w.put(0x7F, 7); };
  if (advanced) {
    if (p.type == PictureType::P) {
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
    if (p.type == PictureType::Skipped) return;
    w.put_bit(p.rndctrl != 0);
    if (seq_.finterpflag) w.put_bit(false);
    if (p.bi_via_bfraction) bfraction_bi();
    quant_fields();
    if (seq_.postprocflag) w.put(0, 2);
    if (intra) {
      std::vector<uint8_t> plane(mb_width_ * mb_height_);
      for (auto& v : plane) v = uint8_t(rng_() & 1);
      write_bitplane(w, plane, mb_width_, mb_height_, p.acpred_mode, chance(50));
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
    bfraction_bi();
  }
  if (intra) w.put(uint32_t(rng_() & 127), 7);  // BF
  quant_fields();
  if (seq_.extended_mv) w.put_bit(false);
  if (seq_.multires && p.type != PictureType::B) w.put(uint32_t(rng_() & 3), 2);
  if (seq_.res_x8 && intra) w.put_bit(false);
  put012(w, p.transacfrm);
  if (intra) put012(w, p.transacfrm2);
  w.put_bit(p.transdctab);
}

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
    unsigned edges = 15;
    if (p.dqprofile == 2) edges = 1u << p.dqsbedge;
    if (p.dqprofile == 1) edges = p.dqsbedge == 3 ? 9u : (3u << p.dqsbedge);
    const bool on = ((edges & 1) && x == 0) || ((edges & 2) && y == 0) || ((edges & 4) && x + 1 == mb_width_) ||
                    ((edges & 8) && y + 1 == mb_height_);
    q = on ? -int32_t(alt) : int32_t(pquant_);
  }
  if (q == 0 || q < -31 || q > 31) q = 1;
  return q;
}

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
  const int32_t m = 1 + int32_t(rng_() % uint32_t(p.dc_max));
  if (q == 1) {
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
    if (esc3_level_size_ == 0) {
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
      const int mode = chance(p.escape_percent) ? 1 + int(rng_() % 3) : 0;
      if (mode == 3) {
        const uint32_t run_cap = esc3_run_size_ ? (1u << esc3_run_size_) - 1 : 7;
        const uint32_t run = rng_() % (std::min<uint32_t>(run_cap, 7) + 1);
        if (pos + run > last_pos || (!want_last && pos + run >= last_pos)) continue;
        const uint32_t lcap = esc3_level_size_ ? std::min<uint32_t>((1u << esc3_level_size_) - 1, uint32_t(level_cap))
                                               : 1;
        const uint32_t level = 1 + rng_() % lcap;
        write_mode3(want_last, run, level);
        pos += run + 1;
        written = true;
        break;
      }
      const size_t i = want_last ? t.first_last_index + rng_() % (t.escape_index - t.first_last_index)
                                 : rng_() % t.first_last_index;
      const bool last = i >= t.first_last_index;
      uint32_t run = t.runs[i];
      int32_t level = t.levels[i];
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
      write_mode3(true, 0, 1);
      return;
    }
    if (want_last) return;
  }
}

void Vc1StreamWriter::write_intra_macroblocks(BitWriter& w, const Vc1PictureParams& p) {
  const bool advanced = seq_.profile == Vc1Profile::Advanced;
  const bool small_q = p.pqindex <= 8;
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
          const uint8_t a = bx > 0 ? luma_coded_[by * gw + bx - 1] : 0;
          const uint8_t bb = (bx > 0 && by > 0) ? luma_coded_[(by - 1) * gw + bx - 1] : 0;
          const uint8_t c = by > 0 ? luma_coded_[(by - 1) * gw + bx] : 0;
          const uint8_t pred = bb == c ? a : c;
          bit = coded[b] != (pred != 0);
          luma_coded_[by * gw + bx] = coded[b];
        }
        if (bit) cbp |= 1u << (5 - b);
      }
      w.put_code(tables::kICbpcy[cbp]);
      int32_t mquant = pquant_;
      if (advanced) {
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

std::vector<uint8_t> Vc1StreamWriter::write_picture(const Vc1PictureParams& p) {
  BitWriter w;
  esc3_level_size_ = 0;
  esc3_run_size_ = 0;
  write_header(w, p);
  if (p.type == PictureType::I || p.type == PictureType::BI) write_intra_macroblocks(w, p);
  w.align();
  return w.bytes();
}

}  // namespace quibrel::wmv::test
