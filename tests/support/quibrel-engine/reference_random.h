// An independent SplitMix64, written from the published algorithm, for reference values.
#pragma once

#include <cstdint>

namespace quibrel::test {

// Advances s and returns the whole 64-bit output (the engine's draw is its upper 32 bits).
inline std::uint64_t reference_splitmix(std::uint64_t& s) {
  s += 0x9E3779B97F4A7C15ull;
  std::uint64_t z = s;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace quibrel::test
