// Small helpers of the mixer tests: play parameters by name and one checked pull.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "quibrel-audio/mixer.h"

namespace quibrel::test {

inline PlayParams named(std::string name, bool looping = false) {
  PlayParams p;
  p.name = std::move(name);
  p.looping = looping;
  return p;
}

// Runs one pull of `frames` frames and returns the samples.
inline std::vector<std::int16_t> pull(Mixer& m, std::size_t frames) {
  std::vector<std::int16_t> buf(frames * 2, 0x1234);
  EXPECT_EQ(m.mix(buf), frames);
  return buf;
}

}  // namespace quibrel::test
