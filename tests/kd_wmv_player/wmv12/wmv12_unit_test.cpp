// WMV1/WMV2 decoder pieces on hand-made data: tables, coefficient escapes, motion
// compensation, the inverse transform, header probing, stream settings, the P skip map and the
// frame entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "kd_wmv_player/bit_writer.h"
#include "kd_wmv_player/kd_simple_idct.h"
#include "kd_wmv_player/vc1_tables.h"
#include "kd_wmv_player/wmv12/wmv12_decoder.h"

namespace quibrel::wmv {
namespace {

using test::BitWriter;

// ---- helpers ----

tables::Code escape_code(int set) {
  const auto& s = tables::kRunLevelSets[set];
  return s.codes[s.escape_index];
}

// The code of a motion-vector symbol by the list's accumulator rule.
tables::Code mv_code(int table, uint16_t symbol) {
  const auto lengths = tables::kMvLengths[table];
  const auto symbols = tables::kMvSymbols[table];
  uint32_t acc = 0;
  for (size_t i = 0; i < lengths.size(); ++i) {
    const unsigned l = lengths[i];
    if (l == 0) continue;
    if (symbols[i] == symbol) return {acc >> (32 - l), uint8_t(l)};
    acc += 1u << (32 - l);
  }
  ADD_FAILURE() << "symbol " << symbol << " not in list " << table;
  return {0, 0};
}

void put012(BitWriter& w, unsigned v) {
  if (v == 0) {
    w.put_bit(false);
  } else {
    w.put(v == 1 ? 2 : 3, 2);
  }
}

// An I picture of DC-only macroblocks with zero DC differences (each block reconstructs to 128
// at the top-left, prediction 1024 / 8).
std::vector<uint8_t> flat_i_picture(uint32_t quantiser, uint32_t mbs) {
  BitWriter w;
  w.put(0, 8);
  w.put(quantiser, 5);
  put012(w, 0);  // chroma_coef_table
  put012(w, 0);  // coef_table
  w.put_bit(false);  // dc_table
  for (uint32_t i = 0; i < mbs; ++i) {
    w.put_code(tables::kICbpcy[0]);
    w.put_bit(false);  // ac_pred
    for (int b = 0; b < 6; ++b) w.put_code(tables::kDcDiff[0][b < 4 ? 0 : 1][0]);
  }
  w.align();
  return w.bytes();
}

bool all_equal(const std::vector<uint8_t>& v, uint8_t x) {
  return std::all_of(v.begin(), v.end(), [x](uint8_t s) { return s == x; });
}

std::string error_text(const WmvStatus& s) { return s ? std::string("ok") : s.error().text(); }

// ---- tables ----

TEST(Wmv2Tables, DcScaleRowsAndTopLeftPredictor) {
  // Luma: 8 up to quantiser 5, then one more every two quantisers; chroma: 8 up to 4.
  for (uint32_t q = 1; q <= 31; ++q) {
    const uint32_t luma = q <= 5 ? 8 : q / 2 + 6;
    const uint32_t chroma = q <= 4 ? 8 : (q + 13) / 2;
    EXPECT_EQ(uint32_t(tables::kDcScaleLuma[q]), luma) << q;
    EXPECT_EQ(uint32_t(tables::kDcScaleChroma[q]), chroma) << q;
  }
  Wmv2Engine e(64, 64);
  e.reset_block_stores();
  for (int32_t scale : {8, 13, 22}) {
    const auto p = e.wmv2_dc_ac_predictor(0, 0, 0, scale);
    EXPECT_EQ(p.level, (1024 + scale / 2) / scale);
    EXPECT_EQ(p.direction, 0);
    const auto c = e.wmv2_dc_ac_predictor(0, 0, 5, scale);
    EXPECT_EQ(c.level, (1024 + scale / 2) / scale);
  }
  // A changed block above (C) with A == B predicts from above.
  e.dc_luma[1] = 8 * 200;  // block (1, 0)
  const auto up = e.wmv2_dc_ac_predictor(0, 0, 3, 8);  // block (1, 1): A = (0,1), B = (0,0), C = (1,0)
  EXPECT_EQ(up.level, 200);
  EXPECT_EQ(up.direction, 1);
}

TEST(Wmv2Tables, MacroblockCodeTableByQuantiserClass) {
  const uint8_t expect[3][3] = {{0, 2, 1}, {1, 0, 2}, {2, 1, 0}};
  const uint32_t qs[3][2] = {{1, 10}, {11, 20}, {21, 31}};
  for (int row = 0; row < 3; ++row) {
    for (uint32_t q : qs[row]) {
      for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(wmv2_mb_code_table(q, i), expect[row][i]) << q << " " << i;
    }
  }
}

// ---- coefficients ----

TEST(Wmv2Coefficients, Escape3LengthsAreFixedByTheFirstEscape) {
  Wmv2Engine e(16, 16);
  e.reset_block_stores();
  BitWriter w;
  // q 5: ESC, 00 (escape 3), last 1, level length 000 + 1 -> 9, run length 00 -> 3, run 0,
  // sign 0, magnitude 5 (9 bits).
  w.put_code(escape_code(3));
  w.put(0, 2);
  w.put_bit(true);
  w.put(0, 3);
  w.put_bit(true);
  w.put(0, 2);
  w.put(0, 3);
  w.put_bit(false);
  w.put(5, 9);
  // A second block: the lengths are not read again.
  w.put_code(escape_code(3));
  w.put(0, 2);
  w.put_bit(true);
  w.put(0, 3);
  w.put_bit(true);
  w.put(1, 9);
  w.align();
  BitReader r(w.bytes());
  Coeffs c{};
  ASSERT_TRUE(e.decode_wmv2_inter_coeffs(r, 5, wmv2_scans().inter.data(), c));
  EXPECT_EQ(e.escape3_level_bits, 9);
  EXPECT_EQ(e.escape3_run_bits, 3);
  EXPECT_EQ(c[0], 5 * 10 + 5);
  Coeffs d{};
  ASSERT_TRUE(e.decode_wmv2_inter_coeffs(r, 5, wmv2_scans().inter.data(), d));
  EXPECT_EQ(d[0], -(1 * 10 + 5));
}

TEST(Wmv2Coefficients, Escape3HighQuantiserLengthAndZeroMagnitude) {
  {
    // q 8: six zero bits give length 8 without a terminating 1.
    Wmv2Engine e(16, 16);
    e.reset_block_stores();
    BitWriter w;
    w.put_code(escape_code(3));
    w.put(0, 2);
    w.put_bit(true);
    w.put(0, 6);
    w.put(1, 2);  // run length 4
    w.put(0, 4);  // run
    w.put_bit(false);
    w.put(3, 8);
    w.align();
    BitReader r(w.bytes());
    Coeffs c{};
    ASSERT_TRUE(e.decode_wmv2_inter_coeffs(r, 8, wmv2_scans().inter.data(), c));
    EXPECT_EQ(e.escape3_level_bits, 8);
    EXPECT_EQ(e.escape3_run_bits, 4);
    EXPECT_EQ(c[0], 3 * 16 + 7);
  }
  {
    // Inter magnitude 0 at q 4 dequantises to -3, whatever the sign bit.
    for (bool sign : {false, true}) {
      Wmv2Engine e(16, 16);
      e.reset_block_stores();
      BitWriter w;
      w.put_code(escape_code(3));
      w.put(0, 2);
      w.put_bit(true);
      w.put(3, 3);  // level length 3
      w.put(0, 2);  // run length 3
      w.put(0, 3);
      w.put_bit(sign);
      w.put(0, 3);
      w.align();
      BitReader r(w.bytes());
      Coeffs c{};
      ASSERT_TRUE(e.decode_wmv2_inter_coeffs(r, 4, wmv2_scans().inter.data(), c));
      EXPECT_EQ(c[0], -3) << sign;
    }
  }
}

TEST(Wmv2Coefficients, SplitHalfIndexPast31LandsOnPositionZero) {
  Wmv2Engine e(16, 16);
  e.reset_block_stores();
  BitWriter w;
  w.put_code(escape_code(3));
  w.put(0, 2);
  w.put_bit(true);  // last
  w.put(3, 3);      // level length 3 (q 4)
  w.put(3, 2);      // run length 6
  w.put(40, 6);     // run 40: index 40
  w.put_bit(false);
  w.put(2, 3);
  w.align();
  BitReader r(w.bytes());
  Coeffs c{};
  ASSERT_TRUE(e.decode_wmv2_inter_coeffs(r, 4, wmv2_scans().inter_8x4.data(), c));
  EXPECT_EQ(c[0], 2 * 8 + 3);
  EXPECT_TRUE(std::all_of(c.begin() + 1, c.end(), [](int16_t v) { return v == 0; }));
}

TEST(Wmv2Coefficients, UnderrunTexts) {
  Wmv2Engine e(16, 16);
  e.reset_block_stores();
  const std::vector<uint8_t> empty_data;
  {
    BitReader r(empty_data);
    Coeffs c{};
    EXPECT_EQ(error_text(e.decode_wmv2_inter_coeffs(r, 4, wmv2_scans().inter.data(), c)),
              "WMV2: inter tcoeff VLC underrun");
  }
  for (int kind = 1; kind <= 2; ++kind) {
    BitWriter w;
    w.put_code(escape_code(3));
    if (kind == 1) {
      w.put_bit(true);
    } else {
      w.put(1, 2);
    }
    w.align();
    // Nothing behind the escape prefix but padding zeros that do not complete a code.
    BitReader r(std::span<const uint8_t>(w.bytes()).first((w.bit_count() + 7) / 8));
    Coeffs c{};
    const std::string text = error_text(e.decode_wmv2_inter_coeffs(r, 4, wmv2_scans().inter.data(), c));
    EXPECT_EQ(text, kind == 1 ? "WMV2: inter escape1 VLC underrun" : "WMV2: inter escape2 VLC underrun");
  }
  {
    // An intra block whose DC is readable but whose coefficients run out.
    const auto codes = tables::kRunLevelSets[0].codes;
    const auto longest = *std::max_element(codes.begin(), codes.end(),
                                           [](const tables::Code& a, const tables::Code& b) { return a.length < b.length; });
    BitWriter w;
    w.put_code(tables::kDcDiff[0][0][0]);
    w.put(longest.code >> (longest.length - 7), 7);
    BitReader r(w.bytes());
    Coeffs c{};
    const auto s = e.decode_wmv2_intra_coeffs(r, 0, 0, 0, true, 4, false, c);
    EXPECT_EQ(error_text(s), "WMV2: tcoeff VLC underrun");
  }
}

TEST(Wmv2Coefficients, UncodedIntraBlockStillPredictsAndStores) {
  Wmv2Engine e(32, 16);
  e.reset_block_stores();
  e.ac_luma[0][6 + 1] = 3;  // first column, position 8, of block (0, 0)
  BitWriter w;
  w.put_code(tables::kDcDiff[0][0][0]);
  w.align();
  BitReader r(w.bytes());
  Coeffs c{};
  // Block 1 of MB (0, 0): left is block (0, 0); DC neighbours all 1024 -> from the left.
  ASSERT_TRUE(e.decode_wmv2_intra_coeffs(r, 0, 0, 1, false, 4, true, c));
  EXPECT_EQ(c[0], 128 * 8);
  EXPECT_EQ(c[8], 3 * 8 + 3);  // predicted level 3, dequantised at q 4
  EXPECT_EQ(e.ac_luma[1][6 + 1], 3);
  EXPECT_EQ(e.dc_luma[1], 128 * 8);
}

// ---- motion compensation ----

YuvFrame ramp_frame(uint32_t w, uint32_t h) {
  YuvFrame f = YuvFrame::make(w, h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) f.y[y * w + x] = uint8_t(x * 5 + y);
  for (uint32_t y = 0; y < h / 2; ++y)
    for (uint32_t x = 0; x < w / 2; ++x) f.u[y * (w / 2) + x] = f.v[y * (w / 2) + x] = uint8_t(x * 3 + 2 * y);
  return f;
}

TEST(Wmv2MotionCompensation, VectorFarLeftReadsColumnZero) {
  const YuvFrame ref = ramp_frame(32, 32);
  for (bool filtered : {false, true}) {
    YuvFrame out = YuvFrame::make(32, 32);
    if (filtered) {
      mc_wmv2_macroblock(out, ref, 1, 1, -200 - 32, 0, 0);
    } else {
      mc_wmv1_macroblock(out, ref, 1, 1, -200 - 32, 0);
    }
    for (uint32_t y = 16; y < 32; ++y)
      for (uint32_t x = 16; x < 32; ++x) ASSERT_EQ(out.y[y * 32 + x], ref.y[y * 32]) << filtered << " " << x;
  }
}

TEST(Wmv2MotionCompensation, ClampedSourceDropsTheHorizontalFilter) {
  YuvFrame ref = YuvFrame::make(32, 16);
  for (uint32_t y = 0; y < 16; ++y) {
    ref.y[y * 32] = 100;
    for (uint32_t x = 1; x < 32; ++x) ref.y[y * 32 + x] = 200;
  }
  YuvFrame out = YuvFrame::make(32, 16);
  // mx -41: sx = -21 raised to -16, odd mx -> integer samples, all from column 0.
  mc_wmv2_macroblock(out, ref, 0, 0, -41, 0, 1);
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 0; x < 16; ++x) ASSERT_EQ(out.y[y * 32 + x], 100) << x;
  // An unclamped half position filters: column 15 at sx -15 reads columns -1..2 around 0.
  mc_wmv2_macroblock(out, ref, 0, 0, -29, 0, 0);  // sx = -15, half horizontal
  EXPECT_EQ(out.y[15], filter4(100, 200, 100, 200));
}

TEST(Wmv2MotionCompensation, FilterAndAverages) {
  EXPECT_EQ(filter4(0, 0, 255, 255), 0);
  EXPECT_EQ(filter4(255, 255, 0, 0), 255);
  // Quarter position 1: avg(S = 10, H = 11) rounds down to 10.
  uint8_t src[12 * 12];
  std::fill(src, src + sizeof src, uint8_t(10));
  for (int y = 0; y < 12; ++y) src[y * 12 + 2] = 12;  // column 1 of the block
  EXPECT_EQ(filter4(10, 12, 10, 10), 11);
  uint8_t dst[64];
  put_filtered_8x8(dst, 8, src + 12 + 1, 12, 1);
  EXPECT_EQ(dst[0], 10);
  // Bilinear diagonal of 1, 2 / 2, 2 is (7 + 2) >> 2 = 2.
  const uint8_t quad[4] = {1, 2, 2, 2};
  uint8_t one = 0;
  predict_block_clamped(&one, 1, quad, 2, 2, 2, 1, 1, 1, 1);
  EXPECT_EQ(one, 2);
}

TEST(Wmv2MotionCompensation, HundredWidePictureWritesColumns96To99) {
  const YuvFrame ref = ramp_frame(100, 16);
  YuvFrame out = YuvFrame::make(100, 16);
  std::fill(out.y.begin(), out.y.end(), uint8_t(7));
  mc_wmv1_macroblock(out, ref, 0, 6, 0, 0);
  for (uint32_t y = 0; y < 16; ++y) {
    for (uint32_t x = 0; x < 100; ++x) {
      ASSERT_EQ(out.y[y * 100 + x], x >= 96 ? ref.y[y * 100 + x] : 7) << x << "," << y;
    }
  }
  std::fill(out.y.begin(), out.y.end(), uint8_t(7));
  Coeffs dc{};
  dc[0] = 64;  // 8 in every sample
  wmv2_idct_put(out.y.data(), 100, 100, 16, 96, 0, dc);
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 0; x < 100; ++x) ASSERT_EQ(out.y[y * 100 + x], (x >= 96 && y < 8) ? 8 : 7) << x << "," << y;
}

