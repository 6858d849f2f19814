// Vc1StreamWriter: writes VC-1 pictures (Simple, Main and Advanced progressive) with random but
// valid macroblock data, for comparisons against a reference decoder. It mirrors only what the
// syntax depends on (coded-block prediction, quantiser steps, escape-mode-3 sizes).
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "kd_wmv_player/bit_writer.h"
#include "kd_wmv_player/decoder.h"
#include "kd_wmv_player/vc1.h"
#include "kd_wmv_player/vc1_writer.h"
#include "kd_wmv_player/vlc.h"

namespace quibrel::wmv::test {

struct Vc1PictureParams {
  PictureType type = PictureType::I;  // I, BI, Skipped (Advanced), P, B
  bool bi_via_bfraction = false;      // BI coded as a B picture with BFRACTION 1111111
  uint8_t pqindex = 8;
  bool halfqp = false;
  bool pquantizer_bit = true;  // QUANTIZER 1 only
  uint8_t transacfrm = 0;
  uint8_t transacfrm2 = 0;
  bool transdctab = false;
  bool rangeredfrm = false;
  uint8_t rndctrl = 0;         // Advanced
  uint8_t condover = 0;        // Advanced I/BI with OVERLAP and PQUANT <= 8
  PlaneMode acpred_mode = PlaneMode::Raw;
  PlaneMode overflags_mode = PlaneMode::Raw;
  // VOPDQUANT (written when the sequence's DQUANT is not 0).
  bool dquantfrm = false;
  uint8_t dqprofile = 0;
  uint8_t dqsbedge = 0;
  bool dqbilevel = false;
  uint8_t pqdiff = 0;   // 7: ABSPQ follows
  uint8_t abspq = 1;
  // Macroblock data.
  double coded_probability = 0.5;
  int max_symbols = 6;       // AC symbols per coded block (1..max)
  int escape_percent = 10;   // share of AC symbols written through an escape
  int dc_escape_percent = 3;
  int dc_zero_percent = 40;
  int dc_max = 12;
  // P and B pictures.
  uint8_t mvmode = 1;          // mode in force: 0 half-pel bilinear, 1 quarter bicubic, 2 half bicubic, 4 mixed
  bool intensity = false;      // P: MVMODE says intensity compensation, MVMODE2 gives `mvmode`
  uint8_t lumscale = 32;
  uint8_t lumshift = 0;
  uint8_t mvrange = 0;         // written when EXTENDED_MV
  uint8_t mvtab = 0;
  uint8_t cbptab = 0;
  bool ttmbf = true;           // written when VSTRANSFORM
  uint8_t ttfrm_code = 0;      // 0..3 for 8x8, 8x4, 4x8, 4x4
  uint8_t bfraction_index = 0; // B pictures
  PlaneMode mvtype_mode = PlaneMode::Raw;
  PlaneMode skip_mode = PlaneMode::Raw;
  PlaneMode direct_mode = PlaneMode::Raw;
  int skip_percent = 15;
  int four_mv_percent = 40;
  int direct_percent = 25;
  int intra_percent = 5;
  int more_percent = 60;
  int mv_escape_percent = 5;
  int mv_zero_percent = 10;
  int max_mv_index = 34;       // MVDATA indexes 1..max for plain differentials
};

class Vc1StreamWriter {
 public:
  Vc1StreamWriter(const SequenceHeader& seq, uint32_t mb_width, uint32_t mb_height, uint32_t seed);
  // One coded picture (the bytes of a WMV3 object, or a WVC1 frame unit before escaping).
  std::vector<uint8_t> write_picture(const Vc1PictureParams& p);

  // The 16-bit-safe bound on escape-mode-3 levels (the reference keeps coefficients in 16 bits).
  int level_cap = 48;

 private:
  void write_header(BitWriter& w, const Vc1PictureParams& p);
  void write_inter_header(BitWriter& w, const Vc1PictureParams& p);
  void write_vopdquant(BitWriter& w, const Vc1PictureParams& p);
  void write_intra_macroblocks(BitWriter& w, const Vc1PictureParams& p);
  int32_t write_mquant(BitWriter& w, const Vc1PictureParams& p, uint32_t x, uint32_t y);
  void write_dc(BitWriter& w, const Vc1PictureParams& p, int32_t q, bool luma);
  void write_ac_block(BitWriter& w, const Vc1PictureParams& p, int set, uint32_t first_pos, uint32_t last_pos);
  bool chance(int percent) { return int(rng_() % 100) < percent; }
  struct MvChoice {
    MvDifferential d;
  };
  MvDifferential write_mvdata(BitWriter& w, const Vc1PictureParams& p, bool allow_intra, bool quarter);
  void write_inter_block(BitWriter& w, const Vc1PictureParams& p, int& mb_tt, bool first);
  void write_p_macroblocks(BitWriter& w, const Vc1PictureParams& p, const PictureHeader& h);
  void write_b_macroblocks(BitWriter& w, const Vc1PictureParams& p);
  void write_intra_block_data(BitWriter& w, const Vc1PictureParams& p, int32_t mquant, int block, bool coded);
  // Runs the mirror's vector prediction and writes the HYBRIDPRED bit when the decoder reads one.
  MotionVector predict_mirror(BitWriter& w, const PictureHeader& h, uint32_t y, uint32_t x, int block,
                              MvDifferential d, bool one_mv);
  // MVDATA whose final vector keeps the predicted block within 16 luma samples of the picture
  // (the reference decoder clamps positions beyond that).
  MvDifferential write_p_vector(BitWriter& w, const Vc1PictureParams& p, const PictureHeader& h, uint32_t y,
                                uint32_t x, int block, bool one_mv, bool quarter);
  bool vector_ok(MotionVector v, uint32_t y, uint32_t x, int block, bool one_mv) const;
  PictureHeader b_header_;

  SequenceHeader seq_;
  uint32_t mb_width_, mb_height_;
  std::mt19937 rng_;
  std::array<AcTable, 8> sets_;
  uint8_t pquant_ = 1;
  uint8_t esc3_level_size_ = 0;
  uint8_t esc3_run_size_ = 0;
  std::vector<uint8_t> luma_coded_;
  std::vector<uint8_t> skip_plane_, mvtype_plane_, direct_plane_;
  std::unique_ptr<WmvDecoder> mirror_;
};

}  // namespace quibrel::wmv::test
