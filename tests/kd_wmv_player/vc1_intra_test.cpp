// VC-1 intra pictures against ffmpeg, and the unit cases of the transforms and filters.
#include <gtest/gtest.h>

#include "kd_wmv_player/decoder.h"
#include "kd_wmv_player/kd_simple_idct.h"
#include "kd_wmv_player/vc1_reference.h"

namespace quibrel::wmv {
namespace {

using test::CodedPicture;
using test::Vc1PictureParams;
using test::Wmv3Case;
using test::Wvc1Case;
using test::run_wmv3;
using test::run_wvc1;

// halfqp is set only for odd indexes up to 8, since the header has no such bit above 8: 5 sets it,
// 6 and 9 do not. The two AC arguments are table indexes from 0 to 2.
Vc1PictureParams intra(uint8_t pqindex, uint8_t tac = 0, uint8_t tac2 = 0, bool dctab = false) {
  Vc1PictureParams p;
  p.pqindex = pqindex;
  p.halfqp = pqindex <= 8 && (pqindex % 2 == 1);
  p.transacfrm = tac;
  p.transacfrm2 = tac2;
  p.transdctab = dctab;
  return p;
}

// Takes a copy and changes only the type, so the quantizer and table choices of the intra picture
// passed in carry over.
Vc1PictureParams bi(Vc1PictureParams p) {
  p.type = PictureType::BI;
  return p;
}

// The position in this list is the test parameter, and 100 plus it goes to run_wmv3. Append new
// cases at the end to keep the numbers of the existing ones.
std::vector<Wmv3Case> wmv3_cases() {
  std::vector<Wmv3Case> cases;
  {
    Wmv3Case k;
    k.name = "main_sets";
    // With AC table index 0 the coding set also depends on the quantizer index, changing above 8,
    // so 8 and 12 use different sets. The remaining pictures go through indexes 1 and 2 and the
    // quantizer ends 1 and 31.
    k.pictures = {intra(8), intra(12), intra(1, 1, 2, true), intra(2, 2, 1, false), intra(5, 0, 0, true),
                  intra(31, 1, 1, true), intra(3, 2, 2, false)};
    cases.push_back(k);
  }
  {
    Wmv3Case k;
    k.name = "main_slow_transform";
    // Clearing this flag makes ffmpeg use its simple IDCT in place of the VC-1 integer transform,
    // so exact agreement needs the same rounding in the native decoder.
    k.c.res_fasttx = false;
    k.pictures = {intra(8), intra(20, 1, 0), intra(1, 2, 2, true), intra(4)};
    cases.push_back(k);
  }
  {
    Wmv3Case k;
    k.name = "simple_dense";
    k.c.profile = 0;
    k.c.fastuvmc = true;  // required in the Simple profile
    auto p = intra(6);
    // Dense blocks with many symbols and frequent escapes put the load on the coefficient parser;
    // indexes 6 and 9 lie on either side of the coding set limit.
    p.coded_probability = 0.9;
    p.max_symbols = 20;
    p.escape_percent = 25;
    auto p2 = intra(9);
    p2.coded_probability = 0.9;
    p2.max_symbols = 20;
    p2.escape_percent = 25;
    k.pictures = {p, p2};
    cases.push_back(k);
  }
  {
    Wmv3Case k;
    k.name = "main_overlap_loopfilter";
    k.c.overlap = true;
    k.c.loopfilter = true;
    // In this profile overlap smoothing depends on PQUANT being at least 9, so index 16 gets it
    // and index 4 does not, while the loop filter runs on both.
    k.pictures = {intra(9), intra(8), intra(16, 1, 2), intra(4)};
    cases.push_back(k);
  }
  {
    Wmv3Case k;
    k.name = "main_overlap_slow";
    k.c.overlap = true;
    k.c.res_fasttx = false;
    k.pictures = {intra(10), intra(25)};
    cases.push_back(k);
  }
  {
    Wmv3Case k;
    k.name = "main_rangered";
    k.c.rangered = true;
    k.c.overlap = true;
    k.c.loopfilter = true;
    auto a = intra(9);
    a.rangeredfrm = true;
    auto b = intra(5);
    b.rangeredfrm = true;
    // The flag stays off in this last picture. Intra pictures use no reference, so only the output
    // scaling differs: in a and b a decoded 100 is shown as 72.
    auto c = intra(12);
    k.pictures = {a, b, c};
    cases.push_back(k);
  }
  {
    Wmv3Case k;
    k.name = "main_bi";
    k.c.maxbframes = 2;
    k.c.multires = true;
    k.pictures = {intra(8), intra(10), bi(intra(6)), bi(intra(12, 1, 1)), intra(7)};
    cases.push_back(k);
  }
  {
    Wmv3Case k;
    k.name = "main_322x242";
    k.width = 322;
    k.height = 242;
    k.c.loopfilter = true;
    k.pictures = {intra(8), intra(14)};
    cases.push_back(k);
  }
  {
    Wmv3Case k;
    k.name = "main_one_mb_wide";
    // At this width luma has one inner vertical block edge, at x = 8, and chroma has none, so
    // nearly all filtering is across horizontal edges.
    k.width = 16;
    k.height = 64;
    k.c.overlap = true;
    k.c.loopfilter = true;
    k.pictures = {intra(11), intra(3)};
    cases.push_back(k);
  }
  {
    Wmv3Case k;
    k.name = "main_quantizers";
    // Quantizer mode 1 moves the choice into the picture header: pquantizer_bit false means
    // non-uniform and true means uniform. Mode 2 below is non-uniform for the whole stream, so no
    // bit is needed.
    k.c.quantizer = 1;
    auto a = intra(4);
    a.pquantizer_bit = false;
    auto b = intra(7);
    b.pquantizer_bit = true;
    k.pictures = {a, b};
    cases.push_back(k);
    k.name = "main_quantizer2";
    k.c.quantizer = 2;
    k.pictures = {intra(4), intra(17)};
    cases.push_back(k);
  }
  return cases;
}

// Rounding control follows the lowest bit of the index, so adv(3) gives 1 and adv(8) gives 0; the
// lists get both values without setting it.
Vc1PictureParams adv(uint8_t pqindex, test::PlaneMode acpred = test::PlaneMode::Raw) {
  Vc1PictureParams p = intra(pqindex);
  p.acpred_mode = acpred;
  p.rndctrl = pqindex & 1;
  return p;
}

std::vector<Wvc1Case> wvc1_cases() {
  using test::PlaneMode;
  std::vector<Wvc1Case> cases;
  {
    Wvc1Case k;
    k.name = "adv_basic";
    // Each picture codes its AC prediction plane in a different bitplane mode, with adv(8) taking
    // the Raw default.
    k.pictures = {adv(8), adv(12, PlaneMode::Norm2), adv(3, PlaneMode::Norm6), adv(20, PlaneMode::Diff6),
                  adv(1, PlaneMode::RowSkip), adv(2, PlaneMode::ColSkip), adv(6, PlaneMode::Diff2)};
    cases.push_back(k);
  }
  {
    Wvc1Case k;
    k.name = "adv_overlap_condover";
    k.ep.overlap = true;
    k.ep.loopfilter = true;
    // condover is coded only for PQUANT up to 8, hence the low indexes in c0 to c3. 0 turns
    // smoothing off, 1 turns it on everywhere, and 2 selects macroblocks through the overflags
    // plane, sent once raw and once as Diff6.
    auto c0 = adv(5);
    c0.condover = 0;
    auto c1 = adv(6, PlaneMode::Norm6);
    c1.condover = 1;
    auto c2 = adv(7);
    c2.condover = 2;
    c2.overflags_mode = PlaneMode::Raw;
    auto c3 = adv(4, PlaneMode::Norm2);
    c3.condover = 2;
    c3.overflags_mode = PlaneMode::Diff6;
    k.pictures = {c0, c1, c2, c3, adv(9), adv(15)};
    cases.push_back(k);
  }
  {
    Wvc1Case k;
    k.name = "adv_vopdquant";
    k.ep.dquant = 1;
    auto a = adv(8);
    a.dquantfrm = true;
    a.dqprofile = 3;
    a.dqbilevel = false;
    auto b = adv(10);
    b.dquantfrm = true;
    b.dqprofile = 3;
    b.dqbilevel = true;
    b.pqdiff = 2;
    auto c = adv(5);
    c.dquantfrm = true;
    c.dqprofile = 0;
    // 7 is the escape value, so the alternate quantizer is abspq, 20. In e below it is a sum
    // instead: 7 + 3 + 1 = 11.
    c.pqdiff = 7;
    c.abspq = 20;
    auto d = adv(12);
    d.dquantfrm = true;
    d.dqprofile = 1;
    d.dqsbedge = 3;
    d.pqdiff = 1;
    auto e = adv(7);
    e.dquantfrm = true;
    e.dqprofile = 2;
    e.dqsbedge = 1;
    e.pqdiff = 3;
    auto f = adv(9);
    f.dquantfrm = false;
    k.pictures = {a, b, c, d, e, f};
    cases.push_back(k);
  }
  {
    Wvc1Case k;
    k.name = "adv_dquant2_skipped_bi";
    // Mode 2 has no per-picture switch: the edge macroblocks take the alternate quantizer in each
    // coded picture, for a 8 + 3 + 1 = 12.
    k.ep.dquant = 2;
    auto a = adv(8);
    a.pqdiff = 3;
    auto s = adv(8);
    s.type = PictureType::Skipped;
    auto b1 = bi(adv(6));
    auto b2 = bi(adv(14));
    // b1 signals BI through the picture type and b2 through the B fraction code, so both header
    // routes are parsed.
    b2.bi_via_bfraction = true;
    k.pictures = {a, s, b1, b2, adv(10), s};
    cases.push_back(k);
  }
  {
    Wvc1Case k;
    k.name = "adv_1280x712";
    k.seq.coded_width = 1280;
    // The sequence header codes 720 rows, 45 macroblocks, while the container gives 712, so the
    // two sizes differ by half a macroblock.
    k.seq.coded_height = 720;
    k.asf_width = 1280;
    k.asf_height = 712;
    k.ep.loopfilter = true;
    k.pictures = {adv(9)};
    cases.push_back(k);
  }
  {
    Wvc1Case k;
    k.name = "adv_322x242";
    k.seq.coded_width = 322;
    k.seq.coded_height = 242;
    k.ep.overlap = true;
    k.pictures = {adv(10, PlaneMode::Norm6), adv(3, PlaneMode::Diff6)};
    cases.push_back(k);
  }
  return cases;
}

class Wvc1IntraReferenceTest : public ::testing::TestWithParam<size_t> {};

TEST_P(Wvc1IntraReferenceTest, MatchesFfmpeg) {
  const auto cases = wvc1_cases();
  run_wvc1(cases[GetParam()], uint32_t(200 + GetParam()));
}

// The bound is a literal equal to the number of cases in wvc1_cases. Raise it with each added
// case, or the new one does not run; a larger value would index past the end.
INSTANTIATE_TEST_SUITE_P(Cases, Wvc1IntraReferenceTest, ::testing::Range<size_t>(0, 6),
                         [](const ::testing::TestParamInfo<size_t>& param_info) {
                           return wvc1_cases()[param_info.param].name;
                         });

class Wmv3IntraReferenceTest : public ::testing::TestWithParam<size_t> {};

TEST_P(Wmv3IntraReferenceTest, MatchesFfmpeg) {
  const auto cases = wmv3_cases();
  run_wmv3(cases[GetParam()], uint32_t(100 + GetParam()));
}

// As above, 11 must match the length of wmv3_cases.
INSTANTIATE_TEST_SUITE_P(Cases, Wmv3IntraReferenceTest, ::testing::Range<size_t>(0, 11),
                         [](const ::testing::TestParamInfo<size_t>& param_info) { return wmv3_cases()[param_info.param].name; });

}  // namespace
}  // namespace quibrel::wmv