// ---- inverse transform ----

TEST(Wmv2Transform, FlatDcBlockAndClampedAdd) {
  for (int16_t d : {int16_t(64), int16_t(-200), int16_t(1000)}) {
    Coeffs c{};
    c[0] = d;
    wmv2_idct(c);
    EXPECT_TRUE(std::all_of(c.begin(), c.end(), [&](int16_t v) { return v == c[0]; })) << d;
  }
  Coeffs c{};
  c[0] = 80;  // 10 in every sample
  std::vector<uint8_t> plane(64, 250);
  wmv2_idct_add(plane.data(), 8, 8, 8, 0, 0, c);
  EXPECT_TRUE(all_equal(plane, 255));
  Coeffs put{};
  put[0] = 64;
  wmv2_idct_put(plane.data(), 8, 8, 8, 0, 0, put);
  EXPECT_TRUE(all_equal(plane, 8));
}

// ---- probing and settings ----

TEST(Wmv2Probe, OneByteObjects) {
  const std::vector<uint8_t> i_byte = {0x00};
  EXPECT_TRUE(probe_wmv2_header_candidates(i_byte, 2, 2).empty());
  const std::vector<uint8_t> p_byte = {0x84};  // P, quantiser 1, bit 6 clear
  const auto c = probe_wmv2_header_candidates(p_byte, 2, 2);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0], (Wmv2HeaderCandidate{6, 1, true, false}));
  const std::vector<uint8_t> p_skip = {0x86};  // bit 6 set: the skip check runs out
  EXPECT_TRUE(probe_wmv2_header_candidates(p_skip, 2, 2).empty());
  const std::vector<uint8_t> zero_q = {0x80};
  EXPECT_TRUE(probe_wmv2_header_candidates(zero_q, 2, 2).empty());
  const std::vector<uint8_t> i_two = {0x00, 0x28};  // I, quantiser 5
  const auto i = probe_wmv2_header_candidates(i_two, 2, 2);
  ASSERT_EQ(i.size(), 1u);
  EXPECT_EQ(i[0], (Wmv2HeaderCandidate{13, 5, false, false}));
}

