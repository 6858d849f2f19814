// The tolerance every WMA decode must meet against the reference decode of the same file.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "kd_wma/wma_fixtures.h"

namespace quibrel::wma::test {

// No lag, every sample within 1e-4, 99.9 % of the 16-bit samples within +-1, and frame counts
// within two frames of each other.
inline void expect_matches_reference(const char* name, const std::vector<float>& ours, const std::vector<float>& ref,
                                     int channels, int frame_len) {
  const auto rep = compare_to_reference(ours, ref, channels, frame_len);
  ::testing::Test::RecordProperty("tolerance", describe(rep));
  std::printf("%s: %s\n", name, describe(rep).c_str());
  EXPECT_EQ(rep.lag, 0);
  EXPECT_LE(rep.max_abs, 1e-4);
  EXPECT_GE(rep.share_within_1, 0.999);
  const auto diff = static_cast<long>(rep.ours_frames) - static_cast<long>(rep.ref_frames);
  EXPECT_LE(std::labs(diff), 2L * frame_len);
}

}  // namespace quibrel::wma::test