namespace quibrel::wmv {
namespace {

TEST(SimpleIdctTest, UnitCases) {
  int16_t b[64] = {};
  // A lone DC value is divided by 8 in the 8x8 transform, giving 1, and by 4 in the 4x4 one,
  // turning 64 into 16.
  b[0] = 8;
  simple_idct_8x8(b);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(b[i], 1) << i;
  int16_t q[64] = {};
  q[0] = 64;
  simple_idct_4x4(q, 0, 0);
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) EXPECT_EQ(q[8 * r + c], (r < 4 && c < 4) ? 16 : 0) << r << "," << c;
  }
  int16_t h[64];
  for (int i = 0; i < 64; ++i) h[i] = int16_t(i);
  // Only the lower half may change: row 4 starts at index 32, and the first 32 values must keep
  // their index as value.
  h[32] = 4;
  simple_idct_8x4(h, 4);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(h[i], i);
  // The adding variants leave out samples past the end of the plane.
  std::vector<uint8_t> plane(8 * 6, 100);
  int16_t c[64] = {};
  c[0] = 64;
  simple_idct_4x8_add(plane, 4, 8, c);
  EXPECT_NE(plane[4], 100);
  EXPECT_EQ(plane[3], 100);
}

TEST(Vc1TransformTest, UnitCases) {
  int32_t b[64] = {};
  // Row pass: (12 * 64 + 4) >> 3 = 96. Column pass: (12 * 96 + 64) >> 7 = 9. The 4x4 case uses 17
  // for 12: 136, then 18.
  b[0] = 64;
  vc1_inverse_transform(b, 0);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(b[i], 9) << i;
  int32_t d[64] = {};
  d[0] = 8;
  vc1_inverse_transform(d, 0);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(d[i], 1) << i;
  int32_t q[64] = {};
  q[0] = 64;
  vc1_inverse_transform(q, 7);
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) EXPECT_EQ(q[8 * r + c], (r < 4 && c < 4) ? 18 : 0);
  }
  int32_t t3[64] = {};
  t3[0] = 50;
  t3[9] = -20;
  vc1_inverse_transform(t3, 3);
  for (int i = 32; i < 64; ++i) EXPECT_EQ(t3[i], 0);
  // The simple path cuts values to 16 bits first: 40000 enters as -25536.
  int32_t big[64] = {};
  big[0] = 40000;
  inverse_transform_block(big, 0, false);
  int16_t ref[64] = {};
  ref[0] = -25536;
  simple_idct_8x8(ref);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(big[i], ref[i]);
}

