// Sequence layer, entry point, bitplanes, quantiser syntax and picture headers.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "kd_wmv_player/vc1.h"
#include "kd_wmv_player/vc1_writer.h"
#include "kd_wmv_player/test_util.h"

namespace quibrel::wmv {
namespace {

using test::bits_from_string;
using test::BitWriter;

// Builds the error a parser returns when the data ends inside the named field. The tests compare
// whole WmvError values, so the wording here has to match the parser's text exactly.
WmvError trunc(const std::string& name) { return WmvError::invalid_data("truncated VC-1 " + name); }

// Fields are set to values away from zero so that a bit read from the wrong place shows up. The
// frame rate is kept as a fraction: 24000/1001 is about 23.976. This four-byte form carries no
// picture size, so coded_width stays 0.
TEST(Wmv3SequenceTest, MainHeaderFourBytes) {
  test::StructC c;
  c.profile = 1;
  c.frmrtq = 5;
  c.loopfilter = true;
  c.dquant = 2;
  c.overlap = true;
  c.maxbframes = 3;
  c.quantizer = 1;
  c.res_rtm_flag = true;
  const auto bytes = test::write_struct_c(c);
  ASSERT_EQ(bytes.size(), 4u);
  EXPECT_EQ(bytes[3] & 1, 1);  // RES_RTM_FLAG is the last bit
  auto s = parse_wmv3_sequence_header(bytes);
  ASSERT_TRUE(s) << s.error().display();
  EXPECT_EQ(s->profile, Vc1Profile::Main);
  EXPECT_TRUE(s->loopfilter);
  EXPECT_EQ(s->dquant, 2);
  EXPECT_TRUE(s->overlap);
  EXPECT_EQ(s->maxbframes, 3);
  EXPECT_EQ(s->quantizer, 1);
  EXPECT_TRUE(s->res_fasttx);
  EXPECT_TRUE(s->res_rtm_flag);
  EXPECT_EQ(s->frame_rate_num, 24000u);
  EXPECT_EQ(s->frame_rate_den, 1001u);
  EXPECT_EQ(s->coded_width, 0u);
}

TEST(Wmv3SequenceTest, FastTxPayloadAndErrors) {
  test::StructC c;
  // Clearing RES_FASTTX makes the writer emit six bytes instead of four. Cutting them back to four
  // leaves the flag promising a payload that is not there, and the error must name that payload.
  c.res_fasttx = false;
  auto six = test::write_struct_c(c);
  ASSERT_EQ(six.size(), 6u);
  EXPECT_TRUE(parse_wmv3_sequence_header(six));
  six.resize(4);
  auto cut = parse_wmv3_sequence_header(six);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), trunc("RES_FASTTX_PAYLOAD"));

  // Each case changes one thing from the default header, so the error can come from that field
  // alone. Syntax that is legal but not handled gives unsupported, while a reserved bit gives
  // invalid_data.
  struct Case {
    const char* name;
    test::StructC c;
    WmvError expected;
  };
  std::vector<Case> cases;
  test::StructC k;
  k.profile = 2;
  cases.push_back({"complex", k, WmvError::unsupported("WMV3 Complex profile is not supported by the native decoder")});
  k.profile = 3;
  cases.push_back({"advanced", k, WmvError::unsupported("VC-1 Advanced profile is not WMV3 Simple/Main syntax")});
  // Resets the header, since the profile 3 left from the case above would be refused in place of
  // the Y411 bit.
  k = {};
  k.y411 = true;
  cases.push_back({"y411", k, WmvError::unsupported("VC-1 old interlaced Y411 mode is unsupported")});
  k = {};
  k.res_transtab = true;
  cases.push_back({"transtab", k, WmvError::invalid_data("VC-1 reserved RES_TRANSTAB bit is set")});
  for (const auto& cs : cases) {
    auto r = parse_wmv3_sequence_header(test::write_struct_c(cs.c));
    ASSERT_FALSE(r) << cs.name;
    EXPECT_EQ(r.error(), cs.expected) << cs.name;
  }
  // Fewer than four bytes is reported as a header that is too short, not as a truncated field.
  EXPECT_EQ(parse_wmv3_sequence_header(std::vector<uint8_t>{1, 2, 3}).error(),
            WmvError::invalid_data("VC-1 sequence header too short"));
  // Sprite fields: SPRITE_DC refused, and cut sprite data names its field.
  BitWriter w;
  w.put(0, 2);
  w.put_bit(false);
  w.put_bit(true);  // RES_SPRITE
  w.put(0, 3 + 5 + 6 + 2 + 1 + 1 + 3 + 3 + 2 + 1);
  w.put_bit(true);  // RES_FASTTX ... placed by bit count below
  auto sprite = w.bytes();
  // Build precisely with the writer instead: RES_SPRITE with SPRITE_DC set.
  BitWriter s2;
  // The calls up to SPRITE_WIDTH write 31 bits: 2+1+1+3+5+3+1+2+2+2+3+6. The sprite fields follow
  // directly, because RES_SPRITE is set.
  s2.put(0, 2);
  s2.put_bit(false);
  s2.put_bit(true);
  s2.put(0, 3);
  s2.put(0, 5);
  s2.put(0, 3);     // LOOPFILTER RES_X8 MULTIRES
  s2.put_bit(true);  // RES_FASTTX
  s2.put(0, 2);      // FASTUVMC EXTENDED_MV
  s2.put(0, 2);      // DQUANT
  s2.put(0, 2);      // VSTRANSFORM RES_TRANSTAB
  s2.put(0, 3);      // OVERLAP SYNCMARKER RANGERED
  s2.put(0, 3 + 2 + 1);
  // Width and height take 11 bits each, then come 5 bits and 1 bit, which puts SPRITE_DC at bit 59
  // counted from 0.
  s2.put(0, 11 + 11 + 5 + 1);
  s2.put_bit(true);  // SPRITE_DC
  s2.put(0, 3);
  auto dc = parse_wmv3_sequence_header(s2.bytes());
  ASSERT_FALSE(dc);
  EXPECT_EQ(dc.error(), WmvError::unsupported("VC-1 sprite DC coding is unsupported"));
  auto cut_sprite = s2.bytes();
  // Four bytes are 32 bits, so after the 31 bits before the sprite data a single bit of the 11-bit
  // SPRITE_WIDTH is left.
  cut_sprite.resize(4);
  EXPECT_EQ(parse_wmv3_sequence_header(cut_sprite).error(), trunc("SPRITE_WIDTH"));
}

