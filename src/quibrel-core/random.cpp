/*
 * Steps a generator whose whole state is the caller's 64-bit value, so restoring that value
 * replays the sequence.
 */
#include "quibrel-core/random.h"

namespace quibrel {

std::uint32_t next_u32(std::uint64_t& state) noexcept {
  state += 0x9E3779B97F4A7C15ull;
  std::uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  return static_cast<std::uint32_t>(z >> 32);
}

}  // namespace quibrel