TEST(Vc1BlockWriteTest, ClampsAndBorders) {
  YuvFrame f = YuvFrame::make(100, 16);
  int32_t v[64];
  // put adds 128 and clamps: -200 gives 0, 127 lands exactly on 255 and 0 gives 128. The add
  // variant works on the stored sample, so 2 - 3 clamps to 0.
  for (int i = 0; i < 64; ++i) v[i] = i == 0 ? -200 : (i == 1 ? 127 : 0);
  put_vc1_block(f, 0, 0, 0, v);
  EXPECT_EQ(f.y[0], 0);
  EXPECT_EQ(f.y[1], 255);
  EXPECT_EQ(f.y[2], 128);
  f.y[3] = 2;
  int32_t m[64] = {};
  m[3] = -3;
  add_vc1_block(f, 0, 0, 0, m);
  EXPECT_EQ(f.y[3], 0);
  // The last macroblock column of a 100-wide picture writes columns 96..99 only.
  int32_t ones[64];
  std::fill(ones, ones + 64, 10);
  YuvFrame g = YuvFrame::make(100, 16);
  // Rows are 100 samples apart, so an uncut column 100 would land on the first sample of the next
  // row.
  put_vc1_block(g, 0, 6, 0, ones);
  EXPECT_EQ(g.y[96], 138);
  EXPECT_EQ(g.y[99], 138);
  EXPECT_EQ(g.y[95], 16);
}

