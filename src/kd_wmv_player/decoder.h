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

// One MVDATA / BLKMVDATA element.
struct MvDifferential {
  int32_t dmv_x = 0;
  int32_t dmv_y = 0;
  bool intra = false;
  bool more = false;
};

enum class BMvType : uint8_t { Forward = 0, Backward = 1, Interpolated = 2 };

// An inter block's residual after the inverse transform.
struct InterBlock {
  std::array<int32_t, 64> values;  // set by decode_vc1_inter_block
  uint8_t transform_type = 0;
  uint8_t mask = 15;
};

// The code tables of the engine. They come from constant data and are only read, so one set,
// built on first use, serves every decoder of the process.
struct CodeTables {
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

  // The one set of the process (built thread-safely on the first call).
  static const CodeTables& shared();

 private:
  CodeTables();
};

class WmvDecoder {
 public:
  WmvDecoder(uint32_t width, uint32_t height);

  // ---- Code tables (shared, read only) ----
  const CodeTables& code_tables;
  const std::array<AcTable, 8>& ac_sets;
  const std::array<VlcTable, 4>& cbpcy_tables;
  const std::array<VlcTable, 4>& mvdata_tables;
  const std::array<VlcTable, 3>& ttmb_tables;
  const std::array<VlcTable, 3>& ttblk_tables;
  const std::array<VlcTable, 3>& subblkpat_tables;
  const VlcTree& i_cbpcy_tree;
  const std::array<std::array<VlcTree, 2>, 2>& dc_trees;  // [set][0 luma, 1 chroma]
  const std::array<VlcTree, 4>& p_mb_trees;
  const std::array<VlcTree, 2>& mv_trees;
  const std::array<AcTable, 6>& run_level_sets;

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
  // The same into s: nullptr, or the error's text.
  const char* read_vc1_ac(BitReader& r, const AcTable& t, uint32_t pquant, bool dquantfrm, AcSymbol& s);
  const char* read_vc1_ac_escape(BitReader& r, const AcTable& t, uint32_t pquant, bool dquantfrm, AcSymbol& s);
  WmvStatus decode_vc1_intra_block(BitReader& r, const PictureHeader& h, const SequenceHeader& s, uint32_t mb_y,
                                   uint32_t mb_x, int block, bool coded, int32_t mquant, bool acpred,
                                   bool intra_picture, int set, int32_t* out);
  // The block into out (its values cleared first).
  WmvStatus decode_vc1_inter_block(BitReader& r, const PictureHeader& h, const SequenceHeader& s, int32_t mquant,
                                   int mb_tt, bool first_block, InterBlock& out);

  int32_t* block_at(uint32_t mb, int b) { return blocks.data() + (size_t(mb) * 6 + size_t(b)) * 64; }

  // ---- Motion vectors ----
  WmvResult<MvDifferential> decode_mvdata(BitReader& r, uint8_t mvrange, uint8_t mvtab, bool quarter);
  WmvResult<MotionVector> predict_p_motion_vector(BitReader& r, const PictureHeader& h, bool rtm, uint32_t mb_y,
                                                  uint32_t mb_x, int block, int32_t dmv_x, int32_t dmv_y,
                                                  bool one_mv, bool intra);
  std::array<MotionVector, 2> predict_b_motion_vectors(uint32_t mb_y, uint32_t mb_x, MotionVector dfwd,
                                                       MotionVector dbwd, bool direct, BMvType type, bool intra,
                                                       const PictureHeader& h, Vc1Profile profile);
  MotionVector b_mv_median_predictor(uint32_t mb_y, uint32_t mb_x, const std::vector<MotionVector>& list) const;
  // The vector range (r_x, r_y) of a picture.
  std::array<int32_t, 2> mv_range(uint8_t mvrange) const;

  // The luma vector that mc_p_macroblock derived for its chroma (kept for the anchor field).
  MotionVector four_mv_luma;
  // Per macroblock: the vector B direct mode reads from this picture once it is an anchor.
  std::vector<MotionVector> direct_mv;

  // B-picture vectors of the picture being decoded.
  std::vector<MotionVector> b_forward;
  std::vector<MotionVector> b_backward;

