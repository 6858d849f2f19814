// The word scrambler of the '$'-marked data files (TEXT.DAT, FILE.DAT, POINT.DAT, MEM.DAT and
// graphic.dat) and of access.dat.
//
// Descrambling word k: rotate its lowest byte left by (k + first_rotation) mod 8 bits, then XOR the
// whole little-endian word with the key. Scrambling is the inverse: XOR first, then rotate right.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "quibrel-script/data_scramble_key.h"

namespace quibrel {

// The data-file scrambling key compiled in from the build setting QUIBREL_DATA_SCRAMBLE_KEY.
inline constexpr std::uint32_t kDefaultDataScrambleKey = QUIBREL_DATA_SCRAMBLE_KEY_VALUE;

// The header of a data file stays in the clear: the words start at this offset.
inline constexpr std::size_t kScrambledDataOffset = 16;
// Byte 0 of a scrambled data file.
inline constexpr std::uint8_t kScrambleMark = '$';

// Whole-buffer forms (access.dat): words from byte 0, the first word rotated by 4. A partial last
// word is left alone.
void descramble_words(std::span<std::uint8_t> buf, std::uint32_t key = kDefaultDataScrambleKey) noexcept;
void scramble_words(std::span<std::uint8_t> buf, std::uint32_t key = kDefaultDataScrambleKey) noexcept;

// True when byte 0 is '$'.
bool is_scrambled_data_file(std::span<const std::uint8_t> bytes) noexcept;

// In place: when byte 0 is '$', descrambles the words from offset 16 (bytes 0-15 and a partial last
// word stay). Unmarked files are left alone. Returns whether the file was marked.
bool descramble_data_file(std::span<std::uint8_t> bytes, std::uint32_t key = kDefaultDataScrambleKey) noexcept;
// A descrambled copy (an unmarked file is copied unchanged).
std::vector<std::uint8_t> descrambled_data_file(std::span<const std::uint8_t> bytes,
                                                std::uint32_t key = kDefaultDataScrambleKey);
// The inverse of descramble_data_file for writers: scrambles the words from offset 16 and sets
// byte 0 to '$' (files shorter than one byte are left alone).
void scramble_data_file(std::span<std::uint8_t> bytes, std::uint32_t key = kDefaultDataScrambleKey) noexcept;

}  // namespace quibrel
