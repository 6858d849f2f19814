// The two LZSS variants of the game image formats.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "quibrel-core/result.h"
#include "quibrel-gfx/image.h"

namespace quibrel::gfx {

// Enough for any picture within the pixel limit together with its row-filter bytes.
inline constexpr std::uint64_t kMaxLzssOutput = kMaxImagePixels * 5;

// GE kind 28: 4 KiB window; tokens b0, b1, count.
Result<std::vector<std::uint8_t>> lzss_legacy(std::span<const std::uint8_t> src, std::uint64_t out_size);
// GE kind 32 and PGD deltas: 12-bit distances, short and long length forms.
Result<std::vector<std::uint8_t>> lzss_modern(std::span<const std::uint8_t> src, std::uint64_t out_size);

}  // namespace quibrel::gfx
