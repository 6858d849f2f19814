// WmvDecoder: the decoding engine shared by the WMV1/WMV2 and VC-1 picture layers, with its
// code tables, per-macroblock stores and reference pictures; and the VC-1 block, transform and
// filter operations that work on it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kd_wmv_player/color.h"
#include "kd_wmv_player/vc1.h"
#include "kd_wmv_player/vlc.h"
#include "kd_wmv_player/wmv_error.h"

namespace quibrel::wmv {

struct MotionVector {
  int32_t x = 0;
  int32_t y = 0;
  friend bool operator==(const MotionVector&, const MotionVector&) = default;
};

// One decoded AC symbol.
struct AcSymbol {
  uint32_t run = 0;
  int32_t level = 0;
  bool last = false;
};

// An inter block's residual after the inverse transform.
struct InterBlock {
  std::array<int32_t, 64> values{};
  uint8_t transform_type = 0;
  uint8_t mask = 15;
};

class WmvDecoder {
 public:
  WmvDecoder(uint32_t width, uint32_t height);

  // ---- Code tables (built once) ----
  std::array<AcTable, 8> ac_sets;
  std::array<VlcTable, 4> cbpcy_tables;
  std::array<VlcTable, 4> mvdata_tables;
  std::array<VlcTable, 3> ttmb_tables;
  std::array<VlcTable, 3> ttblk_tables;
  std::array<VlcTable, 3> subblkpat_tables;
  VlcTree i_cbpcy_tree;
  std::array<std::array<VlcTree, 2>, 2> dc_trees;  // [set][0 luma, 1 chroma]
  std::array<VlcTree, 4> p_mb_trees;
  std::array<VlcTree, 2> mv_trees;
  std::array<AcTable, 6> run_level_sets;

  // ---- Size ----
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t mb_width = 0;
  uint32_t mb_height = 0;
  uint32_t mb_count = 0;

  // ---- VC-1 per-picture stores ----
  std::vector<uint8_t> luma_coded;      // 2 * mb_width by 2 * mb_height
  std::vector<int32_t> dc_store;        // 6 per macroblock
  std::vector<uint8_t> block_intra;     // 6 per macroblock
  std::vector<int32_t> blocks;          // 6 * 64 per macroblock (index 8 * y + x)
  std::vector<uint8_t> block_mask;      // 6 per macroblock
  std::vector<uint8_t> block_tt;        // 6 per macroblock
  std::vector<int32_t> mb_quant;        // 1 per macroblock
  std::vector<uint8_t> overlap_flags;   // 1 per macroblock
  std::vector<MotionVector> mb_mv;      // 1 per macroblock
  std::vector<MotionVector> block_mv;   // 4 per macroblock
  std::vector<MotionVector> chroma_mv;  // 1 per macroblock
  std::vector<int32_t> ac_row;          // 6 * 7 per macroblock: first-row predictors
  std::vector<int32_t> ac_col;          // 6 * 7 per macroblock: first-column predictors
  uint8_t esc3_level_size = 0;
  uint8_t esc3_run_size = 0;

  // ---- VC-1 reference state ----
  std::optional<YuvFrame> last_anchor;
  std::optional<YuvFrame> prev_anchor;
  bool rnd = false;
  bool ic_saved = false;
  uint8_t ic_lumscale = 32;
  uint8_t ic_lumshift = 0;
  std::vector<MotionVector> anchor_mv;       // of the last anchor
  std::vector<MotionVector> prev_anchor_mv;  // of the anchor before it

  // ---- Per-picture settings derived by decode_vc1_picture ----
  int luma_set = 0;
  int chroma_set = 0;
  bool vc1_transform = false;

  void reset_picture_state();
  WmvStatus decode_vc1_picture(std::span<const uint8_t> data, const PictureHeader& header,
                               const SequenceHeader& seq, YuvFrame& frame);

  // ---- Block layer ----
  WmvResult<AcSymbol> decode_vc1_ac_coeffs(BitReader& r, int set, uint32_t pquant, bool dquantfrm);
  WmvStatus decode_vc1_intra_block(BitReader& r, const PictureHeader& h, const SequenceHeader& s, uint32_t mb_y,
                                   uint32_t mb_x, int block, bool coded, int32_t mquant, bool acpred,
                                   bool intra_picture, int set, int32_t* out);
  WmvResult<InterBlock> decode_vc1_inter_block(BitReader& r, const PictureHeader& h, const SequenceHeader& s,
                                               int32_t mquant, int mb_tt, bool first_block);

  int32_t* block_at(uint32_t mb, int b) { return blocks.data() + (size_t(mb) * 6 + size_t(b)) * 64; }

 private:
  WmvStatus decode_intra_macroblocks(BitReader& r, const PictureHeader& h, const SequenceHeader& s);
  void complete_intra_picture(const PictureHeader& h, const SequenceHeader& s, YuvFrame& frame);
  void overlap_condover2();
  void update_anchors(const YuvFrame& frame, const PictureHeader& h, bool copy_mvs);
};

// ---- Inverse transforms and block writing ----
void vc1_inverse_transform(int32_t* block, int transform_type);
void inverse_transform_block(int32_t* block, int transform_type, bool vc1);
void put_vc1_block(YuvFrame& frame, uint32_t mb_y, uint32_t mb_x, int block, const int32_t* values);
void add_vc1_block(YuvFrame& frame, uint32_t mb_y, uint32_t mb_x, int block, const int32_t* values);

// ---- Overlap smoothing and loop filter ----
void overlap_filter_vertical_edge(int32_t* left, int32_t* right);
void overlap_filter_horizontal_edge(int32_t* upper, int32_t* lower);
void overlap_smooth_mb_horizontal_edges(WmvDecoder& d, uint32_t row, uint32_t column);
void overlap_smooth_frame(WmvDecoder& d, bool doubling);
void overlap_smooth_mb_flagged(WmvDecoder& d, uint32_t row, uint32_t column);
// Filters `lines` lines (a multiple of 4) of one edge; `first` is the first sample after the edge.
void vc1_loop_filter_edge(uint8_t* first, ptrdiff_t along, ptrdiff_t across, int lines, int pquant);
void loop_filter_intra_frame(YuvFrame& frame, int pquant);

// DCStepSize of the standard for a quantiser magnitude 1..31.
inline int32_t dc_step_size(int32_t q) { return q <= 2 ? 2 * q : (q <= 4 ? 8 : q / 2 + 6); }

}  // namespace quibrel::wmv
