// Unit cases of VC-1 motion vectors, motion and intensity compensation and the P loop filter.
#include <gtest/gtest.h>

#include <random>

#include "kd_wmv_player/decoder.h"
#include "kd_wmv_player/vc1_writer.h"
#include "kd_wmv_player/test_util.h"

namespace quibrel::wmv {
namespace {

using test::bits_from_string;

// MVDATA with MVTAB 0: the code of symbol s followed by extra bits.
std::vector<uint8_t> mvdata(int symbol, const std::string& extra) {
  test::BitWriter w;
  w.put_code(tables::kMvdata[0][size_t(symbol)]);
  for (char c : extra) w.put_bit(c == '1');
  w.put(0, 16);
  return w.bytes();
}

TEST(MvdataTest, ComponentsAndEscapes) {
  WmvDecoder d(320, 240);
  // Index 1 (symbol 0): group x 1, group y 0; quarter-sample reads 2 bits for x.
  const int32_t expected[4] = {1, -1, 2, -2};
  for (int b = 0; b < 4; ++b) {
    auto data = mvdata(0, b == 0 ? "00" : b == 1 ? "01" : b == 2 ? "10" : "11");
    BitReader r(data);
    auto m = d.decode_mvdata(r, 0, 0, true);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->dmv_x, expected[b]);
    EXPECT_EQ(m->dmv_y, 0);
    EXPECT_FALSE(m->more);
  }
  // Group 5 in x (index 5, symbol 4) reads 7 bits in a half-sample mode, 8 in quarter-sample.
  {
    auto data = mvdata(4, "0000011");
    BitReader r(data);
    const uint64_t start = tables::kMvdata[0][4].length;
    auto m = d.decode_mvdata(r, 0, 0, false);
    ASSERT_TRUE(m);
    EXPECT_EQ(r.position(), start + 7);
    EXPECT_EQ(m->dmv_x, -(1 + 31));
  }
  // Escape (index 35, symbol 34) in a 100-wide picture with MVRANGE 2: 8 bits for x (9 quarter).
  {
    WmvDecoder narrow(100, 240);
    auto data = mvdata(34, "");
    BitReader r(data);
    auto m = narrow.decode_mvdata(r, 2, 0, false);
    ASSERT_TRUE(m);
    EXPECT_EQ(r.position(), tables::kMvdata[0][34].length + 8u + 9u);
    BitReader q(data);
    ASSERT_TRUE(narrow.decode_mvdata(q, 2, 0, true));
    EXPECT_EQ(q.position(), tables::kMvdata[0][34].length + 9u + 10u);
  }
  // Intra (index 36) and more-present (symbol >= 36).
  {
    auto data = mvdata(72, "");
    BitReader r(data);
    auto m = d.decode_mvdata(r, 0, 0, true);
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->intra);
    EXPECT_TRUE(m->more);
  }
  // Cut data: the named texts.
  {
    auto data = mvdata(34, "");
    data.resize((tables::kMvdata[0][34].length + 3) / 8);
    BitReader r(data);
    auto m = d.decode_mvdata(r, 0, 0, true);
    ASSERT_FALSE(m);
    EXPECT_NE(m.error().text().find("truncated WMV3 MVDATA x escape at bit"), std::string::npos) << m.error().display();
    // With no data the flat table peeks zeros (symbol 0), and the component read names the cut.
    BitReader empty;
    auto e = d.decode_mvdata(empty, 0, 0, true);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(), WmvError::invalid_data("truncated WMV3 MVDATA x component at bit 0: index=1 group=1 need=2, left=0"));
  }
}