TEST(Vc1OverlapTest, EdgeFilter) {
  int32_t l[64] = {}, r[64] = {};
  overlap_filter_vertical_edge(l, r);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(l[i] | r[i], 0);
  // With 8, 8 | 0, 0 in the first row: (7*8 + 4) >> 3 = 7, (-8 + 7*8 + 3) >> 3 = 6, (8 + 8 + 4) >>
  // 3 = 2 and (8 + 3) >> 3 = 1.
  l[6] = 8;
  l[7] = 8;
  overlap_filter_vertical_edge(l, r);
  EXPECT_EQ(l[6], 7);
  EXPECT_EQ(l[7], 6);
  EXPECT_EQ(r[0], 2);
  EXPECT_EQ(r[1], 1);
}

TEST(Vc1LoopFilterTest, LineAndRules) {
  // p = 100 x4, 120 x4 with PQUANT 10: p4 -> 105, p5 -> 115.
  std::vector<uint8_t> line(8 * 4);
  for (int l = 0; l < 4; ++l) {
    for (int i = 0; i < 8; ++i) line[size_t(l) * 8 + size_t(i)] = i < 4 ? 100 : 120;
  }
  auto copy = line;
  // The edge measure is (2 * -20 - 5 * -20 + 4) >> 3 = 8, below PQUANT 10, and both flat sides
  // measure 0. The correction is 5 * 8 / 8 = 5, within the limit of half the step, 10.
  vc1_loop_filter_edge(line.data() + 4, 8, 1, 4, 10);
  EXPECT_EQ(line[3], 105);
  EXPECT_EQ(line[4], 115);
  vc1_loop_filter_edge(copy.data() + 4, 8, 1, 4, 1);  // PQUANT 1 never filters
  EXPECT_EQ(copy[3], 100);
  // An edge at x = 96 is filtered in a 100-wide picture, not in a 98-wide one.
  for (uint32_t w : {100u, 98u}) {
    YuvFrame f = YuvFrame::make(w, 16);
    for (uint32_t y = 0; y < 16; ++y) {
      for (uint32_t x = 0; x < w; ++x) f.y[y * w + x] = x < 96 ? 100 : 120;
    }
    loop_filter_intra_frame(f, 10);
    EXPECT_EQ(f.y[95] != 100, w == 100) << w;
  }
}

// From PQUANT 5 up the step is PQUANT / 2 + 6 in integer division: 8 gives 10 and 31 gives 21.
// Smaller values have fixed steps. The default DC predictor is 1024 divided by the step with
// rounding: (1024 + 5) / 10 = 102.
TEST(Vc1DcTest, StepSizesAndDefaults) {
  EXPECT_EQ(dc_step_size(1), 2);
  EXPECT_EQ(dc_step_size(3), 8);
  EXPECT_EQ(dc_step_size(8), 10);
  EXPECT_EQ(dc_step_size(31), 21);
  EXPECT_EQ((1024 + dc_step_size(8) / 2) / dc_step_size(8), 102);
}

}  // namespace
}  // namespace quibrel::wmv
