// VC-1 P and B pictures: motion-vector syntax and prediction, the P and B macroblock layers,
// P-picture completion and the P-picture loop filter.
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

#include "kd_wmv_player/decoder.h"

namespace quibrel::wmv {

namespace {

WmvError bad(const char* text) { return WmvError::invalid_data(text); }

// Picks the middle of three values. With 12, 0 and 8 the inner steps give min(12, 0) = 0 and
// min(max(12, 0), 8) = 8, and the outer max returns 8.
inline int32_t median3(int32_t a, int32_t b, int32_t c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

// Folds v into [-range, range) by adding or dropping multiples of 2 * range. The mask works only
// when range is a power of two. For v = 300 and range = 256: 556 & 511 = 44, and 44 - 256 = -212,
// which is 300 - 512. The sum is unsigned so that a large or negative v cannot overflow a signed
// integer.
inline int32_t wrap(int32_t v, int32_t range) {
  return int32_t((uint32_t(v) + uint32_t(range)) & (2 * uint32_t(range) - 1)) - range;
}

// Vectors are kept in quarter-pel units throughout, so in these two modes the coded differentials
// count half pels and the predictors double them before use.
bool half_mode(uint8_t mode) {
  return mode == uint8_t(MvMode::OneMvHalfPelBilinear) || mode == uint8_t(MvMode::OneMvHalfPel);
}

// Selects the TTMB table from the picture quantiser: up to 4 gives 0, 5 to 12 gives 1, and
// anything above gives 2. Both macroblock layers use the result directly as an index.
int pquant_class(uint32_t pquant) { return pquant <= 4 ? 0 : (pquant <= 12 ? 1 : 2); }

}  // namespace

// Returns the half-widths that wrap() uses for x and y. mvrange 0, 1, 2 and 3 give 256/128,
// 512/256, 2048/512 and 4096/1024. Every result has to stay a power of two, because wrap() masks
// with it.
std::array<int32_t, 2> WmvDecoder::mv_range(uint8_t mvrange) const {
  int32_t rx = 1 << (8 + mvrange + mvrange / 2);
  int32_t ry = 1 << (7 + mvrange);
  // Small pictures use the smallest range whatever mvrange says. The escape sizes in decode_mvdata
  // test the same 120 and 60 limits, so the two places must change together.
  if (width < 120) rx = 256;
  if (height < 60) ry = 128;
  return {rx, ry};
}

// Reads one motion-vector differential. The symbol carries two things: values from 36 up set the
// flag that more macroblock data follows, and the remainder is an index that says intra, escape,
// zero, or a pair of size groups for x and y. The result is in coded units; doubling for half-pel
// modes and wrapping are left to the predictors.
WmvResult<MvDifferential> WmvDecoder::decode_mvdata(BitReader& r, uint8_t mvrange, uint8_t mvtab, bool quarter) {
  const uint64_t at = r.position();
  const auto sym = mvdata_tables[std::min<size_t>(mvtab, 3)].read(r);
  if (!sym) {
    return WmvError::invalid_data(fmt::format("invalid WMV3 MVDATA VLC at bit {} (left={})", at, r.bits_left()));
  }
  MvDifferential d;
  d.more = *sym >= 36;
  // Symbols without the flag start at index 1, so symbol 0 is index 1, while symbol 36 is index 0.
  // A zero differential with nothing following therefore has no symbol of its own here.
  const int32_t index = *sym < 36 ? *sym + 1 : *sym - 36;
  if (index == 0) return d;
  if (index == 36) {
    d.intra = true;
    return d;
  }
  // Index 35 would be group 5 for both x and y. It is used as an escape instead, with both
  // components sent as plain fixed-length fields.
  if (index == 35) {
    unsigned bx = width < 120 ? 8 : 8u + mvrange + mvrange / 2u;
    unsigned by = height < 60 ? 7 : 7u + mvrange;
    // Quarter-pel fields need one bit more to span the same distance, since half-pel values are
    // doubled later.
    if (quarter) {
      ++bx;
      ++by;
    }
    const uint64_t px = r.position();
    const auto x = r.read_bits(bx);
    if (!x) {
      return WmvError::invalid_data(
          fmt::format("truncated WMV3 MVDATA x escape at bit {}: need {}, left={}", px, bx, r.bits_left()));
    }
    const uint64_t py = r.position();
    const uint64_t left_y = r.bits_left();
    const auto y = r.read_bits(by);
    if (!y) {
      return WmvError::invalid_data(fmt::format("truncated WMV3 MVDATA y escape at bit {}: need {}, left={}", py, by, left_y));
    }
    // The raw fields are unsigned, and the sign appears only when the predictor wraps the sum.
    // With a range of 256 and a zero predictor, a raw 500 becomes 756 & 511 = 244, then 244 - 256
    // = -12.
    d.dmv_x = int32_t(*x);
    d.dmv_y = int32_t(*y);
    return d;
  }
  static constexpr unsigned kSize[6] = {0, 2, 3, 4, 5, 8};
  static constexpr int32_t kOffset[6] = {0, 1, 3, 7, 15, 31};
  // Decodes one component from its size group. The lowest bit is the sign and the rest is added to
  // the group's offset. In group 2, three bits with value 5 give 5 / 2 + 3 = 5, and the odd value
  // makes it -5. Group 1 covers magnitudes 1 to 2, group 2 covers 3 to 6, and so on without gaps.
  auto component = [&](int group, char axis, int32_t& out) -> WmvStatus {
    unsigned size = kSize[group];
    // In half-pel modes the largest group is one bit shorter, so its magnitudes run from 31 to 94
    // instead of 31 to 158.
    if (group == 5 && !quarter) --size;
    if (size == 0) {
      out = kOffset[group];
      return {};
    }
    const uint64_t p = r.position();
    // Taken before the read so that the error message reports what was available when the
    // component began.
    const uint64_t left = r.bits_left();
    const auto b = r.read_bits(size);
    if (!b) {
      return WmvError::invalid_data(fmt::format("truncated WMV3 MVDATA {} component at bit {}: index={} group={} need={}, left={}",
                                                axis, p, index, group, size, left));
    }
    out = int32_t(*b / 2) + kOffset[group];
    if (*b & 1) out = -out;
    return {};
  };
  // x has to be read before y, as that is their order in the bitstream. Index 8, for example,
  // means group 2 for x and group 1 for y.
  WMV_TRY(component(index % 6, 'x', d.dmv_x));
  WMV_TRY(component(index / 6, 'y', d.dmv_y));
  return d;
}

// Predicts a P vector from neighbouring blocks, adds the differential and stores the result for
// later blocks to predict from. It may also consume a HYBRIDPRED bit from r. It must therefore be
// called once per vector, in bitstream order, and also for skipped blocks, which pass a zero
// differential. With one_mv set, blk is expected to be 0 and all four block vectors are filled.
WmvResult<MotionVector> WmvDecoder::predict_p_motion_vector(BitReader& r, const PictureHeader& h, bool rtm,
                                                            uint32_t mb_y, uint32_t mb_x, int blk, int32_t dmv_x,
                                                            int32_t dmv_y, bool one_mv, bool intra) {
  const uint32_t mb = mb_y * mb_width + mb_x;
  MotionVector* bmv = &block_mv[size_t(mb) * 4];
  // An intra block stores a zero vector, so neighbours that use it as a candidate see zero and not
  // a value left from earlier. No bit is read on this path.
  if (intra) {
    if (one_mv) {
      for (int i = 0; i < 4; ++i) bmv[i] = {};
      mb_mv[mb] = {};
    } else {
      bmv[blk] = {};
      if (blk == 0) mb_mv[mb] = {};
    }
    return MotionVector{};
  }
  const uint8_t mode = mode_in_force(h);
  if (half_mode(mode)) {
    dmv_x *= 2;
    dmv_y *= 2;
  }
  // Positions are counted in 8x8 luma blocks, two per macroblock in each direction, so neighbours
  // inside and outside the macroblock are found by the same arithmetic.
  const int64_t gw = 2 * int64_t(mb_width), gh = 2 * int64_t(mb_height);
  const int64_t gx = 2 * int64_t(mb_x) + (blk & 1), gy = 2 * int64_t(mb_y) + (blk >> 1);
  struct Cand {
    bool avail;
    MotionVector v;
    bool intra;
  };
  // Looks up a block by grid position, and anything outside the picture is unavailable. Position
  // (5, 2) is macroblock column 2, row 1, block 1. Vectors are stored four to a macroblock but
  // intra flags six, hence the two strides.
  auto cand = [&](int64_t x, int64_t y) -> Cand {
    if (x < 0 || y < 0 || x >= gw || y >= gh) return {false, {}, false};
    const uint32_t m = uint32_t(y / 2) * mb_width + uint32_t(x / 2);
    const int b = int(2 * (y % 2) + (x % 2));
    return {true, block_mv[size_t(m) * 4 + size_t(b)], block_intra[size_t(m) * 6 + size_t(b)] != 0};
  };
  // A is the block above and C the block to the left. For blocks 1 to 3 some candidates lie in the
  // current macroblock, so vectors and intra flags of lower-numbered blocks must already be
  // stored.
  const Cand A = cand(gx, gy - 1);
  const Cand C = cand(gx - 1, gy);
  Cand B;
  const bool last_col = mb_x + 1 == mb_width;
  if (one_mv) {
    // The third candidate is block 2 of the macroblock above and to the right. In the last column
    // that does not exist, so block 3 of the one above and to the left is taken.
    B = cand(gx + (last_col ? -1 : 2), gy - 1);
  } else {
    switch (blk) {
      case 0:
        if (mb_x > 0) {
          B = cand(gx - 1, gy - 1);
        } else if (rtm) {
          B = cand(gx + 1, gy - 1);
        } else {
          // In the first column without the rtm flag, the candidate is block 1 of the last
          // macroblock in the row above, reached through the right end of the grid. In the top row
          // gy - 2 is negative and the candidate is simply unavailable.
          B = cand(gw - 1, gy - 2);
        }
        break;
      case 1: B = cand(gx + (last_col ? -1 : 1), gy - 1); break;
      case 2: B = cand(gx + 1, gy - 1); break;
      default: B = cand(gx - 1, gy - 1); break;
    }
  }
  // With two or three candidates the median is taken, a missing one counting as zero: 12 and 8
  // with one missing give 8. A single candidate is used as it is, and with none the predictor
  // stays zero.
  const int n = int(A.avail) + int(B.avail) + int(C.avail);
  int32_t px = 0, py = 0;
  if (n >= 2) {
    px = median3(A.avail ? A.v.x : 0, B.avail ? B.v.x : 0, C.avail ? C.v.x : 0);
    py = median3(A.avail ? A.v.y : 0, B.avail ? B.v.y : 0, C.avail ? C.v.y : 0);
  } else if (n == 1) {
    const Cand& o = A.avail ? A : (B.avail ? B : C);
    px = o.v.x;
    py = o.v.y;
  }
  // Pull-back.
  const int32_t qx = 64 * int32_t(mb_x) + ((!one_mv && (blk & 1)) ? 32 : 0);
  // The position is in quarter pels, 64 to a macroblock and 32 to a block. The limits let the
  // predicted area leave the picture until about one pixel still overlaps it: 15 pixels (60) for a
  // macroblock, 7 (28) for a block. At column 0, a one-vector px of -100 becomes -60.
  const int32_t qy = 64 * int32_t(mb_y) + ((!one_mv && blk >= 2) ? 32 : 0);
  const int32_t L = one_mv ? -60 : -28;
  const int32_t X = 64 * int32_t(mb_width) - 4, Y = 64 * int32_t(mb_height) - 4;
  if (qx + px < L) {
    px = L - qx;
  } else if (qx + px > X) {
    px = X - qx;
  }
  if (qy + py < L) {
    py = L - qy;
  } else if (qy + py > Y) {
    py = Y - qy;
  }
  // When the clamped predictor is more than 32 quarter pels (8 pixels, x and y added) from A or
  // from C, the stream carries one bit that chooses between those two. An intra neighbour is
  // measured as a zero vector. The test must use the values after pull-back, since a different
  // outcome would shift every later read by one bit.
  if (A.avail && C.avail) {
    const int64_t sum_a = A.intra ? std::abs(int64_t(px)) + std::abs(int64_t(py))
                                  : std::abs(int64_t(px) - A.v.x) + std::abs(int64_t(py) - A.v.y);
    const int64_t sum_c = C.intra ? std::abs(int64_t(px)) + std::abs(int64_t(py))
                                  : std::abs(int64_t(px) - C.v.x) + std::abs(int64_t(py) - C.v.y);
    if (sum_a > 32 || sum_c > 32) {
      const auto bit = r.read_bit();
      if (!bit) return bad("truncated WMV3 HYBRIDPRED");
      // The chosen neighbour replaces the predictor as stored and is not pulled back again.
      const MotionVector& pick = *bit ? A.v : C.v;
      px = pick.x;
      py = pick.y;
    }
  }
  // The sum is wrapped, not clamped. Differentials are coded modulo the range, which is also what
  // gives escape values their sign.
  const auto range = mv_range(h.mvrange);
  const MotionVector v{wrap(px + dmv_x, range[0]), wrap(py + dmv_y, range[1])};
  if (one_mv) {
    for (int i = 0; i < 4; ++i) bmv[i] = v;
    mb_mv[mb] = v;
  } else {
    // Stored per block so the next block of this macroblock can use it. The macroblock-level
    // vector follows block 0.
    bmv[blk] = v;
    if (blk == 0) mb_mv[mb] = v;
  }
  return v;
}

// Median predictor for one direction of a B picture, with one vector per macroblock. The top row
// uses the left neighbour alone and a one-column picture the one above. Otherwise it takes above,
// above-right (above-left in the last column) and left, with zero for a missing left. The list
// must already hold the earlier macroblocks in raster order.
MotionVector WmvDecoder::b_mv_median_predictor(uint32_t mb_y, uint32_t mb_x,
                                               const std::vector<MotionVector>& list) const {
  const uint32_t mb = mb_y * mb_width + mb_x;
  if (mb_y == 0) return mb_x > 0 ? list[mb - 1] : MotionVector{};
  if (mb_width == 1) return list[mb - mb_width];
  const MotionVector a = list[mb - mb_width];
  const MotionVector b = mb_x + 1 < mb_width ? list[mb - mb_width + 1] : list[mb - mb_width - 1];
  const MotionVector c = mb_x > 0 ? list[mb - 1] : MotionVector{};
  return {median3(a.x, b.x, c.x), median3(a.y, b.y, c.y)};
}

// Returns the forward and backward vectors of a B macroblock without storing them; the caller does
// that. The direct vectors are computed first in all non-intra cases, and a direction that type
// does not select keeps its direct value. That value is then stored by the caller and feeds later
// median predictions.
std::array<MotionVector, 2> WmvDecoder::predict_b_motion_vectors(uint32_t mb_y, uint32_t mb_x, MotionVector dfwd,
                                                                 MotionVector dbwd, bool direct, BMvType type,
                                                                 bool intra, const PictureHeader& h,
                                                                 Vc1Profile profile) {
  if (intra) return {MotionVector{}, MotionVector{}};
  const uint32_t mb = mb_y * mb_width + mb_x;
  // The vector at the same macroblock position in the anchor picture, or zero when no entry exists
  // for it.
  const MotionVector m = mb < anchor_mv.size() ? anchor_mv[mb] : MotionVector{};
  const int32_t s = h.bfraction_index < 23 ? tables::kBfractionScaleFactor[h.bfraction_index] : 0;
  const bool half = half_mode(h.mvmode);
  // Scales by f / 256 with rounding. For v = 10 and s = 128 the forward value is (1280 + 128) >> 8
  // = 5 and the backward one, using f = -128, is -1152 >> 8 = -5. In half-pel modes the result is
  // forced even so it stays on the half-pel grid: the same input gives 4 and -6.
  auto scale = [&](int32_t v, int32_t f) -> int32_t {
    const int64_t p = int64_t(v) * f;
    if (half) return int32_t(((p + 255) >> 8) & ~int64_t(1));
    return int32_t((p + 128) >> 8);
  };
  MotionVector f{scale(m.x, s), scale(m.y, s)};
  MotionVector b{scale(m.x, s - 256), scale(m.y, s - 256)};
  const int32_t cx = 64 * int32_t(mb_x), cy = 64 * int32_t(mb_y);
  // Limits the direct vectors in quarter pels, with the same bounds as the one-vector P pull-back.
  auto clamp_direct = [&](MotionVector& v) {
    v.x = std::clamp(v.x, -60 - cx, 64 * int32_t(mb_width) - 4 - cx);
    v.y = std::clamp(v.y, -60 - cy, 64 * int32_t(mb_height) - 4 - cy);
  };
  clamp_direct(f);
  clamp_direct(b);
  if (direct) return {f, b};
  // The bounds for the median predictor depend on the profile: 64 units per macroblock with a
  // lower limit of -60 for Advanced, 32 units and -28 otherwise. In the latter case, at column 0,
  // a predictor of -40 becomes -28. This differs from the direct clamp above, so the two cannot be
  // merged.
  const int sh = profile == Vc1Profile::Advanced ? 6 : 5;
  const int32_t L = 4 - (1 << sh);
  const int32_t qx = int32_t(mb_x) << sh, qy = int32_t(mb_y) << sh;
  const int32_t X = (int32_t(mb_width) << sh) - 4, Y = (int32_t(mb_height) << sh) - 4;
  const auto range = mv_range(h.mvrange);
  if (half) {
    dfwd.x *= 2;
    dfwd.y *= 2;
    dbwd.x *= 2;
    dbwd.y *= 2;
  }
  // Clamps the median before the differential is added, then wraps the sum. Clamping afterwards
  // would give different vectors from those the stream was coded with.
  auto predict = [&](const std::vector<MotionVector>& list, MotionVector d) {
    MotionVector p = b_mv_median_predictor(mb_y, mb_x, list);
    if (qx + p.x < L) {
      p.x = L - qx;
    } else if (qx + p.x > X) {
      p.x = X - qx;
    }
    if (qy + p.y < L) {
      p.y = L - qy;
    } else if (qy + p.y > Y) {
      p.y = Y - qy;
    }
    return MotionVector{wrap(p.x + d.x, range[0]), wrap(p.y + d.y, range[1])};
  };
  // Each direction predicts from its own list, and an interpolated macroblock replaces both direct
  // values.
  if (type == BMvType::Forward || type == BMvType::Interpolated) f = predict(b_forward, dfwd);
  if (type == BMvType::Backward || type == BMvType::Interpolated) b = predict(b_backward, dbwd);
  return {f, b};
}

// ---- Blocks of P and B macroblocks ----

WmvStatus WmvDecoder::decode_intra_blocks_in_inter(BitReader& r, const PictureHeader& h, const SequenceHeader& s,
                                                   uint32_t mb_y, uint32_t mb_x, unsigned intra_mask,
                                                   unsigned coded_mask, int32_t mquant, bool acpred,
                                                   YuvFrame* write_to) {
  const uint32_t mb = mb_y * mb_width + mb_x;
  (void)mb;
  // Blocks missing from coded_mask are still decoded here, with their coded flag clear; only
  // intra_mask decides which blocks are visited.
  for (int b = 0; b < 6; ++b) {
    if (!(intra_mask & (1u << b))) continue;
    int32_t* blk = block_at(mb_y * mb_width + mb_x, b);
    WMV_TRY(decode_vc1_intra_block(r, h, s, mb_y, mb_x, b, (coded_mask >> b) & 1, mquant, acpred, false,
                                   b < 4 ? luma_set : chroma_set, blk));
    // The transform works in place in the block store, and the samples stay there for later steps.
    inverse_transform_block(blk, 0, vc1_transform);
    if (h.rangeredfrm) {
      // Range-reduced pictures have their values doubled. The shift is done unsigned because
      // shifting a negative signed value is not well defined in older language standards.
      for (int k = 0; k < 64; ++k) blk[k] = int32_t(uint32_t(blk[k]) << 1);
    }
    // Marks all four quarters of the block as coded for the loop filter.
    block_mask[size_t(mb_y * mb_width + mb_x) * 6 + size_t(b)] = 15;
    // B macroblocks pass a frame and are written at once. P macroblocks pass null, and
    // complete_p_picture writes them later, after any overlap smoothing.
    if (write_to) put_vc1_block(*write_to, mb_y, mb_x, b, blk);
  }
  return {};
}

// Adds the residual of the coded blocks to a prediction that must already be in the frame. mb_tt
// is a copy here, so the change made after the first coded block carries through this loop but
// does not reach the caller.
WmvStatus WmvDecoder::decode_inter_blocks(BitReader& r, const PictureHeader& h, const SequenceHeader& s,
                                          YuvFrame& frame, uint32_t mb_y, uint32_t mb_x, unsigned coded_mask,
                                          int32_t mquant, int mb_tt) {
  bool first = true;
  for (int b = 0; b < 6; ++b) {
    if (!(coded_mask & (1u << b))) continue;
    WMV_TRY(decode_one_inter_block(r, h, s, frame, mb_y, mb_x, b, mquant, mb_tt, first));
  }
  return {};
}

// Decodes one residual block, adds it to the frame and records its transform type and coded
// quarters for the loop filter. first and mb_tt are references because their state runs from block
// to block: the caller sets first to true once per macroblock. An mb_tt of 5 turns into -1 after
// the first coded block when ttmbf is clear, while one of 8 or more stays in force.
WmvStatus WmvDecoder::decode_one_inter_block(BitReader& r, const PictureHeader& h, const SequenceHeader& s,
                                             YuvFrame& frame, uint32_t mb_y, uint32_t mb_x, int b, int32_t mquant,
                                             int& mb_tt, bool& first) {
  const size_t at = size_t(mb_y * mb_width + mb_x) * 6 + size_t(b);
  InterBlock ib;
  WMV_TRY(decode_vc1_inter_block(r, h, s, mquant, mb_tt, first, ib));
  first = false;
  add_vc1_block(frame, mb_y, mb_x, b, ib.values.data());
  block_tt[at] = ib.transform_type;
  block_mask[at] = ib.mask;
  // A macroblock transform type that is not for the whole macroblock: later coded blocks read their own.
  if (!h.ttmbf && mb_tt >= 0 && mb_tt < 8) mb_tt = -1;
  return {};
}

// ---- P macroblock layer ----

WmvStatus WmvDecoder::decode_p_macroblocks(BitReader& r, const PictureHeader& h, const SequenceHeader& s,
                                           YuvFrame& frame, const YuvFrame& ref) {
  const uint8_t mode = mode_in_force(h);
  const bool mixed = mode == uint8_t(MvMode::MixedMv);
  // Selects quarter-pel differentials; the other modes use the shorter half-pel fields in
  // decode_mvdata.
  const bool quarter = mode == uint8_t(MvMode::OneMv) || mode == uint8_t(MvMode::MixedMv);
  const VlcTable& cbp_table = cbpcy_tables[std::min<size_t>(h.cbptab, 3)];
  const VlcTable& ttmb_table = ttmb_tables[size_t(pquant_class(h.pquant))];
  for (uint32_t y = 0; y < mb_height; ++y) {
    for (uint32_t x = 0; x < mb_width; ++x) {
      const uint32_t mb = y * mb_width + x;
      bool four = false;
      // A raw bitplane has its bits in the macroblock layer, MVTYPE before SKIPMB; otherwise the
      // decoded plane is indexed. With no plane, or an index past its end, the macroblock counts
      // as one-vector and not skipped.
      if (mixed) {
        if (h.mvtypemb && h.mvtypemb->raw) {
          const auto b = r.read_bit();
          if (!b) return bad("truncated WMV3 MVTYPE");
          four = *b;
        } else if (h.mvtypemb && mb < h.mvtypemb->values.size()) {
          four = h.mvtypemb->values[mb] != 0;
        }
      }
      bool skipped = false;
      if (h.skipmb && h.skipmb->raw) {
        const auto b = r.read_bit();
        if (!b) return bad("truncated WMV3 SKIPMB");
        skipped = *b;
      } else if (h.skipmb && mb < h.skipmb->values.size()) {
        skipped = h.skipmb->values[mb] != 0;
      }
      uint8_t* intra = &block_intra[size_t(mb) * 6];
      if (!four) {
        if (skipped) {
          // A skipped macroblock still goes through the predictor, which may read a HYBRIDPRED bit
          // and must store the vector for its neighbours. It has no residual, so the
          // motion-compensated prediction is the result.
          WMV_ASSIGN(MotionVector v, predict_p_motion_vector(r, h, s.res_rtm_flag, y, x, 0, 0, 0, true, false));
          chroma_mv[mb] = {chroma_component(v.x), chroma_component(v.y)};
          direct_mv[mb] = v;
          mc_vc1_block(*this, frame, y, x, ref, v.x, v.y, mode, s.fastuvmc, false, 0, false);
          continue;
        }
        WMV_ASSIGN(MvDifferential d, decode_mvdata(r, h.mvrange, h.mvtab, quarter));
        WMV_ASSIGN(MotionVector v, predict_p_motion_vector(r, h, s.res_rtm_flag, y, x, 0, d.dmv_x, d.dmv_y, true, d.intra));
        // Defaults for a macroblock with nothing after its vector: picture quantiser and no coded
        // blocks.
        int32_t mquant = h.pquant;
        unsigned cbp = 0;
        bool acpred = false;
        if (d.intra) {
          // The order of the fields depends on the flag. With more data it is ACPRED, CBPCY,
          // MQUANT; without it, MQUANT comes first, then ACPRED, and there is no CBPCY.
          if (d.more) {
            const auto a = r.read_bit();
            if (!a) return bad("truncated WMV3 ACPRED");
            acpred = *a;
            const auto c = cbp_table.read(r);
            if (!c) return bad("invalid WMV3 P CBPCY");
            cbp = unsigned(*c);
            WMV_ASSIGN(mquant, decode_mquant(r, h.vopdquant, h.pquant, x, y, mb_width, mb_height));
          } else {
            WMV_ASSIGN(mquant, decode_mquant(r, h.vopdquant, h.pquant, x, y, mb_width, mb_height));
            const auto a = r.read_bit();
            if (!a) return bad("truncated WMV3 ACPRED");
            acpred = *a;
          }
          mb_quant[mb] = mquant;
          // The flags serve later vector prediction, the ACPRED test, the loop filter and
          // complete_p_picture, which writes out exactly the blocks flagged here.
          for (int b = 0; b < 6; ++b) intra[b] = 1;
          chroma_mv[mb] = {};
          unsigned coded = 0;
          // Reverses the bit order: CBPCY has block 0 in bit 5, while the masks have block b in
          // bit b. A cbp of 48 (binary 110000) becomes 3, meaning blocks 0 and 1.
          for (int b = 0; b < 6; ++b) coded |= ((cbp >> (5 - b)) & 1u) << b;
          WMV_TRY(decode_intra_blocks_in_inter(r, h, s, y, x, 63, coded, mquant, acpred, nullptr));
          continue;
        }
        if (d.more) {
          const auto c = cbp_table.read(r);
          if (!c) return bad("invalid WMV3 P CBPCY");
          cbp = unsigned(*c);
          WMV_ASSIGN(mquant, decode_mquant(r, h.vopdquant, h.pquant, x, y, mb_width, mb_height));
        }
        mb_quant[mb] = mquant;
        chroma_mv[mb] = {chroma_component(v.x), chroma_component(v.y)};
        direct_mv[mb] = v;
        // Prediction has to be written before the residual blocks are added on top of it.
        mc_vc1_block(*this, frame, y, x, ref, v.x, v.y, mode, s.fastuvmc, false, 0, false);
        int mb_tt = h.ttfrm;
        // TTMB is present only when data follows the vector and the picture header has not fixed
        // one transform type for the whole frame.
        if (d.more && !h.ttmbf) {
          const auto t = ttmb_table.read(r);
          if (!t) return bad("invalid WMV3 TTMB");
          mb_tt = *t;
        }
        unsigned coded = 0;
        for (int b = 0; b < 6; ++b) coded |= ((cbp >> (5 - b)) & 1u) << b;
        WMV_TRY(decode_inter_blocks(r, h, s, frame, y, x, coded, mquant, mb_tt));
        continue;
      }
      // Four motion vectors.
      MotionVector mv[4];
      bool bintra[4] = {false, false, false, false};
      if (skipped) {
        // Prediction runs block by block, as blocks 1 to 3 use the vectors just stored and each
        // call may read its own HYBRIDPRED bit.
        for (int b = 0; b < 4; ++b) {
          WMV_ASSIGN(mv[b], predict_p_motion_vector(r, h, s.res_rtm_flag, y, x, b, 0, 0, false, false));
          mc_vc1_block(*this, frame, y, x, ref, mv[b].x, mv[b].y, mode, s.fastuvmc, true, b, false);
        }
        // Chroma from the four vectors (the luma blocks are predicted again with the same result).
        chroma_mv[mb] = mc_p_macroblock(*this, frame, y, x, ref, mv, bintra, mode, s.fastuvmc);
        direct_mv[mb] = four_mv_luma;
        continue;
      }
      const auto c = cbp_table.read(r);
      if (!c) return bad("invalid WMV3 4MV CBPCY");
      const unsigned cbp = unsigned(*c);
      unsigned coded = 0;
      unsigned intra_mask = 0;
      int n_intra = 0;
      for (int b = 0; b < 4; ++b) {
        MvDifferential d;
        // In a four-vector macroblock the upper four CBPCY bits say which luma blocks carry
        // MVDATA, not which have coefficients. A block without it gets a zero differential and is
        // neither intra nor coded.
        if ((cbp >> (5 - b)) & 1) {
          WMV_ASSIGN(d, decode_mvdata(r, h.mvrange, h.mvtab, quarter));
        }
        WMV_ASSIGN(mv[b], predict_p_motion_vector(r, h, s.res_rtm_flag, y, x, b, d.dmv_x, d.dmv_y, false, d.intra));
        bintra[b] = d.intra;
        if (d.intra) {
          intra_mask |= 1u << b;
          ++n_intra;
          // Stored at once: later blocks' predictors and HYBRIDPRED read it.
          intra[b] = 1;
        } else {
          mc_vc1_block(*this, frame, y, x, ref, mv[b].x, mv[b].y, mode, s.fastuvmc, true, b, false);
        }
        // For luma the coded flag comes from the differential itself; the two chroma flags come
        // from the low CBPCY bits.
        if (d.more) coded |= 1u << b;
      }
      // Chroma is intra only when at least three of the four luma blocks are.
      if (n_intra >= 3) intra_mask |= 48;
      if ((cbp >> 1) & 1) coded |= 16;
      if (cbp & 1) coded |= 32;
      // Rewrites all six flags, so the chroma ones, and those of luma blocks that are not intra,
      // are also brought up to date before the ACPRED test reads them.
      for (int b = 0; b < 6; ++b) intra[b] = (intra_mask >> b) & 1;
      const unsigned coded_inter = coded & ~intra_mask;
      int32_t mquant = h.pquant;
      // MQUANT is present when something will use it: any intra block, coded or not, or a coded
      // inter block. Reading it in other cases would put the reader out of step.
      if (intra_mask || coded_inter) {
        WMV_ASSIGN(mquant, decode_mquant(r, h.vopdquant, h.pquant, x, y, mb_width, mb_height));
      }
      mb_quant[mb] = mquant;
      // ACPRED when some intra block has an intra neighbour above or to the left.
      bool need_acpred = false;
      // Only negative positions need a check, since the callers look up, left or within the
      // current macroblock.
      auto intra_at = [&](int64_t mx, int64_t my, int b) {
        if (mx < 0 || my < 0) return false;
        return block_intra[(size_t(my) * mb_width + size_t(mx)) * 6 + size_t(b)] != 0;
      };
      const int64_t X = x, Y = y;
      for (int b = 0; b < 6 && !need_acpred; ++b) {
        if (!((intra_mask >> b) & 1)) continue;
        // Luma blocks are numbered 0 1 over 2 3. For block 0 the neighbour above is block 2 of the
        // upper macroblock and the left one is block 1 of the left macroblock. Chroma compares
        // with the same plane's block next door. The loop stops at the first match because one
        // ACPRED bit serves the whole macroblock.
        switch (b) {
          case 0: need_acpred = intra_at(X, Y - 1, 2) || intra_at(X - 1, Y, 1); break;
          case 1: need_acpred = intra_at(X, Y - 1, 3) || intra_at(X, Y, 0); break;
          case 2: need_acpred = intra_at(X, Y, 0) || intra_at(X - 1, Y, 3); break;
          case 3: need_acpred = intra_at(X, Y, 1) || intra_at(X, Y, 2); break;
          default: need_acpred = intra_at(X, Y - 1, b) || intra_at(X - 1, Y, b); break;
        }
      }
      bool acpred = false;
      if (need_acpred) {
        const auto a = r.read_bit();
        if (!a) return bad("truncated WMV3 4MV ACPRED");
        acpred = *a;
      }
      int mb_tt = h.ttfrm;
      // Intra blocks take no transform type, so TTMB is read only if some inter block is coded.
      if (!h.ttmbf && coded_inter) {
        const auto t = ttmb_table.read(r);
        if (!t) return bad("invalid WMV3 4MV TTMB");
        mb_tt = *t;
      }
      // Must come before the residual loop: it predicts the luma blocks again, which would
      // overwrite residuals already added.
      chroma_mv[mb] = mc_p_macroblock(*this, frame, y, x, ref, mv, bintra, mode, s.fastuvmc);
      direct_mv[mb] = four_mv_luma;
      // Blocks in order; intra ones go to the block store, coded inter ones are added.
      bool first = true;
      for (int b = 0; b < 6; ++b) {
        if ((intra_mask >> b) & 1) {
          // Called with one block at a time, because intra and inter blocks share the bitstream in
          // block order and two separate passes would read them wrongly.
          WMV_TRY(decode_intra_blocks_in_inter(r, h, s, y, x, 1u << b, coded, mquant, acpred, nullptr));
        } else if ((coded >> b) & 1) {
          WMV_TRY(decode_one_inter_block(r, h, s, frame, y, x, b, mquant, mb_tt, first));
        }
      }
    }
  }
  return {};
}

// ---- B macroblock layer ----

WmvStatus WmvDecoder::decode_b_macroblocks(BitReader& r, const PictureHeader& h, const SequenceHeader& s,
                                           YuvFrame& frame, const YuvFrame& fwd, const YuvFrame& bwd) {
  const uint8_t mode = h.mvmode;
  const bool quarter = mode == uint8_t(MvMode::OneMv);
  const VlcTable& cbp_table = cbpcy_tables[std::min<size_t>(h.cbptab, 3)];
  const VlcTable& ttmb_table = ttmb_tables[size_t(pquant_class(h.pquant))];
  // True when the B picture lies at or past the middle between its references, which swaps the
  // meaning of the two shorter type codes. For 1/2, code 0 is backward; for 1/3, 2 >= 3 is false
  // and code 0 is forward.
  const bool half_or_more = 2 * h.bfraction_num >= h.bfraction_den;
  // Both lists start at zero for each picture, so no vector from an earlier B picture reaches the
  // predictors.
  b_forward.assign(mb_count, {});
  b_backward.assign(mb_count, {});
  // Writes the motion-compensated prediction: direct and interpolated macroblocks use both
  // references, the others just the one their type names.
  auto predict = [&](uint32_t y, uint32_t x, BMvType type, MotionVector fv, MotionVector bv, bool direct) {
    if (direct || type == BMvType::Interpolated) {
      mc_b_macroblock(*this, frame, y, x, fwd, bwd, fv, bv, mode, s.fastuvmc);
    } else if (type == BMvType::Forward) {
      mc_vc1_block(*this, frame, y, x, fwd, fv.x, fv.y, mode, s.fastuvmc, false, 0, false);
    } else {
      mc_vc1_block(*this, frame, y, x, bwd, bv.x, bv.y, mode, s.fastuvmc, false, 0, false);
    }
  };
  for (uint32_t y = 0; y < mb_height; ++y) {
    for (uint32_t x = 0; x < mb_width; ++x) {
      const uint32_t mb = y * mb_width + x;
      bool direct = false, skipped = false;
      if (h.directmb && h.directmb->raw) {
        const auto b = r.read_bit();
        if (!b) return bad("truncated WMV3 DIRECTMB");
        direct = *b;
      } else if (h.directmb && mb < h.directmb->values.size()) {
        direct = h.directmb->values[mb] != 0;
      }
      if (h.skipmb && h.skipmb->raw) {
        const auto b = r.read_bit();
        if (!b) return bad("truncated WMV3 B SKIPMB");
        skipped = *b;
      } else if (h.skipmb && mb < h.skipmb->values.size()) {
        skipped = h.skipmb->values[mb] != 0;
      }
      MvDifferential d1;
      if (!direct && !skipped) {
        WMV_ASSIGN(d1, decode_mvdata(r, h.mvrange, h.mvtab, quarter));
      }
      BMvType type = BMvType::Backward;
      // The type code follows the first differential and is absent for direct macroblocks and for
      // intra ones. A skipped macroblock reads no differential but still has a type unless it is
      // direct.
      if (!direct && (skipped || !d1.intra)) {
        WMV_ASSIGN(uint32_t code, read_decode012_named(r, "decode012"));
        if (code == 0) {
          type = half_or_more ? BMvType::Backward : BMvType::Forward;
        } else if (code == 1) {
          type = half_or_more ? BMvType::Forward : BMvType::Backward;
        } else {
          type = BMvType::Interpolated;
        }
      }

      // Both vectors are kept, including the one for a direction not used here, as the median
      // predictor reads each list separately.
      auto store = [&](const std::array<MotionVector, 2>& v) {
        b_forward[mb] = v[0];
        b_backward[mb] = v[1];
      };
      if (skipped) {
        if (direct) type = BMvType::Interpolated;
        // Zero differentials, so the vectors are the pure direct or median predictions, and no
        // residual follows.
        const auto v = predict_b_motion_vectors(y, x, {}, {}, direct, type, false, h, s.profile);
        predict(y, x, type, v[0], v[1], direct);
        store(v);
        continue;
      }
      int32_t mquant = h.pquant;
      unsigned cbp = 0;
      bool acpred = false;
      bool intra = false;
      int mb_tt = h.ttfrm;
      std::array<MotionVector, 2> v{};
      if (direct) {
        // Direct macroblocks have no differential and hence no flag for further data; CBPCY,
        // MQUANT and, if ttmbf is clear, TTMB are read in that order.
        const auto c = cbp_table.read(r);
        if (!c) return bad("invalid WMV3 direct CBPCY");
        cbp = unsigned(*c);
        WMV_ASSIGN(mquant, decode_mquant(r, h.vopdquant, h.pquant, x, y, mb_width, mb_height));
        if (!h.ttmbf) {
          const auto t = ttmb_table.read(r);
          if (!t) return bad("invalid WMV3 B TTMB");
          mb_tt = *t;
        }
        v = predict_b_motion_vectors(y, x, {}, {}, true, BMvType::Interpolated, false, h, s.profile);
        predict(y, x, BMvType::Interpolated, v[0], v[1], true);
      } else if (d1.intra) {
        intra = true;
        // The same two field orders as for intra macroblocks in P pictures. The vectors come back
        // as zero and the macroblock's type has no effect on them.
        if (!d1.more) {
          WMV_ASSIGN(mquant, decode_mquant(r, h.vopdquant, h.pquant, x, y, mb_width, mb_height));
          const auto a = r.read_bit();
          if (!a) return bad("truncated WMV3 B ACPRED");
          acpred = *a;
          v = predict_b_motion_vectors(y, x, {}, {}, false, type, true, h, s.profile);
        } else {
          v = predict_b_motion_vectors(y, x, {}, {}, false, type, true, h, s.profile);
          const auto a = r.read_bit();
          if (!a) return bad("truncated WMV3 B ACPRED");
          acpred = *a;
          const auto c = cbp_table.read(r);
          if (!c) return bad("invalid WMV3 B CBPCY");
          cbp = unsigned(*c);
          WMV_ASSIGN(mquant, decode_mquant(r, h.vopdquant, h.pquant, x, y, mb_width, mb_height));
        }
      } else {
        MotionVector dfwd{}, dbwd{};
        bool more = d1.more;
        bool now_intra = false;
        if (type == BMvType::Interpolated) {
          // The first differential belongs to the backward vector; the second, present only
          // when the first says more follows, to the forward one.
          dbwd = {d1.dmv_x, d1.dmv_y};
          if (more) {
            WMV_ASSIGN(MvDifferential d2, decode_mvdata(r, h.mvrange, h.mvtab, quarter));
            dfwd = {d2.dmv_x, d2.dmv_y};
            now_intra = d2.intra;
            // From here on the second differential decides whether coefficients follow; the first
            // flag only announced that differential.
            more = d2.more;
          }
        } else if (type == BMvType::Forward) {
          dfwd = {d1.dmv_x, d1.dmv_y};
        } else {
          dbwd = {d1.dmv_x, d1.dmv_y};
        }
        v = predict_b_motion_vectors(y, x, dfwd, dbwd, false, type, now_intra, h, s.profile);
        if (!more) {
          predict(y, x, type, v[0], v[1], false);
          store(v);
          continue;
        } else {
          // The second differential can turn the macroblock intra. It then gets no motion
          // compensation and reads ACPRED before CBPCY, and TTMB is left out.
          if (!now_intra) {
            predict(y, x, type, v[0], v[1], false);
          } else {
            intra = true;
            const auto a = r.read_bit();
            if (!a) return bad("truncated WMV3 B ACPRED");
            acpred = *a;
          }
          const auto c = cbp_table.read(r);
          if (!c) return bad("invalid WMV3 B CBPCY");
          cbp = unsigned(*c);
          WMV_ASSIGN(mquant, decode_mquant(r, h.vopdquant, h.pquant, x, y, mb_width, mb_height));
          if (!now_intra && !h.ttmbf) {
            const auto t = ttmb_table.read(r);
            if (!t) return bad("invalid WMV3 B TTMB");
            mb_tt = *t;
          }
        }
      }
      mb_quant[mb] = mquant;
      store(v);
      unsigned coded = 0;
      for (int b = 0; b < 6; ++b) coded |= ((cbp >> (5 - b)) & 1u) << b;
      if (intra) {
        uint8_t* fl = &block_intra[size_t(mb) * 6];
        for (int b = 0; b < 6; ++b) fl[b] = 1;
        // Passing the frame writes the samples as each block is decoded, unlike P macroblocks,
        // which wait in the block store.
        WMV_TRY(decode_intra_blocks_in_inter(r, h, s, y, x, 63, coded, mquant, acpred, &frame));
      } else {
        WMV_TRY(decode_inter_blocks(r, h, s, frame, y, x, coded, mquant, mb_tt));
      }
    }
  }
  return {};
}

// ---- P completion and loop filter ----

inline WmvDecoder::BlockInfo WmvDecoder::loop_filter_block_info(int plane, uint32_t bx, uint32_t by) const {
  // Luma positions count 8x8 blocks, two per macroblock each way: (5, 2) is macroblock column 2,
  // row 1, block 1. Chroma has one block per macroblock, so plane 1 is block 4 and plane 2 is
  // block 5, both with the macroblock's chroma vector.
  if (plane == 0) {
    const uint32_t mb = (by / 2) * mb_width + bx / 2;
    const size_t b = 2 * (by % 2) + (bx % 2);
    return {block_intra[mb * 6 + b] != 0, block_mask[mb * 6 + b], block_tt[mb * 6 + b], block_mv[size_t(mb) * 4 + b]};
  }
  const uint32_t mb = by * mb_width + bx;
  const size_t b = size_t(3 + plane);
  return {block_intra[mb * 6 + b] != 0, block_mask[mb * 6 + b], block_tt[mb * 6 + b], chroma_mv[mb]};
}

namespace {

// Four lines of a vertical edge at column x (lines are rows y..y+3) when inside the plane.
void vseg(uint8_t* data, uint32_t pw, uint32_t ph, uint32_t x, uint32_t y, int pquant) {
  // The filter needs four samples on each side of the edge, so an edge too near the border is left
  // alone. Testing y + 4 as well keeps the group of lines inside planes that end within a
  // macroblock.
  if (x < 4 || x + 4 > pw || y + 4 > ph) return;
  vc1_loop_filter_edge(data + size_t(y) * pw + x, ptrdiff_t(pw), 1, 4, pquant);
}

// Four lines of a horizontal edge at row y (lines are columns x..x+3).
void hseg(uint8_t* data, uint32_t pw, uint32_t ph, uint32_t x, uint32_t y, int pquant) {
  if (y < 4 || y + 4 > ph || x + 4 > pw) return;
  vc1_loop_filter_edge(data + size_t(y) * pw + x, 1, ptrdiff_t(pw), 4, pquant);
}

// Both segments of a block edge (lines y..y+7, or columns x..x+7): one call of eight lines when
// both lie inside the plane (the segments touch separate lines, so the order does not matter).
void vseg2(uint8_t* data, uint32_t pw, uint32_t ph, uint32_t x, uint32_t y, int pquant) {
  if (x >= 4 && x + 4 <= pw && y + 8 <= ph) {
    vc1_loop_filter_edge(data + size_t(y) * pw + x, ptrdiff_t(pw), 1, 8, pquant);
    return;
  }
  // Near the lower border one half may still fit, so the two halves are tested separately.
  vseg(data, pw, ph, x, y, pquant);
  vseg(data, pw, ph, x, y + 4, pquant);
}

// The horizontal counterpart of vseg2: one call for eight columns, or two checked halves when the
// right end of the plane cuts the edge short.
void hseg2(uint8_t* data, uint32_t pw, uint32_t ph, uint32_t x, uint32_t y, int pquant) {
  if (y >= 4 && y + 4 <= ph && x + 8 <= pw) {
    vc1_loop_filter_edge(data + size_t(y) * pw + x, 1, ptrdiff_t(pw), 8, pquant);
    return;
  }
  hseg(data, pw, ph, x, y, pquant);
  hseg(data, pw, ph, x + 4, y, pquant);
}

}  // namespace

// Filters the vertical edge between this block and its right neighbour, then the one through its
// own middle if its transform was split there. In the coded mask, bits 8, 4, 2 and 1 stand for the
// top-left, top-right, bottom-left and bottom-right quarters.
void WmvDecoder::loop_filter_mb_vertical(uint8_t* data, uint32_t pw, uint32_t ph, int plane, uint32_t bx, uint32_t by,
                                         int pquant) const {
  const uint32_t wb = plane == 0 ? 2 * mb_width : mb_width, hb = plane == 0 ? 2 * mb_height : mb_height;
  const uint32_t x0 = 8 * bx, y0 = 8 * by;
  // The plane can be smaller than the macroblock grid, so blocks that start beyond its end are
  // dropped.
  if (bx >= wb || by >= hb || x0 >= pw || y0 >= ph) return;
  const BlockInfo self = loop_filter_block_info(plane, bx, by);
  if (bx + 1 < wb && x0 + 8 < pw) {
    const BlockInfo right = loop_filter_block_info(plane, bx + 1, by);
    // An intra block on either side, or differing vectors, means the whole edge is filtered
    // whatever the coded masks say.
    if (self.intra || right.intra || !(self.mv == right.mv)) {
      vseg2(data, pw, ph, x0 + 8, y0, pquant);
    } else {
      // Shifting the neighbour's mask lines its left quarters up with this block's right ones: bit
      // 4 is then the upper half of the edge and bit 1 the lower. With self.mask 4 and right.mask
      // 2, m is 1 | 4 = 5, so all eight lines are filtered.
      const unsigned m = unsigned(right.mask >> 1) | self.mask;
      if ((m & 5) == 5) {
        vseg2(data, pw, ph, x0 + 8, y0, pquant);
      } else {
        if (m & 1) vseg(data, pw, ph, x0 + 8, y0 + 4, pquant);
        if (m & 4) vseg(data, pw, ph, x0 + 8, y0, pquant);
      }
    }
  }
  // Types 6 and 7 have an edge at column 4. A half is filtered when either of its two quarters is
  // coded: 12 covers the top, 3 the bottom. This also runs for blocks in the last column, which
  // have no right neighbour.
  if (self.tt == 6 || self.tt == 7) {
    if ((self.mask & 3) && (self.mask & 12)) {
      vseg2(data, pw, ph, x0 + 4, y0, pquant);
    } else {
      if (self.mask & 3) vseg(data, pw, ph, x0 + 4, y0 + 4, pquant);
      if (self.mask & 12) vseg(data, pw, ph, x0 + 4, y0, pquant);
    }
  }
}

void WmvDecoder::loop_filter_mb_horizontal(uint8_t* data, uint32_t pw, uint32_t ph, int plane, uint32_t bx,
                                           uint32_t by, int pquant) const {
  const uint32_t wb = plane == 0 ? 2 * mb_width : mb_width, hb = plane == 0 ? 2 * mb_height : mb_height;
  const uint32_t x0 = 8 * bx, y0 = 8 * by;
  if (bx >= wb || by >= hb || x0 >= pw || y0 >= ph) return;
  const BlockInfo self = loop_filter_block_info(plane, bx, by);
  if (by + 1 < hb && y0 + 8 < ph) {
    const BlockInfo lower = loop_filter_block_info(plane, bx, by + 1);
    if (self.intra || lower.intra || !(self.mv == lower.mv)) {
      hseg2(data, pw, ph, x0, y0 + 8, pquant);
    } else {
      // The neighbour's top quarters are shifted onto this block's bottom ones, so bit 2 is the
      // left half of the edge and bit 1 the right half.
      const unsigned m = unsigned(lower.mask >> 2) | self.mask;
      if ((m & 3) == 3) {
        hseg2(data, pw, ph, x0, y0 + 8, pquant);
      } else {
        if (m & 1) hseg(data, pw, ph, x0 + 4, y0 + 8, pquant);
        if (m & 2) hseg(data, pw, ph, x0, y0 + 8, pquant);
      }
    }
  }
  // Types 3 and 7 have an edge at row 4. Here 10 covers the left quarters and 5 the right ones.
  if (self.tt == 3 || self.tt == 7) {
    if ((self.mask & 5) && (self.mask & 10)) {
      hseg2(data, pw, ph, x0, y0 + 4, pquant);
    } else {
      if (self.mask & 5) hseg(data, pw, ph, x0 + 4, y0 + 4, pquant);
      if (self.mask & 10) hseg(data, pw, ph, x0, y0 + 4, pquant);
    }
  }
}

void WmvDecoder::loop_filter_p_picture(YuvFrame& f, int pquant) {
  for (int plane = 0; plane < 3; ++plane) {
    uint8_t* data = plane == 0 ? f.y.data() : (plane == 1 ? f.u.data() : f.v.data());
    const uint32_t pw = plane == 0 ? f.width : f.width / 2, ph = plane == 0 ? f.height : f.height / 2;
    const uint32_t wb = plane == 0 ? 2 * mb_width : mb_width, hb = plane == 0 ? 2 * mb_height : mb_height;
    // Row by row: a horizontal edge's segments touch only their own columns, so each column
    // still sees its edges in the same order as column by column.
    for (uint32_t by = 0; by < hb; ++by) {
      for (uint32_t bx = 0; bx < wb; ++bx) loop_filter_mb_horizontal(data, pw, ph, plane, bx, by, pquant);
    }
    // Vertical edges are done in a second pass over the plane, after all its horizontal ones. They
    // read samples the first pass has changed, so merging the two loops would change the picture.
    for (uint32_t by = 0; by < hb; ++by) {
      for (uint32_t bx = 0; bx < wb; ++bx) loop_filter_mb_vertical(data, pw, ph, plane, bx, by, pquant);
    }
  }
}

// Finishes a P picture once all macroblocks are decoded. Inter blocks are already in the frame,
// while intra blocks still wait in the block store. Smoothing has to come before they are written
// and the loop filter after, because that filter works on frame samples on both sides of an edge.
void WmvDecoder::complete_p_picture(const PictureHeader& h, const SequenceHeader& s, YuvFrame& frame) {
  if (s.overlap && h.pquant >= 9) overlap_smooth_frame(*this, false);
  for (uint32_t y = 0; y < mb_height; ++y) {
    for (uint32_t x = 0; x < mb_width; ++x) {
      const uint32_t mb = y * mb_width + x;
      for (int b = 0; b < 6; ++b) {
        if (block_intra[size_t(mb) * 6 + size_t(b)]) put_vc1_block(frame, y, x, b, block_at(mb, b));
      }
    }
  }
  // The filter strength comes from the picture quantiser, not from the values stored per
  // macroblock.
  if (s.loopfilter) loop_filter_p_picture(frame, h.pquant);
}

}  // namespace quibrel::wmv
