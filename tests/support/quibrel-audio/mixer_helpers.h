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

// Pulls `frames` frames and returns the left channel as runs of (value, length), without the
// silence at the end: what a mixer with nothing else playing has in its movie stream.
inline std::vector<std::pair<std::int16_t, std::size_t>> stream_runs(Mixer& m, std::size_t frames) {
  const std::vector<std::int16_t> buf = pull(m, frames);
  std::vector<std::pair<std::int16_t, std::size_t>> runs;
  for (std::size_t i = 0; i < frames; ++i) {
    if (!runs.empty() && runs.back().first == buf[2 * i]) {
      ++runs.back().second;
    } else {
      runs.emplace_back(buf[2 * i], 1);
    }
  }
  if (!runs.empty() && runs.back().first == 0) runs.pop_back();
  return runs;
}

}  // namespace quibrel::test