TEST(PredictionTest, PMotionVectors) {
  WmvDecoder d(320, 240);
  d.reset_picture_state();
  PictureHeader h;
  h.ptype = PictureType::P;
  h.mvmode_coded = h.mvmode = uint8_t(MvMode::OneMv);
  BitReader none;
  // Top row, column 0: no candidate; column 3: only C.
  auto v0 = d.predict_p_motion_vector(none, h, true, 0, 0, 0, 5, 6, true, false);
  ASSERT_TRUE(v0);
  EXPECT_EQ(*v0, (MotionVector{5, 6}));
  d.block_mv[size_t(2) * 4 + 1] = {20, 8};  // macroblock 2, block 1 = C of macroblock 3
  auto v3 = d.predict_p_motion_vector(none, h, true, 0, 3, 0, 0, 0, true, false);
  ASSERT_TRUE(v3);
  EXPECT_EQ(*v3, (MotionVector{20, 8}));
  // Wrap: a predictor plus differential of r_x gives -r_x.
  d.block_mv[size_t(3) * 4 + 1] = {200, 0};
  auto w = d.predict_p_motion_vector(none, h, true, 0, 4, 0, 56, 0, true, false);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->x, -256);
  // HYBRIDPRED: predictor (40, 0) with A (0, 0) inter and C (40, 0) reads a bit; (10, 0) does not.
  d.reset_picture_state();
  const uint32_t mb = 1 * 20 + 1;
  d.block_mv[size_t(mb - 1) * 4 + 1] = {40, 0};     // C: left macroblock, block 1
  d.block_mv[size_t(mb - 20) * 4 + 2] = {0, 0};     // A: above, block 2
  d.block_mv[size_t(mb - 20 + 1) * 4 + 2] = {40, 0};  // B: above right
  const auto one = bits_from_string("1");
  BitReader r(one);
  auto hv = d.predict_p_motion_vector(r, h, true, 1, 1, 0, 0, 0, true, false);
  ASSERT_TRUE(hv);
  EXPECT_EQ(r.position(), 1u);
  EXPECT_EQ(*hv, (MotionVector{0, 0}));  // bit 1 takes A
  d.reset_picture_state();
  d.block_mv[size_t(mb - 1) * 4 + 1] = {10, 0};
  d.block_mv[size_t(mb - 20) * 4 + 2] = {10, 0};
  BitReader r2(one);
  ASSERT_TRUE(d.predict_p_motion_vector(r2, h, true, 1, 1, 0, 0, 0, true, false));
  EXPECT_EQ(r2.position(), 0u);
  // Missing HYBRIDPRED bit.
  d.reset_picture_state();
  d.block_mv[size_t(mb - 1) * 4 + 1] = {40, 0};
  d.block_mv[size_t(mb - 20 + 1) * 4 + 2] = {40, 0};
  BitReader r3;
  EXPECT_EQ(d.predict_p_motion_vector(r3, h, true, 1, 1, 0, 0, 0, true, false).error(),
            WmvError::invalid_data("truncated WMV3 HYBRIDPRED"));
  // A picture one macroblock wide: B and C outside, A taken unchanged.
  WmvDecoder thin(16, 64);
  thin.reset_picture_state();
  thin.block_mv[2] = {7, -3};
  BitReader r4;
  auto tv = thin.predict_p_motion_vector(r4, h, true, 1, 0, 0, 0, 0, true, false);
  ASSERT_TRUE(tv);
  EXPECT_EQ(*tv, (MotionVector{7, -3}));
}

