// VC-1 P and B pictures against ffmpeg, and the unit cases of motion vectors and compensation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "kd_wmv_player/decoder.h"
#include "quibrel-test/tool_command.h"
#include "kd_wmv_player/vc1_reference.h"

namespace quibrel::wmv {
namespace {

using test::PlaneMode;
using test::Vc1PictureParams;

// Sets only the quantizer index and leaves the picture type at its struct default, which the case
// lists rely on to open their streams with an intra picture.
Vc1PictureParams ip(uint8_t pqindex) {
  Vc1PictureParams p;
  p.pqindex = pqindex;
  return p;
}

// The coded probability is pinned to 0.5 here while bp keeps the struct default, so changing that
// default affects B pictures but not these.
Vc1PictureParams pp(uint8_t pqindex, uint8_t mvmode, PlaneMode skip = PlaneMode::Raw) {
  Vc1PictureParams p;
  p.type = PictureType::P;
  p.pqindex = pqindex;
  p.mvmode = mvmode;
  p.skip_mode = skip;
  p.coded_probability = 0.5;
  return p;
}

Vc1PictureParams bp(uint8_t pqindex, uint8_t mvmode, uint8_t bfraction) {
  Vc1PictureParams p;
  p.type = PictureType::B;
  p.pqindex = pqindex;
  p.mvmode = mvmode;
  p.bfraction_index = bfraction;
  return p;
}

// The list is built anew on each call, and the range, the name generator and the test body call it
// separately, so it must come out the same every time. The position of a case is its test
// parameter and is added to 300 for run_wmv3; inserting a case in the middle changes that number
// for the ones after it.
std::vector<test::Wmv3Case> wmv3_inter_cases() {
  std::vector<test::Wmv3Case> cases;
  {
    test::Wmv3Case k;
    k.name = "p_main_1mv";
    k.pictures = {ip(8), pp(8, 1), pp(10, 1), pp(5, 1)};
    cases.push_back(k);
  }
  {
    test::Wmv3Case k;
    k.name = "p_main_modes";
    k.pictures = {ip(8), pp(8, 0), pp(10, 2), pp(14, 4, PlaneMode::Norm6), pp(6, 4), pp(20, 0, PlaneMode::RowSkip)};
    cases.push_back(k);
  }
  {
    test::Wmv3Case k;
    k.name = "b_main";
    // Two covers the longest run of B pictures below. Pictures stand in coded order, with both
    // anchors ahead of the B pictures that use them, so a list may end in B pictures.
    k.c.maxbframes = 2;
    k.pictures = {ip(8), pp(8, 1), bp(8, 1, 0), bp(9, 0, 1), pp(10, 1), bp(6, 1, 3), bp(12, 1, 20)};
    cases.push_back(k);
    // push_back stored a copy, so k is reused and maxbframes stays 2 for the three variants that
    // follow.
    k.name = "b_main_bilinear";
    k.pictures = {ip(8), pp(8, 1), bp(9, 0, 1)};
    cases.push_back(k);
    k.name = "b_main_direct_only";
    auto d = bp(8, 1, 0);
    d.direct_percent = 100;
    k.pictures = {ip(8), pp(8, 1), d};
    cases.push_back(k);
    k.name = "b_main_nointerp";
    auto e = bp(8, 1, 0);
    e.direct_percent = 0;
    e.intra_percent = 0;
    e.skip_percent = 0;
    e.more_percent = 0;
    k.pictures = {ip(8), pp(8, 1), e};
    cases.push_back(k);
  }
  {
    test::Wmv3Case k;
    k.name = "p_main_vstransform";
    k.c.vstransform = true;
    auto a = pp(8, 1);
    // With ttmbf false the transform type is coded at macroblock level or below; with true,
    // ttfrm_code fixes it for the picture. Codes 3, 1 and 2 each get one picture.
    a.ttmbf = false;
    auto b = pp(3, 4);
    b.ttmbf = false;
    auto c = pp(14, 1);
    c.ttmbf = true;
    c.ttfrm_code = 3;
    auto d = pp(10, 2);
    d.ttmbf = true;
    d.ttfrm_code = 1;
    auto e = pp(6, 0);
    e.ttmbf = true;
    e.ttfrm_code = 2;
    k.pictures = {ip(8), a, b, c, d, e};
    cases.push_back(k);
    k.name = "p_main_vstransform_nortm";
    k.c.res_rtm_flag = false;
    cases.push_back(k);
  }
  {
    test::Wmv3Case k;
    k.name = "p_main_loopfilter_overlap";
    k.c.loopfilter = true;
    k.c.overlap = true;
    k.c.vstransform = true;
    auto a = pp(9, 1);
    a.ttmbf = false;
    // Overlap smoothing works on edges between intra blocks, so a P picture needs some intra
    // macroblocks to reach it.
    a.intra_percent = 20;
    auto b = pp(12, 4);
    b.ttmbf = false;
    auto c = pp(4, 1);
    c.ttmbf = true;
    c.ttfrm_code = 3;
    k.pictures = {ip(10), a, b, c, pp(20, 2)};
    cases.push_back(k);
  }
  {
    test::Wmv3Case k;
    k.name = "p_main_intensity";
    k.c.maxbframes = 1;
    auto a = pp(8, 1);
    a.intensity = true;
    // Intensity compensation remaps the reference: scale 20 + 32 = 52, and shift 50, being above
    // 31, counts as 50 - 64 = -14. A luma sample of 100 becomes (52 * 100 - 14 * 64 + 32) >> 6 =
    // 67.
    a.lumscale = 20;
    a.lumshift = 50;
    auto b = pp(14, 4);
    b.intensity = true;
    // A scale of 0 is the special inverting case. With shift 40 the map is 255 - 80 + 128 - y, so
    // 100 becomes 203 and results above 255 are clipped.
    b.lumscale = 0;
    b.lumshift = 40;
    k.pictures = {ip(8), a, bp(8, 1, 2), b, bp(10, 0, 12)};
    cases.push_back(k);
  }
  {
    test::Wmv3Case k;
    k.name = "p_main_rangered";
    k.c.rangered = true;
    k.c.loopfilter = true;
    auto i = ip(8);
    i.rangeredfrm = true;
    auto a = pp(8, 1);
    a.rangeredfrm = true;
    a.intra_percent = 15;
    // The flag goes from on to off here, so the reduced reference must be expanded around 128
    // before prediction: 100 becomes (100 - 128) * 2 + 128 = 72.
    auto b = pp(9, 2);
    k.pictures = {i, a, b, pp(5, 4)};
    cases.push_back(k);
  }
  {
    test::Wmv3Case k;
    k.name = "p_main_mvrange";
    // The mvrange field is present in the picture header only with extended_mv set, so the values
    // 2, 3 and 1 below depend on this line.
    k.c.extended_mv = true;
    auto a = pp(8, 1);
    a.mvrange = 2;
    a.mv_escape_percent = 20;
    auto b = pp(14, 2);
    b.mvrange = 3;
    b.mv_escape_percent = 20;
    auto c = pp(5, 4);
    c.mvrange = 1;
    k.pictures = {ip(8), a, b, c};
    cases.push_back(k);
  }
  {
    test::Wmv3Case k;
    k.name = "p_simple";
    k.c.profile = 0;
    k.c.fastuvmc = true;
    k.pictures = {ip(8), pp(8, 1), pp(12, 1), pp(4, 1)};
    cases.push_back(k);
  }
  {
    test::Wmv3Case k;
    k.name = "pb_main_322x242";
    // 322x242 is 20 * 16 + 2 by 15 * 16 + 2, so the last macroblock column and row hold just two
    // visible luma samples across and down.
    k.width = 322;
    k.height = 242;
    k.c.maxbframes = 2;
    k.c.loopfilter = true;
    k.c.fastuvmc = true;
    k.pictures = {ip(8), pp(8, 1), bp(8, 1, 0), bp(7, 1, 5), pp(9, 4), bp(12, 0, 1)};
    cases.push_back(k);
  }
  {
    test::Wmv3Case k;
    k.name = "pb_main_one_mb_wide";
    // With a single macroblock column, each macroblock lies on both the left and the right border,
    // so vector prediction has no left or above-right neighbour.
    k.width = 16;
    k.height = 96;
    k.c.maxbframes = 1;
    k.pictures = {ip(8), pp(8, 1), bp(8, 1, 0), pp(10, 4), bp(6, 1, 3)};
    cases.push_back(k);
  }
  {
    test::Wmv3Case k;
    k.name = "pb_main_dquant";
    k.c.dquant = 1;
    k.c.maxbframes = 1;
    auto a = pp(8, 1);
    a.dquantfrm = true;
    a.dqprofile = 3;
    auto b = bp(8, 1, 0);
    b.dquantfrm = true;
    b.dqprofile = 0;
    // The alternate quantizer is PQUANT + pqdiff + 1, here 8 + 2 + 1 = 11, and dqprofile 0 applies
    // it to the macroblocks along the four picture edges.
    b.pqdiff = 2;
    auto c = pp(12, 4);
    c.dquantfrm = true;
    c.dqprofile = 3;
    c.dqbilevel = true;
    // A pqdiff of 7 is the escape value: the alternate quantizer is then abspq itself, 3, and no
    // sum is formed.
    c.pqdiff = 7;
    c.abspq = 3;
    k.pictures = {ip(8), a, b, c};
    cases.push_back(k);
  }
  return cases;
}

class Wmv3InterReferenceTest : public ::testing::TestWithParam<size_t> {};

TEST_P(Wmv3InterReferenceTest, MatchesFfmpeg) {
  const auto cases = wmv3_inter_cases();
  test::run_wmv3(cases[GetParam()], uint32_t(300 + GetParam()));
}

// The bound comes from the list itself, so a new case is picked up without a change here. Case
// names become test names and must be unique, with letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Cases, Wmv3InterReferenceTest, ::testing::Range<size_t>(0, wmv3_inter_cases().size()),
                         [](const ::testing::TestParamInfo<size_t>& param_info) {
                           return wmv3_inter_cases()[param_info.param].name;
                         });

std::vector<test::Wvc1Case> wvc1_inter_cases() {
  std::vector<test::Wvc1Case> cases;
  auto adv_i = [](uint8_t q) {
    Vc1PictureParams p = ip(q);
    // The Advanced profile codes the rounding control in the picture header, whereas Simple and
    // Main derive it from the picture sequence.
    p.rndctrl = 1;
    return p;
  };
  auto adv_p = [](uint8_t q, uint8_t mode, uint8_t rnd) {
    Vc1PictureParams p = pp(q, mode);
    p.rndctrl = rnd;
    return p;
  };
  {
    test::Wvc1Case k;
    k.name = "adv_ipbb";
    k.ep.loopfilter = true;
    k.ep.vstransform = true;
    k.ep.overlap = true;
    auto a = adv_p(8, 1, 0);
    a.ttmbf = false;
    auto b = bp(8, 1, 0);
    b.ttmbf = false;
    auto c = bp(10, 0, 3);
    auto d = adv_p(12, 4, 1);
    d.ttmbf = false;
    d.intra_percent = 15;
    auto e = bp(6, 1, 14);
    k.pictures = {adv_i(8), a, b, c, d, e, bp(9, 1, 7)};
    cases.push_back(k);
  }
  {
    test::Wvc1Case k;
    k.name = "adv_p_skipped_dquant";
    k.ep.dquant = 1;
    k.ep.extended_mv = true;
    auto a = adv_p(8, 1, 1);
    a.dquantfrm = true;
    a.dqprofile = 3;
    a.mvrange = 1;
    Vc1PictureParams s;
    // A skipped picture repeats its reference, so the intensity change in the next P picture acts
    // on that repeated picture.
    s.type = PictureType::Skipped;
    auto c = adv_p(10, 2, 0);
    c.intensity = true;
    c.lumscale = 40;
    c.lumshift = 3;
    k.pictures = {adv_i(8), a, s, c, bp(8, 1, 0)};
    cases.push_back(k);
  }
  return cases;
}

class Wvc1InterReferenceTest : public ::testing::TestWithParam<size_t> {};

TEST_P(Wvc1InterReferenceTest, MatchesFfmpeg) {
  const auto cases = wvc1_inter_cases();
  test::run_wvc1(cases[GetParam()], uint32_t(400 + GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Cases, Wvc1InterReferenceTest, ::testing::Range<size_t>(0, wvc1_inter_cases().size()),
                         [](const ::testing::TestParamInfo<size_t>& param_info) {
                           return wvc1_inter_cases()[param_info.param].name;
                         });

}  // namespace
}  // namespace quibrel::wmv

namespace quibrel::wmv {
namespace {

// decode-movie on ASF files: the tool's YUV output equals ffmpeg's, and damage gives the error text.
TEST(DecodeMovieAsfTest, ToolMatchesFfmpeg) {
#ifdef KD_WMV_TOOL
  const std::string tool = KD_WMV_TOOL;
  if (!std::filesystem::exists(tool)) GTEST_SKIP() << "quibrel-tool not built: " << tool;
  if (!test::have_ffmpeg()) GTEST_SKIP() << "ffmpeg not installed: skipping the decode-movie comparison";
  // A WMV3 IPBB stream and a WVC1 stream, written and wrapped as in the reference tests.
  test::Wmv3Case k;
  k.name = "tool_wmv3";
  k.c.maxbframes = 2;
  k.pictures = {ip(8), pp(8, 1), bp(8, 1, 0), bp(9, 1, 1), pp(10, 4), bp(6, 1, 3)};
  // This must run before the loop below, which reads the ASF file and the ffmpeg output left in
  // the work directory under the case name.
  test::run_wmv3(k, 77);
  test::Wvc1Case a;
  a.name = "tool_wvc1";
  a.seq.coded_width = 176;
  a.seq.coded_height = 144;
  Vc1PictureParams i = ip(8);
  a.pictures = {i, pp(8, 1), bp(8, 1, 0), pp(12, 4)};
  test::run_wvc1(a, 78);
  for (const std::string name : {"tool_wmv3", "tool_wvc1"}) {
    const auto dir = test::work_dir("vc1");
    const std::string in = (dir / (name + ".asf")).string();
    const std::string out = (dir / (name + ".tool.yuv")).string();
    const std::string ref = (dir / (name + ".asf.ref.yuv")).string();
    const std::string line = test::run_capture(quibrel::test::tool_command(tool) + " decode-movie '" + in + "' --yuv '" + out + "'");
    EXPECT_NE(line.find(" frames"), std::string::npos) << line;
    const auto ours = test::read_file(out);
    const auto theirs = test::read_file(ref);
    // Two empty buffers would compare equal, so the tool must be shown to have written something.
    EXPECT_FALSE(ours.empty()) << name;
    if (name == "tool_wmv3") {
      EXPECT_EQ(ours, theirs) << name;
    } else {
      EXPECT_EQ(ours.size(), theirs.size()) << name;
      EXPECT_EQ(ours, theirs) << name;
    }
  }
  // Damaged extradata: the WmvError text on standard error and exit status 1.
  auto file = test::read_file(test::work_dir("vc1") / "tool_wmv3.asf");
  const std::vector<uint8_t> struct_c = test::write_struct_c(k.c);
  auto at = std::search(file.begin(), file.end(), struct_c.begin(), struct_c.end());
  // The next step writes through the iterator, so a failed search has to stop the test. That write
  // keeps the low six bits and sets the top two to binary 10: 0x4F would become 0x8F.
  ASSERT_NE(at, file.end());
  *at = uint8_t((*at & 0x3F) | 0x80);  // PROFILE 2
  const auto bad = test::work_dir("vc1") / "tool_bad.asf";
  test::write_file(bad, file);
  const std::string cmd = quibrel::test::tool_command(tool) + " decode-movie '" + bad.string() + "' 2>&1";
  const std::string err = test::run_capture(cmd);
  EXPECT_NE(err.find("Unsupported feature: WMV3 Complex profile is not supported by the native decoder"),
            std::string::npos)
      << err;
  // run_capture hands back only the text, so the command runs a second time to obtain its exit
  // status.
  EXPECT_NE(std::system((cmd + " >/dev/null").c_str()), 0);
#else
  GTEST_SKIP() << "built without the tool path";
#endif
}

}  // namespace
}  // namespace quibrel::wmv
