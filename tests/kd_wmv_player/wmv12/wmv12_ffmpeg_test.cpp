// WMV2 files made by ffmpeg, decoded through the ASF reader, against ffmpeg's own decode.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kd_wmv_player/wmv12/wmv12_decoder.h"
#include "kd_wmv_player/wmv12/ffmpeg_fixture.h"

namespace quibrel::wmv {
namespace {

// One row per fixture: size, seconds and args go into the ffmpeg command, while name becomes both
// the test suffix and the file stem. make_fixture reuses a file that already exists, so changing
// args under an old name keeps testing the old stream until its cached files are deleted.
struct Case {
  const char* name;
  const char* size;
  double seconds;
  const char* args;
};

class Wmv2Reference : public ::testing::TestWithParam<Case> {};

TEST_P(Wmv2Reference, BitExactAgainstFfmpeg) {
  if (!test::have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed: no WMV2 fixtures can be made";
  const Case& c = GetParam();
  const auto fx = test::make_fixture(c.name, c.size, c.seconds, c.args);
  ASSERT_TRUE(fx) << "ffmpeg could not make " << c.name;
  std::vector<YuvFrame> frames;
  std::vector<std::string> errors;
  // Pictures are cloned because the comparison runs after the whole file is decoded, when the
  // callback's result is gone.
  const auto st = decode_wmv12_asf(fx->file, [&](const Wmv12ObjectResult& o) {
    if (o.error) errors.push_back(o.error->display());
    if (o.frame) frames.push_back(o.frame->clone());
    return true;
  });
  ASSERT_TRUE(st) << st.error().display();
  // gtest evaluates the streamed message only on failure, so front() is not called on an empty
  // list.
  EXPECT_TRUE(errors.empty()) << errors.front();
  ASSERT_FALSE(frames.empty());
  // The first picture sets the frame size for all: 176x144 gives 25344 + 2 * 6336 = 38016 bytes.
  // The two checks below keep ref inside the reference data.
  const size_t fsize = frames[0].y.size() + frames[0].u.size() + frames[0].v.size();
  ASSERT_EQ(fx->reference.size() % fsize, 0u);
  ASSERT_EQ(frames.size(), fx->reference.size() / fsize);
  for (size_t i = 0; i < frames.size(); ++i) {
    const uint8_t* ref = fx->reference.data() + i * fsize;
    const YuvFrame& f = frames[i];
    size_t bad = 0, first = 0;
    // Joined in the reference's Y, U, V order, so index k names the same sample in both buffers.
    std::vector<uint8_t> ours(f.y);
    ours.insert(ours.end(), f.u.begin(), f.u.end());
    ours.insert(ours.end(), f.v.begin(), f.v.end());
    for (size_t k = 0; k < fsize; ++k) {
      if (ours[k] != ref[k]) {
        if (bad == 0) first = k;
        ++bad;
      }
    }
    // x and y apply to luma only: at width 176, offset 1000 is x 120, y 5. A first mismatch in
    // chroma prints 0, 0, leaving the raw offset to locate it.
    ASSERT_EQ(bad, 0u) << "frame " << i << ": " << bad << " samples differ, first at " << first << " (x "
                       << (first < f.y.size() ? first % f.width : 0) << ", y "
                       << (first < f.y.size() ? first / f.width : 0) << ")";
  }
}

// With -g 1 every picture is intra; -g 12 adds P pictures. 170x130 is not a multiple of 16, so its
// edge macroblocks are cut. Quantisers 4, 15 and 25 fall into the three classes of
// wmv2_mb_code_table.
INSTANTIATE_TEST_SUITE_P(
    Files, Wmv2Reference,
    ::testing::Values(Case{"intra_176x144", "176x144", 2, "-c:v wmv2 -g 1"},
                      Case{"intra_170x130", "170x130", 2, "-c:v wmv2 -g 1"},
                      Case{"intra_640x480", "640x480", 2, "-c:v wmv2 -g 1"},
                      Case{"p_176x144", "176x144", 2, "-c:v wmv2 -g 12"},
                      Case{"p_640x480", "640x480", 2, "-c:v wmv2 -g 12"},
                      Case{"p_q4", "176x144", 2, "-c:v wmv2 -g 12 -q:v 4"},
                      Case{"p_q15", "176x144", 2, "-c:v wmv2 -g 12 -q:v 15"},
                      Case{"p_q25", "176x144", 2, "-c:v wmv2 -g 12 -q:v 25"}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace quibrel::wmv

namespace quibrel::wmv {
namespace {

// ffmpeg's WMV1 files carry a picture header of their own; read with the WMV2 syntax they decode
// wrongly by design. Every object must still give a picture, nothing, or one of the decoder's
// "WMV2: ..." texts, without a crash.
TEST(Wmv1Robustness, EveryObjectGivesAPictureOrAText) {
  if (!test::have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed: no WMV1 fixtures can be made";
  for (const char* size : {"176x144", "64x48"}) {
    const std::string name = std::string("wmv1_") + size;
    // No reference is made, since the pictures are expected to be wrong.
    const auto fx = test::make_fixture(name, size, 2, "-c:v wmv1 -g 6", false);
    ASSERT_TRUE(fx) << "ffmpeg could not make " << name;
    size_t objects = 0;
    const auto st = decode_wmv12_asf(fx->file, [&](const Wmv12ObjectResult& o) {
      ++objects;
      if (o.error) {
        EXPECT_EQ(o.error->kind(), WmvError::Kind::InvalidData);
        // rfind from position 0 can match only at the start, making this a prefix test.
        EXPECT_EQ(o.error->text().rfind("WMV2: ", 0), 0u) << o.error->text();
      }
      return true;
    });
    ASSERT_TRUE(st) << st.error().display();
    // 2 seconds at 10 frames per second; objects that give neither picture nor error count too.
    EXPECT_EQ(objects, 20u);
  }
}

}  // namespace
}  // namespace quibrel::wmv
