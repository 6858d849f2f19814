// WmvDecoder construction and the VC-1 picture level: rounding control, coding sets, the intra
// macroblock layer, picture completion and the anchor rotation.
#include <algorithm>
#include <cstring>
#include <cstdlib>

#include "kd_wmv_player/decoder.h"

namespace quibrel::wmv {

namespace {

WmvError bad(const char* text) { return WmvError::invalid_data(text); }

}  // namespace

// Trees and tables built from rows decode to the row index, so the row order of the source lists
// fixes the meaning of each symbol. The motion vector trees instead take their symbols from a
// separate list.
CodeTables::CodeTables()
    : ac_sets(build_vc1_ac_tables()),
      cbpcy_tables(build_cbpcy_tables()),
      mvdata_tables(build_mvdata_tables()),
      ttmb_tables(build_ttmb_tables()),
      ttblk_tables(build_ttblk_tables()),
      subblkpat_tables(build_subblkpat_tables()),
      i_cbpcy_tree(tree_from_rows(tables::kICbpcy)) {
  for (int set = 0; set < 2; ++set) {
    for (int c = 0; c < 2; ++c) dc_trees[size_t(set)][size_t(c)] = tree_from_rows(tables::kDcDiff[set][c]);
  }
  for (size_t i = 0; i < 4; ++i) p_mb_trees[i] = tree_from_rows(tables::kPMacroblock[i]);
  for (size_t i = 0; i < 2; ++i) mv_trees[i] = build_mv_tree(tables::kMvLengths[i], tables::kMvSymbols[i]);
  for (size_t i = 0; i < 6; ++i) run_level_sets[i] = AcTable::from_codes(tables::kRunLevelSets[i]);
}

const CodeTables& CodeTables::shared() {
  static const CodeTables tables;
  return tables;
}

WmvDecoder::WmvDecoder(uint32_t w, uint32_t h)
    : code_tables(CodeTables::shared()),
      ac_sets(code_tables.ac_sets),
      cbpcy_tables(code_tables.cbpcy_tables),
      mvdata_tables(code_tables.mvdata_tables),
      ttmb_tables(code_tables.ttmb_tables),
      ttblk_tables(code_tables.ttblk_tables),
      subblkpat_tables(code_tables.subblkpat_tables),
      i_cbpcy_tree(code_tables.i_cbpcy_tree),
      dc_trees(code_tables.dc_trees),
      p_mb_trees(code_tables.p_mb_trees),
      mv_trees(code_tables.mv_trees),
      run_level_sets(code_tables.run_level_sets),
      width(w),
      height(h) {
  mb_width = (w + 15) / 16;
  mb_height = (h + 15) / 16;
  mb_count = mb_width * mb_height;
  const size_t n = mb_count;
  luma_coded.assign(4 * n, 0);
  dc_store.assign(6 * n, 0);
  block_intra.assign(6 * n, 0);
  blocks.assign(6 * 64 * n, 0);
  block_mask.assign(6 * n, 0);
  block_tt.assign(6 * n, 0);
  mb_quant.assign(n, 0);
  overlap_flags.assign(n, 0);
  mb_mv.assign(n, {});
  block_mv.assign(4 * n, {});
  chroma_mv.assign(n, {});
  direct_mv.assign(n, {});
  ac_row.assign(6 * 7 * n, 0);
  ac_col.assign(6 * 7 * n, 0);
  anchor_mv.assign(n, {});
  prev_anchor_mv.assign(n, {});
}

void WmvDecoder::reset_picture_state() {
  // The block store, the DC store and the AC predictor stores are read only for blocks written
  // earlier in the same picture (intra flags), so they need no clearing.
  std::fill(luma_coded.begin(), luma_coded.end(), 0);
  std::fill(block_intra.begin(), block_intra.end(), 0);
  std::fill(block_mask.begin(), block_mask.end(), 0);
  std::fill(block_tt.begin(), block_tt.end(), 0);
  std::fill(mb_quant.begin(), mb_quant.end(), 0);
  std::fill(overlap_flags.begin(), overlap_flags.end(), 0);
  std::fill(mb_mv.begin(), mb_mv.end(), MotionVector{});
  std::fill(block_mv.begin(), block_mv.end(), MotionVector{});
  std::fill(chroma_mv.begin(), chroma_mv.end(), MotionVector{});
  std::fill(direct_mv.begin(), direct_mv.end(), MotionVector{});
  esc3_level_size = 0;
  esc3_run_size = 0;
}

// Goes in raster order, because blocks are predicted from their left and upper neighbours. With
// write_to set, a block is transformed in a scratch array and put into the frame at once;
// otherwise its samples stay in the block store for complete_intra_picture. The first failed read
// ends the picture with an error.
WmvStatus WmvDecoder::decode_intra_macroblocks(BitReader& r, const PictureHeader& h, const SequenceHeader& s,
                                               YuvFrame* write_to) {
  const bool advanced = s.profile == Vc1Profile::Advanced;
  // A bitplane from the header is taken only if it has one flag per macroblock. Otherwise the
  // flags stay 0 from reset_picture_state, unless the raw form fills them below.
  if (advanced && h.overflags && !h.overflags->raw && h.overflags->values.size() == overlap_flags.size()) {
    std::copy(h.overflags->values.begin(), h.overflags->values.end(), overlap_flags.begin());
  }
  const uint32_t gw = 2 * mb_width;
  for (uint32_t y = 0; y < mb_height; ++y) {
    for (uint32_t x = 0; x < mb_width; ++x) {
      const uint32_t mb = y * mb_width + x;
      const auto cbp = i_cbpcy_tree.read(r);
      if (!cbp) return bad("invalid WMV3 I CBPCY");
      bool acpred = false;
      int32_t mquant = h.pquant;
      if (advanced) {
        // The order of the reads is the stream order: ACPRED, OVERFLAGS, then the quantiser.
        // Swapping them, or reading a raw bit outside raw mode, would misalign everything after
        // it.
        if (h.acpred && h.acpred->raw) {
          const auto b = r.read_bit();
          if (!b) return bad("truncated VC-1 Advanced raw ACPRED bit");
          acpred = *b;
        } else if (h.acpred && mb < h.acpred->values.size()) {
          acpred = h.acpred->values[mb] != 0;
        }
        if (h.condover == 2 && h.overflags && h.overflags->raw) {
          const auto b = r.read_bit();
          if (!b) return bad("truncated VC-1 Advanced raw OVERFLAGS bit");
          overlap_flags[mb] = *b;
        }
        WMV_ASSIGN(mquant, decode_mquant(r, h.vopdquant, h.pquant, x, y, mb_width, mb_height));
      } else {
        const auto b = r.read_bit();
        if (!b) return bad("truncated WMV3 ACPRED");
        acpred = *b;
      }
      mb_quant[mb] = mquant;
      for (int b = 0; b < 6; ++b) {
        // Bit 5 belongs to block 0 and bit 0 to block 5, so binary 100001 sets the bit for the
        // first luma and the last chroma block.
        const bool bit = (*cbp >> (5 - b)) & 1;
        bool coded = bit;
        if (b < 4) {
          const uint32_t bx = 2 * x + uint32_t(b & 1), by = 2 * y + uint32_t(b >> 1);
          const uint8_t a = bx > 0 ? luma_coded[by * gw + bx - 1] : 0;
          const uint8_t bb = (bx > 0 && by > 0) ? luma_coded[(by - 1) * gw + bx - 1] : 0;
          const uint8_t c = by > 0 ? luma_coded[(by - 1) * gw + bx] : 0;
          // For luma the bit read only says whether the guess was wrong. With left 1, upper left 0
          // and upper 0 the guess is left, so 1: a bit of 1 then means not coded and a bit of 0
          // means coded.
          const uint8_t pred = bb == c ? a : c;
          coded = (pred ^ uint8_t(bit)) != 0;
          // Keeps the resolved flag rather than the bit read, because later blocks predict from
          // it.
          luma_coded[by * gw + bx] = coded;
        }
        int32_t local[64];
        int32_t* blk = write_to ? local : block_at(mb, b);
        WMV_TRY(decode_vc1_intra_block(r, h, s, y, x, b, coded, mquant, acpred, true, b < 4 ? luma_set : chroma_set,
                                       blk));
        inverse_transform_block(blk, 0, vc1_transform);
        if (write_to) put_vc1_samples(*write_to, y, x, b, blk, h.rangeredfrm);
        block_intra[size_t(mb) * 6 + size_t(b)] = 1;
        block_mask[size_t(mb) * 6 + size_t(b)] = 15;
      }
    }
  }
  return {};
}

// A vertical edge between macroblocks is smoothed only when both sides are flagged; the edges
// inside one need just its own flag. The samples change in the block store, so this must run
// before the frame is written.
void WmvDecoder::overlap_condover2() {
  for (uint32_t i = 0; i < mb_height; ++i) {
    for (uint32_t j = 0; j < mb_width; ++j) {
      const uint32_t mb = i * mb_width + j;
      if (!overlap_flags[mb]) continue;
      if (j > 0 && overlap_flags[mb - 1]) {
        overlap_filter_vertical_edge(block_at(mb - 1, 1), block_at(mb, 0));
        overlap_filter_vertical_edge(block_at(mb - 1, 3), block_at(mb, 2));
        overlap_filter_vertical_edge(block_at(mb - 1, 4), block_at(mb, 4));
        overlap_filter_vertical_edge(block_at(mb - 1, 5), block_at(mb, 5));
      }
      overlap_filter_vertical_edge(block_at(mb, 0), block_at(mb, 1));
      overlap_filter_vertical_edge(block_at(mb, 2), block_at(mb, 3));
    }
  }
  // Vertical and horizontal edges never share samples among themselves, so the horizontal edges
  // follow once every vertical edge is done.
  for (uint32_t i = 0; i < mb_height; ++i) {
    for (uint32_t j = 0; j < mb_width; ++j) overlap_smooth_mb_flagged(*this, i, j);
  }
}

// True when the blocks can go straight into the frame. For the profiles below Advanced this has to
// stay the opposite of the smoothing condition in complete_intra_picture: with overlap on, pquant
// 8 gives true, while pquant 9 gives false because smoothing needs the samples in the block store.
bool WmvDecoder::intra_samples_written_at_once(const PictureHeader& h, const SequenceHeader& s) {
  return s.profile != Vc1Profile::Advanced && !(s.overlap && h.pquant >= 9);
}

void WmvDecoder::complete_intra_picture(const PictureHeader& h, const SequenceHeader& s, YuvFrame& frame,
                                        bool written) {
  const bool advanced = s.profile == Vc1Profile::Advanced;
  bool raw_write = false;
  if (advanced) {
    if (s.overlap) {
      // A pquant of 9 or more smooths the whole picture whatever condover says. Below that,
      // condover 1 does the same and condover 2 limits it to flagged macroblocks.
      if (h.condover == 1 || h.pquant >= 9) {
        overlap_smooth_frame(*this, false);
      } else if (h.condover == 2) {
        overlap_condover2();
      }
    }
  } else if (s.overlap && h.pquant >= 9) {
    overlap_smooth_frame(*this, h.rangeredfrm);
  } else {
    // Here rangeredfrm still has to travel with the samples to put_vc1_samples. In the smoothed
    // case above it was handed to overlap_smooth_frame, so put_vc1_block takes no such flag.
    raw_write = true;
  }
  for (uint32_t y = 0; y < mb_height && !written; ++y) {
    for (uint32_t x = 0; x < mb_width; ++x) {
      const uint32_t mb = y * mb_width + x;
      for (int b = 0; b < 6; ++b) {
        const int32_t* v = block_at(mb, b);
        if (!raw_write) {
          put_vc1_block(frame, y, x, b, v);
        } else {
          put_vc1_samples(frame, y, x, b, v, h.rangeredfrm);
        }
      }
    }
  }
  // Runs once the frame holds all its blocks and before update_anchors, so later pictures are
  // predicted from the filtered result.
  if (s.loopfilter) loop_filter_intra_frame(frame, h.pquant);
}

// Makes a copy of frame the newest anchor and the former newest the previous one.
// decode_vc1_picture calls it for I, P and skipped pictures but not for B and BI, which therefore
// never serve as references.
void WmvDecoder::update_anchors(const YuvFrame& frame, const PictureHeader& h, bool copy_mvs) {
  // The oldest anchor's buffers are reused for the new copy.
  std::optional<YuvFrame> oldest = std::move(prev_anchor);
  prev_anchor = std::move(last_anchor);
  if (oldest && oldest->y.size() == frame.y.size() && oldest->u.size() == frame.u.size()) {
    std::copy(frame.y.begin(), frame.y.end(), oldest->y.begin());
    std::copy(frame.u.begin(), frame.u.end(), oldest->u.begin());
    std::copy(frame.v.begin(), frame.v.end(), oldest->v.begin());
    oldest->width = frame.width;
    oldest->height = frame.height;
    last_anchor = std::move(oldest);
  } else {
    last_anchor = frame.clone();
  }
  prev_anchor_mv.swap(anchor_mv);
  if (copy_mvs) {
    anchor_mv = mb_mv;
    anchor_mv = direct_mv;
  } else {
    std::fill(anchor_mv.begin(), anchor_mv.end(), MotionVector{});
  }
  // Describes the picture that has just become last_anchor. A following B picture uses it to remap
  // its forward reference, prev_anchor, in the way that P picture remapped the same frame.
  ic_saved = h.ptype == PictureType::P && h.mvmode_coded == uint8_t(MvMode::IntensityCompensation);
  ic_lumscale = h.lumscale;
  ic_lumshift = h.lumshift;
}

// An error in the macroblock data returns before update_anchors, so the anchors stay as they were,
// although rnd may already have changed.
WmvStatus WmvDecoder::decode_vc1_picture(std::span<const uint8_t> data, const PictureHeader& h,
                                         const SequenceHeader& s, YuvFrame& frame) {
  const bool intra = h.ptype == PictureType::I || h.ptype == PictureType::BI;
  // Rounding control.
  if (h.rndctrl == 2) {
    // Without explicit control, intra pictures set rnd, P pictures flip it and the others leave
    // it: I, P, P gives true, false, true.
    if (intra) {
      rnd = true;
    } else if (h.ptype == PictureType::P) {
      rnd = !rnd;
    }
  } else {
    rnd = h.rndctrl != 0;
  }
  if (h.ptype == PictureType::Skipped) {
    if (last_anchor && last_anchor->y.size() == frame.y.size() && last_anchor->u.size() == frame.u.size()) {
      frame.y = last_anchor->y;
      frame.u = last_anchor->u;
      frame.v = last_anchor->v;
    }
    PictureHeader off = h;
    off.ptype = PictureType::Skipped;
    update_anchors(frame, off, true);
    return {};
  }
  // A B picture needs both anchors. When one is missing its data is not read, and the call still
  // succeeds with frame as passed in, apart from loop filtering.
  if (h.ptype == PictureType::B && (!last_anchor || !prev_anchor)) {
    if (s.loopfilter) loop_filter_intra_frame(frame, h.pquant);
    return {};
  }
  // There is nothing to predict from, so no macroblock data is read, but the picture still becomes
  // an anchor for the ones that follow.
  if (h.ptype == PictureType::P && !last_anchor) {
    complete_p_picture(h, s, frame);
    update_anchors(frame, h, true);
    return {};
  }
  BitReader r(data, h.header_bits);
  reset_picture_state();
  const bool small_q = h.pqindex <= 8;
  // The set numbers are positions in the array from build_vc1_ac_tables, even for luma and odd for
  // chroma. With transacfrm2 at 0, pqindex 8 picks set 6 and pqindex 9 picks set 2.
  luma_set = h.transacfrm2 == 0 ? (small_q ? 6 : 2) : (h.transacfrm2 == 1 ? 0 : 4);
  chroma_set = h.transacfrm == 0 ? (small_q ? 7 : 3) : (h.transacfrm == 1 ? 1 : 5);
  vc1_transform = s.profile == Vc1Profile::Advanced || s.res_fasttx;
  if (intra) {
    // Without overlap smoothing each block goes into the picture as soon as it is transformed
    // (the picture is scratch until decoding succeeds).
    const bool at_once = intra_samples_written_at_once(h, s);
    WMV_TRY(decode_intra_macroblocks(r, h, s, at_once ? &frame : nullptr));
    complete_intra_picture(h, s, frame, at_once);
    if (h.ptype == PictureType::I) update_anchors(frame, h, false);
    return {};
  }
  // Halves the range around 128: 0 becomes 64, 128 stays 128 and 255 becomes 191.
  auto reduce = [](YuvFrame& f) {
    for (auto* plane : {&f.y, &f.u, &f.v}) {
      for (auto& v : *plane) v = uint8_t((v >> 1) + 64);
    }
  };
  if (h.ptype == PictureType::P) {
    // A private copy only when the reference is remapped; otherwise the anchor is read directly.
    const bool ic = h.mvmode_coded == uint8_t(MvMode::IntensityCompensation);
    std::optional<YuvFrame> copy;
    if (h.rangeredfrm || ic) {
      copy = last_anchor->clone();
      if (h.rangeredfrm) reduce(*copy);
      if (ic) apply_intensity_compensation(*copy, h.lumscale, h.lumshift);
    }
    // This may refer to last_anchor itself, so update_anchors, which moves that frame away, has to
    // wait until decoding and completion are done.
    const YuvFrame& ref = copy ? *copy : *last_anchor;
    WMV_TRY(decode_p_macroblocks(r, h, s, frame, ref));
    complete_p_picture(h, s, frame);
    update_anchors(frame, h, true);
    return {};
  }
  std::optional<YuvFrame> fwd_copy, bwd_copy;
  // Range reduction applies to both references, but the saved intensity change only to the forward
  // one. It comes after the reduction, as for P pictures.
  if (h.rangeredfrm || ic_saved) {
    fwd_copy = prev_anchor->clone();
    if (h.rangeredfrm) reduce(*fwd_copy);
    if (ic_saved) apply_intensity_compensation(*fwd_copy, ic_lumscale, ic_lumshift);
  }
  if (h.rangeredfrm) {
    bwd_copy = last_anchor->clone();
    reduce(*bwd_copy);
  }
  const YuvFrame& fwd = fwd_copy ? *fwd_copy : *prev_anchor;
  const YuvFrame& bwd = bwd_copy ? *bwd_copy : *last_anchor;
  WMV_TRY(decode_b_macroblocks(r, h, s, frame, fwd, bwd));
  if (s.loopfilter) loop_filter_intra_frame(frame, h.pquant);
  return {};
}

}  // namespace quibrel::wmv