 private:
  // With write_to, each block's samples are written there at once (no overlap smoothing follows)
  // and complete_intra_picture is told so (written).
  WmvStatus decode_intra_macroblocks(BitReader& r, const PictureHeader& h, const SequenceHeader& s,
                                     YuvFrame* write_to);
  static bool intra_samples_written_at_once(const PictureHeader& h, const SequenceHeader& s);
  void complete_intra_picture(const PictureHeader& h, const SequenceHeader& s, YuvFrame& frame, bool written);
  void overlap_condover2();
  void update_anchors(const YuvFrame& frame, const PictureHeader& h, bool copy_mvs);
  WmvStatus decode_p_macroblocks(BitReader& r, const PictureHeader& h, const SequenceHeader& s, YuvFrame& frame,
                                 const YuvFrame& ref);
  WmvStatus decode_b_macroblocks(BitReader& r, const PictureHeader& h, const SequenceHeader& s, YuvFrame& frame,
                                 const YuvFrame& fwd, const YuvFrame& bwd);
  WmvStatus decode_inter_blocks(BitReader& r, const PictureHeader& h, const SequenceHeader& s, YuvFrame& frame,
                                uint32_t mb_y, uint32_t mb_x, unsigned coded_mask, int32_t mquant, int mb_tt);
  // One coded inter block: decoded, added to the prediction and its transform recorded. `first`
  // and `mb_tt` carry the macroblock's transform state from block to block.
  WmvStatus decode_one_inter_block(BitReader& r, const PictureHeader& h, const SequenceHeader& s, YuvFrame& frame,
                                   uint32_t mb_y, uint32_t mb_x, int b, int32_t mquant, int& mb_tt, bool& first);
  WmvStatus decode_intra_blocks_in_inter(BitReader& r, const PictureHeader& h, const SequenceHeader& s,
                                         uint32_t mb_y, uint32_t mb_x, unsigned intra_mask, unsigned coded_mask,
                                         int32_t mquant, bool acpred, YuvFrame* write_to);
  void complete_p_picture(const PictureHeader& h, const SequenceHeader& s, YuvFrame& frame);
  void loop_filter_p_picture(YuvFrame& frame, int pquant);
  // Block state for the P loop filter: intra flag, mask, transform type, vector.
  struct BlockInfo {
    bool intra;
    uint8_t mask;
    uint8_t tt;
    MotionVector mv;
  };
  BlockInfo loop_filter_block_info(int plane, uint32_t bx, uint32_t by) const;
  void loop_filter_mb_vertical(uint8_t* data, uint32_t pw, uint32_t ph, int plane, uint32_t bx, uint32_t by,
                               int pquant) const;
  void loop_filter_mb_horizontal(uint8_t* data, uint32_t pw, uint32_t ph, int plane, uint32_t bx, uint32_t by,
                                 int pquant) const;
};

// ---- Motion compensation ----
void mc_bilinear_block(uint8_t* dst, int dst_stride, int w, int h, const uint8_t* src, int32_t plane_w,
                       int32_t plane_h, int32_t sx, int32_t sy, int e, int f, int g, int rnd);
int32_t chroma_component(int32_t v);
void mc_vc1_chroma(WmvDecoder& d, YuvFrame& cur, uint32_t mb_y, uint32_t mb_x, const YuvFrame& ref, int32_t vx,
                   int32_t vy, bool fastuvmc, bool backward);
void mc_vc1_block(WmvDecoder& d, YuvFrame& cur, uint32_t mb_y, uint32_t mb_x, const YuvFrame& ref, int32_t vx,
                  int32_t vy, uint8_t mode, bool fastuvmc, bool four_mv_block, int block, bool backward);
MotionVector mc_p_macroblock(WmvDecoder& d, YuvFrame& cur, uint32_t mb_y, uint32_t mb_x, const YuvFrame& ref,
                             const MotionVector* mv, const bool* intra, uint8_t mode, bool fastuvmc);
void mc_b_macroblock(WmvDecoder& d, YuvFrame& cur, uint32_t mb_y, uint32_t mb_x, const YuvFrame& fwd,
                     const YuvFrame& bwd, MotionVector fv, MotionVector bv, uint8_t mode, bool fastuvmc);
void apply_intensity_compensation(YuvFrame& f, uint8_t lumscale, uint8_t lumshift);
// The mode in force of a picture (MVMODE2 when MVMODE says intensity compensation).
inline uint8_t mode_in_force(const PictureHeader& h) {
  return h.mvmode_coded == uint8_t(MvMode::IntensityCompensation) ? h.mvmode : h.mvmode_coded;
}

// ---- Inverse transforms and block writing ----
void vc1_inverse_transform(int32_t* block, int transform_type);
void inverse_transform_block(int32_t* block, int transform_type, bool vc1);
void put_vc1_block(YuvFrame& frame, uint32_t mb_y, uint32_t mb_x, int block, const int32_t* values);
void add_vc1_block(YuvFrame& frame, uint32_t mb_y, uint32_t mb_x, int block, const int32_t* values);
// Writes the values themselves (doubled: 2 v - 128), clamped to 0..255.
void put_vc1_samples(YuvFrame& frame, uint32_t mb_y, uint32_t mb_x, int block, const int32_t* values,
                     bool doubled);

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
