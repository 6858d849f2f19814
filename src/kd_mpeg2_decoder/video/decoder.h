// MpegVideoDecoder: MPEG-1 / MPEG-2 video elementary stream in, pictures in display order out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "kd_mpeg2_decoder/video/bitreader.h"
#include "kd_mpeg2_decoder/video/error.h"
#include "kd_mpeg2_decoder/video/mc.h"
#include "kd_mpeg2_decoder/video/picture.h"
#include "kd_mpeg2_decoder/video/vlctables.h"

namespace quibrel::mpeg2 {

inline constexpr const char* kDecoderLogTarget = "kd_mpeg2_decoder::video::decoder";

// Sequence state (sequence header and sequence extension).
struct SequenceState {
  std::uint32_t horizontal_size = 0;
  std::uint32_t vertical_size = 0;
  int mb_width = 0;
  int mb_height = 0;
  bool mpeg2 = false;
  int progressive_sequence = 1;
  int chroma_format = 1;        // 1 4:2:0, 2 4:2:2, 3 4:4:4
  int chroma_format_index = 0;  // 0, 1, 2
  int low_delay = 0;
  // Raster order.
  std::array<std::uint16_t, 64> intra_luma{}, non_intra_luma{}, intra_chroma{}, non_intra_chroma{};
};

// Picture coding state (picture header and picture coding extension).
struct PictureCoding {
  std::uint8_t f_code[2][2] = {{1, 1}, {1, 1}};  // [forward/backward][horizontal/vertical]
  int full_pel[2] = {0, 0};
  int intra_dc_precision = 0;
  int picture_structure = 3;
  int top_field_first = 0;
  int frame_pred_frame_dct = 1;
  int concealment_motion_vectors = 0;
  int q_scale_type = 0;
  int intra_vlc_format = 0;
  int alternate_scan = 0;
};

// Parameters of one block's coefficient decoding (see decode_*_block).
struct BlockParams {
  const std::uint8_t* scan;
  const std::uint16_t* matrix;
  int quantiser_scale;
  const DctVlc* table;
};

// Coefficient decoding of one block into `block` (raster order, cleared by the caller). Each
// returns the number of coefficients read, or the error "ac". The intra forms decode the AC
// coefficients after a DC value the caller has already stored at position 0.
MpegResult<int> decode_intra_ac_mpeg2(BitReader& br, const BlockParams& p, std::int16_t* block);
MpegResult<int> decode_intra_ac_mpeg1(BitReader& br, const BlockParams& p, std::int16_t* block);
MpegResult<int> decode_non_intra_mpeg2(BitReader& br, const BlockParams& p, std::int16_t* block);
MpegResult<int> decode_non_intra_mpeg1(BitReader& br, const BlockParams& p, std::int16_t* block);
// The weights of the non-intra forms in scan order: weights[n] = matrix[scan[n]] * quantiser_scale
// (matrix entries of up to 255 and scales of up to 112 keep them within 16 bits), and
// weights[64] = 1 when no level of the code table can reach the limit of 2047 with them (the
// loops then leave the limit to escapes), else 0. `weights` has kNonIntraWeights entries.
inline constexpr int kNonIntraWeights = 65;
void non_intra_weights(const BlockParams& p, std::uint16_t* weights);
// The non-intra forms on weights made by non_intra_weights(p, weights) (p's matrix and
// quantiser scale are not read again).
MpegResult<int> decode_non_intra_weighted(BitReader& br, const BlockParams& p, const std::uint16_t* weights,
                                          bool mpeg2, std::int16_t* block);

// dct_dc_size and dct_dc_differential of component 0 (luma) or 1/2 (chroma); error "dc".
MpegResult<int> read_dct_dc_size(BitReader& br, int component);
// One motion vector component with f_code f and predictor p; error "mv".
MpegResult<std::int32_t> read_motion_vector(BitReader& br, int f_code, std::int32_t predictor);
// quantiser_scale from 5 bits of quantiser_scale_code.
int read_quantiser_scale(BitReader& br, int q_scale_type);
// The extra_bit loop; error "slice extra bits".
MpegStatus skip_extra_slice_info(BitReader& br);

class MpegVideoDecoder {
 public:
  MpegVideoDecoder();

  // Appends the bytes and decodes every complete start-code unit; returns the pictures that
  // became ready for display during the call, in display order.
  MpegResult<std::vector<PicturePtr>> decode(std::span<const std::uint8_t> bytes,
                                             std::optional<std::uint64_t> pts = std::nullopt);
  // Finishes the current picture (decoding a last buffered slice unit first) and returns the
  // pictures still held back.
  MpegResult<std::vector<PicturePtr>> flush();

  // Decodes one slice of the current picture starting at macroblock row mb_y; `payload` is
  // the unit after its slice start code.
  MpegStatus decode_slice(int mb_y, std::span<const std::uint8_t> payload);
  // Finishes the current picture and passes it through the reordering into `out`.
  void output_picture(std::vector<PicturePtr>& out);

  const SequenceState& sequence() const { return seq_; }
  const PictureCoding& coding() const { return pc_; }
  bool picture_active() const { return picture_active_; }
  int picture_type() const { return picture_type_; }
  const MpegPicture* current_picture() const { return current_.get(); }
  std::size_t buffered_bytes() const { return buf_.size() - start_; }