// Joins a sequence header unit (0x0F) and an entry point unit (0x0E), in that order. The order
// matters because the entry point's layout depends on the sequence: HRD buckets declared there add
// bytes to it.
std::vector<uint8_t> extradata(const test::AdvancedSequence& s, const test::EntryPoint& e) {
  auto a = test::start_code_unit(0x0F, test::write_advanced_sequence(s));
  auto b = test::start_code_unit(0x0E, test::write_entry_point(e));
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The result merges both units: sizes come from the sequence header, while loopfilter, dquant and
// quantizer come from the entry point. maxbframes 7 and res_rtm_flag are set by neither input
// here, so the parser supplies them for Advanced profile. A stream without a frame rate reports
// 0/1, which keeps the denominator usable.
TEST(Wvc1SequenceTest, ExtradataFields) {
  test::AdvancedSequence s;
  s.coded_width = 1280;
  s.coded_height = 720;
  test::EntryPoint e;
  e.loopfilter = true;
  e.dquant = 1;
  e.overlap = true;
  e.quantizer = 3;
  auto r = parse_wvc1_extradata(extradata(s, e));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->profile, Vc1Profile::Advanced);
  EXPECT_EQ(r->coded_width, 1280u);  // MAX_CODED_WIDTH 639
  EXPECT_EQ(r->display_width, 1280u);
  EXPECT_EQ(r->coded_height, 720u);
  EXPECT_EQ(r->maxbframes, 7);
  EXPECT_TRUE(r->res_rtm_flag);
  EXPECT_TRUE(r->loopfilter);
  EXPECT_EQ(r->dquant, 1);
  EXPECT_EQ(r->quantizer, 3);
  EXPECT_EQ(r->frame_rate_num, 0u);
  EXPECT_EQ(r->frame_rate_den, 1u);
}

// Puts two sequence headers in one buffer, with a 0x1F unit between them that the parser has to
// step over. The widths 320 and 640 show which header was used, and a display width of 600 shows
// that the display size is kept apart from the coded size.
TEST(Wvc1SequenceTest, SecondSequenceHeaderWinsAndFrameRate) {
  test::AdvancedSequence s1, s2;
  s1.coded_width = 320;
  s2.coded_width = 640;
  s2.display_ext = true;
  s2.display_width = 600;
  s2.display_height = 200;
  s2.framerate = true;
  // The two codes are looked up separately: 2 gives the numerator 25000 and 2 gives the
  // denominator 1001, so the rate is about 24.975.
  s2.frameratenr = 2;
  s2.frameratedr = 2;
  auto d = test::start_code_unit(0x0F, test::write_advanced_sequence(s1));
  auto user = test::start_code_unit(0x1F, {1, 2, 3});
  auto seq2 = test::start_code_unit(0x0F, test::write_advanced_sequence(s2));
  auto ep = test::start_code_unit(0x0E, test::write_entry_point({}));
  d.insert(d.end(), user.begin(), user.end());
  d.insert(d.end(), seq2.begin(), seq2.end());
  d.insert(d.end(), ep.begin(), ep.end());
  auto r = parse_wvc1_extradata(d);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->coded_width, 640u);
  EXPECT_EQ(r->display_width, 600u);
  EXPECT_EQ(r->display_height, 200u);
  EXPECT_EQ(r->frame_rate_num, 25000u);
  EXPECT_EQ(r->frame_rate_den, 1001u);
  // A numerator code of 0 has no rate. The whole fraction falls back to 0/1, even though the
  // denominator code is still 2.
  s2.frameratenr = 0;
  r = parse_wvc1_extradata(extradata(s2, {}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->frame_rate_num, 0u);
  EXPECT_EQ(r->frame_rate_den, 1u);
}

