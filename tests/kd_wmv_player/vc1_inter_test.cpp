// VC-1 P and B pictures against ffmpeg, and the unit cases of motion vectors and compensation.
#include <gtest/gtest.h>

#include "kd_wmv_player/decoder.h"
#include "vc1_reference.h"

namespace quibrel::wmv {
namespace {

using test::PlaneMode;
using test::Vc1PictureParams;

Vc1PictureParams ip(uint8_t pqindex) {
  Vc1PictureParams p;
  p.pqindex = pqindex;
  return p;
}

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
    k.c.maxbframes = 2;
    k.pictures = {ip(8), pp(8, 1), bp(8, 1, 0), bp(9, 0, 1), pp(10, 1), bp(6, 1, 3), bp(12, 1, 20)};
    cases.push_back(k);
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
  return cases;
}

class Wmv3InterReferenceTest : public ::testing::TestWithParam<size_t> {};

TEST_P(Wmv3InterReferenceTest, MatchesFfmpeg) {
  const auto cases = wmv3_inter_cases();
  test::run_wmv3(cases[GetParam()], uint32_t(300 + GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Cases, Wmv3InterReferenceTest, ::testing::Range<size_t>(0, wmv3_inter_cases().size()),
                         [](const ::testing::TestParamInfo<size_t>& param_info) {
                           return wmv3_inter_cases()[param_info.param].name;
                         });

}  // namespace
}  // namespace quibrel::wmv