  // A unit waiting for its end longer than this is dropped with a warning.
  static constexpr std::size_t kMaxPendingUnit = 16u << 20;
  // Larger sequences are refused ("sequence size").
  static constexpr std::uint32_t kMaxDimension = 4096;
  // One decode or flush call hands out pictures of at most this many bytes (always at least one
  // picture); further pictures of that call are dropped with one warning.
  static constexpr std::uint64_t kMaxCallPictureBytes = 128u << 20;

 private:
  MpegStatus handle_unit(std::uint8_t code, const std::uint8_t* payload, std::size_t size,
                         std::vector<PicturePtr>& out);
  MpegStatus sequence_header(const std::uint8_t* p, std::size_t n, std::vector<PicturePtr>& out);
  MpegStatus extension(const std::uint8_t* p, std::size_t n);
  MpegStatus picture_header(const std::uint8_t* p, std::size_t n, std::vector<PicturePtr>& out);
  MpegStatus slice_unit(std::uint8_t code, const std::uint8_t* p, std::size_t n);
  void recompute_mb_size();
  static void log_slice_error(int row, int picture_type, const MpegVideoError& error);
  void compact_buffer();
  void begin_call() noexcept;
  // Appends the picture to the call's output within its byte budget.
  void hand_out(std::vector<PicturePtr>& out, PicturePtr pic);

  // Slice decoding (slice.cpp).
  MpegStatus decode_macroblocks(BitReader& br, int mb_x, int mb_y);
  MpegStatus decode_intra_blocks(BitReader& br, int nblocks);
  MpegStatus decode_non_intra_blocks(BitReader& br, int nblocks, std::uint32_t cbp);
  MpegStatus read_vectors(BitReader& br, int s, int mt_code);
  // `count` > 1: that many skipped macroblocks from mb_x on, predicted together.
  void reconstruct(int mb_x, int mb_y, bool intra, std::uint32_t coded, int nblocks, int count = 1);
  void add_or_put_blocks(int mb_x, int mb_y, std::uint32_t coded, int nblocks, bool put);

  const MpegVlcTables* tables_;

  std::vector<std::uint8_t> buf_;
  std::size_t start_ = 0;     // first unconsumed byte
  std::size_t scan_from_ = 0; // where the search for the unit's end resumes (absolute)

  // Picture buffers for reuse: an entry that nobody else holds any more (no reference slot,
  // no caller) is refilled instead of allocating a new picture.
  static constexpr std::size_t kPoolSize = 4;
  std::vector<std::shared_ptr<MpegPicture>> pool_;
  // A reused buffer keeps its old samples: the picture's macroblocks are painted (luma 0, chroma
  // 128) where no slice wrote them, once the picture is complete (finish_picture).
  std::shared_ptr<MpegPicture> new_picture(std::uint64_t width, std::uint64_t height, int cfi);
  // Which macroblocks of the current frame picture have been written; `painted_all_` once the
  // whole picture has been painted (a field picture is painted before its first slice).
  std::vector<std::uint8_t> painted_;
  bool painted_all_ = false;
  void paint_macroblock(int mb_x, int mb_y);
  void paint_unwritten();
  void mark_written(int mb_x, int mb_y, int count) {
    if (painted_all_) return;
    const std::size_t i = static_cast<std::size_t>(mb_y) * static_cast<std::size_t>(pic_mb_width_) + static_cast<std::size_t>(mb_x);
    for (int k = 0; k < count; ++k) painted_[i + static_cast<std::size_t>(k)] = 1;
  }

  std::shared_ptr<MpegPicture> current_;
  bool picture_active_ = false;
  int picture_type_ = 0;
  std::shared_ptr<const MpegPicture> older_;
  std::shared_ptr<const MpegPicture> newest_;
  std::optional<std::uint64_t> call_pts_;
  std::uint64_t call_picture_bytes_ = 0;
  bool call_dropped_ = false;

  SequenceState seq_;
  PictureCoding pc_;
  std::vector<std::uint16_t> mb_types_;
  // Macroblock size and chroma format of the current picture (a later sequence extension
  // cannot make slices write outside it).
  int pic_mb_width_ = 0;
  int pic_mb_height_ = 0;
  int pic_cfi_ = 0;
  int mb_row_limit() const;

  // Slice state.
  struct Slice {
    int quantiser_scale = 0;
    std::uint32_t dc_pred[3] = {0, 0, 0};
    std::int32_t pmv[2][2][2] = {};  // [first/second][forward/backward][h/v]
    std::int32_t mv[2][4][2] = {};   // [forward/backward][vector 0..3][h/v]
    std::uint8_t field_select[2][2] = {};
    int direction = 0;  // 1 forward, 2 backward, 3 both
    int motion_type = kMotionFrame;
    int dct_type = 0;
    std::uint16_t mb_type = 0;
  } sl_;
  alignas(16) std::int16_t blocks_[12][64];
  // Non-intra weights (luma, chroma) for the quantiser scale `weights_scale_` within the
  // current slice; -1 when they are to be made again (each slice starts without them, as the
  // matrices and the scan change only between slices).
  std::uint16_t weights_[2][kNonIntraWeights];
  int weights_scale_ = -1;
  // The inverse transform leaves every block it ran on cleared, so the blocks need clearing
  // only after a macroblock whose coefficients were read but not transformed (an error, or a
  // prediction without its reference).
  bool blocks_clean_ = true;
  void clear_blocks() {
    if (!blocks_clean_) std::memset(blocks_, 0, sizeof(blocks_));
    blocks_clean_ = false;
  }
  std::uint8_t work_luma_[kWorkSize];
  std::uint8_t work_chroma_[kWorkSize];
};

}  // namespace quibrel::mpeg2