// Both units are required, and each remaining case alters one field of an otherwise valid sequence
// header. Assigning k = s before a new group undoes the previous change, so an earlier fault
// cannot hide the one under test.
TEST(Wvc1SequenceTest, Errors) {
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    WmvError expected;
  };
  std::vector<Case> cases;
  test::AdvancedSequence s;
  cases.push_back({"no sequence", test::start_code_unit(0x0E, test::write_entry_point({})),
                   WmvError::invalid_data("WVC1 extradata has no VC-1 sequence header")});
  cases.push_back({"no entry point", test::start_code_unit(0x0F, test::write_advanced_sequence(s)),
                   WmvError::invalid_data("WVC1 extradata has no VC-1 entry point")});
  auto k = s;
  // Profile 1 is a known profile in the wrong place, so it is invalid and the message names it.
  // Profile 2 below is refused as unsupported instead.
  k.profile = 1;
  cases.push_back({"main", extradata(k, {}), WmvError::invalid_data("WVC1 sequence header is not Advanced Profile: Main")});
  k.profile = 2;
  cases.push_back({"complex", extradata(k, {}), WmvError::unsupported("WVC1 Complex profile is unsupported")});
  k = s;
  k.level = 5;
  cases.push_back({"level", extradata(k, {}), WmvError::invalid_data("VC-1 Advanced reserved LEVEL 5")});
  k = s;
  k.colordiff = 2;
  cases.push_back({"chroma", extradata(k, {}), WmvError::unsupported("VC-1 Advanced chroma format 2 (only 4:2:0 is supported)")});
  k = s;
  k.psf = true;
  cases.push_back({"psf", extradata(k, {}), WmvError::unsupported("VC-1 Progressive Segmented Frame mode is unsupported")});
  {
    // 0xD2 is 11 010 01 0: profile 3, level 2, chroma format 1 and the first bit of the next
    // field. The fields before MAX_CODED_WIDTH take exactly 16 bits, so these two bytes end right
    // where it starts.
    auto d = test::start_code_unit(0x0F, {0xD2, 0x00});
    auto ep = test::start_code_unit(0x0E, test::write_entry_point({}));
    d.insert(d.end(), ep.begin(), ep.end());
    cases.push_back({"cut sequence", d, trunc("MAX_CODED_WIDTH")});
  }
  {
    // HRD buckets in the sequence make the entry point skip one byte each: cut inside them.
    k = s;
    k.hrd_buckets = 2;
    auto d = test::start_code_unit(0x0F, test::write_advanced_sequence(k));
    // The entry point opens with 13 bits of flags and short fields. Sixteen bits leave three for
    // the first HRD_FULL, which needs eight.
    auto ep = test::start_code_unit(0x0E, {0x00, 0x10});
    d.insert(d.end(), ep.begin(), ep.end());
    cases.push_back({"hrd full", d, trunc("HRD_FULL")});
  }
  for (const auto& c : cases) {
    auto r = parse_wvc1_extradata(c.data);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.expected) << c.name << ": " << r.error().display();
  }
}

// parse_entry_point updates the SequenceHeader it is given, so the same seq is parsed into twice
// to show that a later entry point replaces what an earlier one set.
TEST(EntryPointTest, FieldsInPlace) {
  SequenceHeader seq;
  test::EntryPoint e;
  e.extended_mv = false;
  e.range_mapy = 5;
  e.coded_size = true;
  e.coded_width = 176;
  e.coded_height = 144;
  ASSERT_TRUE(parse_entry_point(seq, test::write_entry_point(e)));
  EXPECT_EQ(seq.range_mapy, std::optional<uint8_t>(5));
  EXPECT_FALSE(seq.range_mapuv);
  EXPECT_EQ(seq.coded_width, 176u);
  EXPECT_FALSE(seq.extended_dmv);
  e.extended_mv = true;
  e.extended_dmv = true;
  // In the writer, -1 means that the range map is absent. The value 5 from the first parse must
  // then be cleared, not carried over.
  e.range_mapy = -1;
  ASSERT_TRUE(parse_entry_point(seq, test::write_entry_point(e)));
  EXPECT_TRUE(seq.extended_dmv);
  EXPECT_FALSE(seq.range_mapy);
  EXPECT_EQ(parse_entry_point(seq, {}).error(), trunc("BROKEN_LINK"));
  // Fields read before a failure keep their new values.
  SequenceHeader s2;
  // 0x08 is 0000 1000. The fifth bit is LOOPFILTER, two more flags follow, and one bit remains for
  // the two-bit DQUANT. A caller that needs the old header after an error must therefore keep its
  // own copy.
  auto r = parse_entry_point(s2, std::vector<uint8_t>{0x08});  // LOOPFILTER set, cut in DQUANT
  ASSERT_FALSE(r);
  EXPECT_TRUE(s2.loopfilter);
}

