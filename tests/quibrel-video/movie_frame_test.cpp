/*
 * Checks the conversion of interleaved float samples to 16-bit stereo through a table of inputs
 * and exact results.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "quibrel-video/movie_frame.h"

namespace quibrel {
namespace {

struct ConversionCase {
  const char* what;
  std::vector<float> samples;
  std::uint16_t channels;
  std::vector<std::int16_t> expected;
};

TEST(PcmToStereo, Cases) {
  constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  // Samples are scaled by 32767 and rounded to nearest: 0.2 gives 6553.4, so 6553, and 0.25 gives
  // 8191.75, so 8192. Values beyond 1 clamp to 32767 either way, never -32768. Five samples in two
  // channels make two frames, and the fifth is dropped.
  const ConversionCase cases[] = {
      {"mono is written twice", {0.5f}, 1, {16384, 16384}},
      {"three channels keep the first two", {0.1f, 0.2f, 0.3f, 1.5f, -2.0f, 0.0f}, 3, {3277, 6553, 32767, -32767}},
      {"zero channels count as one", {0.25f, -0.25f}, 0, {8192, 8192, -8192, -8192}},
      {"only whole frames", {0.0f, 1.0f, -1.0f, 0.5f, 0.75f}, 2, {0, 32767, -32767, 16384}},
      {"NaN gives 0", {kNan, 0.5f}, 2, {0, 16384}},
      {"infinities clamp", {kInf, -kInf}, 2, {32767, -32767}},
      {"empty", {}, 2, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pcm_f32_to_stereo_i16(c.samples, c.channels), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace quibrel