TEST(Wmv2Probe, AllOnesSkipBits) {
  // Skip type 3 counts columns: 40 ones are needed, 16 are present.
  const std::vector<uint8_t> short_data = {0x87, 0xFF, 0xFF};
  EXPECT_TRUE(probe_wmv2_header_candidates(short_data, 40, 30).empty());
  std::vector<uint8_t> full = {0x87, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  auto c = probe_wmv2_header_candidates(full, 40, 30);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_TRUE(c[0].all_skipped);
  full[3] = 0xFE;  // a zero inside the second chunk
  c = probe_wmv2_header_candidates(full, 40, 30);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_FALSE(c[0].all_skipped);
}

TEST(Wmv2Settings, ExtradataAndSliceCodes) {
  Wmv2Engine e(64, 48);  // 3 macroblock rows
  EXPECT_EQ(e.settings.slice_rows, 3u);
  const std::vector<uint8_t> short_extra = {0xFF, 0xFF, 0xFF};
  e.parse_wmv2_extradata(short_extra);
  EXPECT_FALSE(e.settings.filter_mc_allowed);
  const std::vector<uint8_t> ffmpeg_extra = {0xc9, 0x24, 0xb4, 0x80};
  e.parse_wmv2_extradata(ffmpeg_extra);
  EXPECT_TRUE(e.settings.filter_mc_allowed);
  EXPECT_TRUE(e.settings.split_transform_allowed);
  EXPECT_TRUE(e.settings.alt_intra_allowed);
  EXPECT_FALSE(e.settings.mv_choice_allowed);
  EXPECT_TRUE(e.settings.mb_coef_table_allowed);
  EXPECT_EQ(e.settings.slice_rows, 3u);
  Wmv2Engine zero(64, 48);
  zero.parse_wmv2_extradata(std::vector<uint8_t>{0, 0, 0, 0});
  EXPECT_EQ(zero.settings.slice_rows, 3u);
  Wmv2Engine big(64, 48);
  big.parse_wmv2_extradata(std::vector<uint8_t>{0, 0, 0x03, 0x80});  // slice code 7
  EXPECT_EQ(big.settings.slice_rows, 0u);
}

// ---- P picture header and skip map ----

struct SkipCase {
  const char* name;
  std::vector<uint8_t> data;
  uint32_t width;
  const char* text;
};

TEST(Wmv2PHeader, SkipMapAndHeaderTexts) {
  auto bits = [](std::initializer_list<std::pair<uint32_t, unsigned>> fields) {
    BitWriter w;
    w.put(1, 1);
    w.put(1, 5);  // quantiser 1
    for (auto [v, n] : fields) w.put(v, n);
    w.align();
    return w.bytes();
  };
  const std::vector<SkipCase> cases = {
      {"missing skip_type", {}, 16, "WMV2: missing skip_type"},
      // 16 macroblocks, skip type 1, 8 bits left.
      {"skip map truncated", bits({{1, 2}, {0xFF, 8}}), 256, "WMV2: skip map truncated"},
      {"coded count", bits({{0, 2}}), 64, "WMV2: coded MB count exceeds remaining bits"},
      // 4 macroblocks skipped, index 11, coefficient table 11: no bits are left.
      {"secondary", bits({{1, 2}, {0xF, 4}, {3, 2}, {3, 2}}), 64, "WMV2: truncated secondary header"},
  };
  for (const SkipCase& c : cases) {
    Wmv2Engine e(c.width, 16);
    YuvFrame f = YuvFrame::make(c.width, 16);
    EXPECT_EQ(error_text(e.decode_wmv2_picture(c.data, {6, 1, true, false}, f)), c.text) << c.name;
  }
  {
    // Skip type 2 over 3 rows: the first byte holds the header, type and two skipped row
    // flags; no bit remains for the third row.
    BitWriter w;
    w.put(1, 1);
    w.put(1, 5);
    w.put(2, 2);
    w.put(3, 2);  // header 6 + 2 + two row flags = 10 bits; pad to 16 with a zero row flag
    w.put(0, 6);  // rows 2, 3 and 4: flag 0 and their single bit
    Wmv2Engine e(16, 96);  // 6 rows: the flag of row 5 is missing
    YuvFrame f = YuvFrame::make(16, 96);
    EXPECT_EQ(error_text(e.decode_wmv2_picture(w.bytes(), {6, 1, true, false}, f)), "WMV2: skip row flag missing");
  }
  {
    BitWriter w;
    w.put(1, 1);
    w.put(1, 5);
    w.put(3, 2);
    w.put(0xFF, 8);  // 8 skipped columns; two more columns have no flag
    Wmv2Engine e(160, 16);
    YuvFrame f = YuvFrame::make(160, 16);
    EXPECT_EQ(error_text(e.decode_wmv2_picture(w.bytes(), {6, 1, true, false}, f)), "WMV2: skip col flag missing");
  }
}

TEST(Wmv2PHeader, CodedMacroblockCountBoundary) {
  // Skip type 0 with exactly one bit per macroblock left passes the check; one fewer fails.
  for (uint32_t mbs : {16u, 17u}) {
    BitWriter w;
    w.put(1, 1);
    w.put(1, 5);
    w.put(0, 2);
    w.put(0, 16);  // 16 bits left behind the skip type
    Wmv2Engine e(16 * mbs, 16);
    YuvFrame f = YuvFrame::make(16 * mbs, 16);
    const std::string text = error_text(e.decode_wmv2_picture(w.bytes(), {6, 1, true, false}, f));
    if (mbs == 16) {
      EXPECT_NE(text, "WMV2: coded MB count exceeds remaining bits");
    } else {
      EXPECT_EQ(text, "WMV2: coded MB count exceeds remaining bits");
    }
  }
}

TEST(Wmv2PHeader, MacroblockHeaderUnderrun) {
  // Index 0 -> table 0 (quantiser 1); the macroblock code is a cut-off prefix of its longest code.
  const auto list = tables::kPMacroblock[0];
  const auto longest = *std::max_element(list.begin(), list.end(),
                                         [](const tables::Code& a, const tables::Code& b) { return a.length < b.length; });
  BitWriter w;
  w.put(1, 1);
  w.put(1, 5);
  w.put(0, 2);
  w.put_bit(false);  // index
  w.put_bit(false);  // coef table
  w.put_bit(false);  // dc table
  w.put_bit(false);  // mv table
  w.put(longest.code >> (longest.length - 4), 4);
  Wmv2Engine e(16, 16);
  YuvFrame f = YuvFrame::make(16, 16);
  EXPECT_EQ(error_text(e.decode_wmv2_picture(w.bytes(), {6, 1, true, false}, f)), "WMV2: MB header VLC underrun");
}

TEST(Wmv2PPicture, SkipTypeOneAllOnesCopiesTheReference) {
  Wmv2Engine e(32, 32);
  e.reference = ramp_frame(32, 32);
  YuvFrame f = YuvFrame::make(32, 32);
  BitWriter w;
  w.put(1, 1);
  w.put(1, 5);
  w.put(1, 2);
  w.put(0xF, 4);  // 4 skipped macroblocks
  w.put(0, 4);    // index, coef, dc, mv
  w.put(0, 8);    // data left for the macroblock loop
  ASSERT_TRUE(e.decode_wmv2_picture(w.bytes(), {6, 1, true, false}, f));
  EXPECT_EQ(f.y, e.reference->y);
  EXPECT_EQ(f.u, e.reference->u);
  EXPECT_EQ(f.v, e.reference->v);
}

TEST(Wmv2PPicture, MotionVectorWrap) {
  // Three inter macroblocks without coefficients in one slice row: each predicts from the left.
  // 30, then 60, then 60 + 40 - 32 = 68 -> 4.
  for (bool escape : {false, true}) {
    BitWriter w;
    w.put(1, 1);
    w.put(1, 5);
    w.put(0, 2);
    w.put(0, 4);  // index, coef, dc, mv table 0
    const auto inter = tables::kPMacroblock[0][0x40];
    auto put_escape = [&](uint32_t x, uint32_t y) {
      w.put_code(inter);
      w.put_code(mv_code(0, 0));
      w.put(x, 6);
      w.put(y, 6);
    };
    put_escape(62, 32);
    put_escape(62, 32);
    if (escape) {
      put_escape(40, 32);
    } else {
      w.put_code(inter);
      w.put_code(mv_code(0, uint16_t(40 << 8 | 32)));
    }
    w.put(0, 8);
    Wmv2Engine e(48, 16);
    YuvFrame f = YuvFrame::make(48, 16);
    ASSERT_TRUE(e.decode_wmv2_picture(w.bytes(), {6, 1, true, false}, f));
    EXPECT_EQ(e.mv_store[0], (MotionVector{30, 0}));
    EXPECT_EQ(e.mv_store[1], (MotionVector{60, 0}));
    EXPECT_EQ(e.mv_store[2], (MotionVector{4, 0})) << escape;
  }
}

TEST(Wmv2PPicture, SplitTransformHalves) {
  // One inter macroblock, block 0 coded, zero vector over the flat start picture; the
  // macroblock's transform type is coded; one half carries a DC-only block.
  struct Split {
    unsigned type;     // 1: 8x4, 2: 4x8
    unsigned pattern;  // 0: second half only, 2: first half only
  };
  for (const Split sp : {Split{1, 0}, Split{1, 2}, Split{2, 0}, Split{2, 2}}) {
    Wmv2Engine e(16, 16);
    e.settings.split_transform_allowed = true;
    BitWriter w;
    w.put(1, 1);
    w.put(4, 5);  // quantiser 4
    w.put(0, 2);
    w.put_bit(false);  // index
    w.put_bit(false);  // per-macroblock transform flags
    put012(w, 0);      // coefficient table
    w.put(0, 2);       // dc, mv table 0
    w.put_code(tables::kPMacroblock[0][0x40 | 0x20]);
    w.put_bit(false);  // one type for the macroblock
    put012(w, sp.type);
    w.put_code(mv_code(0, 0));
    w.put(32, 6);
    w.put(32, 6);
    put012(w, sp.pattern);
    w.put_code(escape_code(3));  // escape 3: last, level length 3, run length 3, run 0, +2
    w.put(0, 2);
    w.put_bit(true);
    w.put(3, 3);
    w.put(0, 2);
    w.put(0, 3);
    w.put_bit(false);
    w.put(2, 3);
    w.put(0, 8);
    YuvFrame f = YuvFrame::make(16, 16);
    ASSERT_TRUE(e.decode_wmv2_picture(w.bytes(), {6, 4, true, false}, f)) << sp.type << sp.pattern;
    std::vector<uint8_t> expect(256, 16);
    int16_t half[64] = {};
    half[0] = 2 * 8 + 3;
    const size_t start = sp.pattern == 2 ? 0 : (sp.type == 1 ? 4 * 16 : 4);
    if (sp.type == 1) {
      simple_idct_8x4_add(expect, start, 16, half);
    } else {
      simple_idct_4x8_add(expect, start, 16, half);
    }
    EXPECT_EQ(f.y, expect) << sp.type << " " << sp.pattern;
    EXPECT_NE(f.y, std::vector<uint8_t>(256, 16));
  }
}

TEST(Wmv2PPicture, MotionVectorChoiceBit) {
  // 2x2 macroblocks, one slice: row 0 predicts from the left, (0, 1) from the median; at (1, 1)
  // the left (-10) and top (10) vectors differ by 20, so a choice bit picks one of them.
  for (bool take_top : {false, true}) {
    Wmv2Engine e(32, 32);
    e.settings.mv_choice_allowed = true;
    BitWriter w;
    w.put(1, 1);
    w.put(1, 5);
    w.put(0, 2);
    w.put(0, 4);  // index, coef, dc, mv table 0
    auto put_mb = [&](uint32_t x, std::optional<bool> choice) {
      w.put_code(tables::kPMacroblock[0][0x40]);
      if (choice) w.put_bit(*choice);
      w.put_code(mv_code(0, 0));
      w.put(x, 6);
      w.put(32, 6);
    };
    put_mb(42, std::nullopt);  // (0, 0): 0 + 10
    put_mb(32, std::nullopt);  // (1, 0): left 10, no bit in the first row
    put_mb(12, std::nullopt);  // (0, 1): median(0, 10, 10) - 20 = -10, no bit in the first column
    put_mb(37, take_top);      // (1, 1): chosen + 5
    w.put(0, 8);
    YuvFrame f = YuvFrame::make(32, 32);
    ASSERT_TRUE(e.decode_wmv2_picture(w.bytes(), {6, 1, true, false}, f));
    EXPECT_EQ(e.mv_store[2], (MotionVector{-10, 0}));
    EXPECT_EQ(e.mv_store[3], (MotionVector{take_top ? 15 : -5, 0}));
  }
}

// ---- frame entry ----

TEST(Wmv12Frame, AllSkippedBeforeAnyPictureKeepsTheInitialFrame) {
  auto d = Wmv12Decoder::create(32, 32, {});
  ASSERT_TRUE(d);
  const std::vector<uint8_t> obj = {0x87, 0xC0};  // P, q 1, skip type 3, both columns skipped
  auto r = d->decode_frame(obj, false);
  ASSERT_TRUE(r);
  ASSERT_NE(*r, nullptr);
  EXPECT_TRUE(all_equal((*r)->y, 16));
  EXPECT_TRUE(all_equal((*r)->u, 128));
  EXPECT_TRUE(all_equal((*r)->v, 128));
}

TEST(Wmv12Frame, KeyObjectWithOnlyPHeadersGivesNothing) {
  auto d = Wmv12Decoder::create(32, 32, {});
  ASSERT_TRUE(d);
  const std::vector<uint8_t> obj(20, 0x84);
  auto r = d->decode_frame(obj, true);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, nullptr);
  EXPECT_FALSE(d->header_offset());
  const std::vector<uint8_t> empty;
  auto e = d->decode_frame(empty, false);
  ASSERT_TRUE(e);
  EXPECT_EQ(*e, nullptr);
}