// A start code is 00 00 01 plus a type byte, so a bare prefix at the end of the data is not found.
// The second argument is where the search begins, but the result is counted from the start of the
// buffer: searching from 2 skips the code at 1 and returns 5.
TEST(StartCodeTest, FindAndUnescape) {
  using V = std::vector<uint8_t>;
  EXPECT_FALSE(find_start_code(V{0, 0, 1}, 0));
  EXPECT_EQ(find_start_code(V{0, 0, 1, 0x0F}, 0), std::optional<size_t>(0));
  EXPECT_EQ(find_start_code(V{5, 0, 0, 1, 0x0D, 0, 0, 1, 2}, 1), std::optional<size_t>(1));
  EXPECT_EQ(find_start_code(V{5, 0, 0, 1, 0x0D, 0, 0, 1, 2}, 2), std::optional<size_t>(5));
  // A 3 is dropped only when it follows two zeros and the next byte is 0 to 3. Before a 4 it is
  // ordinary data, and as the last byte it stays, because no byte follows to show that it was an
  // escape.
  EXPECT_EQ(unescape_ebdu(V{0, 0, 3, 1}), (V{0, 0, 1}));
  EXPECT_EQ(unescape_ebdu(V{0, 0, 3, 4}), (V{0, 0, 3, 4}));
  EXPECT_EQ(unescape_ebdu(V{1, 0, 0, 3}), (V{1, 0, 0, 3}));
  EXPECT_EQ(unescape_ebdu(V{0, 0, 3, 3}), (V{0, 0, 3}));
  EXPECT_EQ(unescape_ebdu(V{0, 0, 3}), (V{0, 0, 3}));
  // Round trip with the writer's escaping.
  std::mt19937 rng(7);
  for (int t = 0; t < 200; ++t) {
    V raw(size_t(4 + t % 30));
    // About 13 of 16 bytes come out zero and the rest are 1 to 3, so runs that need escaping turn
    // up often. Evenly spread bytes would rarely produce one. The fixed seed repeats the same data
    // on each run.
    for (auto& b : raw) b = uint8_t(rng() % 4 == 0 ? rng() % 4 : 0);
    raw.back() = 0x80;  // escaped data never ends in 00 00
    EXPECT_EQ(unescape_ebdu(test::escape_ebdu(raw)), raw);
  }
}

TEST(NamedReadTest, UnaryAndDecode012) {
  // The reads share one reader, so each starts where the last stopped. The first three take 0, 10
  // and 11, which is 5 bits, and the unary read takes 111 and ends at bit 8.
  auto d = bits_from_string("0 10 11 1110 0000");
  BitReader r(d);
  EXPECT_EQ(*read_decode012_named(r, "X"), 0u);
  EXPECT_EQ(*read_decode012_named(r, "X"), 1u);
  EXPECT_EQ(*read_decode012_named(r, "X"), 2u);
  EXPECT_EQ(*read_unary_named(r, false, 3, "MVRANGE"), 3u);  // 111 reads no fourth bit
  EXPECT_EQ(r.position(), 8u);
  // Starts on the 0 left over from 1110 and takes three more zeros. With the stop bit set to 1 and
  // a limit of 4, it ends on the limit without having seen a stop bit.
  EXPECT_EQ(*read_unary_named(r, true, 4, "MVMODE"), 4u);  // 0000 gives 4
}

// ---- Bitplanes ----

TEST(BitplaneTest, RoundTripAllModes) {
  // The sizes mix widths and heights that divide by 2 and 3 with ones that do not, since pair and
  // tile coding treat leftovers separately. For example, 7x5 leaves a remainder for both 2 and 3
  // in each direction, while 1x1 has no full pair at all.
  std::mt19937 rng(42);
  const std::pair<uint32_t, uint32_t> sizes[] = {{1, 1}, {5, 3}, {6, 3}, {4, 4}, {7, 5}, {8, 6}, {3, 2}, {2, 9}, {11, 1}};
  for (auto [w, h] : sizes) {
    for (int mode = 1; mode <= 6; ++mode) {
      for (int invert = 0; invert < 2; ++invert) {
        for (int density : {0, 1, 2}) {
          std::vector<uint8_t> plane(w * h);
          // Density 0 is an empty plane, 1 sets about half the flags and 2 sets about seven in
          // eight. This reaches skipped rows and columns as well as dense tiles.
          for (auto& v : plane) v = density == 0 ? 0 : (density == 1 ? uint8_t(rng() & 1) : uint8_t(rng() % 8 != 0));
          BitWriter bw;
          test::write_bitplane(bw, plane, w, h, test::PlaneMode(mode), invert);
          bw.put(0x5, 3);  // a marker after the plane
          BitReader r(bw.bytes());
          auto bp = decode_bitplane(r, w, h);
          ASSERT_TRUE(bp) << w << "x" << h << " mode " << mode << " invert " << invert;
          EXPECT_FALSE(bp->raw);
          EXPECT_EQ(bp->values, plane) << w << "x" << h << " mode " << mode << " invert " << invert;
          // Getting the marker back shows that the decoder used exactly the plane's bits. A plane
          // can decode correctly and still leave the reader misplaced, which would corrupt the
          // header fields after it.
          EXPECT_EQ(r.read_bits(3), std::optional<uint32_t>(5)) << w << "x" << h << " mode " << mode;
        }
      }
    }
  }
}