TEST(PredictionTest, BDirectAndPullBack) {
  WmvDecoder d(320, 240);
  d.reset_picture_state();
  d.anchor_mv[0] = {5, -3};
  d.b_forward.assign(d.mb_count, {});
  d.b_backward.assign(d.mb_count, {});
  PictureHeader h;
  h.ptype = PictureType::B;
  h.bfraction_index = 0;  // 1/2
  h.mvmode_coded = h.mvmode = 1;
  auto v = d.predict_b_motion_vectors(0, 0, {}, {}, true, BMvType::Interpolated, false, h, Vc1Profile::Main);
  EXPECT_EQ(v[0], (MotionVector{3, -1}));
  EXPECT_EQ(v[1], (MotionVector{-2, 2}));
  h.mvmode_coded = h.mvmode = 0;
  v = d.predict_b_motion_vectors(0, 0, {}, {}, true, BMvType::Interpolated, false, h, Vc1Profile::Main);
  EXPECT_EQ(v[0], (MotionVector{2, -2}));
  EXPECT_EQ(v[1], (MotionVector{-2, 2}));
  // Simple/Main pull-back on 32 per macroblock: column 2, predictor x -100 -> -92.
  h.mvmode_coded = h.mvmode = 1;
  d.b_forward[1] = {-100, 0};
  v = d.predict_b_motion_vectors(0, 2, {}, {}, false, BMvType::Forward, false, h, Vc1Profile::Main);
  EXPECT_EQ(v[0].x, -92);
  v = d.predict_b_motion_vectors(0, 2, {}, {}, false, BMvType::Forward, false, h, Vc1Profile::Advanced);
  EXPECT_EQ(v[0].x, -100);
  // Intra: all zero.
  v = d.predict_b_motion_vectors(0, 0, {9, 9}, {9, 9}, false, BMvType::Forward, true, h, Vc1Profile::Main);
  EXPECT_EQ(v[0], MotionVector{});
  EXPECT_EQ(v[1], MotionVector{});
}

TEST(McTest, ChromaRoundingAndFilters) {
  EXPECT_EQ(chroma_component(3), 2);
  EXPECT_EQ(chroma_component(5), 2);
  EXPECT_EQ(chroma_component(7), 4);
  EXPECT_EQ(chroma_component(-1), 0);
  EXPECT_EQ(chroma_component(-2), -1);
  // Bilinear half-sample averages with RND.
  const uint8_t flat[4] = {10, 10, 10, 10};
  uint8_t out = 0;
  mc_bilinear_block(&out, 1, 1, 1, flat, 2, 2, 0, 0, 2, 2, 4, 1);
  EXPECT_EQ(out, 10);
  const uint8_t ab[4] = {1, 1, 0, 0};
  mc_bilinear_block(&out, 1, 1, 1, ab, 2, 2, 0, 0, 2, 2, 4, 0);
  EXPECT_EQ(out, 1);
  mc_bilinear_block(&out, 1, 1, 1, ab, 2, 2, 0, 0, 2, 2, 4, 1);
  EXPECT_EQ(out, 0);
  // Intensity compensation 32/0 is the identity.
  YuvFrame f = YuvFrame::make(16, 16);
  for (size_t i = 0; i < f.y.size(); ++i) f.y[i] = uint8_t(i);
  for (size_t i = 0; i < f.u.size(); ++i) f.u[i] = uint8_t(3 * i);
  const YuvFrame g = f.clone();
  apply_intensity_compensation(f, 32, 0);
  EXPECT_EQ(f.y, g.y);
  EXPECT_EQ(f.u, g.u);
  // Interpolated prediction of 10 and 13 gives 12.
  WmvDecoder d(16, 16);
  YuvFrame cur = YuvFrame::make(16, 16), fwd = YuvFrame::make(16, 16), bwd = YuvFrame::make(16, 16);
  std::fill(fwd.y.begin(), fwd.y.end(), 10);
  std::fill(bwd.y.begin(), bwd.y.end(), 13);
  mc_b_macroblock(d, cur, 0, 0, fwd, bwd, {}, {}, 1, false);
  EXPECT_EQ(cur.y[0], 12);
  // A vector pointing left of the picture repeats column 0.
  YuvFrame ref = YuvFrame::make(32, 16);
  for (uint32_t y = 0; y < 16; ++y) {
    for (uint32_t x = 0; x < 32; ++x) ref.y[y * 32 + x] = uint8_t(x == 0 ? 200 : x);
  }
  YuvFrame c2 = YuvFrame::make(32, 16);
  mc_vc1_block(d, c2, 0, 0, ref, -80, 0, 1, false, false, 0, false);
  EXPECT_EQ(c2.y[0], 200);
  EXPECT_EQ(c2.y[15], 200);
}

