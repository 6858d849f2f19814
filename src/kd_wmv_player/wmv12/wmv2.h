// WMV1/WMV2 video: stream settings, picture-header probing, the picture and macroblock layers,
// block coefficients, motion compensation and the WMV2 inverse transform. Built on the shared
// engine's code tables (WmvDecoder); the WMV1/WMV2 stores live in Wmv2Engine.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "kd_wmv_player/color.h"
#include "kd_wmv_player/decoder.h"
#include "kd_wmv_player/vlc.h"
#include "kd_wmv_player/wmv_error.h"

namespace quibrel::wmv {

// One plausible reading of a picture header at one byte offset of a media object.
struct Wmv2HeaderCandidate {
  uint32_t header_bits = 0;  // 13 for I pictures, 6 for P pictures
  uint32_t quantiser = 0;    // 1..31
  bool predicted = false;
  bool all_skipped = false;
  friend bool operator==(const Wmv2HeaderCandidate&, const Wmv2HeaderCandidate&) = default;
};

// Stream settings from the 4-byte codec extradata.
struct Wmv2Settings {
  bool filter_mc_allowed = false;
  bool split_transform_allowed = false;
  bool alt_intra_allowed = false;
  bool mv_choice_allowed = false;
  bool mb_coef_table_allowed = false;
  uint32_t slice_rows = 0;  // 0: no row starts a slice
};

using Coeffs = std::array<int16_t, 64>;

// The WMV1/WMV2 decoding engine: the shared code tables plus the picture fields and stores.
class Wmv2Engine {
 public:
  // The caller has checked the size (check_video_size).
  Wmv2Engine(uint32_t width, uint32_t height);

  void parse_wmv2_extradata(std::span<const uint8_t> extradata);
  // Decodes one picture whose header starts at data[0]; the frame is updated in place.
  WmvStatus decode_wmv2_picture(std::span<const uint8_t> data, const Wmv2HeaderCandidate& candidate,
                                YuvFrame& frame);
  // Copies the stored reference into frame; false (frame untouched) without a reference.
  bool copy_reference_to_current(YuvFrame& frame) const;
  // True when the header and the first macroblock read without running out or meeting an
  // invalid code.
  bool parse_wmv2_picture_header(std::span<const uint8_t> data, const Wmv2HeaderCandidate& candidate) const;

  // Block layer. `out` receives dequantised coefficients in natural order.
  WmvStatus decode_wmv2_intra_coeffs(BitReader& r, uint32_t mb_y, uint32_t mb_x, int block, bool coded,
                                     uint32_t quantiser, bool ac_pred, Coeffs& out);
  // `scan` has 64 entries (the split-half scans are padded with zeros).
  WmvStatus decode_wmv2_inter_coeffs(BitReader& r, uint32_t quantiser, const uint8_t* scan, Coeffs& out);
  // Predicted DC level and direction (0 from the left, 1 from above).
  struct DcPrediction {
    int32_t level;
    int direction;
  };
  DcPrediction wmv2_dc_ac_predictor(uint32_t mb_y, uint32_t mb_x, int block, int32_t dc_scale) const;
  // Resets the per-picture stores (DC 1024, AC 0) and the escape-3 lengths.
  void reset_block_stores();

  const WmvDecoder& tables() const noexcept { return *tables_; }

  // ---- Stream settings and size ----
  Wmv2Settings settings;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t mb_width = 0;
  uint32_t mb_height = 0;

  // ---- Picture fields ----
  bool alt_intra = false;
  uint8_t skip_type = 0;
  uint8_t mb_code_table = 0;
  bool filter_mc = false;
  bool mb_transform_flags = false;
  uint8_t transform_type = 0;
  bool mb_coef_table = false;
  uint8_t coef_table = 0;
  uint8_t chroma_coef_table = 0;
  uint8_t dc_table = 0;
  uint8_t mv_table = 0;
  uint8_t escape3_level_bits = 0;
  uint8_t escape3_run_bits = 0;
  // Rounding of the bilinear averages: set by every I picture, flipped by every P picture, so
  // that P pictures alternate between upward and downward rounding as the encoder does.
  bool round_down = true;