TEST(BitplaneTest, RawAndInvalid) {
  // INVERT 1 and IMODE 0000 select raw mode. Only these 5 bits are read here, because in raw mode
  // the flags are not stored in the plane itself.
  auto raw = bits_from_string("1 0000");
  BitReader r(raw);
  auto bp = decode_bitplane(r, 3, 3);
  ASSERT_TRUE(bp);
  EXPECT_TRUE(bp->raw);
  EXPECT_EQ(r.position(), 5u);
  BitReader empty;
  EXPECT_FALSE(decode_bitplane(empty, 2, 2));
  // Norm-2 of a 1x1 plane is one plain bit; INVERT 1 with pair codes 0 gives all ones.
  auto one = bits_from_string("0 10 1");
  BitReader r1(one);
  EXPECT_EQ(decode_bitplane(r1, 1, 1)->values, (std::vector<uint8_t>{1}));
  auto inv = bits_from_string("1 10 0 0");
  BitReader r2(inv);
  EXPECT_EQ(decode_bitplane(r2, 2, 2)->values, (std::vector<uint8_t>(4, 1)));
  // IMODE 001 is the differential form of Norm-2. The first value is predicted from INVERT, here
  // 1, and zero differences carry that 1 through the plane. INVERT acts only as the starting
  // prediction: flipping the result as well would give all zeros.
  auto inv_diff = bits_from_string("1 001 0 0");
  BitReader r3(inv_diff);
  EXPECT_EQ(decode_bitplane(r3, 2, 2)->values, (std::vector<uint8_t>(4, 1)));
  // Row-skip cut in the middle.
  auto cut = bits_from_string("0 010 1 1");
  BitReader r4(cut, 0);
  // Limits the reader to one byte. INVERT and IMODE use four bits and the first row's flag one,
  // which leaves three bits for a row of eight.
  BitReader r4b(std::span<const uint8_t>(cut.data(), 1));
  EXPECT_FALSE(decode_bitplane(r4b, 8, 2));
  // A Norm-6 tile code that is not in the table: 13 zero bits match no code.
  auto bad6 = bits_from_string("0 11 0000111100000 000");  // INVERT 0, IMODE 11, an unused tile pattern
  BitReader r5(bad6);
  // A 3x2 plane is a single Norm-6 tile, so the bad pattern is the first code read.
  EXPECT_FALSE(decode_bitplane(r5, 3, 2));
}

// Covers both halves of macroblock quantisation: parse_vopdquant reads the picture-level fields,
// and decode_mquant then picks the value for one macroblock. A quantiser chosen at macroblock
// level comes back negative and the plain picture quantiser comes back positive, so the sign
// carries meaning.
TEST(QuantiserTest, VopdquantAndMquant) {
  {
    auto d = bits_from_string("1 11 0");  // DQUANTFRM, all macroblocks, DQBILEVEL 0
    BitReader r(d);
    auto q = parse_vopdquant(r, 1, 10);
    ASSERT_TRUE(q);
    EXPECT_TRUE(q->dquantfrm);
    EXPECT_EQ(q->dqprofile, 3);
    EXPECT_FALSE(q->dqbilevel);
    EXPECT_EQ(q->altpquant, 0);
  }
  {
    // PQDIFF 110 is 6, and the alternative quantiser is PQUANT + PQDIFF + 1 = 30 + 6 + 1 = 37. No
    // DQUANTFRM bit is read for DQUANT 2, so that flag stays false.
    auto d = bits_from_string("110");  // DQUANT 2: PQDIFF at once
    BitReader r(d);
    auto q = parse_vopdquant(r, 2, 30);
    ASSERT_TRUE(q);
    EXPECT_FALSE(q->dquantfrm);
    EXPECT_EQ(q->altpquant, 37);
    VopDquant edge{true, false, 0, 0, 37};
    // An empty reader is enough: the edge profiles decide by macroblock position and read no bits.
    BitReader none;
    EXPECT_EQ(*decode_mquant(none, edge, 30, 0, 3, 5, 5), 1);   // on the left edge: -37 out of range
    EXPECT_EQ(*decode_mquant(none, edge, 30, 2, 2, 5, 5), 30);  // inside
  }
  {
    // PQDIFF 111 is an escape, so the next five bits give the quantiser itself: 7. As an ordinary
    // difference it would have given 10 + 7 + 1 = 18.
    auto d = bits_from_string("1 01 11 111 00111");  // double edges, selector 3, ABSPQ 7
    BitReader r(d);
    auto q = parse_vopdquant(r, 1, 10);
    ASSERT_TRUE(q);
    EXPECT_EQ(q->dqprofile, 1);
    EXPECT_EQ(q->dqsbedge, 3);
    EXPECT_EQ(q->altpquant, 7);
    BitReader none;
    EXPECT_EQ(*decode_mquant(none, *q, 10, 0, 0, 4, 4), -7);   // left edge (bottom and left)
    EXPECT_EQ(*decode_mquant(none, *q, 10, 2, 3, 4, 4), -7);   // bottom
    EXPECT_EQ(*decode_mquant(none, *q, 10, 3, 0, 4, 4), 10);   // top right: not selected
  }
  // Dereferencing the pointer gives an lvalue reader with no data, which lives until the full
  // expression ends, long enough for error() to be read.
  EXPECT_EQ(parse_vopdquant(*std::make_unique<BitReader>(), 1, 5).error(), trunc("DQUANTFRM"));
  {
    VopDquant all{true, false, 3, 0, 0};
    // The third code is 110, or 6, giving -(9 + 6) = -15. The codes fill 14 bits, so the two
    // padding bits left in the second byte are too few for a fourth MQDIFF.
    auto d = bits_from_string("000 111 01001 110");
    BitReader r(d);
    EXPECT_EQ(*decode_mquant(r, all, 9, 0, 0, 2, 2), -9);  // MQDIFF 0: -PQUANT
    EXPECT_EQ(*decode_mquant(r, all, 9, 0, 0, 2, 2), -9);  // ABSMQ 9
    EXPECT_EQ(*decode_mquant(r, all, 9, 0, 0, 2, 2), -15);
    EXPECT_EQ(decode_mquant(r, all, 9, 0, 0, 2, 2).error(), WmvError::invalid_data("truncated WMV3 MQDIFF"));
    VopDquant bi{true, true, 3, 0, 4};
    auto d2 = bits_from_string("10");
    // Starts at bit 6 of the byte, leaving two padding zeros. Each 0 selects PQUANT over the
    // alternative 4, and the third read finds nothing.
    BitReader r2(std::span<const uint8_t>(d2.data(), 1), 6);
    EXPECT_EQ(*decode_mquant(r2, bi, 9, 0, 0, 2, 2), 9);
    EXPECT_EQ(*decode_mquant(r2, bi, 9, 0, 0, 2, 2), 9);
    EXPECT_EQ(decode_mquant(r2, bi, 9, 0, 0, 2, 2).error(),
              WmvError::invalid_data("truncated WMV3 DQBILEVEL macroblock bit"));
    auto d3 = bits_from_string("00000 111");
    // Starts at bit 5, so the reader sees only 111. That is the escape, and the five-bit quantiser
    // it calls for is missing.
    BitReader r3(d3, 5);
    EXPECT_EQ(decode_mquant(r3, all, 9, 0, 0, 2, 2).error(), WmvError::invalid_data("truncated WMV3 MQUANT"));
  }
}