TEST(McTest, FourMvChroma) {
  WmvDecoder d(32, 32);
  YuvFrame cur = YuvFrame::make(32, 32), ref = YuvFrame::make(32, 32);
  const MotionVector mv[4] = {{100, 100}, {4, 8}, {8, 4}, {-100, -100}};
  const bool intra03[4] = {true, false, false, true};
  EXPECT_EQ(mc_p_macroblock(d, cur, 0, 0, ref, mv, intra03, 1, false), (MotionVector{3, 3}));  // (6, 6) -> chroma
  const bool three[4] = {true, true, false, true};
  EXPECT_EQ(mc_p_macroblock(d, cur, 0, 0, ref, mv, three, 1, false), MotionVector{});
}

}  // namespace
}  // namespace quibrel::wmv

namespace quibrel::wmv {
namespace {

// Escape mode 3: the level size is read once per picture, in the unary form at PQUANT 8.
TEST(AcEscapeTest, Mode3Sizes) {
  struct Case {
    std::string size_bits;
    uint8_t level_size;
  } cases[] = {{"1", 2}, {"01", 3}, {"000000", 8}};
  for (const auto& c : cases) {
    WmvDecoder d(16, 16);
    test::BitWriter w;
    const auto& set = tables::kAcSets[6];
    w.put_code(set.codes[set.escape_index]);
    w.put(0, 2);       // mode 3
    w.put_bit(true);   // LAST
    for (char ch : c.size_bits) w.put_bit(ch == '1');
    w.put(1, 2);       // run size 4
    w.put(5, 4);       // RUN
    w.put_bit(true);   // sign
    w.put(1, c.level_size);
    // A second mode-3 symbol reads no sizes.
    w.put_code(set.codes[set.escape_index]);
    w.put(0, 2);
    w.put_bit(false);
    w.put(2, 4);
    w.put_bit(false);
    w.put(0, c.level_size);  // level 0 is accepted
    BitReader r(w.bytes());
    auto s = d.decode_vc1_ac_coeffs(r, 6, 8, false);
    ASSERT_TRUE(s) << s.error().display();
    EXPECT_EQ(d.esc3_level_size, c.level_size);
    EXPECT_EQ(d.esc3_run_size, 4);
    EXPECT_EQ(s->run, 5u);
    EXPECT_EQ(s->level, -1);
    EXPECT_TRUE(s->last);
    auto s2 = d.decode_vc1_ac_coeffs(r, 6, 8, false);
    ASSERT_TRUE(s2);
    EXPECT_EQ(s2->run, 2u);
    EXPECT_EQ(s2->level, 0);
    EXPECT_EQ(r.position(), w.bit_count());
  }
  // The 3-bit form below PQUANT 8: 000 is followed by two more bits plus 8.
  WmvDecoder d(16, 16);
  test::BitWriter w;
  const auto& set = tables::kAcSets[7];
  w.put_code(set.codes[set.escape_index]);
  w.put(0, 2);
  w.put_bit(false);
  w.put(0, 3);
  w.put(2, 2);  // size 10
  w.put(0, 2);
  w.put(1, 3);
  w.put_bit(false);
  w.put(700, 10);
  BitReader r(w.bytes());
  auto s = d.decode_vc1_ac_coeffs(r, 7, 7, false);
  ASSERT_TRUE(s);
  EXPECT_EQ(d.esc3_level_size, 10);
  EXPECT_EQ(s->level, 700);
  // Cut inside the symbol: the named text.
  auto cut = w.bytes();
  cut.resize(1);
  WmvDecoder e(16, 16);
  BitReader rc(cut);
  auto f = e.decode_vc1_ac_coeffs(rc, 7, 7, false);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().kind(), WmvError::Kind::InvalidData);
}

// Escape modes 1 and 2 for every symbol of every set: the escaped symbol's level raised by the
// largest level of its run, or its run by the longest run of its level plus one. With bits to
// spare after the symbol and with the data ending at it.
TEST(AcEscapeTest, Modes1And2) {
  for (int set = 0; set < 8; ++set) {
    WmvDecoder d(16, 16);
    const auto& codes = tables::kAcSets[size_t(set)];
    const AcTable& t = d.ac_sets[size_t(set)];
    for (uint32_t sym = 0; sym < t.escape_index; ++sym) {
      for (const bool mode2 : {false, true}) {
        for (const bool negative : {false, true}) {
          for (const bool spare : {false, true}) {
            test::BitWriter w;
            w.put_code(codes.codes[codes.escape_index]);
            if (mode2) {
              w.put(1, 2);
            } else {
              w.put_bit(true);
            }
            w.put_code(codes.codes[sym]);
            w.put_bit(negative);
            const size_t end = w.bit_count();
            if (spare) w.put(0x2D5A, 16);
            BitReader r(w.bytes());
            auto s = d.decode_vc1_ac_coeffs(r, set, 8, false);
            ASSERT_TRUE(s) << "set " << set << " symbol " << sym;
            const bool last = sym >= t.first_last_index;
            uint32_t run = t.runs[sym];
            int32_t level = t.levels[sym];
            if (mode2) {
              run += uint32_t(t.max_run[last][size_t(std::min(level, 64))]) + 1;
            } else {
              level += t.max_level[last][std::min<uint32_t>(run, 64)];
            }
            EXPECT_EQ(s->run, run) << "set " << set << " symbol " << sym << " mode2 " << mode2;
            EXPECT_EQ(s->level, negative ? -level : level) << "set " << set << " symbol " << sym;
            EXPECT_EQ(s->last, last);
            EXPECT_EQ(r.position(), end);
          }
        }
      }
    }
  }
}

// Whole inter blocks read through the block decoder (several symbols from one window, long
// codes through the second look-up, escapes in place) against the same bits read one symbol at
// a time through the general reader and placed, dequantised and transformed as the block layer
// does: random blocks of plain, long and escaped symbols for each inter coding set, both escape
// mode 3 size forms, 8x8 and 8x4 transforms, plain and transposed scans, data ending right after
// the blocks or followed by more.
TEST(AcBlockTest, BlockReadMatchesTheSymbolReader) {
  struct Case {
    uint8_t transacfrm, pqindex, pquant;
    bool fasttx;
    int mb_tt;
    bool spare;
  };
  std::vector<Case> cases;
  for (uint8_t transacfrm = 0; transacfrm < 3; ++transacfrm) {
    for (const uint8_t pqindex : {uint8_t(6), uint8_t(12)}) {
      for (const uint8_t pquant : {uint8_t(6), uint8_t(12)}) {
        for (const bool fasttx : {false, true}) {
          for (const int mb_tt : {0, 3}) {
            for (const bool spare : {false, true}) cases.push_back({transacfrm, pqindex, pquant, fasttx, mb_tt, spare});
          }
        }
      }
    }
  }
  std::mt19937 rng(55);
  for (size_t n = 0; n < cases.size(); ++n) {
    const Case& c = cases[n];
    const int set = c.transacfrm == 0 ? (c.pqindex <= 8 ? 7 : 3) : (c.transacfrm == 1 ? 1 : 5);
    const auto& codes = tables::kAcSets[size_t(set)];
    WmvDecoder d(16, 16), e(16, 16);
    const AcTable& t = e.ac_sets[size_t(set)];
    for (int round = 0; round < 8; ++round) {
      // The stream: blocks of random symbols; the first mode-3 escape carries the sizes.
      test::BitWriter w;
      bool sizes_written = false;
      const unsigned rs = 3 + rng() % 4;
      const unsigned ls = c.pquant < 8 ? 1 + rng() % 11 : 2 + rng() % 7;
      const int blocks = 12;
      for (int b = 0; b < blocks * (c.mb_tt == 3 ? 2 : 1); ++b) {
        const int count = 1 + int(rng() % 24);
        for (int k = 0; k < count; ++k) {
          const bool last = k == count - 1;
          const uint32_t sym = last ? t.first_last_index + rng() % (t.escape_index - t.first_last_index)
                                    : rng() % t.first_last_index;
          const int mode = rng() % 4 == 0 ? 1 + int(rng() % 3) : 0;
          if (mode != 0) w.put_code(codes.codes[codes.escape_index]);
          if (mode == 3) {
            w.put(0, 2);
            w.put_bit(last);
            if (!sizes_written) {
              if (c.pquant < 8) {
                if (ls >= 8) {
                  w.put(0, 3);
                  w.put(ls - 8, 2);
                } else {
                  w.put(ls, 3);
                }
              } else {
                for (unsigned z = 0; z < ls - 2; ++z) w.put_bit(false);
                if (ls < 8) w.put_bit(true);
              }
              w.put(rs - 3, 2);
              sizes_written = true;
            }
            w.put(rng() % (1u << rs) % 8, rs);
            w.put_bit(rng() & 1);
            w.put(rng() % (1u << ls), ls);
            continue;
          }
          if (mode == 1) w.put_bit(true);
          if (mode == 2) w.put(1, 2);
          w.put_code(codes.codes[sym]);
          w.put_bit(rng() & 1);
        }
      }
      if (c.spare) {
        for (int k = 0; k < 12; ++k) w.put(rng() & 0xFF, 8);
      }
      PictureHeader h;
      h.transacfrm = c.transacfrm;
      h.pqindex = c.pqindex;
      h.pquant = c.pquant;
      h.pquantizer = (round & 1) != 0;
      h.halfqp = (round & 2) != 0;
      h.ttmbf = false;
      SequenceHeader sq;
      sq.profile = Vc1Profile::Main;
      sq.res_fasttx = c.fasttx;
      const int32_t mquant = c.pquant + (round & 4 ? 3 : 0);
      const int32_t q = mquant, step = 2 * q + (h.halfqp ? 1 : 0);
      const std::vector<uint8_t> data = w.bytes();
      BitReader rd(data), re(data);
      d.esc3_level_size = d.esc3_run_size = e.esc3_level_size = e.esc3_run_size = 0;
      for (int b = 0; b < blocks; ++b) {
        InterBlock got;
        const auto st = d.decode_vc1_inter_block(rd, h, sq, mquant, c.mb_tt, true, got);
        // The expected block from the one-symbol reader.
        std::array<int32_t, 64> want{};
        bool ok = true;
        for (int half = 0; half < (c.mb_tt == 3 ? 2 : 1) && ok; ++half) {
          const uint32_t last_pos = c.mb_tt == 3 ? 31 : 63;
          uint32_t pos = 0;
          while (true) {
            auto sym = e.decode_vc1_ac_coeffs(re, set, c.pquant, false);
            if (!sym) {
              ok = false;
              break;
            }
            pos += sym->run;
            if (pos > last_pos) break;
            int p = c.mb_tt == 3 ? tables::kScan8x4SimpleMain[pos] + 32 * half : tables::kScanInter8x8[pos];
            if (c.fasttx && c.mb_tt == 0) p = 8 * (p & 7) + (p >> 3);
            int64_t v = int64_t(sym->level) * step;
            if (!h.pquantizer && sym->level != 0) v += sym->level > 0 ? q : -q;
            want[size_t(p)] = int32_t(uint32_t(uint64_t(v)));
            if (pos == last_pos) break;
            ++pos;
            if (sym->last) break;
          }
        }
        ASSERT_EQ(bool(st), ok) << "case " << n << " round " << round << " block " << b;
        if (!ok) break;
        inverse_transform_block(want.data(), c.mb_tt == 3 ? 3 : 0, c.fasttx);
        ASSERT_EQ(got.values, want) << "case " << n << " round " << round << " block " << b;
        ASSERT_EQ(rd.position(), re.position()) << "case " << n << " round " << round << " block " << b;
      }
      EXPECT_EQ(d.esc3_level_size, e.esc3_level_size);
    }
  }
}

}  // namespace
}  // namespace quibrel::wmv