TEST(Wmv12Frame, JunkBytesAndTheRememberedOffset) {
  auto d = Wmv12Decoder::create(16, 16, {});
  ASSERT_TRUE(d);
  // Three zero bytes: offsets 0..2 read quantiser 0.
  std::vector<uint8_t> first = {0, 0, 0};
  const auto pic = flat_i_picture(4, 1);
  first.insert(first.end(), pic.begin(), pic.end());
  auto r = d->decode_frame(first, true);
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_NE(*r, nullptr);
  EXPECT_EQ(d->header_offset(), 3u);
  EXPECT_TRUE(all_equal((*r)->y, 128));
  EXPECT_TRUE(all_equal((*r)->u, 128));
  // A later object of 3 bytes: the remembered offset yields nothing, an all-skipped P picture at
  // offset 0 is decoded, and the remembered offset stays.
  const std::vector<uint8_t> later = {0x87, 0x80, 0x00};
  r = d->decode_frame(later, false);
  ASSERT_TRUE(r);
  ASSERT_NE(*r, nullptr);
  EXPECT_EQ(d->header_offset(), 3u);
  EXPECT_TRUE(all_equal((*r)->y, 128));
}

TEST(Wmv12Frame, SizeLimit) {
  EXPECT_FALSE(Wmv12Decoder::create(4097, 16, {}));
  EXPECT_FALSE(Wmv12Decoder::create(16, 4097, {}));
  EXPECT_TRUE(Wmv12Decoder::create(0, 0, {}));
}