// ---- Picture header ----

SequenceHeader advanced_seq() {
  SequenceHeader s;
  s.profile = Vc1Profile::Advanced;
  s.maxbframes = 7;
  return s;
}

// maxbframes stays 0, which makes PTYPE a single bit: 1 for P and 0 for I. A case that sets it
// gets the longer codes 1, 01 and 00.
SequenceHeader main_seq() {
  SequenceHeader s;
  s.profile = Vc1Profile::Main;
  return s;
}

// One picture header written as a bit string, with spaces between fields for the reader. The
// sequence header is held by value, so a case keeps the options it was pushed with even when the
// test changes its own copy later.
struct HeaderCase {
  const char* name;
  SequenceHeader seq;
  std::string bits;
  PictureType type;
  int64_t header_bits;  // -1: every bit of the string
  // May be null when the type and length are all there is to check.
  std::function<void(const PictureHeader&)> check;
};

// Each case checks the field values and the exact header length. The length matters most for
// optional fields: a field wrongly read or skipped can still give plausible values, but it moves
// the end of the header.
TEST(PictureHeaderTest, Table) {
  std::vector<HeaderCase> cases;
  {
    // Parsing stops after PTYPE 1111, so the trailing zeros are not counted. The values checked
    // here are set by the parser without reading any bits.
    cases.push_back({"adv skipped", advanced_seq(), "1111 0000", PictureType::Skipped, 4, [](const PictureHeader& h) {
                       EXPECT_EQ(h.rndctrl, 2);
                       EXPECT_EQ(h.pquant, 1);
                       EXPECT_TRUE(h.ttmbf);
                     }});
  }
  {
    // I: PTYPE 110, RNDCTRL 1, PQINDEX 8, HALFQP 1, ACPRED raw (INVERT 0, IMODE 0000),
    // TRANSACFRM 10, TRANSACFRM2 0, DCTAB 1.
    cases.push_back({"adv I pqindex 8", advanced_seq(), "110 1 01000 1 0 0000 10 0 1", PictureType::I, -1,
                     [](const PictureHeader& h) {
                       EXPECT_EQ(h.rndctrl, 1);
                       EXPECT_EQ(h.pquant, 8);
                       EXPECT_TRUE(h.halfqp);
                       EXPECT_TRUE(h.pquantizer);
                       ASSERT_TRUE(h.acpred);
                       EXPECT_TRUE(h.acpred->raw);
                       EXPECT_EQ(h.transacfrm, 1);
                       EXPECT_EQ(h.transacfrm2, 0);
                       EXPECT_TRUE(h.transdctab);
                     }});
    // HALFQP is present only up to PQINDEX 8, so ACPRED follows the index at once. With QUANTIZER
    // 0 the index goes through a table, where 9 becomes 6, and the index also decides pquantizer:
    // true at 8, false at 9.
    cases.push_back({"adv I pqindex 9", advanced_seq(), "110 0 01001 0 0000 0 0 0", PictureType::I, -1,
                     [](const PictureHeader& h) {
                       EXPECT_EQ(h.pquant, 6);
                       EXPECT_FALSE(h.halfqp);
                       EXPECT_FALSE(h.pquantizer);
                     }});
    auto ov = advanced_seq();
    ov.overlap = true;
    // PQUANT 9 with OVERLAP: no CONDOVER, TRANSACFRM follows ACPRED at once.
    ov.quantizer = 1;
    // The 1 after the index is PQUANTIZER, read because QUANTIZER is 1. In this mode the index is
    // used directly, so PQUANT is 9 and not 6.
    cases.push_back({"adv I overlap pq 9", ov, "110 0 01001 1 0 0000 0 0 0", PictureType::I, -1,
                     [](const PictureHeader& h) {
                       EXPECT_EQ(h.pquant, 9);
                       EXPECT_TRUE(h.pquantizer);
                       EXPECT_EQ(h.condover, 0);
                     }});
    // PQUANT 3: CONDOVER 11 = 2 with an OVERFLAGS plane (raw).
    cases.push_back({"adv I condover 2", ov, "110 0 00011 0 1 0 0000 11 0 0000 0 0 0", PictureType::I, -1,
                     [](const PictureHeader& h) {
                       EXPECT_EQ(h.condover, 2);
                       ASSERT_TRUE(h.overflags);
                       EXPECT_TRUE(h.overflags->raw);
                     }});
  }
  {
    auto s = advanced_seq();
    s.dquant = 1;
    // BI through BFRACTION 1111111, then the intra fields and VOPDQUANT (DQUANTFRM 0).
    cases.push_back({"adv B as BI", s, "10 0 1111111 00101 0 0 0000 0 0 0 0", PictureType::BI, -1,
                     [](const PictureHeader& h) {
                       EXPECT_EQ(h.bfraction_num, 0);
                       EXPECT_EQ(h.bfraction_den, 1);
                     }});
    // B: BFRACTION 001 = 1/3, PQINDEX 5, HALFQP 0, MVMODE_B 1, DIRECTMB raw, SKIPMB raw, MVTAB 01,
    // CBPTAB 10, DQUANTFRM 0, TRANSACFRM 0, DCTAB 0.
    cases.push_back({"adv B", s, "10 0 001 00101 0 1 00000 00000 01 10 0 0 0", PictureType::B, -1,
                     [](const PictureHeader& h) {
                       EXPECT_EQ(h.bfraction_num, 1);
                       EXPECT_EQ(h.bfraction_den, 3);
                       EXPECT_EQ(h.mvmode, 1);
                       EXPECT_EQ(h.mvtab, 1);
                       EXPECT_EQ(h.cbptab, 2);
                       ASSERT_TRUE(h.directmb);
                       ASSERT_TRUE(h.skipmb);
                     }});
  }
  {
    // P at PQUANT 12: MVMODE 1 = OneMv; at 13 = OneMvHalfPelBilinear. QUANTIZER 1 reads PQUANTIZER.
    auto s = advanced_seq();
    s.quantizer = 3;
    // QUANTIZER 3 keeps PQUANT equal to PQINDEX and reads no PQUANTIZER bit. The next case differs
    // only in the index, 12 against 13, which pins the point where the same MVMODE bit changes
    // meaning.
    cases.push_back({"adv P pq 12", s, "0 0 01100 1 00000 00 00 0 0", PictureType::P, -1,
                     [](const PictureHeader& h) { EXPECT_EQ(h.mvmode, uint8_t(MvMode::OneMv)); }});
    cases.push_back({"adv P pq 13", s, "0 0 01101 1 00000 00 00 0 0", PictureType::P, -1,
                     [](const PictureHeader& h) { EXPECT_EQ(h.mvmode, uint8_t(MvMode::OneMvHalfPelBilinear)); }});
    // Intensity compensation: MVMODE 0001 at PQUANT 12 -> 3, MVMODE2 1 -> OneMv, LUMSCALE/LUMSHIFT.
    cases.push_back({"adv P ic", s, "0 0 01100 0001 1 100000 000011 00000 00 00 0 0", PictureType::P, -1,
                     [](const PictureHeader& h) {
                       EXPECT_EQ(h.mvmode_coded, 3);
                       EXPECT_EQ(h.mvmode, uint8_t(MvMode::OneMv));
                       EXPECT_EQ(h.lumscale, 32);
                       EXPECT_EQ(h.lumshift, 3);
                     }});
    // Mixed MV (MVMODE 01 at PQUANT 12) reads MVTYPEMB before SKIPMB; VSTRANSFORM reads TTMBF/TTFRM.
    s.vstransform = true;
    // EXTENDED_MV adds MVRANGE before MVMODE, where 110 is two ones and a stop bit, or 2. TTFRM 10
    // is likewise not stored as read: it is mapped to transform type 6.
    s.extended_mv = true;
    cases.push_back({"adv P mixed", s, "0 0 01100 110 01 00000 00000 00 00 1 10 0 0", PictureType::P, -1,
                     [](const PictureHeader& h) {
                       EXPECT_EQ(h.mvrange, 2);
                       EXPECT_EQ(h.mvmode, uint8_t(MvMode::MixedMv));
                       ASSERT_TRUE(h.mvtypemb);
                       EXPECT_TRUE(h.ttmbf);
                       EXPECT_EQ(h.ttfrm, 6);
                     }});
  }
  {
    // Main: FRMCNT 00, PTYPE 0 (I, MAXBFRAMES 0), BF, PQINDEX 4, HALFQP, TRANSACFRM/2, DCTAB.
    cases.push_back({"main I", main_seq(), "00 0 0000000 00100 1 11 10 0", PictureType::I, -1,
                     [](const PictureHeader& h) {
                       EXPECT_EQ(h.pquant, 4);
                       EXPECT_TRUE(h.halfqp);
                       EXPECT_EQ(h.transacfrm, 2);
                       EXPECT_EQ(h.transacfrm2, 1);
                       EXPECT_EQ(h.rndctrl, 2);
                       EXPECT_FALSE(h.acpred);
                     }});
    auto s = main_seq();
    s.rangered = true;
    s.maxbframes = 2;
    s.multires = true;
    // RANGEREDFRM 1, PTYPE 01 = I, BF, PQINDEX 10, RESPIC 11.
    cases.push_back({"main I rangered multires", s, "00 1 01 0000000 01010 11 0 0 0", PictureType::I, -1,
                     [](const PictureHeader& h) {
                       EXPECT_TRUE(h.rangeredfrm);
                       EXPECT_EQ(h.pquant, 7);
                     }});
    // PTYPE 00 = B with BFRACTION 1111111 -> BI, which then reads BF.
    cases.push_back({"main BI", s, "00 0 00 1111111 0000000 00010 1 00 0 0 0", PictureType::BI, -1, nullptr});
    // P: PTYPE 1, PQINDEX 2, HALFQP, RESPIC, MVMODE 1 (OneMv), SKIPMB raw, MVTAB, CBPTAB.
    cases.push_back({"main P", s, "00 0 1 00010 0 00 1 00000 11 00 0 0", PictureType::P, -1,
                     [](const PictureHeader& h) {
                       EXPECT_EQ(h.mvmode, uint8_t(MvMode::OneMv));
                       EXPECT_EQ(h.mvtab, 3);
                       // VSTRANSFORM is off, so no TTMBF bit is in the stream and the parser fills
                       // in true.
                       EXPECT_EQ(h.ttmbf, true);
                     }});
  }
  for (const auto& c : cases) {
    const auto data = bits_from_string(c.bits);
    auto h = parse_picture_header(data, c.seq, 77, 4, 3);
    ASSERT_TRUE(h) << c.name << ": " << h.error().display();
    EXPECT_EQ(h->ptype, c.type) << c.name;
    int64_t expected = c.header_bits;
    // Counts only the 0 and 1 characters, leaving out the spaces. The size of data would not do,
    // since it is a whole number of bytes and includes padding.
    if (expected < 0) expected = int64_t(std::count_if(c.bits.begin(), c.bits.end(), [](char ch) { return ch == '0' || ch == '1'; }));
    EXPECT_EQ(int64_t(h->header_bits), expected) << c.name;
    EXPECT_EQ(h->pts, 77u) << c.name;
    if (c.check) c.check(*h);
  }
}

