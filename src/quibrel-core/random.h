// The engine's pseudo-random numbers: SplitMix64 on a caller-held 64-bit state.
#pragma once

#include <cstdint>

namespace quibrel {

// The default seed: the ASCII letters "QBR_SEED", the first letter in the most significant byte.
inline constexpr std::uint64_t QBR_SEED = 0x5142525F53454544ull;

// One SplitMix64 step: adds 0x9E3779B97F4A7C15 to the state, mixes the new value and returns the
// upper 32 bits of the result.
std::uint32_t next_u32(std::uint64_t& state) noexcept;

}  // namespace quibrel