TEST(Wmv12Frame, OddSizesStayInsideThePlanes) {
  // Hand-made objects at odd sizes (run under the sanitizers): I then P pictures.
  for (auto [w, h] : {std::pair{17u, 15u}, std::pair{33u, 1u}, std::pair{1u, 31u}}) {
    auto d = Wmv12Decoder::create(w, h, std::vector<uint8_t>{0xc9, 0x24, 0xb4, 0x80});
    ASSERT_TRUE(d);
    const uint32_t mbs = ((w + 15) / 16) * ((h + 15) / 16);
    auto r = d->decode_frame(flat_i_picture(3, mbs), true);
    ASSERT_TRUE(r);
    // P pictures of inter macroblocks with escape vectors pointing out of the picture.
    BitWriter p;
    p.put(1, 1);
    p.put(3, 5);
    p.put(0, 2);
    p.put(0, 1);  // index
    p.put(1, 1);  // filter_mc on
    p.put(1, 1);  // no per-macroblock transform flags
    p.put(0, 1);  // transform type 0
    p.put(0, 1);  // coefficient table flag off
    p.put(0, 1);  // coefficient table 0
    p.put(0, 2);  // dc, mv
    // Vectors step by (+31, -31) half samples from their prediction (left in the first slice
    // row, the median below it); the quarter flag follows odd vectors.
    const uint32_t mbw = (w + 15) / 16, mbh = (h + 15) / 16;
    const uint32_t slice_rows = d->engine().settings.slice_rows;
    std::vector<MotionVector> mv(mbs);
    auto wrap = [](int32_t v) { return v >= 64 ? v - 64 : (v <= -64 ? v + 64 : v); };
    auto med = [](int32_t a, int32_t b, int32_t c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); };
    for (uint32_t y = 0; y < mbh; ++y) {
      const bool first = slice_rows != 0 && y % slice_rows == 0;
      for (uint32_t x = 0; x < mbw; ++x) {
        const MotionVector A = x > 0 ? mv[y * mbw + x - 1] : MotionVector{};
        const MotionVector B = y > 0 ? mv[(y - 1) * mbw + x] : MotionVector{};
        const MotionVector C = (y > 0 && x + 1 < mbw) ? mv[(y - 1) * mbw + x + 1] : MotionVector{};
        const MotionVector pred = first ? A : MotionVector{med(A.x, B.x, C.x), med(A.y, B.y, C.y)};
        const MotionVector v{wrap(pred.x + 31), wrap(pred.y - 31)};
        mv[y * mbw + x] = v;
        p.put_code(tables::kPMacroblock[0][0x40]);
        p.put_code(mv_code(0, 0));
        p.put(63, 6);
        p.put(1, 6);
        if ((v.x | v.y) & 1) p.put_bit(true);  // quarter
      }
    }
    p.put(0, 8);
    r = d->decode_frame(p.bytes(), false);
    ASSERT_TRUE(r) << r.error().text() << " at " << w << "x" << h;
    for (uint32_t i = 0; i < mbs; ++i) EXPECT_EQ(d->engine().mv_store[i], mv[i]) << i;
    EXPECT_EQ(d->frame().y.size(), size_t(w) * h);
  }
}

}  // namespace
}  // namespace quibrel::wmv