// The three empty inputs show which field is read first for each kind of sequence. The other cases
// hold valid bits up to the field under test, so a parser that changed its field order would
// report a different error.
TEST(PictureHeaderTest, Errors) {
  struct Case {
    const char* name;
    SequenceHeader seq;
    std::string bits;
    WmvError expected;
  };
  std::vector<Case> cases;
  auto adv = advanced_seq();
  cases.push_back({"empty adv", adv, "", trunc("PTYPE")});
  cases.push_back({"empty main", main_seq(), "", trunc("FRMCNT")});
  auto interp = main_seq();
  interp.finterpflag = true;
  cases.push_back({"empty interp", interp, "", trunc("INTERPFRM")});
  cases.push_back({"pqindex 0", adv, "110 0 00000 0000", WmvError::invalid_data("VC-1 PQINDEX is zero")});
  // BFRACTION 1111110 is the one below 1111111, the code that turns a B picture into BI, so the
  // two must not be treated alike.
  cases.push_back({"bfraction 21", adv, "10 0 1111110 00000000", WmvError::invalid_data("invalid VC-1 BFRACTION")});
  auto il = adv;
  il.interlace = true;
  cases.push_back({"interlace", il, "110",
                   WmvError::unsupported("VC-1 Advanced interlaced pictures are not yet supported by the native decoder")});
  auto ps = adv;
  ps.panscan_flag = true;
  cases.push_back({"panscan", ps, "110 00000", WmvError::unsupported("VC-1 Advanced pan-scan picture syntax is unsupported")});
  auto x8 = main_seq();
  x8.res_x8 = true;
  cases.push_back({"x8", x8, "00 0 0000000 00100 0 1 000", WmvError::unsupported("VC-1 X8 intra coding")});
  // These fields fill exactly 16 bits. With no padding in the last byte, DCTAB has no stray zero
  // to read.
  cases.push_back({"cut dctab", adv, "110 0 01001 0 0000 0 0", trunc("DCTAB")});
  // This and the cases below put the same unused Norm-6 code into each bitplane in turn. The
  // fields in front steer the parser there: for example, MVMODE 01 selects mixed motion vectors,
  // which is what makes the MVTYPE plane present.
  cases.push_back({"bad acpred plane", adv, "110 0 01001 0 11 0000111100000 0000",
                   WmvError::invalid_data("invalid VC-1 Advanced ACPRED bitplane")});
  cases.push_back({"bad skipmb plane", adv, "0 0 01001 1 0 11 0000111100000 000",
                   WmvError::invalid_data("invalid VC-1 SKIPMB bitplane")});
  cases.push_back({"bad directmb plane", adv, "10 0 000 01001 0 0 11 0000111100000 000",
                   WmvError::invalid_data("invalid VC-1 DIRECTMB bitplane")});
  cases.push_back({"bad mvtype plane", adv, "0 0 01001 01 0 11 0000111100000 000",
                   WmvError::invalid_data("invalid VC-1 MVTYPE bitplane")});
  auto ov = adv;
  ov.overlap = true;
  // PQINDEX 3 keeps PQUANT low enough for CONDOVER to be read, and its code 11 is what calls for
  // an OVERFLAGS plane. ACPRED is raw here, so it passes and the failure falls on the later plane.
  cases.push_back({"bad overflags plane", ov, "110 0 00011 0 0 0000 11 0 11 0000111100000 000",
                   WmvError::invalid_data("invalid VC-1 Advanced OVERFLAGS bitplane")});
  for (const auto& c : cases) {
    const auto data = bits_from_string(c.bits);
    // The picture is 3 by 2 macroblocks, a single Norm-6 tile, so the bad code is the first thing
    // read after a plane's mode.
    auto h = parse_picture_header(data, c.seq, 0, 3, 2);
    ASSERT_FALSE(h) << c.name;
    EXPECT_EQ(h.error(), c.expected) << c.name << ": " << h.error().display();
  }
}

}  // namespace
}  // namespace quibrel::wmv