  // ---- Stores ----
  std::vector<uint8_t> skip_map;          // one per macroblock
  std::vector<MotionVector> mv_store;     // one per macroblock, half samples
  std::vector<int32_t> dc_luma;           // 2 * mb_width by 2 * mb_height blocks
  std::vector<int32_t> dc_chroma[2];      // one per macroblock, U and V
  // First row (positions 1..7) then first column (8, 16, ..., 56) of each block.
  std::vector<std::array<int16_t, 14>> ac_luma;
  std::vector<std::array<int16_t, 14>> ac_chroma[2];
  std::vector<uint8_t> coded_block_flags;  // 2 * mb_width by 2 * mb_height
  std::optional<YuvFrame> reference;

 private:
  WmvStatus read_p_header(BitReader& r, uint32_t quantiser);
  void read_i_header(BitReader& r);
  WmvStatus decode_i_macroblocks(BitReader& r, uint32_t q, YuvFrame& frame);
  WmvStatus decode_p_macroblocks(BitReader& r, uint32_t q, YuvFrame& frame, const YuvFrame& ref);
  WmvStatus decode_intra_blocks(BitReader& r, uint32_t mb_y, uint32_t mb_x, unsigned cbp, uint32_t q, bool ac_pred,
                                YuvFrame& frame);
  WmvStatus decode_inter_blocks(BitReader& r, uint32_t mb_y, uint32_t mb_x, unsigned cbp, uint32_t q,
                                bool per_block_type, uint8_t mb_type, YuvFrame& frame);
  WmvStatus run_level(BitReader& r, bool intra, const AcTable& set, uint32_t quantiser, const uint8_t* scan,
                      int32_t* levels);

  std::shared_ptr<const WmvDecoder> tables_;  // read only; one set serves every engine
  std::optional<YuvFrame> flat_;  // the prediction source before any reference exists
};

// Picture-header probing at one byte offset: zero or one candidate.
std::vector<Wmv2HeaderCandidate> probe_wmv2_header_candidates(std::span<const uint8_t> data, uint32_t mb_width,
                                                              uint32_t mb_height);

// ---- Motion compensation (Y plane width x height, chroma (w/2) x (h/2) at stride w/2) ----
// `round_down` selects the downward-rounding averages of alternate P pictures.
void predict_block_clamped(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride, int32_t plane_w,
                           int32_t plane_h, int32_t x2, int32_t y2, int bw, int bh, bool round_down = false);
void mc_wmv1_macroblock(YuvFrame& out, const YuvFrame& ref, uint32_t mb_y, uint32_t mb_x, int32_t mx, int32_t my,
                        bool round_down = false);
void mc_wmv2_macroblock(YuvFrame& out, const YuvFrame& ref, uint32_t mb_y, uint32_t mb_x, int32_t mx, int32_t my,
                        int quarter_flag, bool round_down = false);
// One 8x8 luma block of the 4-tap filter at position dxy 0..7; src points at sample (0, 0) of a
// buffer that holds rows -1..9 and columns -1..10 around it.
void put_filtered_8x8(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride, int dxy);
inline uint8_t filter4(int a, int b, int c, int d) {
  const int v = (9 * (a + b) - c - d + 8) >> 4;
  return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// ---- Inverse transform ----
// In place: rows then columns of the WMV2 8x8 transform, 16-bit results.
void wmv2_idct(Coeffs& block);
// Write (put) or add the transformed block at (x, y) of a plane of pw x ph samples at stride
// `stride`; samples right of or below the plane are left out.
void wmv2_idct_put(uint8_t* plane, uint32_t stride, uint32_t pw, uint32_t ph, uint32_t x, uint32_t y, Coeffs block);
void wmv2_idct_add(uint8_t* plane, uint32_t stride, uint32_t pw, uint32_t ph, uint32_t x, uint32_t y, Coeffs block);

// The 64-entry scans of the block layer (split-half scans padded with zeros).
struct Wmv2Scans {
  std::array<uint8_t, 64> intra_normal, intra_horizontal, intra_vertical, inter, inter_8x4, inter_4x8;
};
const Wmv2Scans& wmv2_scans();

// mb_code_table from the quantiser class and the coded index 0..2.
uint8_t wmv2_mb_code_table(uint32_t quantiser, uint32_t index);

}  // namespace quibrel::wmv
